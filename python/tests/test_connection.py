import os
import subprocess
import sys

import pytest

import trevalon
from trevalon import _native


def test_the_simulated_device_is_listed_opened_and_closed():
    devices = trevalon.list_devices()
    assert len(devices) == 1
    info = devices[0]
    assert (info.vendor_id, info.product_id, info.index) == (0x20B1, 0x2027, 0)
    assert "vid_20b1&pid_2027" in info.path

    device = trevalon.open(0)
    assert device.info == info
    assert device.is_online()
    assert device.product_name() == "Trevalon-200"
    assert device.serial_number() == "SIM0000001"
    device.close()
    assert device.closed
    assert _native.library().IsOnline() == 0
    device.close()  # again: nothing happens


def test_without_a_device_the_list_is_empty_and_open_fails():
    environment = {k: v for k, v in os.environ.items() if k != "TESSEL_SIMULATE"}
    script = ("import trevalon\n"
              "print(trevalon.list_devices())\n"
              "try:\n"
              "    trevalon.open()\n"
              "except trevalon.TesselError as error:\n"
              "    print(error.code)\n")
    result = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["[]", "1167"]


def test_a_unit_without_a_serial_number_has_none():
    environment = dict(os.environ, TESSEL_SIMULATE_SERIAL="")
    script = ("import trevalon\n"
              "with trevalon.open() as device:\n"
              "    print(device.serial_number())\n")
    result = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["None"]


def test_the_context_manager_closes_on_an_exception():
    with pytest.raises(RuntimeError):
        with trevalon.open() as device:
            assert device.is_online()
            raise RuntimeError("inside")
    assert device.closed
    assert _native.library().IsOnline() == 0


def test_opening_again_leaves_the_earlier_object_without_a_connection():
    first = trevalon.open()
    with trevalon.open() as second:
        assert first.closed
        with pytest.raises(trevalon.TesselError) as raised:
            first.set_pins(0x0001)
        assert raised.value.code == 6
        second.set_pins(0x0002)
        assert second.get_pins() == 0x0002
    first.close()  # already closed by the second open: nothing happens
