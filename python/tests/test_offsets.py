"""read_offsets and store_offsets against the simulated Trevalon-200: the shared table of store
cases (tests/data/store_cases.json, which trevalon-cal's core is tested against too), the bytes
and the pacing the memory wants, and what a store that does not take says."""
import json
import os
import pickle
import signal
import time
from pathlib import Path

import pytest

import trevalon
from trevalon import _native, _offsets

TABLE = json.loads((Path(__file__).resolve().parents[2] / "tests" / "data" / "store_cases.json").read_text())
LEFT, RIGHT = 42, 50
# Words no case stores: a store that changes nothing cannot pass for one that wrote.
BEFORE = (777, -777)


def raw_write(device, address, word):
    """A word put into the memory by the test's own transfers, around the code under test."""
    device.spi_transfer(bytes([0x06]))
    device.spi_transfer(bytes([0x02, address]) + word.to_bytes(4, "little", signed=True))
    while device.spi_transfer(bytes([0x05]), 1)[0] & 0x01:
        pass


def raw_read(device, address):
    return device.spi_transfer(bytes([0x03, address]), 4)


class FastClock:
    """The store's clock at 100 times real time, with every pause it takes."""

    def __init__(self, rate=100.0):
        self.rate = rate
        self.start = time.monotonic()
        self.sleeps = []
        self.on_sleep = None

    def monotonic(self):
        return self.start + (time.monotonic() - self.start) * self.rate

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        if self.on_sleep:
            self.on_sleep()
        time.sleep(seconds / self.rate)


@pytest.fixture
def fast_clock(monkeypatch):
    clock = FastClock()
    monkeypatch.setattr(_offsets, "clock", clock)
    return clock


class MemoryTransfers:
    """Every SPI transfer the package makes, as (clock time, target, param_b, bytes sent), and a
    place to change what the memory does: fault(tx) may answer in the memory's place (a
    (result, answer bytes) pair) or return None to let the transfer through."""

    def __init__(self, clock, real):
        self.clock = clock
        self.real = real
        self.sent = []
        self.fault = None

    def __call__(self, target, gpio_mask, control_flag, param_a, param_b, tx, count, rx, rx_length):
        sent = bytes(tx[:count])
        self.sent.append((self.clock.monotonic(), target, param_b, sent))
        answer = self.fault(sent) if self.fault else None
        if answer is None:
            return self.real(target, gpio_mask, control_flag, param_a, param_b, tx, count, rx, rx_length)
        result, data = answer
        for i, byte in enumerate(data[:rx_length]):
            rx[i] = byte
        return result

    def commands(self):
        return [sent for _, _, _, sent in self.sent]


@pytest.fixture
def transfers(monkeypatch, fast_clock):
    lib = _native.library()
    spy = MemoryTransfers(fast_clock, lib.WriteSPIEx)
    monkeypatch.setattr(lib, "WriteSPIEx", spy)
    return spy


@pytest.fixture
def filled(device):
    raw_write(device, LEFT, BEFORE[0])
    raw_write(device, RIGHT, BEFORE[1])
    return device


# ---- The shared table ------------------------------------------------------------------------

@pytest.mark.parametrize("case", TABLE["cases"], ids=[case["name"] for case in TABLE["cases"]])
def test_a_store_does_what_the_table_says(filled, transfers, case):
    device = filled
    if "refused" in case:
        refused = case["refused"]
        with pytest.raises(trevalon.OffsetRefusedError) as raised:
            device.store_offsets(case["left"], case["right"])
        error = raised.value
        assert (error.reason, error.channel) == (refused["reason"], refused["channel"])
        assert error.value is case[refused["channel"]]
        if "text" in refused:
            assert str(error) == refused["text"]
        else:
            assert str(error).startswith(f"{refused['channel']} is not a signed 32-bit whole number: ")
        # The package's rule for a value of the wrong kind holds here too.
        is_int = isinstance(error.value, int) and not isinstance(error.value, bool)
        assert isinstance(error, TypeError) == (not is_int)
        assert transfers.sent == []  # nothing was sent
        assert device.read_offsets() == BEFORE
        return
    stored = (case["stored"]["left"], case["stored"]["right"])
    result = device.store_offsets(case["left"], case["right"])
    assert result == trevalon.StoredOffsets(*stored, case.get("note", ""))
    assert raw_read(device, LEFT) == stored[0].to_bytes(4, "little", signed=True)
    assert raw_read(device, RIGHT) == stored[1].to_bytes(4, "little", signed=True)
    assert device.read_offsets() == stored


def test_a_read_makes_of_each_word_what_the_table_says(device):
    for row in TABLE["stored_words"]:
        raw_write(device, LEFT, row["word"])
        raw_write(device, RIGHT, row["word"])
        assert device.read_offsets() == trevalon.Offsets(row["offset"], row["offset"]), row


# ---- The memory's way ------------------------------------------------------------------------

def test_a_store_sends_the_memorys_commands_two_seconds_apart(filled, transfers, fast_clock):
    filled.store_offsets(83886, -83886)
    commands = transfers.commands()
    statuses = [i for i, sent in enumerate(commands) if sent == b"\x05"]
    assert statuses, commands
    # Per word: write enable, the write, status reads until the cycle ends, the word read back.
    left_word = bytes([0x02, LEFT, 0xAE, 0x47, 0x01, 0x00])
    right_word = bytes([0x02, RIGHT, 0x52, 0xB8, 0xFE, 0xFF])
    without_status = [sent for sent in commands if sent != b"\x05"]
    assert without_status == [b"\x06", left_word, bytes([0x03, LEFT]), b"\x06", right_word, bytes([0x03, RIGHT]),
                              bytes([0x03, LEFT]), bytes([0x03, RIGHT])]
    for _, target, param_b, sent in transfers.sent:
        assert (target, param_b) == (2, 10 if len(sent) == 1 else 25), sent
    # The second write enable comes two seconds (the store's clock) after the left word was read back.
    left_done = next(t for t, _, _, sent in transfers.sent if sent == bytes([0x03, LEFT]))
    right_enable = [t for t, _, _, sent in transfers.sent if sent == b"\x06"][1]
    assert right_enable - left_done >= 2.0
    assert fast_clock.sleeps == [2.0]


def test_ctrl_c_during_a_store_is_raised_once_both_words_are_read_back(filled, fast_clock):
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    # Ctrl-C in the pause between the two words.
    fast_clock.on_sleep = lambda: os.kill(os.getpid(), signal.SIGINT)
    with pytest.raises(KeyboardInterrupt):
        filled.store_offsets(1234, -5678)
    assert filled.read_offsets() == (1234, -5678)
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


# ---- A store that does not take --------------------------------------------------------------

def ignores(write):
    """A memory that takes this write's transfer and keeps nothing of it."""
    return lambda sent: (1, b"") if sent == write else None


def stays_busy_after(write, real_seconds=10.0):
    """A memory whose write cycle, after this write, lasts real_seconds: far beyond the limit
    (an unbounded wait would end then and take the word)."""
    state = {"written_at": None}

    def fault(sent):
        if sent == write:
            state["written_at"] = time.monotonic()
        busy = state["written_at"] is not None and time.monotonic() - state["written_at"] < real_seconds
        return (1, b"\x01") if sent == b"\x05" and busy else None
    return fault


@pytest.mark.parametrize("fault, written, as_left, says", [
    (ignores(bytes([0x02, LEFT]) + (1234).to_bytes(4, "little", signed=True)), (False, True), (BEFORE[0], -5678),
     "the memory holds 777 for the left word 1234"),
    (ignores(bytes([0x02, RIGHT]) + (-5678).to_bytes(4, "little", signed=True)), (True, False), (1234, BEFORE[1]),
     "the device reads back (1234, -777) for (1234, -5678)"),
    # The write went in, but the memory never said its cycle ended: not confirmed.
    (stays_busy_after(bytes([0x02, RIGHT]) + (-5678).to_bytes(4, "little", signed=True)), (True, False),
     (1234, -5678), "the memory still reported the right word's write in progress after 1 s"),
], ids=["left_write_ignored", "right_write_ignored", "memory_stays_busy"])
def test_a_store_the_memory_does_not_confirm_says_what_the_device_holds(filled, transfers, fault, written, as_left,
                                                                        says):
    transfers.fault = fault
    with pytest.raises(trevalon.OffsetsNotStoredError) as raised:
        filled.store_offsets(1234, -5678)
    error = raised.value
    assert isinstance(error, trevalon.TesselError)
    assert (error.code, error.intended, error.as_left, error.written) == (1359, (1234, -5678), as_left, written)
    assert says in str(error)
    assert f"the device holds {as_left}" in str(error)
    transfers.fault = None
    assert filled.read_offsets() == as_left


def test_the_wait_for_a_write_cycle_is_bounded(filled, transfers, fast_clock):
    fast_clock.rate = 10.0  # the limit is 100 ms real, the fault's cycle 10 s
    left_word = bytes([0x02, LEFT]) + (5).to_bytes(4, "little", signed=True)
    transfers.fault = stays_busy_after(left_word)
    with pytest.raises(trevalon.OffsetsNotStoredError) as raised:
        filled.store_offsets(5, 6)
    assert "the memory still reported the left word's write in progress after 1 s" in str(raised.value)
    # The wait ends at the limit (the store's clock): then comes the pause, then the right word.
    written = next(t for t, _, _, sent in transfers.sent if sent == left_word)
    right_enable = [t for t, _, _, sent in transfers.sent if sent == b"\x06"][1]
    assert 1.0 + 2.0 <= right_enable - written < 50.0


def test_a_connection_lost_between_the_words_names_the_code(filled, fast_clock):
    # The library's connection goes while the store pauses between the words.
    fast_clock.on_sleep = lambda: _native.library().DestroyHIDUSBPacket()
    try:
        with pytest.raises(trevalon.OffsetsNotStoredError) as raised:
            filled.store_offsets(1234, -5678)
        error = raised.value
        assert (error.code, error.name, error.written, error.as_left) == (6, "TESSEL_ERROR_NO_CONNECTION",
                                                                         (True, False), None)
        assert "the right word's write enable failed: no connection to the device (last error 6" in str(error)
    finally:
        trevalon.open().close()  # the connection back, and closed again
    with trevalon.open() as again:
        assert again.read_offsets() == (1234, BEFORE[1])


def test_a_closed_device_refuses_to_read_or_store():
    device = trevalon.open()
    device.close()
    for call in (device.read_offsets, lambda: device.store_offsets(1, 2)):
        with pytest.raises(trevalon.TesselError) as raised:
            call()
        assert raised.value.code == 6


def test_store_errors_pickle_with_what_they_say():
    refused = _offsets.refusal(83887, 0)
    not_stored = trevalon.OffsetsNotStoredError(1359, "the memory holds 5 for the left word 6", trevalon.Offsets(6, 7),
                                                trevalon.Offsets(5, 7), (False, True))
    for error in (refused, not_stored):
        again = pickle.loads(pickle.dumps(error))
        assert type(again) is type(error)
        assert str(again) == str(error)
        assert vars(again) == vars(error)
