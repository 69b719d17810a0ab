"""The package's type hints reach the programs that use it: py.typed is installed beside it, the
package checks under mypy --strict, and a checker sees what each offset call takes and gives."""
import subprocess
import sys
from pathlib import Path

import pytest

import trevalon

PACKAGE = Path(trevalon.__file__).resolve().parent

# A line's script: the wrong kinds of value are found before it runs.
USER_SCRIPT = '''\
import trevalon

with trevalon.open() as device:
    stored: trevalon.StoredOffsets = device.store_offsets(-1199, 3400)
    found: trevalon.Offsets = device.read_offsets()
    total: int = stored.left + found.right
    note: str = stored.note
    device.store_offsets("-1199", 3400)
    wrong: str = device.read_offsets().left
'''


def mypy(tmp_path, *arguments):
    pytest.importorskip("mypy")
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                             *arguments], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    return result.returncode, [line for line in result.stdout.splitlines() if ": error:" in line]


def test_the_installed_package_is_marked_typed():
    assert (PACKAGE / "py.typed").is_file()


def test_the_package_checks_strictly(tmp_path):
    status, errors = mypy(tmp_path, str(PACKAGE))
    assert (status, errors) == (0, [])


def test_a_checker_sees_what_the_offset_calls_take_and_give(tmp_path):
    script = tmp_path / "line_script.py"
    script.write_text(USER_SCRIPT)
    _, errors = mypy(tmp_path, str(script))
    lines = sorted(int(error.split(":")[1]) for error in errors)
    assert lines == [8, 9], errors
    assert "[arg-type]" in errors[0] and "[assignment]" in errors[1], errors
