import pytest

import trevalon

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
    # Refused by the library: lengths that do not fit the report.
    lambda d: d.spi_transfer(bytes(600)),
    lambda d: d.spi_transfer(b"\x03\x00", 1000),
    lambda d: d.teds_transfer(0, bytes(600)),
    lambda d: d.dsp_upload(15, b"data", "x.bin", 0x100000),
    # Refused before the call: values the library's argument cannot hold.
    lambda d: d.set_pins(0x10000),
    lambda d: d.set_pins(-1),
    lambda d: d.adc(4),
    lambda d: d.write_calibration(bytes(39)),
    lambda d: d.dsp_checksum(15),
], ids=["spi_tx", "spi_rx", "teds_tx", "upload_index", "pins_wide", "pins_negative", "adc_channel",
        "calibration_size", "checksum_index"])
def test_bad_parameters_fail_with_87(device, call):
    with pytest.raises(trevalon.TesselError) as raised:
        call(device)
    assert raised.value.code == 87


def test_a_command_the_device_refuses_fails_with_1359(device):
    with pytest.raises(trevalon.TesselError) as raised:
        device.flash_write(FLASH_SIZE, b"beyond")
    assert raised.value.code == 1359
    assert raised.value.function == "WriteFLASH"
