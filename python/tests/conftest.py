"""The tests drive the library's simulated Trevalon-200 (TESSEL_SIMULATE), set before the library
is loaded. The library itself comes from TESSEL_LIBRARY, beside the package or the system."""
import os

import pytest

os.environ.setdefault("TESSEL_SIMULATE", "1")
# Nothing of the simulated device's memory is kept across runs, and its serial number is its own.
os.environ.pop("TESSEL_SIMULATE_STATE", None)
os.environ.pop("TESSEL_SIMULATE_SERIAL", None)

import trevalon  # noqa: E402  (after the environment is set)


@pytest.fixture
def device():
    with trevalon.open() as opened:
        yield opened
