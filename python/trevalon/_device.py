"""Discovery and the connection to a Trevalon-200."""
import ctypes
import datetime
import functools
import threading
import weakref
from typing import Any, Callable, List, NamedTuple, Optional, Tuple, TypeVar, cast

from . import _native, _offsets
from ._native import (ERROR_INTERNAL_ERROR, ERROR_INVALID_HANDLE, ERROR_NOT_FOUND, DeviceNotFoundError,
                      HIDDeviceEntry, ProgressCallback, TesselError, fail, from_text, last_error, library,
                      to_text)
from ._offsets import Offsets, OffsetsNotStoredError, StoredOffsets

VENDOR_ID = 0x20B1
PRODUCT_ID = 0x2027
MAX_FILES = 15
SECTOR_SIZE = 4096
# BootLoader_Send takes the boot image's identifier in place of a file index; its checksum is asked
# for under 300.
BOOT_IMAGE = 0x00FF
_BOOT_IMAGE_CHECKSUM = 300

_TABLE_CAPACITY = 256
_PRODUCT_NAME_RECORD_SIZE = 188
_PRODUCT_NAME_OFFSET = 16
_CALIBRATION_RECORD_SIZE = 40
_FLASH_PAGE = 256
_ADC_CHANNELS = 4
_FILE_NAME_CAPACITY = 64
_IDENTITY_TEXT_CAPACITY = 256
_TYPE_NAME_CAPACITY = 16
_SERIAL_CAPACITY = 127  # a USB serial number's longest and the terminator
# The calibration memory on SPI target 2, as the calibration program reaches it.
_MEMORY_TARGET = 2
_MEMORY_PARAM_A = 3
_SHORT_COMMAND_PARAM_B = 10
_LONG_COMMAND_PARAM_B = 25
# The DSP module's channel: the library's defaults.
_MODULE_TARGET = 2
_MODULE_BUSY_MASK = 0x0002
# Variant time counts days from here.
_VARIANT_EPOCH = datetime.datetime(1899, 12, 30)



class DeviceInfo(NamedTuple):
    """One HID control interface of the device, as list_devices() finds it."""
    index: int  # type: ignore[assignment]  # a field, as namedtuple allows: tuple's index() is not used
    path: str
    interface_index: int
    vendor_id: int
    product_id: int
    interface_number: int
    serial_number: Optional[str] = None


class DspInfo(NamedTuple):
    """The DSP module's identity and memory size."""
    version: str
    product: str
    dsp: str
    memory: int


class DspFile(NamedTuple):
    """One entry of the DSP module's file table (empty when start == end)."""
    index: int  # type: ignore[assignment]  # a field, as namedtuple allows
    type: int
    type_name: str
    start: int
    end: int
    used: int
    name: str
    created: Optional[datetime.datetime]
    modified: Optional[datetime.datetime]



def _check_range(function: str, name: str, value: object, low: int, high: int) -> int:
    """value as an integer low..high: TypeError for another type (bool is not a number here),
    ValueError outside the range. Nothing reaches the library."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{function}: {name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{function}: {name} must be {low}..{high}, not {value}")
    return value


def _check(function: str, name: str, value: object, bits: int, signed: bool = False) -> int:
    """value as an integer that fits the library's argument of that many bits."""
    low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    return _check_range(function, name, value, low, high)


def _variant_date(value: float) -> Optional[datetime.datetime]:
    """A Windows variant time as a datetime; None for 0 (no date)."""
    if value == 0:
        return None
    return _VARIANT_EPOCH + datetime.timedelta(seconds=round(value * 86400))


def _enumerate(vendor_id: int, product_id: int) -> Tuple[Any, int]:
    """The library's device table and the number of interfaces it describes."""
    table = (HIDDeviceEntry * _TABLE_CAPACITY)()
    found = library().EnumUSBHIDDevices(vendor_id, product_id, table, _TABLE_CAPACITY)
    return table, min(found, _TABLE_CAPACITY)


def _describe(entry: HIDDeviceEntry, serial_number: Optional[str] = None) -> DeviceInfo:
    vid, pid, mi = ctypes.c_uint16(), ctypes.c_uint16(), ctypes.c_uint16()
    library().ParseDeviceName(entry.path, ctypes.byref(vid), ctypes.byref(pid), ctypes.byref(mi))
    return DeviceInfo(entry.matchIndex, from_text(entry.path, _native.MAX_PATH), entry.interfaceIndex,
                      vid.value, pid.value, mi.value, serial_number)


def _connection_serial_number() -> Optional[str]:
    """The serial number of the device the library's connection holds; None when it has none."""
    buffer = (ctypes.c_uint16 * _SERIAL_CAPACITY)()
    if not library().GetSerialNumberString(buffer, _SERIAL_CAPACITY):
        if last_error() == ERROR_NOT_FOUND:
            return None
        fail("GetSerialNumberString")
    return from_text(buffer, _SERIAL_CAPACITY)


def _serial_number_of(entry: HIDDeviceEntry) -> Optional[str]:
    """The serial number of a listed interface. The library tells it for its open connection
    only: the open device gives its own, a device is opened for a moment while no connection
    is open, and while another device is open (it would be closed) the answer is None."""
    path = from_text(entry.path, _native.MAX_PATH)
    with _connection_lock:
        current = _Connection.current
        if current is not None:
            return current.serial_number if current.path == path else None
        lib = library()
        if not lib.InitializeHIDUSBPacket(ctypes.byref(entry)):
            return None  # another program holds it, or it is gone
        try:
            return _connection_serial_number()
        except TesselError:
            return None
        finally:
            lib.DestroyHIDUSBPacket()


def list_devices(vendor_id: int = VENDOR_ID, product_id: int = PRODUCT_ID) -> List[DeviceInfo]:
    """The device's HID control interfaces present, as DeviceInfo records (empty without one), each
    with the unit's USB serial number (None when it has none or cannot be asked)."""
    _check("EnumUSBHIDDevices", "vendor_id", vendor_id, 16)
    _check("EnumUSBHIDDevices", "product_id", product_id, 16)
    table, count = _enumerate(vendor_id, product_id)
    return [_describe(entry, _serial_number_of(entry)) for entry in table[:count]]


def open(index: int = 0) -> "Device":  # the builtin's name on purpose: trevalon.open
    """Connects to the index-th device of list_devices(); use it as a context manager."""
    _check("open", "index", index, 32)
    table, count = _enumerate(VENDOR_ID, PRODUCT_ID)
    if index >= count:
        raise DeviceNotFoundError(ERROR_NOT_FOUND, "open", f"no device {index} ({count} found)")
    return Device(table[index])


# The library's one connection and the Device objects that share it.
_connection_lock = threading.RLock()


class _Connection:
    """The library's connection as one Device holds it. The Device's finaliser closes it, so it
    must not refer to the Device."""

    current: Optional["_Connection"] = None  # the one the library holds, guarded by _connection_lock

    def __init__(self, path: str) -> None:
        self.path = path
        self.open = True
        self.serial_number: Optional[str] = None

    def close(self) -> bool:
        """Closes the library's connection if it is still this one; False when the library refused."""
        with _connection_lock:
            if not self.open:
                return True
            self.open = False
            if _Connection.current is not self:
                return True
            _Connection.current = None
            return bool(library().DestroyHIDUSBPacket() == 1)


def _close_at_the_end(connection: _Connection) -> None:
    """A Device collected or left open at interpreter exit: its connection is closed then."""
    connection.close()


_Method = TypeVar("_Method", bound=Callable[..., Any])


def _one_call_at_a_time(method: _Method) -> _Method:
    """Runs a Device method under the connection's lock: several threads may share a Device, and
    a call never reaches the connection another thread's open has just put in its place. One lock
    for all Devices, as the library has one connection for all of them."""
    @functools.wraps(method)
    def locked(self: "Device", *args: Any, **kwargs: Any) -> Any:
        with _connection_lock:
            return method(self, *args, **kwargs)
    return cast(_Method, locked)


class Device:
    """An open connection to a Trevalon-200. The library holds one connection per process: opening
    another device closes this one. Several threads may share a Device; its calls take turns. A
    Device that is collected, or still open when the interpreter exits, is closed then."""

    def __init__(self, entry: HIDDeviceEntry) -> None:
        path = from_text(entry.path, _native.MAX_PATH)
        with _connection_lock:
            # The library closes an earlier connection before it opens the new one.
            if _Connection.current is not None:
                _Connection.current.open = False
                _Connection.current = None
            if not library().InitializeHIDUSBPacket(ctypes.byref(entry)):
                fail("InitializeHIDUSBPacket")
            # The library returns once the connection is usable.
            self._connection = _Connection(path)
            _Connection.current = self._connection
            self._connection.serial_number = _connection_serial_number()
        self.info = _describe(entry, self._connection.serial_number)
        weakref.finalize(self, _close_at_the_end, self._connection)

    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        """True after close(), or after another device was opened."""
        return not self._connection.open

    @_one_call_at_a_time
    def close(self) -> None:
        """Closes the connection; closing again does nothing."""
        if not self._connection.close():
            fail("DestroyHIDUSBPacket")

    def _lib(self, function: str) -> Any:
        if not self._connection.open:
            raise TesselError(ERROR_INVALID_HANDLE, function, "the device is closed")
        return library()

    # ---- State, pins and signals -------------------------------------------------------------

    @_one_call_at_a_time
    def is_online(self) -> bool:
        """True while the library holds the device open."""
        return bool(self._lib("IsOnline").IsOnline() == 1)

    @_one_call_at_a_time
    def firmware_running(self) -> bool:
        """True when the device's firmware runs (GPIO input bit 10)."""
        running = self._lib("IsDeviceInitialized").IsDeviceInitialized()
        if last_error() != 0:
            fail("IsDeviceInitialized")
        return bool(running == 1)

    @_one_call_at_a_time
    def boot(self, mode: int = 1) -> None:
        """Boots the device's firmware (the device leaves the bus and comes back)."""
        self._lib("BootDevice").BootDevice(_check("BootDevice", "mode", mode, 32, signed=True))
        if last_error() != 0:
            fail("BootDevice")

    @_one_call_at_a_time
    def suspend(self) -> None:
        """Suspends the device."""
        self._lib("SuspendDevice").SuspendDevice()
        if last_error() != 0:
            fail("SuspendDevice")

    @_one_call_at_a_time
    def get_pins(self) -> int:
        """The 16-bit pin word."""
        word = int(self._lib("GetPIN").GetPIN())
        # 0 and 0xFFFF are also failure values: only the last error tells.
        if last_error() != 0:
            fail("GetPIN")
        return word

    @_one_call_at_a_time
    def set_pins(self, word: int) -> None:
        """Sets the 16-bit pin word."""
        _check("SetPIN", "word", word, 16)
        if not self._lib("SetPIN").SetPIN(0xFFFF, word):
            fail("SetPIN")

    @_one_call_at_a_time
    def gpio_in(self) -> int:
        """The GPIO input word of the latest report."""
        return int(self._lib("GetGPIOIn").GetGPIOIn())

    @_one_call_at_a_time
    def set_gpio_out(self, word: int) -> None:
        """Sets the GPIO output word that travels with every command."""
        self._lib("SetGPIOOut").SetGPIOOut(_check("SetGPIOOut", "word", word, 16))

    @_one_call_at_a_time
    def adc(self, channel: int) -> int:
        """The latest 14-bit reading of ADC channel 0-3."""
        _check_range("GetADCIn", "channel", channel, 0, _ADC_CHANNELS - 1)
        return int(self._lib("GetADCIn").GetADCIn(channel))

    # ---- SPI, flash and TEDS -----------------------------------------------------------------

    @_one_call_at_a_time
    def spi_transfer(self, data: bytes, rx_length: int = 0, target: int = _MEMORY_TARGET, gpio_mask: int = 0,
                     control_flag: int = 0, param_a: int = _MEMORY_PARAM_A, param_b: Optional[int] = None) -> bytes:
        """One SPI transfer: sends data, returns rx_length bytes back. The defaults reach the
        calibration memory (param_b 10 for a one-byte command, else 25)."""
        function = "WriteSPIEx"
        data = _native.bytes_of(data)
        if param_b is None:
            param_b = _SHORT_COMMAND_PARAM_B if len(data) == 1 else _LONG_COMMAND_PARAM_B
        for name, value in (("target", target), ("gpio_mask", gpio_mask), ("param_a", param_a),
                            ("param_b", param_b), ("rx_length", rx_length)):
            _check(function, name, value, 16)
        _check(function, "control_flag", control_flag, 32, signed=True)
        lib = self._lib(function)
        tx, count = _native.byte_buffer(data)
        rx = (ctypes.c_uint8 * max(rx_length, 1))()
        if not lib.WriteSPIEx(target, gpio_mask, control_flag, param_a, param_b, tx, count, rx, rx_length):
            fail(function)
        return bytes(rx[:rx_length])

    @_one_call_at_a_time
    def flash_write(self, address: int, data: bytes, option: int = 0) -> None:
        """Writes data into the device's flash at address, in pages of 256 bytes."""
        data = _native.bytes_of(data)
        _check("WriteFLASH", "option", option, 16)
        _check("WriteFLASH", "address", address, 32)
        _check("WriteFLASH", "end address", address + len(data), 32)
        lib = self._lib("WriteFLASH")
        for offset in range(0, len(data), _FLASH_PAGE):
            page, count = _native.byte_buffer(data[offset:offset + _FLASH_PAGE])
            if not lib.WriteFLASH(address + offset, option, page, count):
                fail("WriteFLASH", f"at 0x{address + offset:08X}")

    @_one_call_at_a_time
    def flash_read(self, address: int, length: int) -> bytes:
        """Reads length bytes of the device's flash from address."""
        _check("ReadFLASH", "address", address, 32)
        _check("ReadFLASH", "length", length, 32)
        _check("ReadFLASH", "end address", address + length, 32)
        lib = self._lib("ReadFLASH")
        data = bytearray()
        for offset in range(0, length, _FLASH_PAGE):
            count = min(_FLASH_PAGE, length - offset)
            page = (ctypes.c_uint8 * count)()
            if not lib.ReadFLASH(address + offset, page, count):
                fail("ReadFLASH", f"at 0x{address + offset:08X}")
            data += bytes(page)
        return bytes(data)

    @_one_call_at_a_time
    def teds_transfer(self, target: int, data: bytes, rx_length: int = 0) -> bytes:
        """An exchange with a sensor's TEDS memory: sends data, returns rx_length bytes back."""
        _check("WriteTEDS", "target", target, 16)
        _check("WriteTEDS", "rx_length", rx_length, 16)
        lib = self._lib("WriteTEDS")
        tx, count = _native.byte_buffer(data)
        rx = (ctypes.c_uint8 * max(rx_length, 1))()
        if not lib.WriteTEDS(target, tx, count, rx, rx_length):
            fail("WriteTEDS")
        return bytes(rx[:rx_length])

    # ---- Records -----------------------------------------------------------------------------

    @_one_call_at_a_time
    def product_name_record(self) -> bytes:
        """The device's 188-byte product name record."""
        record = (ctypes.c_uint8 * _PRODUCT_NAME_RECORD_SIZE)()
        self._lib("GetProductNameStruct").GetProductNameStruct(record)
        # The library keeps the record once one came; a first byte of 0 means none ever did.
        if record[0] == 0:
            raise TesselError(ERROR_INTERNAL_ERROR, "GetProductNameStruct", "no product name record came")
        return bytes(record)

    @_one_call_at_a_time
    def product_name(self) -> str:
        """The product name, e.g. "Trevalon-200"."""
        text = self.product_name_record()[_PRODUCT_NAME_OFFSET:]
        return text.split(b"\0", 1)[0].decode("latin-1")

    @_one_call_at_a_time
    def serial_number(self) -> Optional[str]:
        """The unit's USB serial number; None when it has none."""
        self._lib("GetSerialNumberString")
        return _connection_serial_number()

    @_one_call_at_a_time
    def read_calibration(self) -> bytes:
        """The device's 40-byte calibration record."""
        record = (ctypes.c_uint8 * _CALIBRATION_RECORD_SIZE)()
        if self._lib("ReadCalibrate").ReadCalibrate(record) != 1:
            fail("ReadCalibrate")
        return bytes(record)

    @_one_call_at_a_time
    def write_calibration(self, record: bytes) -> None:
        """Writes the 40-byte calibration record."""
        record = _native.bytes_of(record, "record")
        if len(record) != _CALIBRATION_RECORD_SIZE:
            raise ValueError(f"WriteCalibrate: the record has 40 bytes, not {len(record)}")
        buffer, _ = _native.byte_buffer(record)
        if not self._lib("WriteCalibrate").WriteCalibrate(buffer):
            fail("WriteCalibrate")

    # ---- The stored offsets ------------------------------------------------------------------

    def _memory(self, lib: Any, transfer: bytes, rx_length: int = 0) -> Optional[bytes]:
        """One transfer to the calibration memory; None when the library call failed (its last
        error tells why)."""
        param_b = _SHORT_COMMAND_PARAM_B if len(transfer) == 1 else _LONG_COMMAND_PARAM_B
        tx, count = _native.byte_buffer(transfer)
        rx = (ctypes.c_uint8 * max(rx_length, 1))()
        if not lib.WriteSPIEx(_MEMORY_TARGET, 0, 0, _MEMORY_PARAM_A, param_b, tx, count, rx, rx_length):
            return None
        return bytes(rx[:rx_length])

    def _read_word(self, lib: Any, channel: str, address: int) -> int:
        answer = self._memory(lib, bytes([_offsets.READ, address]), _offsets.WORD_SIZE)
        if answer is None:
            fail("WriteSPIEx", f"reading the {channel} offset")
        return _offsets.word_of(answer)

    def _write_word(self, lib: Any, channel: str, address: int, value: int) -> Optional[Tuple[int, str]]:
        """Writes one word as the memory wants it: write enable, the write, the wait while the
        memory reports its write cycle (bounded), and a read that shows the word is there. What
        went wrong (a last-error code and the words for it), or None."""
        def failed(step: str) -> Tuple[int, str]:
            code = last_error()
            return code, f"the {channel} word's {step} failed: {_native.describe(code)}"

        if self._memory(lib, bytes([_offsets.WRITE_ENABLE])) is None:
            return failed("write enable")
        if self._memory(lib, bytes([_offsets.WRITE, address]) + _offsets.word_bytes(value)) is None:
            return failed("write")
        start = _offsets.clock.monotonic()
        while True:
            status = self._memory(lib, bytes([_offsets.READ_STATUS]), 1)
            if status is None:
                return failed("status read")
            if not status[0] & _offsets.STATUS_WRITE_IN_PROGRESS:
                break
            if _offsets.clock.monotonic() - start >= _offsets.WRITE_CYCLE_LIMIT_SECONDS:
                return ERROR_INTERNAL_ERROR, (f"the memory still reported the {channel} word's write in progress "
                                              f"after {_offsets.WRITE_CYCLE_LIMIT_SECONDS:g} s")
        answer = self._memory(lib, bytes([_offsets.READ, address]), _offsets.WORD_SIZE)
        if answer is None:
            return failed("read-back")
        if _offsets.word_of(answer) != value:
            return ERROR_INTERNAL_ERROR, f"the memory holds {_offsets.word_of(answer)} for the {channel} word {value}"
        return None

    @_one_call_at_a_time
    def read_offsets(self) -> Offsets:
        """The two DC offsets the device keeps in its calibration memory. The erased mark and a
        word beyond what the memory keeps as an offset read as 0, as trevalon-cal reads them."""
        lib = self._lib("read_offsets")
        return Offsets(_offsets.offset_of_word(self._read_word(lib, "left", _offsets.LEFT_ADDRESS)),
                       _offsets.offset_of_word(self._read_word(lib, "right", _offsets.RIGHT_ADDRESS)))

    @_one_call_at_a_time
    def store_offsets(self, left: int, right: int) -> StoredOffsets:
        """Stores the two DC offsets as trevalon-cal does, and returns what the device reads back.

        Refused before anything is sent (OffsetRefusedError, a ValueError; OffsetTypeError, also
        a TypeError, for a value that is not an int): an offset that is not a signed 32-bit whole
        number, or whose magnitude is above 83,886, what the memory keeps. -1 is the memory's
        erased mark, which reads as 0: it is stored as 0, and the result's note says so.

        Both words are written, two seconds apart as the memory wants, whatever became of the
        first; then both are read back. Unless each write was confirmed and the device reads back
        exactly the stored form, OffsetsNotStoredError says what went wrong and what the device
        holds. Ctrl-C meanwhile is held until the read-back and raised then (from the main
        thread, while Python's own SIGINT handler is in place)."""
        refused = _offsets.refusal(left, right)
        if refused is not None:
            raise refused
        lib = self._lib("store_offsets")
        intended = Offsets(_offsets.stored_form(left), _offsets.stored_form(right))
        with _offsets.interruptions_held():
            left_failure = self._write_word(lib, "left", _offsets.LEFT_ADDRESS, intended.left)
            _offsets.clock.sleep(_offsets.WRITE_PAUSE_SECONDS)
            right_failure = self._write_word(lib, "right", _offsets.RIGHT_ADDRESS, intended.right)
            as_left: Optional[Offsets] = None
            failures = [failure for failure in (left_failure, right_failure) if failure is not None]
            try:
                as_left = Offsets(_offsets.offset_of_word(self._read_word(lib, "left", _offsets.LEFT_ADDRESS)),
                                  _offsets.offset_of_word(self._read_word(lib, "right", _offsets.RIGHT_ADDRESS)))
            except TesselError as error:
                failures.append((error.code, f"the read-back failed: {_native.describe(error.code)} ({error.detail})"))
        if as_left is not None and as_left != intended:
            failures.append((ERROR_INTERNAL_ERROR, f"the device reads back {tuple(as_left)} for {tuple(intended)}"))
        if failures or as_left is None:
            raise OffsetsNotStoredError(failures[0][0], "; ".join(text for _, text in failures), intended, as_left,
                                        (left_failure is None, right_failure is None))
        return StoredOffsets(as_left.left, as_left.right, _offsets.note(left, right))

    # ---- The DSP module ----------------------------------------------------------------------

    @_one_call_at_a_time
    def dsp_init(self, target: int = _MODULE_TARGET, busy_mask: int = _MODULE_BUSY_MASK) -> DspInfo:
        """Opens the channel to the DSP module and reads its identity and file table (DspInfo)."""
        _check("BootLoader_Init", "target", target, 16)
        _check("BootLoader_Init", "busy_mask", busy_mask, 16)
        lib = self._lib("BootLoader_Init")
        if not lib.BootLoader_Init(target, busy_mask):
            fail("BootLoader_Init")
        return DspInfo(from_text(lib.BootLoader_GetVersion(), _IDENTITY_TEXT_CAPACITY),
                       from_text(lib.BootLoader_GetProduct(), _IDENTITY_TEXT_CAPACITY),
                       from_text(lib.BootLoader_GetDSP(), _IDENTITY_TEXT_CAPACITY),
                       lib.BootLoader_GetMemory())

    @_one_call_at_a_time
    def dsp_files(self, refresh: bool = False) -> List[DspFile]:
        """The module's file table (one DspFile per index 0-14) as last read; refresh=True reads it
        from the module first. Empty entries have start == end."""
        lib = self._lib("BootLoader_GetFileDesc")
        if refresh and not lib.XMOSBoot_BuildFAI():
            fail("XMOSBoot_BuildFAI")
        files = []
        for index in range(MAX_FILES):
            file_type = ctypes.c_uint16()
            start, end, used = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
            name = (ctypes.c_uint16 * _FILE_NAME_CAPACITY)()
            created, modified = ctypes.c_double(), ctypes.c_double()
            if not lib.BootLoader_GetFileDesc(index, ctypes.byref(file_type), ctypes.byref(start), ctypes.byref(end),
                                              ctypes.byref(used), name, _FILE_NAME_CAPACITY,
                                              ctypes.byref(created), ctypes.byref(modified)):
                fail("BootLoader_GetFileDesc")
            signed_type = file_type.value - 0x10000 if file_type.value >= 0x8000 else file_type.value
            type_name = from_text(lib.BootLoader_GetTypeName(signed_type), _TYPE_NAME_CAPACITY)
            files.append(DspFile(index, file_type.value, type_name, start.value, end.value, used.value,
                                 from_text(name, _FILE_NAME_CAPACITY), _variant_date(created.value),
                                 _variant_date(modified.value)))
        return files

    @_one_call_at_a_time
    def dsp_upload(self, index: int, data: bytes, name: str, start: int, end: Optional[int] = None, file_type: int = 0,
                   progress: Optional[Callable[[int], object]] = None, show_messages: bool = False) -> None:
        """Uploads data into file index 0-14 (or BOOT_IMAGE) of the module's flash, from byte address
        start to end (default: the whole sectors data needs), and verifies the module's checksum.
        progress, if given, is called with the percentage (10 ... 100); an exception it raises is
        printed and ignored."""
        function = "BootLoader_Send"
        data = _native.bytes_of(data)
        if end is None:
            end = start + max(1, -(-len(data) // SECTOR_SIZE)) * SECTOR_SIZE
        _check(function, "index", index, 32, signed=True)
        _check(function, "file_type", file_type, 16, signed=True)
        _check(function, "start", start, 32)
        _check(function, "end", end, 32)
        lib = self._lib(function)
        text = to_text(name)
        buffer, count = _native.byte_buffer(data)

        def report(percent: int, _value: int) -> int:
            if progress is not None:
                progress(percent)
            return 0

        # Kept referenced until the call returns: the library calls it during the upload.
        callback = ProgressCallback(report) if progress is not None else ProgressCallback()  # type: ignore[call-overload]  # or a null pointer
        if not lib.BootLoader_Send(index, file_type, start, end, text, buffer, count, 1 if show_messages else 0,
                                   callback, 0):
            fail(function)

    @_one_call_at_a_time
    def dsp_checksum(self, index: int) -> int:
        """The module's 16-bit checksum of file index 0-14 or of the BOOT_IMAGE."""
        if index == BOOT_IMAGE and not isinstance(index, bool):
            index = _BOOT_IMAGE_CHECKSUM
        else:
            _check_range("BootLoader_GetFileChecksum", "index", index, 0, MAX_FILES - 1)
        checksum = int(self._lib("BootLoader_GetFileChecksum").BootLoader_GetFileChecksum(index))
        if last_error() != 0:
            fail("BootLoader_GetFileChecksum")
        return checksum
