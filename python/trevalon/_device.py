"""Discovery and the connection to a Trevalon-200."""
import ctypes
import datetime
from collections import namedtuple

from . import _native
from ._native import (ERROR_DEVICE_NOT_CONNECTED, ERROR_INTERNAL_ERROR, ERROR_INVALID_HANDLE,
                      ERROR_INVALID_PARAMETER, ERROR_NOT_FOUND, HIDDeviceEntry, ProgressCallback,
                      TesselError, fail, from_text, last_error, library, to_text)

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

DeviceInfo = namedtuple("DeviceInfo", "index path interface_index vendor_id product_id interface_number")
DspInfo = namedtuple("DspInfo", "version product dsp memory")
DspFile = namedtuple("DspFile", "index type type_name start end used name created modified")


def _check(function, name, value, bits, signed=False):
    """value as an integer that fits the library's argument; TesselError 87 otherwise."""
    low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    if not isinstance(value, int) or not low <= value <= high:
        raise TesselError(ERROR_INVALID_PARAMETER, function, f"{name} must be an integer {low}..{high}")
    return value


def _variant_date(value):
    """A Windows variant time as a datetime; None for 0 (no date)."""
    if value == 0:
        return None
    return _VARIANT_EPOCH + datetime.timedelta(seconds=round(value * 86400))


def _enumerate(vendor_id, product_id):
    """The library's device table and the number of interfaces it describes."""
    table = (HIDDeviceEntry * _TABLE_CAPACITY)()
    found = library().EnumUSBHIDDevices(vendor_id, product_id, table, _TABLE_CAPACITY)
    return table, min(found, _TABLE_CAPACITY)


def _describe(entry):
    vid, pid, mi = ctypes.c_uint16(), ctypes.c_uint16(), ctypes.c_uint16()
    library().ParseDeviceName(entry.path, ctypes.byref(vid), ctypes.byref(pid), ctypes.byref(mi))
    return DeviceInfo(entry.matchIndex, from_text(entry.path, _native.MAX_PATH), entry.interfaceIndex,
                      vid.value, pid.value, mi.value)


def list_devices(vendor_id=VENDOR_ID, product_id=PRODUCT_ID):
    """The device's HID control interfaces present, as DeviceInfo records (empty without one)."""
    _check("EnumUSBHIDDevices", "vendor_id", vendor_id, 16)
    _check("EnumUSBHIDDevices", "product_id", product_id, 16)
    table, count = _enumerate(vendor_id, product_id)
    return [_describe(entry) for entry in table[:count]]


def open(index=0):  # the builtin's name on purpose: trevalon.open
    """Connects to the index-th device of list_devices(); use it as a context manager."""
    _check("open", "index", index, 32)
    table, count = _enumerate(VENDOR_ID, PRODUCT_ID)
    if index >= count:
        raise TesselError(ERROR_DEVICE_NOT_CONNECTED, "open", f"no device {index} ({count} found)")
    return Device(table[index], _describe(table[index]))


class Device:
    """An open connection to a Trevalon-200. The library holds one connection per process: opening
    another device closes this one. Not for use from several threads at once."""

    _current = None  # the Device whose connection the library holds

    def __init__(self, entry, info):
        self.info = info
        self._open = False
        lib = library()
        # The library closes an earlier connection before it opens the new one.
        if Device._current is not None:
            Device._current._open = False
            Device._current = None
        if not lib.InitializeHIDUSBPacket(ctypes.byref(entry)):
            fail("InitializeHIDUSBPacket")
        # The library returns once the connection is usable.
        self._open = True
        Device._current = self

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    @property
    def closed(self):
        """True after close(), or after another device was opened."""
        return not self._open

    def close(self):
        """Closes the connection; closing again does nothing."""
        if not self._open:
            return
        self._open = False
        if Device._current is self:
            Device._current = None
        if not library().DestroyHIDUSBPacket():
            fail("DestroyHIDUSBPacket")

    def _lib(self, function):
        if not self._open:
            raise TesselError(ERROR_INVALID_HANDLE, function, "the device is closed")
        return library()

    # ---- State, pins and signals -------------------------------------------------------------

    def is_online(self):
        """True while the library holds the device open."""
        return self._lib("IsOnline").IsOnline() == 1

    def firmware_running(self):
        """True when the device's firmware runs (GPIO input bit 10)."""
        running = self._lib("IsDeviceInitialized").IsDeviceInitialized()
        if last_error() != 0:
            fail("IsDeviceInitialized")
        return running == 1

    def boot(self, mode=1):
        """Boots the device's firmware (the device leaves the bus and comes back)."""
        self._lib("BootDevice").BootDevice(_check("BootDevice", "mode", mode, 32, signed=True))
        if last_error() != 0:
            fail("BootDevice")

    def suspend(self):
        """Suspends the device."""
        self._lib("SuspendDevice").SuspendDevice()
        if last_error() != 0:
            fail("SuspendDevice")

    def get_pins(self):
        """The 16-bit pin word."""
        word = self._lib("GetPIN").GetPIN()
        # 0 and 0xFFFF are also failure values: only the last error tells.
        if last_error() != 0:
            fail("GetPIN")
        return word

    def set_pins(self, word):
        """Sets the 16-bit pin word."""
        _check("SetPIN", "word", word, 16)
        if not self._lib("SetPIN").SetPIN(0xFFFF, word):
            fail("SetPIN")

    def gpio_in(self):
        """The GPIO input word of the latest report."""
        return self._lib("GetGPIOIn").GetGPIOIn()

    def set_gpio_out(self, word):
        """Sets the GPIO output word that travels with every command."""
        self._lib("SetGPIOOut").SetGPIOOut(_check("SetGPIOOut", "word", word, 16))

    def adc(self, channel):
        """The latest 14-bit reading of ADC channel 0-3."""
        if not isinstance(channel, int) or not 0 <= channel < _ADC_CHANNELS:
            raise TesselError(ERROR_INVALID_PARAMETER, "GetADCIn", "channel must be 0..3")
        return self._lib("GetADCIn").GetADCIn(channel)

    # ---- SPI, flash and TEDS -----------------------------------------------------------------

    def spi_transfer(self, data, rx_length=0, target=_MEMORY_TARGET, gpio_mask=0, control_flag=0,
                     param_a=_MEMORY_PARAM_A, param_b=None):
        """One SPI transfer: sends data, returns rx_length bytes back. The defaults reach the
        calibration memory (param_b 10 for a one-byte command, else 25)."""
        function = "WriteSPIEx"
        data = bytes(data)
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

    def flash_write(self, address, data, option=0):
        """Writes data into the device's flash at address, in pages of 256 bytes."""
        data = bytes(data)
        _check("WriteFLASH", "option", option, 16)
        _check("WriteFLASH", "address", address, 32)
        _check("WriteFLASH", "end address", address + len(data), 32)
        lib = self._lib("WriteFLASH")
        for offset in range(0, len(data), _FLASH_PAGE):
            page, count = _native.byte_buffer(data[offset:offset + _FLASH_PAGE])
            if not lib.WriteFLASH(address + offset, option, page, count):
                fail("WriteFLASH", f"at 0x{address + offset:08X}")

    def flash_read(self, address, length):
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

    def teds_transfer(self, target, data, rx_length=0):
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

    def product_name_record(self):
        """The device's 188-byte product name record."""
        record = (ctypes.c_uint8 * _PRODUCT_NAME_RECORD_SIZE)()
        self._lib("GetProductNameStruct").GetProductNameStruct(record)
        # The library keeps the record once one came; a first byte of 0 means none ever did.
        if record[0] == 0:
            raise TesselError(ERROR_INTERNAL_ERROR, "GetProductNameStruct", "no product name record came")
        return bytes(record)

    def product_name(self):
        """The product name, e.g. "Trevalon-200"."""
        text = self.product_name_record()[_PRODUCT_NAME_OFFSET:]
        return text.split(b"\0", 1)[0].decode("latin-1")

    def serial_number(self):
        """The unit's USB serial number; None when it has none."""
        buffer = (ctypes.c_uint16 * _SERIAL_CAPACITY)()
        if not self._lib("GetSerialNumberString").GetSerialNumberString(buffer, _SERIAL_CAPACITY):
            if last_error() == ERROR_NOT_FOUND:
                return None
            fail("GetSerialNumberString")
        return from_text(buffer, _SERIAL_CAPACITY)

    def read_calibration(self):
        """The device's 40-byte calibration record."""
        record = (ctypes.c_uint8 * _CALIBRATION_RECORD_SIZE)()
        if self._lib("ReadCalibrate").ReadCalibrate(record) != 1:
            fail("ReadCalibrate")
        return bytes(record)

    def write_calibration(self, record):
        """Writes the 40-byte calibration record."""
        record = bytes(record)
        if len(record) != _CALIBRATION_RECORD_SIZE:
            raise TesselError(ERROR_INVALID_PARAMETER, "WriteCalibrate", "the record has 40 bytes")
        buffer, _ = _native.byte_buffer(record)
        if not self._lib("WriteCalibrate").WriteCalibrate(buffer):
            fail("WriteCalibrate")

    # ---- The DSP module ----------------------------------------------------------------------

    def dsp_init(self, target=_MODULE_TARGET, busy_mask=_MODULE_BUSY_MASK):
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

    def dsp_files(self, refresh=False):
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

    def dsp_upload(self, index, data, name, start, end=None, file_type=0, progress=None, show_messages=False):
        """Uploads data into file index 0-14 (or BOOT_IMAGE) of the module's flash, from byte address
        start to end (default: the whole sectors data needs), and verifies the module's checksum.
        progress, if given, is called with the percentage (10 ... 100); an exception it raises is
        printed and ignored."""
        function = "BootLoader_Send"
        data = bytes(data)
        if end is None:
            end = start + max(1, -(-len(data) // SECTOR_SIZE)) * SECTOR_SIZE
        _check(function, "index", index, 32, signed=True)
        _check(function, "file_type", file_type, 16, signed=True)
        _check(function, "start", start, 32)
        _check(function, "end", end, 32)
        lib = self._lib(function)
        text = to_text(name)
        buffer, count = _native.byte_buffer(data)

        def report(percent, _value):
            progress(percent)
            return 0

        # Kept referenced until the call returns: the library calls it during the upload.
        callback = ProgressCallback(report) if progress is not None else ProgressCallback()  # or a null pointer
        if not lib.BootLoader_Send(index, file_type, start, end, text, buffer, count, 1 if show_messages else 0,
                                   callback, 0):
            fail(function)

    def dsp_checksum(self, index):
        """The module's 16-bit checksum of file index 0-14 or of the BOOT_IMAGE."""
        if index == BOOT_IMAGE:
            index = _BOOT_IMAGE_CHECKSUM
        elif not isinstance(index, int) or not 0 <= index < MAX_FILES:
            raise TesselError(ERROR_INVALID_PARAMETER, "BootLoader_GetFileChecksum", "index must be 0..14 or BOOT_IMAGE")
        checksum = self._lib("BootLoader_GetFileChecksum").BootLoader_GetFileChecksum(index)
        if last_error() != 0:
            fail("BootLoader_GetFileChecksum")
        return checksum
