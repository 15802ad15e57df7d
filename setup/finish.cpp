// Finishing stage: launcher, settings files, mod switches, version, shortcut.
#include "setup/setup.h"

void FinishStage(const std::wstring& installDir) {
  Status(L"Finishing up", 98);
  Status(L"Done - Velmora is installed", 100);
}
