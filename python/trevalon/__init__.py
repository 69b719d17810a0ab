"""The Trevalon-200 from Python, through its device library Tessel (ctypes, no compile step).

    import trevalon
    with trevalon.open() as device:
        device.set_pins(0x0003)
        print(device.product_name(), hex(device.get_pins()))

The library is found through the environment variable TESSEL_LIBRARY (a path), beside this
package, or on the system's library path (libtessel.so.1, Tessel.dll). Set TESSEL_SIMULATE=1
before the first call to work with the library's simulated Trevalon-200.
"""
from ._device import (BOOT_IMAGE, MAX_FILES, PRODUCT_ID, SECTOR_SIZE, VENDOR_ID, Device, DeviceInfo,
                      DspFile, DspInfo, list_devices, open)
from ._native import DeviceNotFoundError, DeviceRemovedError, TesselError

__all__ = ["BOOT_IMAGE", "MAX_FILES", "PRODUCT_ID", "SECTOR_SIZE", "VENDOR_ID", "Device", "DeviceInfo",
           "DeviceNotFoundError", "DeviceRemovedError", "DspFile", "DspInfo", "TesselError", "list_devices",
           "open"]
__version__ = "1.1.0"
