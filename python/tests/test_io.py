import random

import pytest

# The calibration memory behind SPI target 2 and its commands.
MEMORY_WRITE_ENABLE = 0x06
MEMORY_WRITE = 0x02
MEMORY_READ_STATUS = 0x05
MEMORY_READ = 0x03
WRITE_IN_PROGRESS = 0x01
SCRATCH_ADDRESS = 0x80  # a spare word: the calibration values live at 42 and 50


@pytest.mark.parametrize("word", [0x1234, 0x0000, 0xFFFF, 0xA5C3])
def test_pins_round_trip(device, word):
    # 0 and 0xFFFF are also the library's failure values: they must come back as words.
    device.set_pins(word)
    assert device.get_pins() == word


def test_spi_writes_and_reads_the_calibration_memory(device):
    value = bytes([0x5A, 0xA5, 0x12, 0x34])
    device.spi_transfer(bytes([MEMORY_WRITE_ENABLE]))
    device.spi_transfer(bytes([MEMORY_WRITE, SCRATCH_ADDRESS]) + value)
    for _ in range(100):
        if not device.spi_transfer(bytes([MEMORY_READ_STATUS]), 1)[0] & WRITE_IN_PROGRESS:
            break
    else:
        pytest.fail("the memory stayed busy")
    assert device.spi_transfer(bytes([MEMORY_READ, SCRATCH_ADDRESS]), 4) == value


def test_flash_round_trip_over_several_pages(device):
    # Not page-aligned, a last piece shorter than a page, and no page like another.
    data = random.Random(19).randbytes(600)
    device.flash_write(0x2345, data)
    assert device.flash_read(0x2345, 600) == data
    assert device.flash_read(0x2345 + 300, 5) == data[300:305]
    assert device.flash_read(0x2345, 0) == b""


def test_teds_round_trip(device):
    # The sensor memory: 0x0F writes from an address, 0xF0 reads from one.
    device.teds_transfer(0, bytes([0x0F, 0x10, 1, 2, 3, 4]))
    assert device.teds_transfer(0, bytes([0xF0, 0x10]), 4) == bytes([1, 2, 3, 4])


def test_calibration_record_round_trip(device):
    record = bytes(range(100, 140))
    device.write_calibration(record)
    assert device.read_calibration() == record
