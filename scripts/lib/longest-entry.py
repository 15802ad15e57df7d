#!/usr/bin/env python3
"""Prints how many characters the longest entry name of a ZIP archive has, its top folder
included and a folder's trailing slash left out: the figure of the toolchain archive that
the build setting VELMORA_TOOLCHAIN_LONGEST_PATH keeps beside the archive's digest.

    longest-entry.py ARCHIVE
"""
import sys
import zipfile

if len(sys.argv) != 2:
    sys.exit(__doc__)
with zipfile.ZipFile(sys.argv[1]) as archive:
    # Windows counts a path in UTF-16 units.
    print(max(len(name.rstrip("/").encode("utf-16-le")) // 2 for name in archive.namelist()))
