"""Loading the Tessel library and declaring the functions the package calls."""
import ctypes
import os
import sys
from pathlib import Path
from typing import Any, Dict, List, NoReturn, Optional, Tuple

# Windows values the library leaves as its last error.
ERROR_INVALID_HANDLE = 6
ERROR_INVALID_PARAMETER = 87
ERROR_INTERNAL_ERROR = 1359
ERROR_DEVICE_NOT_CONNECTED = 1167
ERROR_NOT_FOUND = 1168

# Every last error the library leaves, by the name tessel.h gives it (87 is also
# TESSEL_ERROR_BAD_INDEX, BootLoader_Send's name for it). What each means in words comes from the
# library itself (GetErrorText), so that a program in any language shows the same text.
ERROR_NAMES: Dict[int, str] = {
    0: "TESSEL_ERROR_SUCCESS",
    2: "TESSEL_ERROR_FILE_NOT_FOUND",
    5: "TESSEL_ERROR_ACCESS_DENIED",
    6: "TESSEL_ERROR_NO_CONNECTION",
    7: "TESSEL_ERROR_TABLE_NOT_READ",
    8: "TESSEL_ERROR_NOT_ENOUGH_MEMORY",
    11: "TESSEL_ERROR_FORMAT_FAILED",
    27: "TESSEL_ERROR_RANGE_NOT_SET",
    29: "TESSEL_ERROR_DATA_NOT_SENT",
    30: "TESSEL_ERROR_CHECKSUM_NOT_READ",
    31: "TESSEL_ERROR_DEVICE_UNUSABLE",
    32: "TESSEL_ERROR_SHARING_VIOLATION",
    55: "TESSEL_ERROR_NOT_CONNECTED_CLOSE",
    87: "TESSEL_ERROR_INVALID_PARAMETER",
    122: "TESSEL_ERROR_INSUFFICIENT_BUFFER",
    123: "TESSEL_ERROR_NAME_NOT_SET",
    222: "TESSEL_ERROR_TYPE_NOT_SET",
    1167: "TESSEL_ERROR_DEVICE_NOT_CONNECTED",
    1168: "TESSEL_ERROR_NOT_FOUND",
    1359: "TESSEL_ERROR_NO_ANSWER",
    1460: "TESSEL_ERROR_TIMEOUT",
    0x80010138: "TESSEL_ERROR_CLOSE_FAILED",
    0x8009700D: "TESSEL_ERROR_CHECKSUM",
}

_WINDOWS = sys.platform == "win32"
# Names the library goes by: the build's and the installed soname on Linux, Tessel.dll on Windows.
_NAMES = ("Tessel.dll",) if _WINDOWS else ("libtessel.so.1", "libtessel.so")

# Exported functions use stdcall on 32-bit Windows (WinDLL); the default convention elsewhere.
if sys.platform == "win32":  # spelled out for type checkers, which know this test only
    _Library = ctypes.WinDLL
    _CALLBACK = ctypes.WINFUNCTYPE
else:
    _Library = ctypes.CDLL
    _CALLBACK = ctypes.CFUNCTYPE


def error_name(code: int) -> Optional[str]:
    """tessel.h's name of a last-error code, e.g. "TESSEL_ERROR_NO_CONNECTION"; None for a code it
    does not list (on Windows, the system's own code for a failure to open)."""
    return ERROR_NAMES.get(code)


def error_text(code: int) -> str:
    """The library's text of what a last-error code means, e.g. "no connection to the device";
    "" when the library cannot be loaded."""
    try:
        text: Optional[bytes] = library().GetErrorText(code & 0xFFFFFFFF)
    except OSError:
        return ""
    return text.decode("utf-8", errors="replace") if text else ""


def describe(code: int) -> str:
    """A last-error code in words: "no connection to the device (last error 6,
    TESSEL_ERROR_NO_CONNECTION)"."""
    name = error_name(code)
    meaning = error_text(code)
    numbers = f"(last error {code}{', ' + name if name else ''})"
    return f"{meaning} {numbers}" if meaning else numbers


class TesselError(Exception):
    """A Tessel call failed. ``code`` is the library's last-error value (Windows numbering),
    ``name`` tessel.h's name for it (None for a code it does not list), ``meaning`` the library's
    text of what it means; ``function`` the call and ``detail`` what it was doing."""

    def __init__(self, code: int, function: str, detail: str = "") -> None:
        self.code = code
        self.function = function
        self.detail = detail
        self.name = error_name(code)
        self.meaning = error_text(code)
        text = f"{function} failed: {describe(code)}"
        super().__init__(f"{text}: {detail}" if detail else text)

    # Pickled with what it was made from, so that it crosses process boundaries (multiprocessing).
    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.code, self.function, self.detail))


class DeviceRemovedError(TesselError):
    """The unit was removed while the call ran or before it (last error 1167): every call fails so
    until it is back; open it again then (``trevalon.open``)."""


class DeviceNotFoundError(TesselError):
    """No unit at the index given to ``trevalon.open`` (code 1168, as the library's "not found")."""


def error_for(code: int, function: str, detail: str = "") -> TesselError:
    """The exception for a last-error code: DeviceRemovedError for a removed unit, else TesselError."""
    kind = DeviceRemovedError if code == ERROR_DEVICE_NOT_CONNECTED else TesselError
    return kind(code, function, detail)


MAX_PATH = 260


class HIDDeviceEntry(ctypes.Structure):
    """One record of the library's device table (528 bytes)."""

    _fields_ = [("matchIndex", ctypes.c_uint32),
                ("interfaceIndex", ctypes.c_uint32),
                ("path", ctypes.c_uint16 * MAX_PATH)]


assert ctypes.sizeof(HIDDeviceEntry) == 528

ProgressCallback = _CALLBACK(ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32)

_u8 = ctypes.c_uint8
_u16 = ctypes.c_uint16
_u32 = ctypes.c_uint32
_i16 = ctypes.c_int16
_i32 = ctypes.c_int32
_bytes_in = ctypes.POINTER(_u8)   # const uint8_t*
_bytes_out = ctypes.POINTER(_u8)  # uint8_t*
_text = ctypes.POINTER(_u16)      # char16_t*: UTF-16 on every platform
_double_out = ctypes.POINTER(ctypes.c_double)

# name: (restype, argtypes), as tessel.h declares them.
_PROTOTYPES = {
    "EnumUSBHIDDevices": (_u32, [_u16, _u16, ctypes.POINTER(HIDDeviceEntry), _u32]),
    "ParseDeviceName": (_text, [_text, ctypes.POINTER(_u16), ctypes.POINTER(_u16), ctypes.POINTER(_u16)]),
    "InitializeHIDUSBPacket": (_i32, [ctypes.POINTER(HIDDeviceEntry)]),
    "DestroyHIDUSBPacket": (_i32, []),
    "IsOnline": (_i32, []),
    "WriteSPIEx": (_i32, [_u16, _u16, _i32, _u16, _u16, _bytes_in, _u32, _bytes_out, _u32]),
    "WriteFLASH": (_i32, [_u32, _u16, _bytes_in, _u32]),
    "ReadFLASH": (_i32, [_u32, _bytes_out, _u32]),
    "WriteTEDS": (_i32, [_u16, _bytes_in, _u32, _bytes_out, _u32]),
    "SetPIN": (_i32, [_u32, _u16]),
    "GetPIN": (_u16, []),
    "SetGPIOOut": (None, [_u16]),
    "GetGPIOIn": (_u16, []),
    "GetADCIn": (_u16, [_u32]),
    "BootDevice": (None, [_i32]),
    "SuspendDevice": (None, []),
    "IsDeviceInitialized": (_i32, []),
    "GetProductNameStruct": (None, [_bytes_out]),
    "WriteCalibrate": (_i32, [_bytes_in]),
    "ReadCalibrate": (_i32, [_bytes_out]),
    "XMOSBoot_BuildFAI": (_i32, []),
    "BootLoader_Init": (_i32, [_u16, _u16]),
    "BootLoader_GetVersion": (_text, []),
    "BootLoader_GetProduct": (_text, []),
    "BootLoader_GetDSP": (_text, []),
    "BootLoader_GetMemory": (_u32, []),
    "BootLoader_GetTypeName": (_text, [_i16]),
    "BootLoader_GetFileDesc": (_i32, [_i32, ctypes.POINTER(_u16), ctypes.POINTER(_u32), ctypes.POINTER(_u32),
                                      ctypes.POINTER(_u32), _text, _u32, _double_out, _double_out]),
    "BootLoader_GetFileChecksum": (_u16, [_i32]),
    "BootLoader_Send": (_i32, [_i32, _i16, _u32, _u32, _text, _bytes_in, _u32, ctypes.c_ssize_t,
                               ProgressCallback, _u32]),
    "TesselGetLastError": (_u32, []),
    "GetSerialNumberString": (_i32, [_text, _u32]),
    "GetErrorText": (ctypes.c_char_p, [_u32]),
}

_library: Optional[ctypes.CDLL] = None


def _candidates() -> List[str]:
    configured = os.environ.get("TESSEL_LIBRARY")
    if configured:
        return [configured]  # an explicit choice: nothing else is tried
    here = Path(__file__).resolve().parent
    beside = [str(here / name) for name in _NAMES if (here / name).exists()]
    return beside + list(_NAMES)  # bare names: the system's library search path


def library() -> Any:
    """The loaded library with its prototypes declared; loaded on first use."""
    global _library
    if _library is None:
        tried = []
        for candidate in _candidates():
            try:
                lib = _Library(candidate, use_last_error=_WINDOWS)
                break
            except OSError as error:
                tried.append(f"{candidate} ({error})")
        else:
            raise OSError("Tessel library not found; set TESSEL_LIBRARY to its path. Tried: " + "; ".join(tried))
        for name, (restype, argtypes) in _PROTOTYPES.items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
        _library = lib
    return _library


def last_error() -> int:
    """The calling thread's last-error value after the latest library call."""
    # On Windows the interpreter itself may overwrite GetLastError between two calls; ctypes saves
    # the value right after each call into the library.
    if sys.platform == "win32":
        return ctypes.get_last_error() & 0xFFFFFFFF
    return int(library().TesselGetLastError())


def fail(function: str, detail: str = "") -> NoReturn:
    """Raises TesselError (DeviceRemovedError for a removed unit) with the library's last error."""
    raise error_for(last_error(), function, detail)


def bytes_of(data: object, name: str = "data") -> bytes:
    """data as bytes; only bytes-like objects are data (bytes(5) would be five zero bytes)."""
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"{name} must be bytes-like, not {type(data).__name__}")
    return bytes(data)


# char16_t in the host's byte order.
_UTF16 = "utf-16-le" if sys.byteorder == "little" else "utf-16-be"


def to_text(string: object) -> "ctypes.Array[ctypes.c_uint16]":
    """A zero-terminated UTF-16 buffer of the string."""
    if not isinstance(string, str):
        raise TypeError(f"a text must be a str, not {type(string).__name__}")
    if "\0" in string:
        raise ValueError("a text must not contain a zero character")
    encoded = string.encode(_UTF16)
    buffer = (_u16 * (len(encoded) // 2 + 1))()
    ctypes.memmove(buffer, encoded, len(encoded))
    return buffer


def from_text(pointer: Any, limit: int) -> str:
    """The UTF-16 text at pointer, read up to its terminator and at most limit characters."""
    if not pointer:
        return ""
    units = []
    for i in range(limit):
        unit = pointer[i]
        if unit == 0:
            break
        units.append(unit)
    return bytes((_u16 * len(units))(*units)).decode(_UTF16, errors="replace")


def byte_buffer(data: object) -> Tuple["ctypes.Array[ctypes.c_uint8]", int]:
    """A ctypes copy of data (bytes-like) and its length."""
    data = bytes_of(data)
    return (_u8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0")), len(data)
