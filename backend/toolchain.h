// The fixed compiler toolchain, downloaded once into _tools of the install folder.
#pragma once

#include <cstdint>
#include <string>

#include "backend/sink.h"

namespace bc {

// installDir + "\_tools\llvm-mingw-20261117-ucrt-x86_64", no trailing separator.
std::wstring ToolDir(const std::wstring& installDir);
// True when the compiler driver exists at the end; downloads, checks and unpacks the
// toolchain when it is not in place (the driver and the record of its files). Of a tree in
// place, the files' sizes are compared with the record, and with `checkFiles` (the last
// run in this folder did not end cleanly) their CRC-32s too; the files that differ are
// unpacked again. Progress stays within from..to. On false, *downloadFailed (when given)
// tells a failed or damaged download from a cause on this computer, which the log names.
bool EnsureToolchain(const std::wstring& installDir, Sink& sink, int from, int to, bool checkFiles,
                     bool* downloadFailed = nullptr);
// The bytes the build tools still need on the install folder's drive: their archive, unless
// one of its full size is kept in _tools (whose digest RoomStillNeeded weighs), and its
// files, unless the toolchain stands in place (then both are 0).
void ToolchainRoomNeeded(const std::wstring& installDir, uint64_t& archive, uint64_t& unpacked);
// The unpacking half: _tools\toolchain.zip (already checked) into _tools\unpacking, then its
// top folder into the place ToolDir names, with `percent` for the status while a hold on
// the tree is waited out. True when the compiler driver stands there; only then is the
// archive deleted. An archive whose own bytes fail a second time (damaged, or a tree without
// the compiler) is deleted too; memory that runs out, an unknown compression method or a
// file that could not be read or written never deletes it. Every failure is logged.
bool UnpackToolchain(const std::wstring& installDir, Sink& sink, int percent);
// The most characters an install folder may have: the recompiler, the compiler and the
// linker cannot take a path past MAX_PATH, and every path an installation creates, the
// toolchain's deepest file in _tools\unpacking included, must stay within it.
size_t LongestInstallFolder();

}  // namespace bc
