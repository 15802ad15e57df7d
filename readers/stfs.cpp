#include "readers/stfs.h"

bool ExtractStfs(const std::wstring& packagePath, const std::wstring& destDir, const StfsLog& log) {
  log(L"That file is not an Xbox 360 package (LIVE/PIRS/CON).\n");  // reader not built yet
  return false;
}
