// Game stage: finds the folder with the user's game files (a package is unpacked into the
// install folder's "game"; a folder is used where it is and only read) and accepts only
// the supported game module, by its SHA-1. An unpacked game is kept for later
// installations only while its module is that one: another version (another region, an
// update package) is cleared away and the chosen package unpacked in its place. Only a
// "game" folder that the setup's own records show it made is ever cleared; any other one
// that holds anything stops the stage untouched, as does a package that lies inside it.
// gameDir is worked out whatever the outcome; the driver keeps it when the stage succeeds.
#include <windows.h>

#include "backend/digest.h"
#include "backend/layout.h"
#include "backend/settings.h"
#include "platform/disk.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "readers/stfs.h"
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
    if (cutOff == bc::Answer::kNo) {
      if (!ModuleDigest(module, digest)) return false;
      hashed = true;
    }
    if (cutOff == bc::Answer::kYes || !IsSupportedModule(digest)) {
      if (bc::LiesInside(g_game, gameDir)) return PackageInsideGameFolder(gameDir);
      std::string folder;  // the identity of the folder that stands there, if one does
      bool ours = false;
      if (!MayUnpackInto(gameDir, cutOff == bc::Answer::kYes ? &unfinished : nullptr,
                         installDir + bc::kGameUnpackedRecord, folder, ours))
        return false;
      SetLastError(ERROR_SUCCESS);
      const std::string package = GamePackageIdentity(g_game);
      // A package that cannot be read here would be unpacked under a record that names no
      // package; one too short to hold the digest is refused by the unpacking below.
      if (package.empty() && GetLastError() != ERROR_SUCCESS) {
        Log(bc::FailureLine(L"cannot read", g_game, GetLastError()));
        Fail(L"could not unpack your game package");
        return false;
      }
      GameRecord record;
      record.package = package;
      const bool resuming = ours && cutOff == bc::Answer::kYes && unfinished.folder == folder &&
                            !package.empty() && unfinished.package == package;
      CreateDirectoryW((installDir + bc::kCacheDir).c_str(), nullptr);
      if (resuming) {
        // A module left by a cut-off unpacking is not trusted: a power cut can leave a moved
        // file without all of its bytes, and the module is what later says "unpacked". The
        // unpacking keeps the files that are there, so one that stays is never rewritten.
        if (!bc::DeleteRetrying(module, Log)) {
          Fail(L"could not unpack your game package");
          return false;
        }
        record.folder = folder;
        record.fileLines = unfinished.fileLines;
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
      if (!ExtractStfs(g_game, gameDir, Log)) {
        Fail(L"could not unpack your game package");
        return false;
      }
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
  const DWORD attributes = GetFileAttributesW(g_game.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return true;
  // The folders that an installation clears or replaces; the game is read from its folder
  // until the build ends.
  for (const wchar_t* own : {bc::kCacheDir, bc::kToolsDir, bc::kGameDir}) {
    const std::wstring folder = installDir + own;
    if (!bc::IsOrLiesInside(g_game, folder)) continue;
    Log(L"The game folder " + g_game + L" is inside " + folder +
        L", which setup clears or replaces as it installs. Copy the game to a folder outside "
        L"the install folder, then choose it there.\n");
    Fail(L"your game folder is inside " + folder + L" - copy it elsewhere and choose it again");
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
