"""Prints a Windows program's or DLL's version information, one "name=value" line each: the fixed
part's file and product versions (fixed.FileVersion, fixed.ProductVersion as a.b.c.d) and the
strings of its first string table (CompanyName, FileDescription, FileVersion, ProductVersion ...).
Nothing when the file has none.
    version_info.py FILE
"""
import sys

import pefile


def fixed_version(most, least):
    return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"


def main(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return 0
    fixed = pe.VS_FIXEDFILEINFO[0]
    print("fixed.FileVersion=" + fixed_version(fixed.FileVersionMS, fixed.FileVersionLS))
    print("fixed.ProductVersion=" + fixed_version(fixed.ProductVersionMS, fixed.ProductVersionLS))
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            if getattr(entry, "Key", b"") == b"StringFileInfo" and entry.StringTable:
                for key, value in entry.StringTable[0].entries.items():
                    print(f"{key.decode()}={value.decode()}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
