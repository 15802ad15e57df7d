// Game stage: finds the folder with the user's game files (a package is unpacked into the
// install folder's "game"; a folder is used where it is and only read) and accepts only
// the supported game module, by its SHA-1. An unpacked game is kept for later
// installations only while its module is that one: another version (another region, an
// update package) is cleared away and the chosen package unpacked in its place. gameDir is
// worked out whatever the outcome; the driver keeps it when the stage succeeds.
#include <windows.h>

#include "backend/digest.h"
#include "backend/disk.h"
#include "backend/handles.h"
#include "backend/settings.h"
#include "backend/text.h"
#include "readers/stfs.h"
#include "setup/setup.h"

namespace {

// Stands while a package is being unpacked into "game", naming it.
constexpr wchar_t kUnpackingMarker[] = L"\\_cache\\game_unpacking";

bool IsSupportedModule(const std::string& digest) {
  return digest.size() == 40 && digest == bc::kGameModuleSha1;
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
    gameDir = installDir + L"\\game";
    // The module is among the first files of a package, so its presence alone does not
    // tell that the unpacking finished: a marker naming the package stands while it runs,
    // and an unpacking that was cut off (setup ended) is resumed by the next installation,
    // from that same package only.
    const std::wstring unpacking = installDir + kUnpackingMarker;
    const std::wstring module = gameDir + L"\\Dravelgame.dll";
    const std::string package = GamePackageIdentity(g_game);
    const bool unfinished = bc::IsFile(unpacking);
    if (!unfinished) {
      digest = bc::HashFile(module, L"SHA1");
      hashed = true;
    }
    if (unfinished || !IsSupportedModule(digest)) {
      const bool resuming = unfinished && !package.empty() && bc::ReadText(unpacking) == package;
      if (!resuming && !bc::RemoveTree(gameDir, Log)) {
        Fail(L"could not unpack your game package");
        return false;
      }
      // A module left by a cut-off unpacking is not trusted: a power cut can leave a moved
      // file without all of its bytes, and the module is what later says "unpacked".
      if (resuming) bc::DeleteRetrying(module, {});
      bc::WriteText(unpacking, package);
      if (!ExtractStfs(g_game, gameDir, Log)) {
        Fail(L"could not unpack your game package");
        return false;
      }
      DeleteFileW(unpacking.c_str());
      hashed = false;
    }
  }
  const std::wstring module = gameDir + L"\\Dravelgame.dll";
  if (!bc::IsFile(module)) {
    Fail(L"Dravelgame.dll was not found in your game files");
    return false;
  }
  if (!hashed) digest = bc::HashFile(module, L"SHA1");
  if (!IsSupportedModule(digest)) {
    Fail(L"this copy of the game is a different version (Dravelgame.dll " + bc::W(digest) + L")");
    return false;
  }
  // launcher.ini hands the folder to the launcher, which may read it as narrow text.
  return FolderCanBeHandedOn(gameDir, L"the launcher",
                             L"the game folder's name cannot be handed to the launcher - "
                             L"choose a folder with plain letters");
}

std::wstring PackageStillToUnpack(const std::wstring& installDir) {
  if (GetFileAttributesW(g_game.c_str()) & FILE_ATTRIBUTE_DIRECTORY) return {};
  // A game unpacked before is kept, or (another version) cleared away before the package
  // goes in its place: either way it takes no more room than it does now.
  if (bc::IsFile(installDir + L"\\game\\Dravelgame.dll") &&
      !bc::IsFile(installDir + kUnpackingMarker))
    return {};
  return g_game;
}
