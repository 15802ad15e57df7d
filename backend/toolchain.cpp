// The compiler toolchain: one fixed llvm-mingw release, downloaded once into _tools,
// checked against its known SHA-256 and unpacked there. Later installations into the same
// folder find the compiler driver and skip all of it.
#include <windows.h>

#include <shlobj.h>

#include "backend/digest.h"
#include "backend/download.h"
#include "backend/settings.h"
#include "backend/text.h"
#include "backend/toolchain.h"

#include "backend/pack.h"
#include "readers/zip.h"

namespace bc {

std::wstring ToolDir(const std::wstring& installDir) {
  return installDir + L"\\_tools\\llvm-mingw-20261117-ucrt-x86_64";
}

bool EnsureToolchain(const std::wstring& installDir, Sink& sink, int from, int to) {
  const std::wstring driver = ToolDir(installDir) + L"\\bin\\x86_64-w64-mingw32-clang++.exe";
  const std::wstring toolsDir = installDir + L"\\_tools";
  const std::wstring staging = toolsDir + L"\\unpacking";
  if (IsFile(driver)) {
    // A setup ended right after the tree was moved into place leaves the staging folder.
    RemoveTree(staging);
    return true;
  }

  const std::wstring archive = toolsDir + L"\\toolchain.zip";
  const int downloadEnd = from + ((to - from) * 3) / 4;
  const int unpackStart = from + ((to - from) * 7) / 8;
  SHCreateDirectoryExW(nullptr, toolsDir.c_str(), nullptr);

  sink.status(L"Downloading build tools (about 190 MB, one time)", from);
  if (!Download(kToolchainUrl, archive, sink, L"Downloading build tools", from, downloadEnd,
                nullptr)) {
    sink.log(L"Download failed - check your internet connection.\n");
    return false;
  }

  sink.status(L"Checking the download", downloadEnd);
  const std::string digest = HashFile(archive, L"SHA256");
  if (digest.size() != 64 || digest != kToolchainSha256) {
    DeleteFileW(archive.c_str());
    sink.log(L"The build tools download was damaged.\n");
    return false;
  }

  sink.status(L"Unpacking build tools", unpackStart);
  // Unpacked aside and moved into place in one rename: the compiler driver is the only
  // thing a later installation looks at, so a half-unpacked tree (setup ended mid-way)
  // must never stand under the final name.
  RemoveTree(staging);
  SHCreateDirectoryExW(nullptr, staging.c_str(), nullptr);
  const bool unpacked = zr::ExtractZip(archive, staging);
  DeleteFileW(archive.c_str());
  if (!unpacked) {
    RemoveTree(staging);
    return false;
  }
  // The archive's top folder is the one ToolDir names.
  const std::wstring toolDir = ToolDir(installDir);
  const std::wstring top = staging + toolDir.substr(toolsDir.size());
  RemoveTree(toolDir);
  MoveFileW(top.c_str(), toolDir.c_str());
  RemoveTree(staging);
  return IsFile(driver);
}

}  // namespace bc
