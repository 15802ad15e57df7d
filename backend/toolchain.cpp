// The compiler toolchain: one fixed llvm-mingw release, downloaded once into _tools,
// checked against its known SHA-256 and unpacked there. Later installations into the same
// folder find the compiler driver and skip all of it. The archive is deleted only once its
// tree stands in place, and an archive kept that way is not downloaded again.
#include <windows.h>

#include <shlobj.h>

#include <algorithm>

#include "backend/digest.h"
#include "backend/disk.h"
#include "backend/download.h"
#include "backend/held.h"
#include "backend/settings.h"
#include "backend/text.h"
#include "backend/toolchain.h"
#include "readers/zip.h"

namespace bc {

namespace {

// The folder the archive is unpacked into before its tree is moved into place.
constexpr wchar_t kUnpacking[] = L"\\unpacking";

}  // namespace

std::wstring ToolDir(const std::wstring& installDir) {
  return installDir + L"\\_tools\\llvm-mingw-20261117-ucrt-x86_64";
}

bool EnsureToolchain(const std::wstring& installDir, Sink& sink, int from, int to) {
  const std::wstring driver = ToolDir(installDir) + L"\\bin\\x86_64-w64-mingw32-clang++.exe";
  const std::wstring toolsDir = installDir + L"\\_tools";
  const std::wstring archive = toolsDir + L"\\toolchain.zip";
  if (IsFile(driver)) {
    // A setup ended right after the tree was moved into place leaves the staging folder and
    // the archive.
    RemoveTree(toolsDir + kUnpacking);
    DeleteFileW(archive.c_str());
    return true;
  }

  const int downloadEnd = from + ((to - from) * 3) / 4;
  const int unpackStart = from + ((to - from) * 7) / 8;
  SHCreateDirectoryExW(nullptr, toolsDir.c_str(), nullptr);

  // An archive kept by an installation that could not put its tree in place is used again.
  if (!IsFile(archive) || HashFile(archive, L"SHA256") != kToolchainSha256) {
    sink.status(L"Downloading build tools (about 190 MB, one time)", from);
    DownloadFailure failure;
    if (!Download(kToolchainUrl, archive, sink, L"Downloading build tools", from, downloadEnd,
                  nullptr, &failure)) {
      sink.log(failure.line);
      // A file that could not be written is no matter of the connection.
      if (failure.local) {
        if (IsDiskFull(failure.error)) sink.log(DiskFullLine(archive));
      } else {
        sink.log(L"Download failed - check your internet connection.\n");
      }
      return false;
    }

    sink.status(L"Checking the download", downloadEnd);
    const std::string digest = HashFile(archive, L"SHA256");
    if (digest.size() != 64 || digest != kToolchainSha256) {
      DeleteFileW(archive.c_str());
      sink.log(L"The build tools download was damaged.\n");
      return false;
    }
  }

  sink.status(L"Unpacking build tools", unpackStart);
  return UnpackToolchain(installDir, sink);
}

bool UnpackToolchain(const std::wstring& installDir, Sink& sink) {
  const std::wstring toolsDir = installDir + L"\\_tools";
  const std::wstring staging = toolsDir + kUnpacking;
  const std::wstring archive = toolsDir + L"\\toolchain.zip";
  const std::wstring toolDir = ToolDir(installDir);
  // The archive's top folder is the one ToolDir names.
  const std::wstring top = staging + toolDir.substr(toolsDir.size());
  const std::wstring driver = L"\\bin\\x86_64-w64-mingw32-clang++.exe";

  // Unpacked aside and moved into place in one rename: the compiler driver is the only
  // thing a later installation looks at, so a half-unpacked tree (setup ended mid-way)
  // must never stand under the final name.
  if (!RemoveTree(staging, sink.log)) return false;
  SHCreateDirectoryExW(nullptr, staging.c_str(), nullptr);
  // Only a tree in place makes the archive expendable: whatever stops short of that keeps
  // it for the next installation.
  if (!zr::ExtractZip(archive, staging) || !IsFile(top + driver)) {
    const DWORD unpackError = GetLastError();
    RemoveTree(staging);
    if (IsDiskFull(unpackError)) sink.log(DiskFullLine(toolsDir));
    return false;
  }
  // A tree that cannot be put in place stays in staging for the next installation to clear
  // away: removing it now would meet the same hold.
  if (!RemoveTree(toolDir, sink.log) || !MoveRetrying(top, toolDir, 0, sink.log)) return false;
  RemoveTree(staging);
  DeleteRetrying(archive, {});
  return IsFile(toolDir + driver);
}

size_t LongestInstallFolder() {
  // The deepest paths below the install folder, each led by its backslash: the toolchain's
  // deepest entry while it stands in the unpacking folder (the archive's names include its
  // top folder), and the deepest of the setup's own.
  size_t deepest = std::wstring(L"\\_tools").size() + std::wstring(kUnpacking).size() + 1 +
                   kToolchainLongestPath;
  for (const wchar_t* own : {L"\\_cache\\pack_new\\include\\XenonUtils\\ppc_context.h",
                             L"\\_cache\\pack_new\\mods\\rosters\\2027\\roster.tsv",
                             L"\\_cache\\work\\ppc\\ppc_func_mapping.cpp"})
    deepest = std::max(deepest, std::wstring(own).size());
  return MAX_PATH - 1 - deepest;
}

}  // namespace bc
