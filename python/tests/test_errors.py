import pickle
import re
from pathlib import Path

import pytest

import trevalon
from trevalon import _native

FLASH_SIZE = 1 << 20  # the simulated device's flash


@pytest.mark.parametrize("call", [
    lambda d: d.get_pins(),
    lambda d: d.set_pins(1),
    lambda d: d.spi_transfer(b"\x05", 1),
    lambda d: d.flash_read(0, 4),
    lambda d: d.read_calibration(),
    lambda d: d.dsp_files(),
], ids=["get_pins", "set_pins", "spi_transfer", "flash_read", "read_calibration", "dsp_files"])
def test_calls_after_close_fail_with_no_connection(call):
    device = trevalon.open()
    device.close()
    with pytest.raises(trevalon.TesselError) as raised:
        call(device)
    assert raised.value.code == 6


@pytest.mark.parametrize("call", [
    lambda d: d.spi_transfer(bytes(600)),
    lambda d: d.spi_transfer(b"\x03\x00", 1000),
    lambda d: d.teds_transfer(0, bytes(600)),
    lambda d: d.dsp_upload(15, b"data", "x.bin", 0x100000),
], ids=["spi_tx", "spi_rx", "teds_tx", "upload_index"])
def test_lengths_the_library_refuses_fail_with_87(device, call):
    with pytest.raises(trevalon.TesselError) as raised:
        call(device)
    assert raised.value.code == 87


# Checked before anything reaches the library: the wrong kind of value is a TypeError, a value
# the library's argument cannot hold a ValueError.
@pytest.mark.parametrize("call, error", [
    (lambda d: d.set_pins(True), TypeError),  # a bool is no pin word
    (lambda d: d.set_pins(1.0), TypeError),
    (lambda d: d.set_pins("1"), TypeError),
    (lambda d: d.set_pins(0x10000), ValueError),
    (lambda d: d.set_pins(-1), ValueError),
    (lambda d: d.adc(4), ValueError),
    (lambda d: d.adc(None), TypeError),
    (lambda d: d.spi_transfer(5), TypeError),  # bytes(5) would be five zero bytes
    (lambda d: d.spi_transfer("\x05"), TypeError),
    (lambda d: d.write_calibration(bytes(39)), ValueError),
    (lambda d: d.dsp_checksum(15), ValueError),
    (lambda d: d.dsp_checksum(False), TypeError),
    (lambda d: d.dsp_upload(0, b"data", None, 0x100000), TypeError),
    (lambda d: d.dsp_upload(0, b"data", "a\0b", 0x100000), ValueError),
], ids=["pins_bool", "pins_float", "pins_text", "pins_wide", "pins_negative", "adc_channel", "adc_none",
        "spi_int", "spi_text", "calibration_size", "checksum_index", "checksum_bool", "upload_name_none",
        "upload_name_zero"])
def test_bad_arguments_are_refused_before_the_call(device, call, error):
    device.set_pins(0x0005)
    with pytest.raises(error):
        call(device)
    assert device.get_pins() == 0x0005  # nothing was sent in their place


def test_an_error_pickles_with_its_code_and_words():
    error = trevalon.TesselError(1359, "WriteFLASH", "at 0x00100000")
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is trevalon.TesselError
    assert (again.code, again.function, again.detail, str(again)) == (1359, "WriteFLASH", "at 0x00100000",
                                                                      str(error))


# A removed unit is one exception whatever the call; it is a TesselError, and crosses processes as
# itself. Every other code stays a plain TesselError.
@pytest.mark.parametrize("code, kind", [(1167, trevalon.DeviceRemovedError), (6, trevalon.TesselError),
                                        (1359, trevalon.TesselError)])
def test_the_removal_code_raises_device_removed_error(monkeypatch, code, kind):
    monkeypatch.setattr(_native, "last_error", lambda: code)
    with pytest.raises(trevalon.TesselError) as raised:
        _native.fail("GetPIN")
    assert type(raised.value) is kind
    assert raised.value.code == code
    assert type(pickle.loads(pickle.dumps(raised.value))) is kind


def test_no_device_at_the_index_is_not_the_removal_code():
    with pytest.raises(trevalon.DeviceNotFoundError) as raised:
        trevalon.open(5)
    assert raised.value.code == 1168
    assert not isinstance(raised.value, trevalon.DeviceRemovedError)


def test_a_command_the_device_refuses_fails_with_1359(device):
    with pytest.raises(trevalon.TesselError) as raised:
        device.flash_write(FLASH_SIZE, b"beyond")
    assert raised.value.code == 1359
    assert raised.value.function == "WriteFLASH"


def test_every_code_tessel_h_lists_has_its_name():
    header = (Path(__file__).resolve().parents[2] / "tessel" / "tessel.h").read_text()
    names = {}
    for name, value in re.findall(r"^#define (TESSEL_ERROR_\w+) (0x[0-9A-Fa-f]+|\d+)u\b", header, re.MULTILINE):
        names.setdefault(int(value, 0), set()).add(name)
    assert names, "no TESSEL_ERROR_ defines found"
    assert set(trevalon.ERROR_NAMES) == set(names)
    for code, name in trevalon.ERROR_NAMES.items():
        assert name in names[code], (code, name)


@pytest.mark.parametrize("code, name, meaning", [
    (6, "TESSEL_ERROR_NO_CONNECTION", "no connection to the device"),
    (1167, "TESSEL_ERROR_DEVICE_NOT_CONNECTED", "the device was removed"),
    (1359, "TESSEL_ERROR_NO_ANSWER", "no answer from the device, or it reported an error"),
    (0x8009700D, "TESSEL_ERROR_CHECKSUM", "the DSP module holds other bytes than were sent"),
    (4242, None, "unknown error"),
])
def test_an_error_says_what_its_code_means(code, name, meaning):
    error = trevalon.TesselError(code, "WriteFLASH", "at 0x00100000")
    assert (error.name, error.meaning) == (name, meaning)
    assert str(error) == (f"WriteFLASH failed: {meaning} (last error {code}{', ' + name if name else ''}): "
                          "at 0x00100000")


def test_a_failed_call_names_its_code_in_words(device):
    with pytest.raises(trevalon.TesselError) as raised:
        device.flash_write(FLASH_SIZE, b"beyond")
    assert "no answer from the device, or it reported an error (last error 1359, TESSEL_ERROR_NO_ANSWER)" in \
        str(raised.value)
