// The fixed compiler toolchain, downloaded once into _tools of the install folder.
#pragma once

#include <string>

#include "backend/sink.h"

namespace bc {

// installDir + "\_tools\llvm-mingw-20261117-ucrt-x86_64", no trailing separator.
std::wstring ToolDir(const std::wstring& installDir);
// True when the compiler driver exists at the end; downloads, checks and unpacks the
// toolchain when it is missing. Progress stays within from..to.
bool EnsureToolchain(const std::wstring& installDir, Sink& sink, int from, int to);
// The unpacking half: _tools\toolchain.zip (already checked) into _tools\unpacking, then its
// top folder into the place ToolDir names. True when the compiler driver stands there; only
// then is the archive deleted.
bool UnpackToolchain(const std::wstring& installDir, Sink& sink);
// The most characters an install folder may have: the recompiler, the compiler and the
// linker cannot take a path past MAX_PATH, and every path an installation creates, the
// toolchain's deepest file in _tools\unpacking included, must stay within it.
size_t LongestInstallFolder();

}  // namespace bc
