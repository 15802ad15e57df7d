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

// Nothing that anybody could miss stands at `path`: no entry at all, or an empty folder.
bool NothingAt(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ||
         ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !bc::HoldsAnything(path));
}

bool WriteRecord(const std::wstring& path, const std::string& identity) {
  if (bc::WriteText(path, identity)) return true;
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
  if (!bc::IsFile(module)) return true;
  Log(bc::FailureLine(L"cannot read", module, error));
  Fail(L"could not read your game files - see the log");
  return false;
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
  // A missing path reads as all bits set, so it takes the folder route and is reported
  // as a missing module.
  if ((GetFileAttributesW(g_game.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    gameDir = installDir + bc::kGameDir;
    // The module is among the first files of a package, so its presence alone does not
    // tell that the unpacking finished: a record naming the package stands while it runs,
    // and an unpacking that was cut off (setup ended) is resumed by the next installation,
    // from that same package only. A game unpacked by an earlier version of this setup has
    // no record; it is used as long as its module is the supported one, and otherwise left
    // alone like any folder that is not ours.
    const std::wstring unpacking = installDir + bc::kGameUnpackingRecord;
    const std::wstring unpacked = installDir + bc::kGameUnpackedRecord;
    const std::wstring module = gameDir + bc::kModule;
    const bool unfinished = bc::IsFile(unpacking);
    if (!unfinished) {
      if (!ModuleDigest(module, digest)) return false;
      hashed = true;
    }
    if (unfinished || !IsSupportedModule(digest)) {
      if (bc::LiesInside(g_game, gameDir)) return PackageInsideGameFolder(gameDir);
      if (!unfinished && !bc::IsFile(unpacked) && !NothingAt(gameDir))
        return ForeignGameFolder(gameDir);
      SetLastError(ERROR_SUCCESS);
      const std::string package = GamePackageIdentity(g_game);
      // A package that cannot be read here would be unpacked under a record that names no
      // package; one too short to hold the digest is refused by the unpacking below.
      if (package.empty() && GetLastError() != ERROR_SUCCESS) {
        Log(bc::FailureLine(L"cannot read", g_game, GetLastError()));
        Fail(L"could not unpack your game package");
        return false;
      }
      const bool resuming = unfinished && !package.empty() && bc::ReadText(unpacking) == package;
      CreateDirectoryW((installDir + bc::kCacheDir).c_str(), nullptr);
      // A resumed unpacking compares every file that stands there with the package (a power
      // cut can leave a moved file without all of its bytes) and writes again what differs.
      if (!resuming) {
        // The folder is claimed before it is cleared, for no package yet: a setup ended
        // while it clears leaves it marked as ours, and the next one clears it again.
        if (!WriteRecord(unpacking, {})) return false;
        bc::DeleteRetrying(unpacked, {});
        if (!bc::RemoveTree(gameDir, Log)) {
          Fail(L"could not unpack your game package");
          return false;
        }
        if (!WriteRecord(unpacking, package)) return false;
      }
      if (!ExtractStfs(g_game, gameDir, Log)) {
        Fail(L"could not unpack your game package");
        return false;
      }
      if (!WriteRecord(unpacked, package)) return false;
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
  if (!bc::IsFile(module)) {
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

std::wstring PackageStillToUnpack(const std::wstring& installDir) {
  if (GetFileAttributesW(g_game.c_str()) & FILE_ATTRIBUTE_DIRECTORY) return {};
  // A game unpacked before is kept, or (another version, unpacked by the setup) cleared
  // away before the package goes in its place: either way it takes no more room than now.
  if (bc::IsFile(installDir + bc::kGameDir + bc::kModule) &&
      !bc::IsFile(installDir + bc::kGameUnpackingRecord))
    return {};
  return g_game;
}
