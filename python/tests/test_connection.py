import gc
import os
import subprocess
import sys
import threading

import pytest

import trevalon
from trevalon import _native


def test_the_simulated_device_is_listed_opened_and_closed():
    devices = trevalon.list_devices()
    assert len(devices) == 1
    info = devices[0]
    assert (info.vendor_id, info.product_id, info.index) == (0x20B1, 0x2027, 0)
    assert "vid_20b1&pid_2027" in info.path
    assert info.serial_number == "SIM0000001"
    assert _native.library().IsOnline() == 0  # asking for the serial number left nothing open

    device = trevalon.open(0)
    assert device.info == info
    assert device.is_online()
    assert device.product_name() == "Trevalon-200"
    assert device.serial_number() == "SIM0000001"
    assert trevalon.list_devices() == [info]  # the open device tells its own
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
              "except trevalon.DeviceNotFoundError as error:\n"
              "    print(error.code)\n")
    result = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["[]", "1168"]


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


def _run(script, **environment):
    return subprocess.run([sys.executable, "-c", script], env=dict(os.environ, **environment), capture_output=True,
                          text=True, timeout=120)


def test_a_script_that_leaves_its_device_open_ends_cleanly():
    # The device is closed at the interpreter's exit, before its modules go.
    script = ("import trevalon\n"
              "device = trevalon.open()\n"
              "device.set_pins(0x0003)\n")
    for run in range(50):
        result = _run(script)
        assert result.returncode == 0, f"run {run}: {result.returncode} {result.stderr}"


def test_a_device_no_one_refers_to_is_closed():
    device = trevalon.open()
    assert _native.library().IsOnline() == 1
    del device
    gc.collect()
    assert _native.library().IsOnline() == 0


def test_threads_sharing_a_device_each_get_their_own_answers(device):
    words = {thread: bytes([0xA0 + thread, 0x11 * (thread + 1), 0x5A ^ thread, 0xC3]) for thread in range(4)}
    for thread, word in words.items():
        address = 0x80 + 4 * thread
        device.spi_transfer(b"\x06")
        device.spi_transfer(bytes([0x02, address]) + word)
        while device.spi_transfer(b"\x05", 1)[0] & 0x01:
            pass
    wrong = []

    def read(thread):
        address = 0x80 + 4 * thread
        for _ in range(50):
            got = device.spi_transfer(bytes([0x03, address]), 4)
            if got != words[thread]:
                wrong.append((thread, got))

    workers = [threading.Thread(target=read, args=(thread,)) for thread in words]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert wrong == []
