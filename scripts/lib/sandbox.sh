#!/bin/bash
# Makes the sandbox: the release (program pack and its variants, toolchain archive, game
# package) from the stand-ins of the Windows build, then the sandbox flavour of the
# program, whose toolchain digest, longest entry name, size and unpacked size are those of
# the release's archive.
# Needs the Windows build (build/windows) first.
set -eu
cd "$(dirname "$0")/../.."
w=build/windows
cmake --build --preset windows --target recompiler compiler velmora_launcher trust_ca drive_wizard >/dev/null
release=build/sandbox/release
rm -rf "$release"
sha=$(python3 tests/sandbox/make_release.py "$release" --recompiler $w/recompiler.exe \
  --compiler $w/compiler.exe --launcher $w/velmora_launcher.exe | sed -n 's/^toolchain=//p')
toolchain="$release/releases/llvm-mingw-20261117-ucrt-x86_64.zip"
cmake --preset sandbox -DVELMORA_TOOLCHAIN_SHA256="$sha" \
  -DVELMORA_TOOLCHAIN_LONGEST_PATH="$(python3 scripts/lib/longest-entry.py "$toolchain")" \
  -DVELMORA_TOOLCHAIN_ARCHIVE_BYTES="$(stat -c %s "$toolchain")" \
  -DVELMORA_TOOLCHAIN_UNPACKED_BYTES="$(python3 scripts/lib/unpacked-size.py "$toolchain")" >/dev/null
cmake --build --preset sandbox
