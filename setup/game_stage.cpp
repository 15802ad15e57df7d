// Game stage: finds the folder with the user's game files (a package is unpacked once into
// the install folder's "game"; a folder is used where it is and only read) and accepts only
// the supported game module, by its SHA-1. gameDir is worked out whatever the outcome; the
// driver keeps it when the stage succeeds.
#include <windows.h>

#include "backend/digest.h"
#include "backend/settings.h"
#include "backend/text.h"
#include "readers/stfs.h"
#include "setup/setup.h"

bool GameStage(const std::wstring& installDir, std::wstring& gameDir) {
  Status(L"Reading your game", 5);
  gameDir = g_game;
  // A missing path reads as all bits set, so it takes the folder route and is reported
  // as a missing module.
  if ((GetFileAttributesW(g_game.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    gameDir = installDir + L"\\game";
    // Unpacked by an earlier installation: not again, even from another package. The
    // module is among the first files of a package, so its presence alone does not tell
    // that the unpacking finished: a marker stands while it runs, and an unpacking that
    // was cut off (setup ended) is resumed by the next installation.
    const std::wstring unpacking = installDir + L"\\_cache\\game_unpacking";
    const std::wstring module = gameDir + L"\\Dravelgame.dll";
    const bool resuming = bc::IsFile(unpacking);
    if (!bc::IsFile(module) || resuming) {
      // A module left by a cut-off unpacking is not trusted: a power cut can leave a moved
      // file without all of its bytes, and the module is what later says "unpacked".
      if (resuming) DeleteFileW(module.c_str());
      bc::WriteText(unpacking, "");
      if (!ExtractStfs(g_game, gameDir, Log)) {
        Fail(L"could not unpack your game package");
        return false;
      }
      DeleteFileW(unpacking.c_str());
    }
  }
  const std::wstring module = gameDir + L"\\Dravelgame.dll";
  if (!bc::IsFile(module)) {
    Fail(L"Dravelgame.dll was not found in your game files");
    return false;
  }
  const std::string digest = bc::HashFile(module, L"SHA1");
  if (digest.size() != 40 || digest != bc::kGameModuleSha1) {
    Fail(L"this copy of the game is a different version (Dravelgame.dll " + bc::W(digest) + L")");
    return false;
  }
  // launcher.ini hands the folder to the launcher, which may read it as narrow text.
  return FolderCanBeHandedOn(gameDir, L"the launcher",
                             L"the game folder's name cannot be handed to the launcher - "
                             L"choose a folder with plain letters");
}
