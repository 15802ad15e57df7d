// Pack installation. RemoveTree is here; the rest comes with the update channel.
#include <windows.h>

#include <shellapi.h>

#include "backend/pack.h"

namespace bc {

bool InstallPack(const std::wstring& installDir, const std::wstring& zipPath) { return false; }

void ApplyPackFiles(const std::wstring& installDir, const std::wstring& runningExe) {}

void CopyPackMods(const std::wstring& installDir) {}

void RemoveTree(const std::wstring& path) {
  // The shell's delete takes a list of paths ended by an empty one: two zeros at the end.
  std::wstring from = path;
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NO_UI;
  SHFileOperationW(&op);
}

}  // namespace bc
