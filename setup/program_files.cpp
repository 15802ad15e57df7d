// Program files stage: the newest program pack into kPackDir. Every installation
// fetches the manifest, downloads the pack it names, checks the pack's SHA-256 and installs
// it; a failure ends in the connection's reason below, or in the local one when a file on
// this computer could not be written, or in the unpacking one when the pack arrived whole
// and still could not be unpacked, or in the mismatch one when it arrived whole and its
// digest is not the manifest's. The temporary manifest never outlives the stage; pack.zip
// is kept after a failure for a look at what arrived.
#include <windows.h>

#include <shlobj.h>

#include "backend/digest.h"
#include "backend/download.h"
#include "backend/layout.h"
#include "backend/manifest.h"
#include "backend/pack.h"
#include "backend/settings.h"
#include "platform/disk.h"
#include "platform/text.h"
#include "setup/setup.h"

namespace {

// Deletes the file when the stage ends, whichever way it ends.
struct DeleteOnExit {
  std::wstring path;
  explicit DeleteOnExit(std::wstring p) : path(std::move(p)) {}
  DeleteOnExit(const DeleteOnExit&) = delete;
  DeleteOnExit& operator=(const DeleteOnExit&) = delete;
  ~DeleteOnExit() { DeleteFileW(path.c_str()); }
};

// The temporary folder, ending in a backslash; empty with the reason in GetLastError().
std::wstring TempFolder() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, buf);
  if (n >= MAX_PATH) SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

// The log line of a failed download into `where`, and whether its cause was on this
// computer (the stage's reason then does not send the user to check the connection).
// Always false.
bool DownloadFailed(const bc::DownloadFailure& failure, const std::wstring& where, bool& local) {
  Log(failure.line);
  if (failure.local && bc::IsDiskFull(failure.error)) Log(bc::DiskFullLine(where));
  local = failure.local;
  return false;
}

// A pack that could not be put in place for a cause on this computer (the error of the
// call that just failed; 0 for an archive without the host library) is no matter of the
// connection; a full disk is said in the log. Nor is a pack whose digest was right and
// that still did not unpack (damaged after all, a method not known here, too little
// memory): the log has said why, and downloading it again would not help. Always false.
bool PackNotInstalled(const std::wstring& where, bool& local, bool& unpackable) {
  const DWORD error = GetLastError();
  unpackable = error == ERROR_INVALID_DATA || error == ERROR_NOT_SUPPORTED ||
               error == ERROR_NOT_ENOUGH_MEMORY;
  local = error != ERROR_SUCCESS && !unpackable;
  if (bc::IsDiskFull(error)) Log(bc::DiskFullLine(where));
  return false;
}

// Why the stage stopped, when it is not the connection.
struct Cause {
  bool local = false;       // a file on this computer could not be read or written
  bool unpackable = false;  // the pack arrived whole with its digest and did not unpack
  bool mismatch = false;    // the pack arrived whole and its digest is not the manifest's
};

bool FetchAndInstall(const std::wstring& installDir, const std::wstring& manifestPath,
                     const std::wstring& packZip, bc::Sink& sink, Cause& cause) {
  bool& local = cause.local;
  bc::DownloadFailure failure;
  if (!bc::DownloadManifest(manifestPath, sink, &failure))
    return DownloadFailed(failure, manifestPath, local);
  bc::Manifest manifest;
  if (!bc::ParseManifest(bc::ReadText(manifestPath), manifest)) return false;
  const std::wstring version = bc::W(manifest.version);
  Status(L"Downloading the newest version (" + version + L")", 2);
  const std::wstring url = bc::kRawBase + bc::W(manifest.pack);
  bc::DownloadDone done;
  std::string digest;
  // Exact text comparison: the digest is lowercase, so an uppercase manifest value fails. A
  // pack that cannot be read here is no fault of the download.
  const auto fetch = [&] {
    if (!bc::Download(url, packZip, sink, L"Downloading the newest version", 2, 4, nullptr,
                      &failure, &done))
      return DownloadFailed(failure, packZip, local);
    digest = bc::HashFile(packZip, L"SHA256");
    if (!digest.empty()) return true;
    Log(bc::FailureLine(L"cannot read", packZip, GetLastError()));
    local = true;
    return false;
  };
  if (!fetch()) return false;
  // A body continued from an earlier setup's kept part may hold bytes that a power cut
  // turned to zeros: it is downloaded once more from its start before anything is said.
  if (digest != manifest.sha256 && done.resumed && !fetch()) return false;
  if (digest != manifest.sha256) {
    // Whole and still different: the manifest and the pack on the server do not belong
    // together, or this computer changed the file. The connection is not to blame.
    if (!done.whole) return false;
    Log(L"  The program files archive " + packZip + L" arrived whole (" +
        std::to_wstring(done.length) + L" bytes), but its SHA-256 is " + bc::W(digest) + L", not " +
        bc::W(manifest.sha256) +
        L" as the update manifest says: the server's manifest and pack do not match, or "
        L"something on this computer changed the file.\n");
    cause.mismatch = true;
    return false;
  }
  const auto waiting = [] {
    Status(L"Waiting for another program to release the program files...", 4);
  };
  if (!bc::InstallPack(installDir, packZip, sink.log, waiting))
    return PackNotInstalled(installDir + bc::kCacheDir, local, cause.unpackable);
  Log(L"Installing the newest version, " + version + L".\n");
  return true;
}

}  // namespace

bool ProgramFilesStage(const std::wstring& installDir, bc::Sink& sink) {
  Status(L"Unpacking Velmora files", 2);
  const std::wstring cacheDir = installDir + bc::kCacheDir;
  if (!bc::FolderMade(SHCreateDirectoryExW(nullptr, cacheDir.c_str(), nullptr), cacheDir, Log)) {
    Fail(L"could not write the program files - see the log");
    return false;
  }
  // Without it the manifest's name would be relative, and the file would land in the
  // current folder, which may be the user's.
  const std::wstring temp = TempFolder();
  if (temp.empty()) {
    Log(L"  cannot find the temporary folder for the update manifest: " +
        bc::ErrorText(GetLastError()) + L"\n");
    Fail(L"could not write the program files - see the log");
    return false;
  }
  const std::wstring packZip = installDir + bc::kPackZip;
  bool ok;
  Cause cause;
  {
    // A name of this run's own: two setups at once must not write one file.
    DeleteOnExit manifestFile(temp + L"velmora_setup_manifest_" +
                              std::to_wstring(GetCurrentProcessId()) + L".txt");
    ok = FetchAndInstall(installDir, manifestFile.path, packZip, sink, cause);
  }
  if (!ok) {
    Fail(cause.local        ? L"could not write the program files - see the log"
         : cause.unpackable ? L"could not unpack the program files - see the log"
         : cause.mismatch
             ? L"the downloaded program files do not match the update manifest - see the log"
             : L"could not download the program files - check your internet connection and "
               L"try again");
    return false;
  }
  DeleteFileW(packZip.c_str());
  return true;
}
