import random

import trevalon
from trevalon import _native

UPLOAD_START = 0x100000  # behind the boot image's area


def test_an_upload_reports_rising_progress_and_lands_in_the_module_file_table(device):
    info = device.dsp_init()
    assert info.version == "2.58"
    assert info.memory == 4 * 1024 * 1024

    data = random.Random(6).randbytes(600)
    seen = []
    device.dsp_upload(6, data, "Track.bin", UPLOAD_START, file_type=2, progress=seen.append)
    assert seen[-1] == 100
    assert len(seen) >= 5
    assert all(a < b for a, b in zip(seen, seen[1:])), seen

    entry = device.dsp_files(refresh=True)[6]
    assert (entry.name, entry.type_name) == ("Track.bin", "FPGA")
    assert (entry.start, entry.end) == (UPLOAD_START, UPLOAD_START + trevalon.SECTOR_SIZE)
    assert entry.created is not None
    assert device.dsp_checksum(6) == sum(data) & 0xFFFF

    # Erased behind the cached table's back: only a refresh shows it.
    assert _native.library().XMOSBoot_EraseFile(6) == 1
    assert device.dsp_files()[6].name == "Track.bin"
    entry = device.dsp_files(refresh=True)[6]
    assert (entry.name, entry.start, entry.end) == ("", 0, 0)
