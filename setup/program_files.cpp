// Program files stage: the newest program pack into _cache\pack.
#include <windows.h>

#include <shlobj.h>

#include "setup/setup.h"

bool ProgramFilesStage(const std::wstring& installDir, bc::Sink& sink) {
  Status(L"Unpacking Velmora files", 2);
  SHCreateDirectoryExW(nullptr, (installDir + L"\\_cache").c_str(), nullptr);
  // The update channel is not in this build yet.
  Fail(L"could not download the program files - check your internet connection and try again");
  return false;
}
