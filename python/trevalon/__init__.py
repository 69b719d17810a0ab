"""The Trevalon-200 from Python, through its device library Tessel (ctypes, no compile step).

    import trevalon
    with trevalon.open() as device:
        device.set_pins(0x0003)
        print(device.product_name(), hex(device.get_pins()))
        print(device.read_offsets())          # Offsets(left=..., right=...)
        print(device.store_offsets(-1199, 3400))

The library is found through the environment variable TESSEL_LIBRARY (a path), beside this
package, or on the system's library path (libtessel.so.1, Tessel.dll). Set TESSEL_SIMULATE=1
before the first call to work with the library's simulated Trevalon-200.
"""
from ._device import (BOOT_IMAGE, MAX_FILES, PRODUCT_ID, SECTOR_SIZE, VENDOR_ID, Device, DeviceInfo,
                      DspFile, DspInfo, list_devices, open)
from ._native import ERROR_NAMES, DeviceNotFoundError, DeviceRemovedError, TesselError, error_name, error_text
from ._offsets import MAGNITUDE_LIMIT as OFFSET_MAGNITUDE_LIMIT
from ._offsets import OffsetRefusedError, Offsets, OffsetsNotStoredError, OffsetTypeError, StoredOffsets

__all__ = ["BOOT_IMAGE", "ERROR_NAMES", "MAX_FILES", "OFFSET_MAGNITUDE_LIMIT", "PRODUCT_ID", "SECTOR_SIZE",
           "VENDOR_ID", "Device", "DeviceInfo", "DeviceNotFoundError", "DeviceRemovedError", "DspFile", "DspInfo",
           "OffsetRefusedError", "OffsetTypeError", "Offsets", "OffsetsNotStoredError", "StoredOffsets",
           "TesselError", "error_name", "error_text", "list_devices", "open"]
__version__ = "1.2.0"
