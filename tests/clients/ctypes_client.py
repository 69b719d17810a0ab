"""A program in another language that only loads the shared library, as its users do.

    python3 ctypes_client.py path/to/libtessel.so

With TESSEL_SIMULATE set, it must find, open and operate the library's simulated Trevalon-200;
without it, it must find no device at all.
"""
import ctypes
import os
import sys
import time


class HIDDeviceEntry(ctypes.Structure):
    _fields_ = [("matchIndex", ctypes.c_uint32),
                ("interfaceIndex", ctypes.c_uint32),
                ("path", ctypes.c_uint16 * 260)]


def main(library_path):
    tessel = ctypes.CDLL(library_path)
    tessel.GetPIN.restype = ctypes.c_uint16
    tessel.TesselGetLastError.restype = ctypes.c_uint32

    table = (HIDDeviceEntry * 4)()
    found = tessel.EnumUSBHIDDevices(0x20B1, 0x2027, table, 4)
    if "TESSEL_SIMULATE" not in os.environ:
        assert found == 0, f"found {found} devices without TESSEL_SIMULATE"
        print("No device without TESSEL_SIMULATE.")
        return 0

    assert found == 1, f"found {found} devices"
    assert tessel.InitializeHIDUSBPacket(ctypes.byref(table[0])) == 1
    # The poll thread needs a moment for the report sizes; until then: no connection (6).
    deadline = time.monotonic() + 10
    while True:
        tessel.IsDeviceInitialized()
        if tessel.TesselGetLastError() == 0:
            break
        assert time.monotonic() < deadline, "the connection never got ready"
        time.sleep(0.01)

    record = (ctypes.c_uint8 * 188)()
    tessel.GetProductNameStruct(record)
    name = bytes(record[16:]).split(b"\0")[0].decode()
    assert name == "Trevalon-200", name
    assert tessel.SetPIN(0xFFFF, 0x1234) == 1
    assert tessel.GetPIN() == 0x1234 and tessel.TesselGetLastError() == 0
    assert tessel.DestroyHIDUSBPacket() == 1
    print(f"{name}: pin word 0x1234 set and read back through ctypes.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
