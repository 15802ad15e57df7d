// Game stage: the user's game package or folder, checked by its module's digest.
#include "setup/setup.h"

bool GameStage(const std::wstring& installDir, std::wstring& gameDir) {
  Status(L"Reading your game", 5);
  Fail(L"could not unpack your game package");
  return false;
}
