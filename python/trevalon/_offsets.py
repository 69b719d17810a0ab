"""The two DC offsets in the device's calibration memory, with the rules trevalon-cal keeps: what
is refused before anything is sent, what the memory keeps of an offset, and what a read makes of a
stored word. tests/data/store_cases.json holds the cases both programs are tested against."""
import contextlib
import signal
import threading
import time
from typing import Any, Iterator, List, NamedTuple, Optional, Tuple

from ._native import TesselError

# The memory's record: two signed 32-bit little-endian words at these byte addresses.
LEFT_ADDRESS = 42
RIGHT_ADDRESS = 50
WORD_SIZE = 4
# A stored word is an offset only within this magnitude; -1 is the memory's erased mark.
MAGNITUDE_LIMIT = 83886
ERASED_WORD = -1
_INT32_MIN = -(1 << 31)
_INT32_MAX = (1 << 31) - 1

# The memory's commands: the first byte of a transfer.
READ = 0x03
WRITE_ENABLE = 0x06
WRITE = 0x02
READ_STATUS = 0x05
STATUS_WRITE_IN_PROGRESS = 0x01

# The memory takes the second word only two seconds after the first; a write cycle that has not
# ended within a second never will.
WRITE_PAUSE_SECONDS = 2.0
WRITE_CYCLE_LIMIT_SECONDS = 1.0

# Why a pair is refused.
NOT_A_WHOLE_NUMBER = "not_a_whole_number"
BEYOND_LIMIT = "beyond_limit"

_CHANNELS = ("left", "right")


class Offsets(NamedTuple):
    """The two offsets, in counts."""
    left: int
    right: int


class StoredOffsets(NamedTuple):
    """A completed store: the offsets the device reads back (the stored form of those asked for)
    and a note when the memory keeps one otherwise than asked ("" when nothing is to be said)."""
    left: int
    right: int
    note: str = ""


class OffsetRefusedError(ValueError):
    """store_offsets refused an offset before anything was sent. reason is NOT_A_WHOLE_NUMBER or
    BEYOND_LIMIT, channel "left" or "right", value what was given; the text says it in words."""

    def __init__(self, reason: str, channel: str, value: object, text: str) -> None:
        self.reason = reason
        self.channel = channel
        self.value = value
        self.text = text
        super().__init__(text)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.reason, self.channel, self.value, self.text))


class OffsetTypeError(OffsetRefusedError, TypeError):
    """An offset that is not an int at all (a text, a float, a bool): refused as not a whole
    number, and a TypeError as every wrong kind of argument in this package is."""


class OffsetsNotStoredError(TesselError):
    """A store the device did not confirm: a library call failed (code is its last error), the
    memory stayed busy or reads back other words than were written (code 1359, an answer other
    than asked for). intended: the stored form that was written; as_left: what the device reads
    back after both writes (None when that read failed); written: (left, right), whether each
    word's own write was read back; detail: every failure, in words."""

    def __init__(self, code: int, detail: str, intended: Offsets, as_left: Optional[Offsets],
                 written: Tuple[bool, bool]) -> None:
        super().__init__(code, "store_offsets", detail)
        self.intended = intended
        self.as_left = as_left
        self.written = written
        # What went wrong is in the detail, with each failed call's code in words; the code's own
        # text alone would call a memory that keeps other words "no answer".
        held = "the device holds " + (f"{tuple(as_left)}" if as_left is not None else "what could not be read")
        self.args = (f"store_offsets: {tuple(intended)} not stored ({held}): {detail}",)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.code, self.detail, self.intended, self.as_left, self.written))


def _is_whole_32_bit(value: object) -> bool:
    # bool is an int to Python, but True is no offset.
    return isinstance(value, int) and not isinstance(value, bool) and _INT32_MIN <= value <= _INT32_MAX


def _beyond_limit(value: int) -> bool:
    return not -MAGNITUDE_LIMIT <= value <= MAGNITUDE_LIMIT


def refusal(left: object, right: object) -> Optional[OffsetRefusedError]:
    """Why the pair is not stored, as the error store_offsets raises; None when both can be. Each
    is checked for a whole signed 32-bit number first, left then right, and only then for the
    magnitude the memory keeps, as trevalon-cal checks its arguments."""
    pair = tuple(zip(_CHANNELS, (left, right)))
    for channel, value in pair:
        if not _is_whole_32_bit(value):
            text = f"{channel} is not a signed 32-bit whole number: {value!r}"
            kind = OffsetRefusedError if isinstance(value, int) and not isinstance(value, bool) else OffsetTypeError
            return kind(NOT_A_WHOLE_NUMBER, channel, value, text)
    for channel, value in pair:
        assert isinstance(value, int)
        if _beyond_limit(value):
            return OffsetRefusedError(BEYOND_LIMIT, channel, value,
                                      f"{channel} {value} cannot be stored: the device keeps offsets of "
                                      f"magnitude at most {MAGNITUDE_LIMIT}")
    return None


def stored_form(value: int) -> int:
    """What the memory keeps for an offset: the erased mark -1 reads as 0, so 0 is stored (an
    offset beyond the limit would be kept as 0 as well; store_offsets refuses those)."""
    return 0 if value == ERASED_WORD or _beyond_limit(value) else value


def note(left: int, right: int) -> str:
    """What a store says beside its result for an offset kept otherwise than asked."""
    notes: List[str] = [f"{channel} -1 stored as 0 (the memory reads its erased mark -1 as 0)"
                        for channel, value in zip(_CHANNELS, (left, right)) if value == ERASED_WORD]
    return "; ".join(notes)


def offset_of_word(word: int) -> int:
    """What a stored word means: the offset, or 0 for the erased mark and a word beyond the limit."""
    return 0 if word == ERASED_WORD or _beyond_limit(word) else word


def word_bytes(value: int) -> bytes:
    return value.to_bytes(WORD_SIZE, "little", signed=True)


def word_of(data: bytes) -> int:
    return int.from_bytes(data[:WORD_SIZE], "little", signed=True)


class _Clock:
    """Where a store's waits take their time; the tests put a faster one in its place."""

    @staticmethod
    def monotonic() -> float:
        return time.monotonic()

    @staticmethod
    def sleep(seconds: float) -> None:
        time.sleep(seconds)


clock = _Clock()


@contextlib.contextmanager
def interruptions_held() -> Iterator[None]:
    """Ctrl-C between the two words would leave the left one new and the right one old: with
    Python's own handler in place, SIGINT is held until the store has been read back, and raised
    as KeyboardInterrupt then. A program's own handler is left to do as it was written to."""
    if (threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGINT) is not signal.default_int_handler):
        yield
        return
    held: List[int] = []
    signal.signal(signal.SIGINT, lambda signum, _frame: held.append(signum))
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    if held:
        raise KeyboardInterrupt

