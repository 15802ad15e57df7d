#!/usr/bin/env python3
"""Raw DEFLATE streams made by zlib (through Python) from real files of this machine.

Usage: make_deflate_fixtures.py OUTDIR

Writes OUTDIR/<source>.bin (the original bytes, at most 256 KiB of each file),
OUTDIR/<source>-<variant>.deflate, and OUTDIR/list.txt with one line per stream:
"<stream> <original> <history>", where <history> is a file the stream references as
preset dictionary (bytes already in the output), or "-".
"""
import os
import sys
import sysconfig
import zlib

LIMIT = 256 * 1024
here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(here)

candidates = [
    ("binary", os.path.realpath(sys.executable)),
    ("header", os.path.join(sysconfig.get_paths().get("include", ""), "Python.h")),
    ("header2", "/usr/include/stdio.h"),
    ("text", os.path.join(repo, "README.md")),
    ("source", os.path.join(repo, "readers", "inflate.cpp")),
    ("icon", os.path.join(repo, "resources", "velmora.ico")),
]


def deflate(data, level=6, wbits=-15, mem=8, strategy=zlib.Z_DEFAULT_STRATEGY, zdict=None,
            flush_every=0):
    args = (level, zlib.DEFLATED, wbits, mem, strategy) + ((zdict,) if zdict else ())
    c = zlib.compressobj(*args)
    if not flush_every:
        return c.compress(data) + c.flush()
    out = b""
    for i in range(0, len(data), flush_every):
        out += c.compress(data[i:i + flush_every]) + c.flush(zlib.Z_FULL_FLUSH)
    return out + c.flush()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    sources = [(n, p) for n, p in candidates if os.path.isfile(p)]
    dictionary = open(sources[0][1], "rb").read()[-32768:]
    with open(os.path.join(out, "history.bin"), "wb") as f:
        f.write(dictionary)
    for name, path in sources:
        data = open(path, "rb").read()[:LIMIT]
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)
        variants = {
            "level1": deflate(data, 1),
            "level6": deflate(data, 6),
            "level9": deflate(data, 9),
            "huffman": deflate(data, strategy=zlib.Z_HUFFMAN_ONLY),
            "rle": deflate(data, strategy=zlib.Z_RLE),
            "fixed": deflate(data, strategy=zlib.Z_FIXED),
            "stored": deflate(data, 0),
            "smallwindow": deflate(data, 9, wbits=-9, mem=1),
            "flushed": deflate(data, 6, flush_every=7000),
            "dictionary": deflate(data, 9, zdict=dictionary),
        }
        for variant, stream in variants.items():
            file = "%s-%s.deflate" % (name, variant)
            with open(os.path.join(out, file), "wb") as f:
                f.write(stream)
            lines.append("%s %s.bin %s" % (file, name, "history.bin" if variant == "dictionary" else "-"))
    with open(os.path.join(out, "list.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
