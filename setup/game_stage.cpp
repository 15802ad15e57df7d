// Game stage: finds the folder with the user's game files (a package is unpacked into the
// install folder's "game"; a folder is used where it is and only read) and accepts only
// the supported game module, by its SHA-1. An unpacked game is kept for later
// installations only while its module is that one: another version (another region, an
// update package) is cleared away and the chosen package unpacked in its place. Only a
// "game" folder that the setup's own records show it made is ever cleared; any other one
// that holds anything stops the stage untouched, as does a package that lies inside it.
// gameDir is worked out whatever the outcome; the driver keeps it when the stage succeeds.
#include <windows.h>

#include <cstdio>
#include <set>
#include <vector>

#include "backend/digest.h"
#include "backend/layout.h"
#include "backend/settings.h"
#include "platform/disk.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "readers/stfs.h"
#include "readers/stfs_format.h"
#include "setup/setup.h"

namespace {

bool IsSupportedModule(const std::string& digest) {
  return digest.size() == 40 && digest == bc::kGameModuleSha1;
}

// Stops the stage at a question about `path` that the machine could not answer: an
// answer taken for "nothing there" would have the stage clear or claim a folder that is
// the user's.
bool CannotTell(const std::wstring& what, const std::wstring& path, DWORD error) {
  Log(bc::FailureLine(what, path, error));
  Fail(L"setup cannot tell what is in " + path + L" - see the log, then try again");
  return false;
}

bool WriteRecord(const std::wstring& path, const GameRecord& record) {
  if (WriteGameRecord(path, record)) return true;
  const DWORD error = GetLastError();
  Log(bc::FailureLine(L"could not write", path, error));
  if (bc::IsDiskFull(error)) Log(bc::DiskFullLine(path));
  Fail(L"could not unpack your game package");
  return false;
}

// The package would be cleared away with the folder it is to be unpacked into.
bool PackageInsideGameFolder(const std::wstring& gameDir) {
  Log(L"The game package " + g_game + L" is inside " + gameDir +
      L", the folder that setup unpacks it into and clears first. Move the package to a folder "
      L"outside the install folder, then choose it there.\n");
  Fail(L"your game package is inside " + gameDir + L" - move it elsewhere and choose it again");
  return false;
}

// A "game" folder of the user's own, or of another program's, is never deleted.
bool ForeignGameFolder(const std::wstring& gameDir) {
  Log(L"The folder " + gameDir +
      L" was not made by this setup, which needs that place for the game it unpacks. Setup "
      L"has left it as it is. Move or rename that folder, or choose another install folder.\n");
  Fail(L"the install folder already has a folder " + gameDir +
       L" that setup did not make - move or rename it, or choose another install folder");
  return false;
}

// The module's digest into `digest`, empty when there is no module. A module that is there
// and cannot be read (nor hashed, for want of memory) is no other version: false, with the
// log line that says why.
bool ModuleDigest(const std::wstring& module, std::string& digest) {
  digest = bc::HashFile(module, L"SHA1");
  if (!digest.empty()) return true;
  const DWORD error = GetLastError();
  switch (bc::WhatStandsAt(module)) {
    case bc::Standing::kNothing:
    case bc::Standing::kFolder:
      return true;
    case bc::Standing::kCannotTell:
      return CannotTell(L"cannot look at", module, GetLastError());
    case bc::Standing::kFile:
      break;
  }
  Log(bc::FailureLine(L"cannot read", module, error));
  Fail(L"could not read your game files - see the log");
  return false;
}

// Whether the package may be unpacked into `gameDir`: nothing stands there, or a folder that
// a record of the setup's (`unfinished`, when an unpacking was cut off, or the finished
// one at `unpacked`) names by its identity (`ours`), or an empty folder. A folder put in the
// place of one the setup made, and deleted since, is not ours. `folder` receives the
// identity of the folder that stands there, empty when none does. False after Fail for
// anything else, and for a question the machine could not answer.
bool MayUnpackInto(const std::wstring& gameDir, const GameRecord* unfinished,
                   const std::wstring& unpacked, std::string& folder, bool& ours) {
  ours = false;
  switch (bc::WhatStandsAt(gameDir)) {
    case bc::Standing::kCannotTell:
      return CannotTell(L"cannot look at", gameDir, GetLastError());
    case bc::Standing::kFile:
      return ForeignGameFolder(gameDir);
    case bc::Standing::kNothing:
      return true;
    case bc::Standing::kFolder:
      break;
  }
  if (!bc::FolderIdentity(gameDir, folder))
    return CannotTell(L"cannot read the identity of", gameDir, GetLastError());
  ours = unfinished && unfinished->folder == folder;
  if (!ours) {
    GameRecord finished;
    const bc::Answer done = ReadGameRecord(unpacked, finished);
    if (done == bc::Answer::kCannotTell)
      return CannotTell(L"cannot read", unpacked, GetLastError());
    ours = done == bc::Answer::kYes && finished.folder == folder;
  }
  if (ours) return true;
  // Only an empty folder holds nothing to lose.
  const bc::Answer holds = bc::HoldsAnything(gameDir);
  if (holds == bc::Answer::kCannotTell)
    return CannotTell(L"cannot list the folder", gameDir, GetLastError());
  return holds == bc::Answer::kNo || ForeignGameFolder(gameDir);
}

// The identity of the chosen package into `identity`. A package that cannot be read here
// would be unpacked under a record that names no package: false after Fail. One too short to
// hold the digest gives an empty identity, and is refused by the unpacking.
bool ChosenPackage(std::string& identity) {
  SetLastError(ERROR_SUCCESS);
  identity = GamePackageIdentity(g_game);
  if (!identity.empty() || GetLastError() == ERROR_SUCCESS) return true;
  Log(bc::FailureLine(L"cannot read", g_game, GetLastError()));
  Fail(L"could not unpack your game package");
  return false;
}

// Whether the chosen package is the one whose identity is `recorded` (`same`); false after
// Fail when the package cannot be read.
bool ChosenPackageIs(const std::string& recorded, bool& same) {
  std::string package;
  if (!ChosenPackage(package)) return false;
  same = !package.empty() && package == recorded;
  return true;
}

// Unpacks the chosen package into `gameDir` as `choose` says; `files` receives what it
// left there. False after Fail.
bool Unpack(const std::wstring& gameDir, const StfsChoose& choose, std::vector<StfsFile>& files) {
  if (ExtractStfs(g_game, gameDir, Log, choose, &files)) return true;
  Fail(L"could not unpack your game package");
  return false;
}

// The file lines of the unpacking record, one per file the unpacking left:
// "file <size> <CRC-32C, 8 hex digits> <path below the game folder, UTF-8, backslashes>".
constexpr char kFileLine[] = "file ";

std::vector<std::string> FileLines(const std::vector<StfsFile>& files) {
  std::vector<std::string> lines;
  lines.reserve(files.size());
  char digest[9];
  for (const StfsFile& f : files) {
    snprintf(digest, sizeof(digest), "%08x", static_cast<unsigned>(f.digest));
    lines.push_back(kFileLine + std::to_string(f.size) + " " + digest + " " + bc::N(f.relative));
  }
  return lines;
}

// The files of a record's lines. False when a line is not one that FileLines writes, or
// names a path that could lead out of the game folder: a record damaged so lists nothing.
bool ParseFileLines(const std::vector<std::string>& lines, std::vector<StfsFile>& files) {
  files.clear();
  for (const std::string& line : lines) {
    const size_t sizeAt = sizeof(kFileLine) - 1;
    const size_t digestAt = line.find(' ', sizeAt) + 1;
    const size_t pathAt = digestAt + 9;
    if (line.compare(0, sizeAt, kFileLine) != 0 || digestAt <= sizeAt + 1 ||
        digestAt - sizeAt > 21 || line.size() <= pathAt || line[pathAt - 1] != ' ')
      return false;
    StfsFile file{};
    for (size_t i = sizeAt; i + 1 < digestAt; ++i) {
      if (line[i] < '0' || line[i] > '9') return false;
      file.size = file.size * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    for (size_t i = digestAt; i + 1 < pathAt; ++i) {
      const char c = line[i];
      const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (v < 0) return false;
      file.digest = file.digest << 4 | static_cast<uint32_t>(v);
    }
    file.relative = bc::W(line.substr(pathAt));
    for (size_t at = 0; at <= file.relative.size();) {
      size_t end = file.relative.find(L'\\', at);
      if (end == std::wstring::npos) end = file.relative.size();
      if (!StfsNameIsSafe(std::wstring_view(file.relative).substr(at, end - at))) return false;
      at = end + 1;
    }
    files.push_back(std::move(file));
  }
  return true;
}

// Whether the file at `path` has `size`, and with `digest` too when `whole` is set.
// kUnreadable when the machine cannot say, GetLastError() holding its reason.
StfsFileState CheckGameFile(const std::wstring& path, const StfsFile& file, bool whole) {
  if (whole) return CheckStfsFile(path, file.size, file.digest);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    return bc::NothingFound(GetLastError()) ? StfsFileState::kMissing : StfsFileState::kUnreadable;
  const uint64_t size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return StfsFileState::kDamaged;
  return size == file.size ? StfsFileState::kWhole : StfsFileState::kDamaged;
}

// What the check of a finished unpacking found.
enum class GameCheck {
  kWhole,       // every file checked is as it was unpacked, or nothing could be checked
  kMended,      // what was damaged or missing is unpacked again from the chosen package
  kUnpackAnew,  // damaged, and the chosen package is not the one unpacked: unpack it anew
  kStopped,     // after Fail
};

// Checks the game that a finished unpacking left in `gameDir`, against what its record
// (`unpacked`) lists, when the record names this very folder. Each file's size is checked
// on every run, and the module's digest; every file's digest only when the last run did not
// end cleanly (g_checkFiles), since only a cut leaves a file of its right size with other
// bytes. What is damaged or missing is unpacked again, that file alone, when the chosen
// package is the one the record names. A record without file lines (one of an earlier
// version of this setup, which also named no folder) is checked once against the chosen
// package, when it is that record's and the module is the supported one, and written anew
// with its file lines: nothing but that package's own files is touched. Otherwise the game
// is taken as it stands, as before. The package is read only where something may come from
// it, so a whole game is kept while the package is held by another program or unreadable.
GameCheck CheckUnpackedGame(const std::wstring& gameDir, const std::wstring& unpacked,
                            bool moduleSupported) {
  GameRecord record;
  switch (ReadGameRecord(unpacked, record)) {
    case bc::Answer::kCannotTell:
      CannotTell(L"cannot read", unpacked, GetLastError());
      return GameCheck::kStopped;
    case bc::Answer::kNo:
      return GameCheck::kWhole;
    case bc::Answer::kYes:
      break;
  }
  std::string folder;
  if (!bc::FolderIdentity(gameDir, folder)) {
    CannotTell(L"cannot read the identity of", gameDir, GetLastError());
    return GameCheck::kStopped;
  }
  std::vector<StfsFile> files;
  const bool listed = !record.fileLines.empty() && ParseFileLines(record.fileLines, files);
  const bool named = record.folder == folder;
  if (!named && !(record.folder.empty() && moduleSupported)) return GameCheck::kWhole;
  bool samePackage = false;

  if (!listed || !named) {
    if (!ChosenPackageIs(record.package, samePackage)) return GameCheck::kStopped;
    if (!samePackage) return GameCheck::kWhole;
    Log(L"  Checking your game files against the package, once.\n");
    if (!Unpack(gameDir, {}, files)) return GameCheck::kStopped;
    record.folder = folder;
    record.fileLines = FileLines(files);
    return WriteRecord(unpacked, record) ? GameCheck::kMended : GameCheck::kStopped;
  }

  if (g_checkFiles) Log(L"  The last installation did not finish: checking every game file.\n");
  std::set<std::wstring> damaged;
  for (const StfsFile& file : files) {
    const std::wstring path = gameDir + L"\\" + file.relative;
    const bool whole = g_checkFiles || file.relative == bc::kModuleName;
    switch (CheckGameFile(path, file, whole)) {
      case StfsFileState::kWhole:
        continue;
      case StfsFileState::kUnreadable:
        Log(bc::FailureLine(L"cannot read", path, GetLastError()));
        Fail(L"could not read your game files - see the log");
        return GameCheck::kStopped;
      case StfsFileState::kMissing:
        Log(L"  " + file.relative + L" is missing from your game files.\n");
        break;
      case StfsFileState::kDamaged:
        Log(L"  " + file.relative + L" is damaged.\n");
        break;
    }
    damaged.insert(file.relative);
  }
  if (damaged.empty()) return GameCheck::kWhole;
  if (!ChosenPackageIs(record.package, samePackage)) return GameCheck::kStopped;
  if (!samePackage) return GameCheck::kUnpackAnew;
  std::vector<StfsFile> mended;
  if (!Unpack(
          gameDir,
          [&damaged](const std::wstring& relative) {
            return damaged.count(relative) ? StfsAction::kWrite : StfsAction::kSkip;
          },
          mended))
    return GameCheck::kStopped;
  // The same package gives the same bytes; a record that said otherwise is set right.
  bool changed = false;
  for (const StfsFile& m : mended) {
    for (StfsFile& f : files) {
      if (f.relative != m.relative || (f.size == m.size && f.digest == m.digest)) continue;
      f = m;
      changed = true;
    }
  }
  if (!changed) return GameCheck::kMended;
  record.fileLines = FileLines(files);
  return WriteRecord(unpacked, record) ? GameCheck::kMended : GameCheck::kStopped;
}

}  // namespace

std::string GamePackageIdentity(const std::wstring& package) {
  bc::UniqueHandle file(CreateFileW(package.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  if (!file || !GetFileSizeEx(file.h, &size)) return {};
  // The SHA-1 that the package's header holds of the header's own rest, which takes in the
  // top hash of the whole content.
  constexpr LONG kHeaderDigestAt = 0x32C;
  unsigned char digest[20];
  DWORD got = 0;
  if (SetFilePointer(file.h, kHeaderDigestAt, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !ReadFile(file.h, digest, sizeof(digest), &got, nullptr) || got != sizeof(digest))
    return {};
  static const char kHex[] = "0123456789abcdef";
  std::string identity = std::to_string(size.QuadPart) + " ";
  for (unsigned char b : digest) {
    identity.push_back(kHex[b >> 4]);
    identity.push_back(kHex[b & 15]);
  }
  return identity;
}

bool GameStage(const std::wstring& installDir, std::wstring& gameDir) {
  Status(L"Reading your game", 5);
  gameDir = g_game;
  std::string digest;
  bool hashed = false;
  // A missing path takes the folder route and is reported as a missing module; a path that
  // cannot be looked at takes neither.
  const bc::Standing chosen = bc::WhatStandsAt(g_game);
  if (chosen == bc::Standing::kCannotTell)
    return CannotTell(L"cannot look at", g_game, GetLastError());
  if (chosen == bc::Standing::kFile) {
    gameDir = installDir + bc::kGameDir;
    // The module is among the first files of a package, so its presence alone does not
    // tell that the unpacking finished: a record naming the package stands while it runs,
    // and an unpacking that was cut off (setup ended) is resumed by the next installation,
    // from that same package only. A game unpacked by an earlier version of this setup has
    // no record, or one that names no folder; it is used as long as its module is the
    // supported one, and otherwise left alone like any folder that is not ours: nothing
    // shows that the folder there now is the one that record was written for.
    const std::wstring unpacking = installDir + bc::kGameUnpackingRecord;
    const std::wstring unpacked = installDir + bc::kGameUnpackedRecord;
    const std::wstring module = gameDir + bc::kModule;
    GameRecord unfinished;
    const bc::Answer cutOff = ReadGameRecord(unpacking, unfinished);
    if (cutOff == bc::Answer::kCannotTell)
      return CannotTell(L"cannot read", unpacking, GetLastError());
    bool unpackAnew = false;
    if (cutOff == bc::Answer::kNo) {
      if (!ModuleDigest(module, digest)) return false;
      hashed = true;
      switch (CheckUnpackedGame(gameDir, unpacked, IsSupportedModule(digest))) {
        case GameCheck::kStopped:
          return false;
        case GameCheck::kMended:
          if (!ModuleDigest(module, digest)) return false;
          break;
        case GameCheck::kUnpackAnew:
          unpackAnew = true;
          break;
        case GameCheck::kWhole:
          break;
      }
    }
    if (cutOff == bc::Answer::kYes || unpackAnew || !IsSupportedModule(digest)) {
      switch (bc::LiesInside(g_game, gameDir)) {
        case bc::Answer::kCannotTell:
          return CannotTell(L"cannot tell whether " + gameDir + L" holds", g_game, GetLastError());
        case bc::Answer::kYes:
          return PackageInsideGameFolder(gameDir);
        case bc::Answer::kNo:
          break;
      }
      std::string folder;  // the identity of the folder that stands there, if one does
      bool ours = false;
      if (!MayUnpackInto(gameDir, cutOff == bc::Answer::kYes ? &unfinished : nullptr, unpacked,
                         folder, ours))
        return false;
      std::string package;
      if (!ChosenPackage(package)) return false;
      GameRecord record;
      record.package = package;
      const bool resuming = ours && cutOff == bc::Answer::kYes && unfinished.folder == folder &&
                            !package.empty() && unfinished.package == package;
      CreateDirectoryW((installDir + bc::kCacheDir).c_str(), nullptr);
      // A resumed unpacking compares every file that stands there with the package (a power
      // cut can leave a moved file without all of its bytes) and writes again what differs.
      if (resuming) {
        record.folder = folder;
      } else {
        if (ours) {
          // The folder is claimed before it is cleared, for no package yet: a setup ended
          // while it clears leaves it marked as ours, and the next one clears it again.
          GameRecord claim;
          claim.folder = folder;
          if (!WriteRecord(unpacking, claim)) return false;
          bc::DeleteRetrying(unpacked, {});
          if (!bc::RemoveTree(gameDir, Log)) {
            Fail(L"could not unpack your game package");
            return false;
          }
          folder.clear();
        }
        // An empty folder that is not ours is unpacked into as it stands. Otherwise the
        // folder is made here rather than by the unpacking, so that the record names this
        // very folder before anything goes into it.
        if (!folder.empty()) {
          record.folder = folder;
        } else if (!CreateDirectoryW(gameDir.c_str(), nullptr)) {
          const DWORD error = GetLastError();
          Log(bc::FailureLine(L"cannot create the folder", gameDir, error));
          if (bc::IsDiskFull(error)) Log(bc::DiskFullLine(gameDir));
          Fail(L"could not unpack your game package");
          return false;
        } else if (!bc::FolderIdentity(gameDir, record.folder)) {
          Log(bc::FailureLine(L"cannot read the identity of", gameDir, GetLastError()));
          Fail(L"could not unpack your game package");
          return false;
        }
        if (!WriteRecord(unpacking, record)) return false;
      }
      std::vector<StfsFile> files;
      if (!Unpack(gameDir, {}, files)) return false;
      record.fileLines = FileLines(files);
      if (!WriteRecord(unpacked, record)) return false;
      // Left behind, the record would have the next installation take the game for one
      // whose unpacking was cut off.
      if (!bc::DeleteRetrying(unpacking, Log)) {
        Fail(L"could not unpack your game package");
        return false;
      }
      hashed = false;
    }
  }
  const std::wstring module = gameDir + bc::kModule;
  const bc::Standing moduleStands = bc::WhatStandsAt(module);
  if (moduleStands == bc::Standing::kCannotTell) {
    Log(bc::FailureLine(L"cannot look at", module, GetLastError()));
    Fail(L"could not read your game files - see the log");
    return false;
  }
  if (moduleStands != bc::Standing::kFile) {
    Fail(bc::kModuleName + std::wstring(L" was not found in your game files"));
    return false;
  }
  if (!hashed && !ModuleDigest(module, digest)) return false;
  if (!IsSupportedModule(digest)) {
    Fail(L"this copy of the game is a different version (" + std::wstring(bc::kModuleName) + L" " +
         bc::W(digest) + L")");
    return false;
  }
  // launcher.ini hands the folder to the launcher, which may read it as narrow text.
  return FolderCanBeHandedOn(gameDir, L"the launcher",
                             L"the game folder's name cannot be handed to the launcher - "
                             L"choose a folder with plain letters");
}

bool GameFolderApart(const std::wstring& installDir) {
  const bc::Standing chosen = bc::WhatStandsAt(g_game);
  if (chosen == bc::Standing::kCannotTell)
    return CannotTell(L"cannot look at", g_game, GetLastError());
  // A missing game is reported by the game stage.
  if (chosen == bc::Standing::kNothing) return true;
  // The folders that an installation clears or replaces; the game is read from its folder
  // until the build ends. A package in "game" is the game stage's to refuse, and only when
  // it is to unpack into that folder.
  const bool folderRoute = chosen == bc::Standing::kFolder;
  for (const wchar_t* own : {bc::kCacheDir, bc::kToolsDir, bc::kGameDir}) {
    const std::wstring folder = installDir + own;
    if (!folderRoute && own == bc::kGameDir) continue;
    const bc::Answer inside = bc::IsOrLiesInside(g_game, folder);
    if (inside == bc::Answer::kCannotTell)
      return CannotTell(L"cannot tell whether " + folder + L" holds", g_game, GetLastError());
    if (inside == bc::Answer::kNo) continue;
    const std::wstring what = folderRoute ? L"folder" : L"package";
    Log(L"The game " + what + L" " + g_game + L" is inside " + folder +
        L", which setup clears or replaces as it installs. " +
        (folderRoute ? L"Copy the game" : L"Move the package") +
        L" to a folder outside the install folder, then choose it there.\n");
    Fail(L"your game " + what + L" is inside " + folder + L" - " +
         (folderRoute ? L"copy" : L"move") + L" it elsewhere and choose it again");
    return false;
  }
  return true;
}

std::wstring PackageStillToUnpack(const std::wstring& installDir) {
  if (GetFileAttributesW(g_game.c_str()) & FILE_ATTRIBUTE_DIRECTORY) return {};
  // An unpacking that was cut off is taken up again. A game unpacked before is kept while
  // its module is the supported one, as the game stage finds it; another version is cleared
  // away and the package unpacked in its place, which counts in full (the room the old files
  // give back is not counted). A module that cannot be read stops the game stage, which says
  // why.
  if (!bc::IsFile(installDir + bc::kGameUnpackingRecord)) {
    const std::wstring module = installDir + bc::kGameDir + bc::kModule;
    const std::string digest = bc::HashFile(module, L"SHA1");
    if (IsSupportedModule(digest) || (digest.empty() && bc::IsFile(module))) return {};
  }
  return g_game;
}
