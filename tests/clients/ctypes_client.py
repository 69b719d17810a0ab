"""A program in another language that only loads the shared library, as its users do.

    python3 ctypes_client.py path/to/libtessel.so

With TESSEL_SIMULATE set, it must find, open and operate the library's simulated Trevalon-200,
whose serial number is TESSEL_SIMULATE_SERIAL's value (none when it is empty) or SIM0000001;
without it, it must find no device at all.
"""
import ctypes
import os
import sys


class HIDDeviceEntry(ctypes.Structure):
    _fields_ = [("matchIndex", ctypes.c_uint32),
                ("interfaceIndex", ctypes.c_uint32),
                ("path", ctypes.c_uint16 * 260)]


# The simulated unit's serial number unless TESSEL_SIMULATE_SERIAL gives another.
DEFAULT_SERIAL = "SIM0000001"
ERROR_NOT_FOUND = 1168
# A USB serial number's longest and the terminator.
SERIAL_CAPACITY = 127
# char16_t in the host's byte order.
UTF16 = "utf-16-le" if sys.byteorder == "little" else "utf-16-be"


def check_serial_number(tessel):
    expected = os.environ.get("TESSEL_SIMULATE_SERIAL", DEFAULT_SERIAL)
    buffer = (ctypes.c_uint16 * SERIAL_CAPACITY)()
    result = tessel.GetSerialNumberString(buffer, SERIAL_CAPACITY)
    error = tessel.TesselGetLastError()
    if not expected:
        assert (result, error) == (0, ERROR_NOT_FOUND), (result, error)
        return "no serial number"
    assert (result, error) == (1, 0), (result, error)
    serial = bytes(buffer).decode(UTF16).split("\0")[0]
    assert serial == expected, serial
    return f"serial number {serial}"


def main(library_path):
    tessel = ctypes.CDLL(library_path)
    tessel.GetPIN.restype = ctypes.c_uint16
    tessel.TesselGetLastError.restype = ctypes.c_uint32
    tessel.GetSerialNumberString.argtypes = [ctypes.POINTER(ctypes.c_uint16), ctypes.c_uint32]

    table = (HIDDeviceEntry * 4)()
    found = tessel.EnumUSBHIDDevices(0x20B1, 0x2027, table, 4)
    if "TESSEL_SIMULATE" not in os.environ:
        assert found == 0, f"found {found} devices without TESSEL_SIMULATE"
        print("No device without TESSEL_SIMULATE.")
        return 0

    assert found == 1, f"found {found} devices"
    assert tessel.InitializeHIDUSBPacket(ctypes.byref(table[0])) == 1
    # Usable as soon as the open returns.
    assert tessel.IsDeviceInitialized() == 1 and tessel.TesselGetLastError() == 0

    record = (ctypes.c_uint8 * 188)()
    tessel.GetProductNameStruct(record)
    name = bytes(record[16:]).split(b"\0")[0].decode()
    assert name == "Trevalon-200", name
    assert tessel.SetPIN(0xFFFF, 0x1234) == 1
    assert tessel.GetPIN() == 0x1234 and tessel.TesselGetLastError() == 0
    serial = check_serial_number(tessel)
    assert tessel.DestroyHIDUSBPacket() == 1
    print(f"{name}, {serial}: pin word 0x1234 set and read back through ctypes.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
