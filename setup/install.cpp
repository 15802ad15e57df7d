// The install driver: what must hold before anything is downloaded (the folder's length,
// the folder made, locked against a second setup, written to and recorded as an
// installation, its code page, a game folder apart from what an installation clears, room
// on its drive for what the installation still has to put there), then six
// stages in a row, each reporting through the channel; the first failure is reported once
// with Fail and ends the run. Nothing is rolled back.
#include <windows.h>

#include <shlobj.h>

#include <exception>
#include <new>

#include "backend/layout.h"
#include "backend/link.h"
#include "backend/rebuild.h"
#include "backend/room.h"
#include "backend/toolchain.h"
#include "platform/disk.h"
#include "platform/narrow_path.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "setup/setup.h"

std::wstring g_installDir;
std::wstring g_game;
Choices g_ch;
std::wstring g_gameDir;
std::atomic<bool> g_busy{false};
bool g_checkFiles = false;

bool FolderCanBeHandedOn(const std::wstring& folder, const std::wstring& readers,
                         const std::wstring& reason) {
  if (!bc::NarrowReadablePath(folder).empty()) return true;
  // A folder that could not be created is reported by the stage that needs it.
  if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  Log(L"The folder " + folder +
      L" has letters that this computer's code page lacks, and its drive keeps no short name "
      L"for it: " +
      readers +
      L" could not find it. Choose a folder whose name has plain letters, for example "
      L"C:\\Games\\Velmora.\n");
  Fail(reason);
  return false;
}

std::wstring FolderTooLong(const std::wstring& folder) {
  const size_t longest = bc::LongestInstallFolder();
  if (folder.size() <= longest) return {};
  return L"The install folder " + folder + L" is " + std::to_wstring(folder.size()) +
         L" characters long, and the build tools work only in a folder of at most " +
         std::to_wstring(longest) + L" characters. Choose a shorter folder, for example " +
         L"C:\\Games\\Velmora.";
}

namespace {

// The lock file of a running installation (bc::kLockFile): opened without sharing and
// deleted when it is closed, which the system does for a setup that ends any way at all.

bool FolderFitsTheBuildTools(const std::wstring& folder) {
  const std::wstring tooLong = FolderTooLong(folder);
  if (tooLong.empty()) return true;
  Log(tooLong + L"\n");
  Fail(L"the install folder's path is too long for the build tools - choose a shorter folder");
  return false;
}

// Logs why, stops with the reason that names the folder and points to the user's own
// profile (or, for a full disk, says so), and returns false.
bool CannotWrite(const std::wstring& folder, const std::wstring& what, const std::wstring& path,
                 DWORD error) {
  Log(bc::FailureLine(what, path, error));
  if (bc::IsDiskFull(error)) {
    Log(bc::DiskFullLine(folder));
    Fail(L"the install folder's disk is full - free some space on it and try again");
    return false;
  }
  Fail(L"setup cannot write to " + folder + L" - choose a folder in your own profile, such as " +
       DefaultInstallDir());
  return false;
}

// The first folder on the way to `folder` that does not exist.
std::wstring FirstMissingFolder(std::wstring folder) {
  for (;;) {
    const size_t slash = folder.rfind(L'\\');
    if (slash == std::wstring::npos || slash <= 2) return folder;
    const std::wstring parent = folder.substr(0, slash);
    // A parent that cannot be looked at is not climbed past: the folder below it is the one
    // to try, and its error the one to tell.
    if (bc::WhatStandsAt(parent) != bc::Standing::kNothing) return folder;
    folder = parent;
  }
}

// Makes the install folder and takes its lock into `lock`, held until the installation
// ends; a second setup meets the lock and leaves the folder, its log included, as it is.
bool LockFolder(const std::wstring& folder, bc::UniqueHandle& lock) {
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
    // The shell answers for the whole path ("path not found" for W:\Games\Velmora on
    // read-only media); the first folder that is missing gives the reason.
    const std::wstring missing = FirstMissingFolder(folder);
    const DWORD error =
        CreateDirectoryW(missing.c_str(), nullptr) ? static_cast<DWORD>(made) : GetLastError();
    return CannotWrite(folder, L"could not create the folder", missing, error);
  }
  const std::wstring lockPath = folder + bc::kLockFile;
  lock = bc::UniqueHandle(CreateFileW(lockPath.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                      OPEN_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (lock) return true;
  const DWORD error = GetLastError();
  if (error != ERROR_SHARING_VIOLATION)
    return CannotWrite(folder, L"could not create", lockPath, error);
  Log(L"Another Velmora Setup is installing into " + folder +
      L" right now. Wait for it to finish, or choose another folder.\n");
  Fail(
      L"another setup is installing into this folder - wait for it to finish or choose "
      L"another folder");
  return false;
}

// Writes and deletes a file, under the folder's lock (a probe that a run cut off left is
// replaced): a folder under Program Files, one that Controlled Folder Access guards, or
// read-only media refuse it now rather than after the downloads. A scanner or the indexer reads a new file as it is written and may still hold
// it for a moment when it is deleted: the file is shared for reading, and its deletion
// waits as every other one does.
bool FolderCanBeWritten(const std::wstring& folder) {
  const std::wstring probe = folder + bc::kWriteProbe;
  bc::UniqueHandle file(CreateFileW(probe.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, 0, nullptr));
  if (!file) return CannotWrite(folder, L"could not create", probe, GetLastError());
  const char kProbe[] = "Velmora Setup checks that it can write here.\r\n";
  const bool written = bc::WriteAll(file.h, kProbe, sizeof(kProbe) - 1);
  const DWORD writeError = GetLastError();
  file.Close();
  const bool deleted = bc::DeleteRetrying(probe, {});
  if (!written) return CannotWrite(folder, L"could not write", probe, writeError);
  if (!deleted) return CannotWrite(folder, L"could not delete", probe, GetLastError());
  return true;
}

// Writes `text` into the file `path` of the install folder's _cache, which is made first,
// through to the disk when `durably`; false after the stop that names what was not made.
bool WriteCacheFile(const std::wstring& folder, const std::wstring& path, const std::string& text,
                    bool durably) {
  const std::wstring cache = folder + bc::kCacheDir;
  if (!CreateDirectoryW(cache.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return CannotWrite(folder, L"could not create the folder", cache, GetLastError());
  if (durably ? bc::WriteTextDurably(path, text) : bc::WriteText(path, text)) return true;
  return CannotWrite(folder, L"could not write", path, GetLastError());
}

// Makes the folder known as an installation of the setup's (bc::kInstallationRecord) unless
// its record already names it: right after the lock, before the log is emptied, so that no
// run ended or stopped after this leaves a folder the first page would take for a stranger's.
bool RecordInstallation(const std::wstring& folder) {
  const auto cannotTell = [&](const wchar_t* what, const std::wstring& path) {
    Log(bc::FailureLine(what, path, GetLastError()));
    Fail(L"setup cannot tell whether " + folder + L" is its own - see the log, then try again");
    return false;
  };
  std::string identity;
  if (!bc::FolderIdentity(folder, identity))
    return cannotTell(L"could not read the identity of", folder);
  const std::wstring path = folder + bc::kInstallationRecord;
  GameRecord record;
  switch (ReadGameRecord(path, record)) {
    case bc::Answer::kCannotTell:
      return cannotTell(L"could not read", path);
    case bc::Answer::kYes:
      if (record.folder == identity) return true;
      break;
    case bc::Answer::kNo:
      break;
  }
  // Written through to the disk: a record that a power cut left as zeros would have the
  // next start take the folder for none of the setup's and propose a new one beside it.
  return WriteCacheFile(folder, path, InstallationRecordText(identity), true);
}

// Writes the marker of a run under way (bc::kRunUnfinishedMarker), after reading whether the
// run before left one: a marker that is there, or one whose presence cannot be told, means
// that run did not end cleanly, and g_checkFiles has the stages check what it left.
bool MarkRunUnfinished(const std::wstring& folder) {
  const std::wstring marker = folder + bc::kRunUnfinishedMarker;
  g_checkFiles = bc::WhatStandsAt(marker) != bc::Standing::kNothing;
  // Not flushed: what counts is that the marker is there, not what it holds.
  return WriteCacheFile(folder, marker, "An installation runs here, or one was cut off.\r\n",
                        false);
}

// The drive must have room for what the installation still puts on it before any download
// starts; a drive that fills up all the same meets each stage's own handling of a full disk.
bool DriveHasRoom(const std::wstring& folder) {
  uint64_t free = 0;
  std::wstring drive;
  if (!bc::FreeRoom(folder, free, drive)) {
    Log(bc::FailureLine(L"could not read the free space of", folder, GetLastError()));
    return true;
  }
  const bc::RoomNeeded room = bc::RoomStillNeeded(folder, PackageStillToUnpack(folder), free);
  if (free >= room.Total()) return true;
  std::wstring parts;
  const auto part = [&](uint64_t bytes, const wchar_t* what) {
    if (bytes == 0) return;
    parts += (parts.empty() ? L"" : L", ") + bc::ReadableSize(bytes, true) + L" for " + what;
  };
  part(room.toolsArchive, L"the build tools' download");
  part(room.toolsUnpacked, L"the build tools");
  part(room.game, L"your game");
  part(room.working, L"the program files and the build");
  const std::wstring needed = bc::ReadableSize(room.Total(), true);
  const std::wstring left = bc::ReadableSize(free, false);
  Log(L"This installation needs about " + needed + L" on " + drive + L" (" + parts + L"), and " +
      left + L" is free there.\n");
  Fail(L"drive " + drive + L" has " + left + L" free and the installation needs about " + needed +
       L" - free some space on it or choose a folder on another drive");
  return false;
}

}  // namespace

namespace {

bool InstallLocked(const std::wstring& installDir);

}  // namespace

bool Install() {
  const std::wstring installDir = g_installDir;

  // What must hold before anything is downloaded. The lock comes before the log, which a
  // second setup must not empty; the code-page check logs into it. The marker of a run under
  // way comes right after the lock, before anything else in the folder changes, and goes
  // however the run ends but by a cut.
  bc::UniqueHandle lock;
  if (!FolderFitsTheBuildTools(installDir) || !LockFolder(installDir, lock) ||
      !MarkRunUnfinished(installDir))
    return false;
  const bool done = InstallLocked(installDir);
  // Left behind, it costs the next run a check of every file, no more.
  bc::DeleteRetrying(installDir + bc::kRunUnfinishedMarker, {});
  return done;
}

namespace {

// Install, from the folder's lock on.
bool InstallLocked(const std::wstring& installDir) {
  if (!FolderCanBeWritten(installDir) || !RecordInstallation(installDir)) return false;
  {
    // Read-only (a folder's Properties box, a copy from a CD), the log could not be opened,
    // and the whole run would be logged nowhere.
    const std::wstring logPath = installDir + bc::kLogFile;
    bc::MakeWritable(logPath);
    std::lock_guard<std::mutex> logLock(g_logMx);
    g_logFile = _wfopen(logPath.c_str(), L"wb");
  }
  // The recompiler gets the pack folder, and the launcher the unpacked game's folder, as
  // narrow text: a folder they could not be given is told now.
  if (!FolderCanBeHandedOn(installDir, L"the build tools and the launcher",
                           L"the install folder's name cannot be handed to the build tools - "
                           L"choose a folder with plain letters") ||
      !GameFolderApart(installDir) || !DriveHasRoom(installDir))
    return false;

  bc::Sink sink = MakeInstallSink();
  if (!ProgramFilesStage(installDir, sink)) return false;

  std::wstring gameDir;
  if (!GameStage(installDir, gameDir)) return false;
  g_gameDir = gameDir;

  bool downloadFailed = false;
  if (!bc::EnsureToolchain(installDir, sink, 8, 26, g_checkFiles, &downloadFailed)) {
    // Only a download that failed or arrived damaged is the connection's fault; the log
    // names any other cause.
    Fail(downloadFailed ? L"could not get the build tools - check your internet connection"
                        : L"could not set up the build tools - see the log");
    return false;
  }
  if (!bc::RebuildGame(installDir, gameDir, sink, 26, 95)) {
    Fail(L"building the PC version failed");
    return false;
  }
  if (!bc::LinkGame(installDir, sink, 96)) {
    Fail(L"linking failed");
    return false;
  }
  return FinishStage(installDir);
}

// An unexpected error (memory exhaustion, say) must not end the process with the window
// still up and the user left guessing: it becomes an ordinary failure report.
bool InstallGuarded() {
  const wchar_t* reason = nullptr;
  try {
    return Install();
  } catch (const std::bad_alloc&) {
    reason = L"setup ran out of memory";
  } catch (...) {
    reason = L"an unexpected error stopped setup";
  }
  try {
    Fail(reason);
  } catch (...) {
  }
  return false;
}

}  // namespace

void InstallWorker() {
  const bool ok = InstallGuarded();
  PostMessageW(g_wnd, kMsgFinished, ok ? 1 : 0, 0);
}
