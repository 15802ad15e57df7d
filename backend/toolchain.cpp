// The compiler toolchain: one fixed llvm-mingw release, downloaded once into _tools,
// checked against its known SHA-256 and unpacked there. Later installations into the same
// folder find the compiler driver and skip all of it. The archive is deleted only once its
// tree stands in place, and an archive kept that way is not downloaded again, unless it
// has failed to unpack twice for a fault of its own bytes: then it goes, and the next
// installation downloads it afresh.
#include <windows.h>

#include <shlobj.h>

#include <algorithm>

#include "backend/digest.h"
#include "backend/download.h"
#include "backend/layout.h"
#include "backend/settings.h"
#include "backend/toolchain.h"
#include "platform/disk.h"
#include "platform/held.h"
#include "platform/text.h"
#include "readers/zip.h"

namespace bc {

namespace {

std::wstring CompilerDriver(const std::wstring& installDir) {
  return ToolDir(installDir) + kCompilerDriver;
}

std::wstring Archive(const std::wstring& installDir) { return installDir + kToolchainZip; }

}  // namespace

std::wstring ToolDir(const std::wstring& installDir) { return installDir + kToolDir; }

bool EnsureToolchain(const std::wstring& installDir, Sink& sink, int from, int to,
                     bool* downloadFailed) {
  const std::wstring driver = CompilerDriver(installDir);
  const std::wstring toolsDir = installDir + kToolsDir;
  const std::wstring archive = Archive(installDir);
  if (downloadFailed) *downloadFailed = false;
  if (IsFile(driver)) {
    // Left by a setup ended right after the tree went into place, or by a failed delete.
    RemoveTree(installDir + kToolsUnpackingDir);
    DeleteRetrying(archive, {});
    DiscardKept(archive);
    DeleteRetrying(installDir + kToolchainFailedMarker, {});
    return true;
  }

  const int downloadEnd = from + ((to - from) * 3) / 4;
  const int unpackStart = from + ((to - from) * 7) / 8;
  // Where the folder cannot be made (a file of its name, a path too long, no right to
  // write), the download would fail for a reason that is not the connection's.
  if (!FolderMade(SHCreateDirectoryExW(nullptr, toolsDir.c_str(), nullptr), toolsDir, sink.log))
    return false;

  // An archive kept by an installation that could not put its tree in place is used again.
  if (!IsFile(archive) || HashFile(archive, L"SHA256") != kToolchainSha256) {
    sink.status(L"Downloading build tools (about 190 MB, one time)", from);
    DownloadFailure failure;
    if (!Download(kToolchainUrl, archive, sink, L"Downloading build tools", from, downloadEnd,
                  nullptr, &failure)) {
      sink.log(failure.line);
      // A file that could not be written is no matter of the connection.
      if (downloadFailed) *downloadFailed = !failure.local;
      if (failure.local) {
        if (IsDiskFull(failure.error)) sink.log(DiskFullLine(archive));
      } else {
        sink.log(L"Download failed - check your internet connection.\n");
      }
      return false;
    }

    sink.status(L"Checking the download", downloadEnd);
    const std::string digest = HashFile(archive, L"SHA256");
    // An archive that cannot be read here is no fault of the download.
    if (digest.empty()) {
      sink.log(FailureLine(L"cannot read", archive, GetLastError()));
      if (downloadFailed) *downloadFailed = false;
      return false;
    }
    if (digest != kToolchainSha256) {
      DeleteRetrying(archive, {});
      if (downloadFailed) *downloadFailed = true;
      sink.log(L"The build tools download was damaged.\n");
      return false;
    }
    // A new archive starts with a clean record.
    DeleteRetrying(installDir + kToolchainFailedMarker, {});
  }

  sink.status(L"Unpacking build tools", unpackStart);
  return UnpackToolchain(installDir, sink, unpackStart);
}

void ToolchainRoomNeeded(const std::wstring& installDir, uint64_t& archive, uint64_t& unpacked) {
  archive = unpacked = 0;
  if (IsFile(CompilerDriver(installDir))) return;
  unpacked = kToolchainUnpackedBytes;
  // A kept archive of the full size needs no download while its digest holds, which takes
  // a while to check for 190 MB: RoomStillNeeded checks it only where that decides.
  if (FileBytes(Archive(installDir)) != kToolchainArchiveBytes) archive = kToolchainArchiveBytes;
}

bool UnpackToolchain(const std::wstring& installDir, Sink& sink, int percent) {
  const std::wstring toolsDir = installDir + kToolsDir;
  const std::wstring staging = installDir + kToolsUnpackingDir;
  const std::wstring archive = installDir + kToolchainZip;
  const std::wstring failedOnce = installDir + kToolchainFailedMarker;
  const std::wstring toolDir = ToolDir(installDir);
  // The archive's top folder is the one ToolDir names.
  const std::wstring top = staging + toolDir.substr(toolsDir.size());
  const std::wstring driver = kCompilerDriver;

  // Unpacked aside and moved into place in one rename: the compiler driver is the only
  // thing a later installation looks at, so a half-unpacked tree (setup ended mid-way)
  // must never stand under the final name.
  if (!RemoveTree(staging, sink.log)) return false;
  if (!FolderMade(SHCreateDirectoryExW(nullptr, staging.c_str(), nullptr), staging, sink.log))
    return false;
  // Only a tree in place makes the archive expendable: whatever stops short of that keeps
  // it for the next installation.
  zr::ZipFailure failure;
  if (!zr::ExtractZip(archive, staging, &failure) || !IsFile(top + driver)) {
    RemoveTree(staging);
    // Only an archive whose own bytes fail (damaged, or a tree without the compiler) counts
    // toward its deletion. Memory, an unknown method or a file that could not be read or
    // written says nothing against a digest-checked archive: it stays, and a new download
    // of the same bytes would fail the same way.
    const bool extracted = failure.error == ERROR_SUCCESS;
    if (!extracted) sink.log(zr::ZipFailureLine(L"the build tools", failure));
    if (IsDiskFull(failure.error)) sink.log(DiskFullLine(toolsDir));
    if (!extracted && !zr::ZipArchiveDamaged(failure)) return false;
    sink.log(L"The build tools archive " + archive +
             L" could not be unpacked: it is damaged or holds no compiler. Run setup again.\n");
    // A second failure of the same archive is not the folder's passing state: the archive
    // itself may be what is wrong, whatever its digest said when it arrived.
    if (IsFile(failedOnce)) {
      DeleteRetrying(archive, sink.log);
      DeleteRetrying(failedOnce, {});
      sink.log(
          L"The build tools archive failed to unpack twice and was deleted; run setup "
          L"again to download it afresh.\n");
    } else {
      WriteText(failedOnce, "");
    }
    return false;
  }
  // A tree that cannot be put in place stays in staging for the next installation to clear
  // away: removing it now would meet the same hold. Scanners open the freshly written
  // programs of the tree, and the rename waits for them.
  const auto waiting = [&] {
    sink.status(L"Waiting for another program to release the build tools...", percent);
  };
  if (!RemoveTree(toolDir, sink.log) || !MoveRetrying(top, toolDir, 0, sink.log, waiting))
    return false;
  RemoveTree(staging);
  DeleteRetrying(archive, {});
  DeleteRetrying(failedOnce, {});
  return IsFile(toolDir + driver);
}

size_t LongestInstallFolder() {
  // The deepest paths below the install folder, each led by its backslash: the toolchain's
  // deepest entry while it stands in the unpacking folder (the archive's names include its
  // top folder), and the deepest of the setup's own.
  size_t deepest = std::wstring(kToolsUnpackingDir).size() + 1 + kToolchainLongestPath;
  for (const std::wstring& own : {std::wstring(kPackNewDir) + kPackPpcContext,
                                  std::wstring(kPackNewDir) + kPackModsDir + kRoster2027,
                                  std::wstring(kWorkDir) + kWorkMappingSource})
    deepest = std::max(deepest, own.size());
  // Never wraps: cmake/settings.cmake refuses a longest path that would leave no room for
  // C:\Velmora.
  return MAX_PATH - 1 - deepest;
}

}  // namespace bc
