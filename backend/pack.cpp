// Pack installation: an archive becomes kPackDir through a staging folder, so a pack
// that fails to unpack or lacks the host library never touches the pack in place; the
// launcher and the mods then go from the pack into the install folder.
#include <windows.h>

#include <shlobj.h>

#include "backend/digest.h"
#include "backend/layout.h"
#include "backend/pack.h"
#include "platform/disk.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "readers/zip.h"

namespace bc {

namespace {

// True when both files could be read and hold the same bytes: a file that cannot be read is
// never taken for an identical one.
bool SameBytes(const std::wstring& a, const std::wstring& b) {
  std::string left, right;
  return ReadFileText(a, left) && ReadFileText(b, right) && left == right;
}

// Names a failed step through `log`; false when it was a full disk, which the copies after
// it would meet too (GetLastError() holds it then).
bool SkipUnlessDiskFull(const wchar_t* what, const std::wstring& path, DWORD error,
                        const LogFn& log) {
  if (log) log(FailureLine(what, path, error));
  SetLastError(error);
  return !IsDiskFull(error);
}

// Copies the tree `from` into `to`, leaving alone what is already identical and never
// deleting anything that exists only in `to` (the user's own mods). Each file is replaced
// only by a whole copy; a file or folder that cannot be is named through `log` and skipped,
// and the next installation copies it. False when the disk is full: the copies after it
// would fail too.
bool CopyTree(const std::wstring& from, const std::wstring& to, const LogFn& log) {
  WIN32_FIND_DATAW entry;
  FindHandle find(FindFirstFileW((from + L"\\*").c_str(), &entry));
  if (!find) {
    const DWORD error = GetLastError();
    // A pack without the folder has nothing to copy.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    return SkipUnlessDiskFull(L"cannot list the pack's folder", from, error, log);
  }
  const int made = SHCreateDirectoryExW(nullptr, to.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return SkipUnlessDiskFull(L"cannot create the folder", to, static_cast<DWORD>(made), log);
  }
  do {
    // Covers "." and "..", and also placeholders such as ".keep" in otherwise empty folders.
    if (entry.cFileName[0] == L'.') continue;
    const std::wstring source = from + L"\\" + entry.cFileName;
    const std::wstring dest = to + L"\\" + entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!CopyTree(source, dest, log)) return false;
      continue;
    }
    // What cannot be looked at is not written over; the next installation copies it.
    const Standing there = WhatStandsAt(dest);
    if (there == Standing::kCannotTell) {
      if (!SkipUnlessDiskFull(L"cannot look at", dest, GetLastError(), log)) return false;
    } else if ((there != Standing::kFile || !SameBytes(source, dest)) &&
               !ReplaceWithCopy(source, dest) &&
               !SkipUnlessDiskFull(L"cannot copy the pack's file to", dest, GetLastError(), log)) {
      return false;
    }
  } while (FindNextFileW(find.h, &entry));
  // The rest of the folder waits for the next installation, as a folder not listed at all.
  if (!ListedToTheEnd())
    return SkipUnlessDiskFull(L"cannot list the pack's folder", from, GetLastError(), log);
  return true;
}

}  // namespace

bool InstallPack(const std::wstring& installDir, const std::wstring& zipPath, const LogFn& log,
                 const std::function<void()>& onWait) {
  const std::wstring cache = installDir + kCacheDir;
  const std::wstring staging = installDir + kPackNewDir;
  const std::wstring pack = installDir + kPackDir;
  const std::wstring previous = installDir + kPackOldDir;
  SHCreateDirectoryExW(nullptr, cache.c_str(), nullptr);

  // A leftover that could not be removed would mix an earlier attempt's files into this
  // one, and could pass the acceptance test on a library the new archive does not have.
  if (!RemoveTree(staging, log) || !RemoveTree(previous, log)) {
    SetLastError(ERROR_DIR_NOT_EMPTY);
    return false;
  }
  if (!CreateDirectoryW(staging.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    if (log) log(FailureLine(L"cannot create the folder", staging, error));
    SetLastError(error);
    return false;
  }
  zr::ZipFailure failure;
  if (!zr::ExtractZip(zipPath, staging, &failure) || !IsFile(staging + kPackHostLibrary)) {
    // The removal frees the room a full disk lacked; the caller says that the disk is
    // full, after the line here that names what could not be made and why.
    RemoveTree(staging);
    if (failure.error != ERROR_SUCCESS && log)
      log(zr::ZipFailureLine(L"the program files", failure));
    SetLastError(failure.error);
    return false;
  }
  // The pack in place is moved aside, not deleted, until the new one stands in its place: a
  // deletion stopped by a held file would leave neither pack whole. Scanners open the
  // freshly written files of the new pack, and a folder holding an open file cannot be
  // renamed: the renames wait, and say so once.
  bool waitShown = false;
  const auto waiting = [&] {
    if (!waitShown && onWait) onWait();
    waitShown = true;
  };
  const Standing inPlace = WhatStandsAt(pack);
  if (inPlace == Standing::kCannotTell) {
    const DWORD error = GetLastError();
    if (log) log(FailureLine(L"cannot look at", pack, error));
    RemoveTree(staging);
    SetLastError(error);
    return false;
  }
  const bool hadPack = inPlace != Standing::kNothing;
  if (hadPack && !MoveRetrying(pack, previous, 0, log, waiting)) return false;
  if (!MoveRetrying(staging, pack, 0, log, waiting)) {
    if (hadPack) MoveRetrying(previous, pack, 0, {});
    return false;
  }
  // Left behind, it goes at the start of the next installation.
  RemoveTree(previous);
  return true;
}

bool ApplyPackFiles(const std::wstring& installDir, const std::wstring& runningExe,
                    const LogFn& log) {
  const std::wstring source = installDir + kPackDir + kPackLauncher;
  const std::wstring dest = installDir + kLauncher;
  // Why there is no launcher, should the folder be left without one: a pack without it, a
  // copy that failed, or a launcher taken away (by an antivirus) right after the copy.
  const bool packed = IsFile(source);
  const wchar_t* what = packed ? L"cannot find the launcher" : L"cannot find the pack's launcher";
  std::wstring missing = packed ? dest : source;
  DWORD why = ERROR_FILE_NOT_FOUND;
  // Comparing digests first keeps an identical launcher untouched, file times and all.
  // A pack launcher that cannot be read is copied all the same: the copy says why if it fails.
  const std::string sourceDigest = packed ? HashFile(source, L"SHA256") : std::string();
  if (packed && (sourceDigest.empty() || sourceDigest != HashFile(dest, L"SHA256"))) {
    const std::wstring old = dest + L".old";
    const bool running =
        !runningExe.empty() &&
        CompareStringOrdinal(runningExe.c_str(), -1, dest.c_str(), -1, TRUE) == CSTR_EQUAL;
    if (running) {
      // A running program cannot be overwritten, but it can be renamed.
      DeleteRetrying(old, {});
      MoveRetrying(dest, old, MOVEFILE_REPLACE_EXISTING, {});
    }
    // Copied over directly, a launcher cut short by a full disk would no longer start.
    if (!ReplaceWithCopy(source, dest)) {
      const DWORD error = GetLastError();
      // The launcher moved aside goes back: it still starts.
      if (running) MoveFileExW(old.c_str(), dest.c_str(), 0);
      if (IsDiskFull(error)) {
        if (log) log(FailureLine(L"cannot put the launcher in place at", dest, error));
        SetLastError(error);
        return false;
      }
      what = L"cannot put the launcher in place at";
      why = error;
      // An installation that has a launcher still ends well with it: the log says why.
      if (IsFile(dest) && log) log(FailureLine(L"cannot update the launcher", dest, error));
    }
  }
  // Without a launcher the game cannot be started, and a shortcut would point at nothing.
  if (!IsFile(dest)) {
    if (log) log(FailureLine(what, missing, why));
    SetLastError(why);
    return false;
  }
  return CopyPackMods(installDir, log);
}

bool CopyPackMods(const std::wstring& installDir, const LogFn& log) {
  return CopyTree(installDir + kPackDir + kPackModsDir, installDir + kModsDir, log);
}

}  // namespace bc
