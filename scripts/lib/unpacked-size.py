#!/usr/bin/env python3
"""Prints the room in bytes that the files of a ZIP archive take once unpacked on an NTFS
drive of 4 KiB clusters (each file rounded up to whole clusters; folders left out): the
figure of the toolchain archive that the build setting VELMORA_TOOLCHAIN_UNPACKED_BYTES
keeps beside the archive's digest and its size.

    unpacked-size.py ARCHIVE
"""
import sys
import zipfile

CLUSTER = 4096

if len(sys.argv) != 2:
    sys.exit(__doc__)
with zipfile.ZipFile(sys.argv[1]) as archive:
    print(sum((entry.file_size + CLUSTER - 1) // CLUSTER * CLUSTER
              for entry in archive.infolist() if not entry.is_dir()))
