#!/usr/bin/env python3
"""ZIP archives for the extraction tests, made by Python's zipfile, the `zip` command and a
small raw writer for records that tools do not make (ZIP64 records, odd methods, wrong
sizes, records running out of the file).

Usage: make_zip_fixtures.py OUTDIR

For each archive OUTDIR/<name>.zip the folder OUTDIR/expect/<name>/ holds exactly what
extracting it must leave in an empty folder (files written before a failure included), and
OUTDIR/list.txt has a line "<name>.zip <true|false>" with the expected result.
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

rng = random.Random(1951)
TEXT = b"".join(b"line %d of a text file with some repetition\n" % i for i in range(400))
BINARY = bytes(rng.getrandbits(8) for _ in range(5000)) + bytes(3000) + TEXT[:2000]


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


# --- raw writer --------------------------------------------------------------------------

def entry(name, data, method=0, stored=None, usize=None, csize=None, extra=b"", offset=None,
          name_len=None, extra_len=None):
    """One entry: `stored` are the bytes as they lie in the archive (default: `data`, or its
    deflated form for method 8); usize/csize/offset/name_len/extra_len override the central
    directory fields; `extra` is the central extra field."""
    if stored is None:
        stored = deflate(data) if method == 8 else data
    return dict(name=name.encode() if isinstance(name, str) else name, data=data,
                method=method, stored=stored,
                usize=len(data) if usize is None else usize,
                csize=len(stored) if csize is None else csize, extra=extra, offset=offset,
                name_len=name_len, extra_len=extra_len)


def raw_zip(entries, comment=b"", count=None, cd_offset=None, zip64=None, cut=None):
    """zip64: None, or a dict with the ZIP64 end record's count/offset and what to break:
    'locator_sig', 'end_sig', 'end_outside'."""
    out = bytearray()
    central = bytearray()
    for e in entries:
        off = len(out)
        crc = zlib.crc32(e["data"])
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, e["method"], 0, 0, crc,
                           len(e["stored"]), len(e["data"]), len(e["name"]), 0)
        out += e["name"] + e["stored"]
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, e["method"], 0, 0,
                               crc, e["csize"], e["usize"],
                               len(e["name"]) if e["name_len"] is None else e["name_len"],
                               len(e["extra"]) if e["extra_len"] is None else e["extra_len"], 0,
                               0, 0, 0, off if e["offset"] is None else e["offset"])
        central += e["name"] + e["extra"]
    cd = len(out)
    out += central
    if zip64 is not None:
        z64 = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50 if zip64.get("break") != "end_sig" else 0,
                           44, 45, 45, 0, 0, zip64["count"], zip64["count"], len(central),
                           zip64.get("offset", cd))
        where = len(out) + 100 if zip64.get("break") == "end_outside" else z64
        out += struct.pack("<IIQI", 0x07064B50 if zip64.get("break") != "locator_sig" else 0, 0,
                           where, 1)
    n = len(entries) if count is None else count
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(central),
                       cd if cd_offset is None else cd_offset, len(comment))
    out += comment
    return bytes(out if cut is None else out[:cut])


def z64_extra(*values, size=None, before=b""):
    body = b"".join(struct.pack("<Q", v) for v in values)
    return before + struct.pack("<HH", 1, len(body) if size is None else size) + body


# --- the archives --------------------------------------------------------------------------

archives = []  # (name, bytes or None if written directly, result, {path: bytes or None=dir})


def add(name, data, result, tree):
    archives.append((name, data, result, tree))


def python_zip(build, **kw):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", **kw) as z:
        build(z)
    return buf.getvalue()


def basic(z):
    z.writestr(zipfile.ZipInfo("dir/sub/file.txt"), TEXT, zipfile.ZIP_DEFLATED)  # implied folders
    z.writestr("top.bin", BINARY, zipfile.ZIP_DEFLATED)
    z.writestr("stored.txt", b"stored bytes", zipfile.ZIP_STORED)
    z.writestr("empty.txt", b"", zipfile.ZIP_DEFLATED)
    z.writestr("emptydir/", b"")
    z.writestr("\u4e16\u754c.txt", b"utf-8 name")


basic_tree = {"dir/sub/file.txt": TEXT, "top.bin": BINARY, "stored.txt": b"stored bytes",
              "empty.txt": b"", "emptydir": None, "\u4e16\u754c.txt": b"utf-8 name"}
add("python_basic", python_zip(basic), True, basic_tree)
def basic_with_comment(z):
    basic(z)
    z.comment = b"#" * 65535


add("python_comment_65535", python_zip(basic_with_comment), True, basic_tree)


def forced_zip64(z):
    with z.open("big.txt", "w", force_zip64=True) as f:
        f.write(TEXT)
    with z.open(zipfile.ZipInfo("raw.bin"), "w", force_zip64=True) as f:
        f.write(BINARY)


add("python_force_zip64", python_zip(forced_zip64, compression=zipfile.ZIP_DEFLATED), True,
    {"big.txt": TEXT, "raw.bin": BINARY})


UNSAFE = ["a/../b.txt", "x..y", "/abs.txt", "\\abs.txt", "C:x.txt", "sub/c:d.txt", "",
          "..", "dir/..", "../outside.txt", "a/../../outside.txt",
          # Names that Windows takes for devices, or changes: a trailing dot or space.
          "x/nul", "CON", "aux.txt", "com1", "LPT9.bin", "lpt1.bin", "COM0", "COM\u00b9",
          "lpt\u00b2.dat", "CONIN$", "conout$", "nul .txt", "prn/inside.txt", "a.", "a ",
          "dir./f.txt", "sp /f.txt", "dev/CON/"]
# Near misses that are ordinary names.
NEAR = ["console.txt", "com10.txt", "lpt.txt", "nul_x/aux_y.txt", "a.b.c", ".hidden"]


def unsafe(z):
    for i, bad in enumerate(UNSAFE):
        z.writestr(zipfile.ZipInfo(bad), b"must not be written")
        z.writestr("after%d.txt" % i, b"written")
    z.writestr("in\\back\\slash.txt", b"backslashes are separators")
    for near in NEAR:
        z.writestr(near, b"ordinary")


unsafe_tree = {"after%d.txt" % i: b"written" for i in range(len(UNSAFE))}
unsafe_tree.update({near: b"ordinary" for near in NEAR})
unsafe_tree["in/back/slash.txt"] = b"backslashes are separators"
add("python_unsafe_names", python_zip(unsafe), True, unsafe_tree)
add("python_empty", python_zip(lambda z: None), True, {})  # nothing but the end record
add("empty_after_other_bytes", b"not an entry" + python_zip(lambda z: None), True, {})

# Methods other than 0 and 8 (here Deflate64, bzip2, LZMA, AES) fail at that entry; the
# folders on its way are made first.
for method in (9, 12, 14, 99):
    add("method_%d" % method,
        raw_zip([entry("first.txt", b"first"), entry("d/second.txt", b"x", method=method),
                 entry("third.txt", b"third")]),
        False, {"first.txt": b"first", "d": None})

# A deflated entry must decode to exactly its recorded size; a stored one is written at its
# compressed size whatever its recorded size says.
add("deflate_size_plus_one",
    raw_zip([entry("ok.txt", b"ok"), entry("t.txt", TEXT, 8, usize=len(TEXT) + 1)]),
    False, {"ok.txt": b"ok"})
add("deflate_size_minus_one",
    raw_zip([entry("t.txt", TEXT, 8, usize=len(TEXT) - 1)]), False, {})
add("deflate_size_huge",  # a damaged ZIP64 size must not exhaust memory
    raw_zip([entry("t.txt", TEXT, 8, usize=0xFFFFFFFF,
                   extra=z64_extra(1 << 60))]), False, {})
add("stored_size_ignored",
    raw_zip([entry("s.txt", b"twelve bytes", usize=3), entry("z.txt", b"", usize=99)]), True,
    {"s.txt": b"twelve bytes", "z.txt": b""})
add("deflate_stream_broken",
    raw_zip([entry("ok.txt", b"ok"), entry("bad.txt", b"abc", 8, stored=b"\x07\x00")]),
    False, {"ok.txt": b"ok"})

# ZIP64: end record with 0xFFFF entries; the real count (2) and offset come from the ZIP64
# end record when its locator and it are valid, else the 16-bit count stays and the walk
# fails after the real entries.
two = [entry("one.txt", b"1"), entry("two.txt", TEXT, 8)]
two_tree = {"one.txt": b"1", "two.txt": TEXT}
add("zip64_valid", raw_zip(two, count=0xFFFF, zip64={"count": 2}), True, two_tree)
add("zip64_valid_offset_only", raw_zip(two, cd_offset=0xFFFFFFFF, zip64={"count": 2}), True,
    two_tree)
for broken in ("locator_sig", "end_sig", "end_outside"):
    add("zip64_bad_" + broken, raw_zip(two, count=0xFFFF, zip64={"count": 2, "break": broken}),
        False, two_tree)
add("zip64_bad_offset_stays", raw_zip(two, cd_offset=0xFFFFFFFF,
                                      zip64={"count": 2, "break": "locator_sig"}), False, {})
# ZIP64 extra blocks in central headers: values present only for fields that are 0xFFFFFFFF,
# in the order uncompressed size, compressed size, local header offset.
z = deflate(TEXT)
add("zip64_extra_all",
    raw_zip([entry("a.txt", b"a"),
             entry("t.txt", TEXT, 8, usize=0xFFFFFFFF, csize=0xFFFFFFFF, offset=0xFFFFFFFF,
                   extra=z64_extra(len(TEXT), len(z), 30 + len("a.txt") + 1,
                                   before=b"\x55\x54\x01\x00\x00"))]),
    True, {"a.txt": b"a", "t.txt": TEXT})
add("zip64_extra_too_short",
    raw_zip([entry("t.txt", TEXT, 8, usize=0xFFFFFFFF, csize=0xFFFFFFFF,
                   extra=z64_extra(len(TEXT)))]), False, {})
add("zip64_extra_past_field",
    raw_zip([entry("t.txt", TEXT, 8, usize=0xFFFFFFFF, extra=z64_extra(len(TEXT), size=16))]),
    False, {})

# Records that do not lie inside the file.
good = raw_zip([entry("a.txt", b"aaaa"), entry("b.txt", b"bbbb")])
add("truncated_before_end_record", good[:-10], False, {})
add("central_name_past_end",
    raw_zip([entry("a.txt", b"a"), entry("b.txt", b"b", name_len=60000)]), False, {"a.txt": b"a"})
add("central_extra_past_end",
    raw_zip([entry("a.txt", b"a"), entry("b.txt", b"b", extra_len=60000)]), False, {"a.txt": b"a"})
add("local_header_outside", raw_zip([entry("a.txt", b"a", offset=1 << 20)]), False, {})
add("data_past_end", raw_zip([entry("a.txt", b"a", csize=1 << 20)]), False, {})
add("duplicate_names_overwrite",
    raw_zip([entry("same.txt", b"first version"), entry("same.txt", b"second")]), True,
    {"same.txt": b"second"})

# Many entries, so that extraction hands them out in several runs, decoded ahead by other
# threads; a broken stream in the middle must leave exactly the entries before it.
many = []
for i in range(600):
    name, data = "d%d/f%03d.txt" % (i % 7, i), TEXT[i:] + b"%d" % i
    many.append(entry(name, data, 8 if i % 3 else 0))
add("many_runs", raw_zip(many), True, {e["name"].decode(): e["data"] for e in many})
many[400] = entry("d1/bad.txt", b"abc", 8, stored=b"\x07\x00")
add("broken_after_many_runs", raw_zip(many),
    False, {e["name"].decode(): e["data"] for e in many[:400]})


def write_tree(root, tree):
    os.makedirs(root, exist_ok=True)
    for path, content in tree.items():
        full = os.path.join(root, *path.split("/"))
        if content is None:
            os.makedirs(full, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(content)


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    lines = []
    for name, data, result, tree in archives:
        with open(os.path.join(out, name + ".zip"), "wb") as f:
            f.write(data)
        write_tree(os.path.join(out, "expect", name), tree)
        lines.append("%s.zip %s" % (name, "true" if result else "false"))

    # The `zip` command over a small tree, deflated and stored.
    src = os.path.join(out, "zip_tool_src")
    tree = {"docs/readme.txt": TEXT, "docs/empty/": None, "bin/tool.bin": BINARY,
            "bin/zero.bin": b"", "top.txt": b"top\n"}
    write_tree(src, {k.rstrip("/"): v for k, v in tree.items()})
    for name, flags in (("zip_tool", ["-9"]), ("zip_tool_stored", ["-0"])):
        archive = os.path.join(out, name + ".zip")
        subprocess.run(["zip", "-q", "-r"] + flags + [archive, "."], cwd=src, check=True)
        shutil.copytree(src, os.path.join(out, "expect", name))
        lines.append("%s.zip true" % name)

    # Outside the list (its files are too large to compare in memory): entries that each
    # decode to 12 MiB, so that every one is a run of its own and several workers together
    # would hold far more than the extraction's decode budget.
    large = [entry("large/%02d.bin" % i, bytes([i]) * (12 << 20), 8) for i in range(16)]
    with open(os.path.join(out, "large_entries.zip"), "wb") as f:
        f.write(raw_zip(large))

    with open(os.path.join(out, "list.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
