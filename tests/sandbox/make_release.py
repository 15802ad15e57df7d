#!/usr/bin/env python3
"""Generates the sandbox release that the loopback release server serves.

    make_release.py OUT --recompiler EXE --compiler EXE --launcher EXE [--version V]

writes
    OUT/repo/update/manifest.txt            the update manifest
    OUT/repo/packs/velmora-V.zip            the program pack, and variants of it: a newer
                                            version, one whose compile fails, one whose
                                            link fails, and a newest one with another
                                            launcher and mods file
    OUT/manifests/*.txt                     manifests for each variant (and one with a wrong
                                            digest) that tests copy over repo/update/
    OUT/releases/llvm-mingw-20261117-ucrt-x86_64.zip   the toolchain archive
    OUT/game/Quorrel                        a game package (STFS, kind CON)
    OUT/game/Quorrel-large                  the same with a 4 MiB movie besides
    OUT/game/Quorrel-other                  another version of the game (another module, a
                                            file of its own)
    OUT/game/extracted                      the same game as a folder
    OUT/digests.txt                         toolchain=<sha256> pack=<sha256> module=<sha1>

Every archive is deterministic (fixed times, sorted entries), so the same inputs give the
same digests. The stand-in programs come from the cross build: the recompiler becomes the
pack's tools/XenonRecomp.exe, the compiler driver the toolchain's
bin/x86_64-w64-mingw32-clang++.exe, and the launcher the pack's app/Velmora.exe.
"""
import argparse
import hashlib
import os
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import make_module  # noqa: E402

TOOLCHAIN = "llvm-mingw-20261117-ucrt-x86_64"
EPOCH = (2026, 11, 17, 12, 0, 0)
LIBRARIES = ["glslang", "MachineIndependent", "GenericCodeGen", "OSDependent", "SPIRV",
             "glslang-default-resource-limits", "avcodec", "avutil"]


def write_zip(path, entries):
    """entries: list of (name, bytes); names ending in '/' are folders."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w") as z:
        for name, data in sorted(entries):
            info = zipfile.ZipInfo(name, EPOCH)
            info.external_attr = (0o40755 << 16 | 0x10) if name.endswith("/") else 0o100644 << 16
            info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=6)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pack_entries(args, version, variant=""):
    template = (b"# recompiler settings of the sandbox pack\n"
                b"[main]\n"
                b"file_path = \"@IMAGE_SOURCE@\"\n"
                b"out_directory_path = \"@OUT_DIR@\"\n"
                b"switch_table_file_path = \"@SWITCH_TABLES@\"\n")
    if variant == "compile-fail":
        template += b"standin_fail = \"first\"\n"
    launcher = read(args.launcher)
    playbooks = b"Playbooks of the gameplay mods.\n"
    if variant == "newest":
        # Another launcher (the same program with other trailing bytes) and a changed mods
        # file, so that the finishing stage has files to replace.
        launcher += b"\0" * 4096 + b"newest launcher\n"
        playbooks += b"Two more playbooks in this version.\n"
    entries = [
        # A game executable of a realistic size (the linker stand-in fills it up).
        ("lib/libtarvo_host.a", b"!<arch>\n" + b"tarvo host library of the sandbox\n" +
         b"STANDIN_LINK_SIZE 262144\n" +
         (b"STANDIN_LINK_FAIL\n" if variant == "link-fail" else b"")),
        ("lib/host_res.o", b"sandbox resources object\n"),
        ("recomp/dravel.toml.in", template),
        ("recomp/switch_tables.toml", b"# switch tables of the sandbox\n[[switch]]\nbase = 0x82000000\n"),
        ("tools/XenonRecomp.exe", read(args.recompiler)),
        ("include/XenonUtils/ppc_context.h", b"#pragma once\nstruct PPCContext { unsigned r[32]; };\n"),
        ("include/simde/x86/sse.h", b"#pragma once\n"),
        ("app/Velmora.exe", launcher),
        ("mods/rosters/2027/roster.tsv", b"team\tplayer\tnumber\nHarbor\tA. Quill\t12\n"),
        ("mods/playbooks/README.txt", playbooks),
        ("version.txt", (version + "\r\n").encode()),
    ]
    entries += [("lib/lib%s.a" % name, b"!<arch>\n" + name.encode() + b"\n") for name in LIBRARIES]
    return entries


def toolchain_entries(args):
    driver = read(args.compiler)
    entries = [
        (TOOLCHAIN + "/", b""),
        (TOOLCHAIN + "/bin/x86_64-w64-mingw32-clang++.exe", driver),
        (TOOLCHAIN + "/bin/x86_64-w64-mingw32-clang.exe", driver),
        (TOOLCHAIN + "/LICENSE.TXT", b"Sandbox stand-in of the toolchain.\n"),
        (TOOLCHAIN + "/x86_64-w64-mingw32/include/stdio.h", b"#pragma once\n"),
    ]
    return entries


def game_files():
    return {
        "Dravelgame.dll": make_module.module_bytes(),
        "default.xex": b"XEX2" + bytes(5000),
        "media/ui/menu.xui": bytes(range(256)) * 40,
        "media/audio/crowd.xma": bytes(70000),
        "data/rosters/teams.bin": b"teams" * 1000,
    }


def game_package(out_path, extra=None):
    import stfs_writer  # from tests/fixtures (the package writer)
    files = dict(game_files(), **(extra or {}))
    items = stfs_writer.tree_items(sorted(files.items()), fragmented=("media/audio/crowd.xma",))
    stfs_writer.Package(items, "CON", 1, 0x971A).write(out_path)


def write_manifest(path, version, pack, sha):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as f:
        f.write("# Velmora update manifest (sandbox)\n")
        f.write("version=%s\npack=%s\nsha256=%s\n" % (version, pack, sha))
        f.write("notes=Sandbox release for the demo and the end-to-end tests.\nrebuild=0\n")


def game_folder(out):
    """The same game as a folder of extracted files (the folder route)."""
    for rel, data in game_files().items():
        path = os.path.join(out, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--recompiler", required=True)
    p.add_argument("--compiler", required=True)
    p.add_argument("--launcher", required=True)
    p.add_argument("--version", default="1.0.18")
    args = p.parse_args()
    out = os.path.abspath(args.out)

    # The published pack, and variants the whole-installation tests switch to by copying
    # one of manifests/*.txt over repo/update/manifest.txt.
    variants = [("current", args.version, ""), ("newer", "1.0.19", ""),
                ("compile-fail", args.version + "-cf", "compile-fail"),
                ("link-fail", args.version + "-lf", "link-fail"), ("newest", "1.0.20", "newest")]
    os.makedirs(os.path.join(out, "manifests"), exist_ok=True)
    for name, version, variant in variants:
        pack_name = "packs/velmora-%s.zip" % version
        pack_path = os.path.join(out, "repo", pack_name)
        write_zip(pack_path, pack_entries(args, version, variant))
        sha = hashlib.sha256(read(pack_path)).hexdigest()
        if name == "current":
            pack_sha = sha
            write_manifest(os.path.join(out, "manifests", "bad-digest.txt"), version, pack_name,
                           sha[:-1] + ("0" if sha[-1] != "0" else "1"))
        write_manifest(os.path.join(out, "manifests", name + ".txt"), version, pack_name, sha)
    write_manifest(os.path.join(out, "repo", "update", "manifest.txt"), args.version,
                   "packs/velmora-%s.zip" % args.version, pack_sha)

    tool_path = os.path.join(out, "releases", TOOLCHAIN + ".zip")
    write_zip(tool_path, toolchain_entries(args))
    tool_sha = hashlib.sha256(read(tool_path)).hexdigest()

    game = os.path.join(out, "game", "Quorrel")
    os.makedirs(os.path.dirname(game), exist_ok=True)
    game_package(game)
    # The same game with a large movie, for the full-disk tests: its unpacking needs more
    # room than the program pack's download and unpacking before it.
    movie = bytes(range(256)) * (16 * 1024)
    game_package(game + "-large", {"media/movies/intro.bik": movie})
    # Another version, as another region's package or an update package would be.
    game_package(game + "-other", {"Dravelgame.dll": make_module.module_bytes() + b"region B",
                                   "media/ui/region.xui": b"region B" * 64})
    game_folder(os.path.join(out, "game", "extracted"))

    module_sha = hashlib.sha1(make_module.module_bytes()).hexdigest()
    with open(os.path.join(out, "digests.txt"), "w") as f:
        f.write("toolchain=%s\npack=%s\nmodule=%s\n" % (tool_sha, pack_sha, module_sha))
    print("toolchain=%s" % tool_sha)


if __name__ == "__main__":
    main()
