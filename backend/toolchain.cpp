// The compiler toolchain: one fixed llvm-mingw release, downloaded once into _tools,
// checked against its known SHA-256 and unpacked there. Later installations into the same
// folder find the compiler driver and skip all of it. The archive is deleted only once its
// tree stands in place, and an archive kept that way is not downloaded again.
#include <windows.h>

#include <shlobj.h>

#include "backend/digest.h"
#include "backend/disk.h"
#include "backend/download.h"
#include "backend/held.h"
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
  const std::wstring archive = toolsDir + L"\\toolchain.zip";
  if (IsFile(driver)) {
    // A setup ended right after the tree was moved into place leaves the staging folder and
    // the archive.
    RemoveTree(toolsDir + L"\\unpacking");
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
  const std::wstring staging = toolsDir + L"\\unpacking";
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

}  // namespace bc
