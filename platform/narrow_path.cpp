// A narrow reader gets a path in the ANSI code page, where a letter the code page lacks
// becomes '?' (or a look-alike such as 'l' for 'ł'), and then opens another folder or
// none. The 8.3 short form names the same file in letters of the drive's own choosing,
// which fit (on Wine they are plain ASCII; on Windows they are checked like any path).
// Paths that fit are handed on unchanged, so nothing changes for them.
#include <windows.h>

#include <string>

#include "platform/narrow_path.h"
#include "platform/text.h"

namespace bc {

bool FitsCodePage(const std::wstring& text) {
  if (text.empty()) return true;
  // With UTF-8 as the system code page every letter fits; the conversion then takes no
  // default-character arguments.
  if (GetACP() == CP_UTF8) return true;
  const int length = static_cast<int>(text.size());
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr, 0,
                                    nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return false;
  std::string narrow(static_cast<size_t>(n), '\0');
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, narrow.data(), n,
                             nullptr, &usedDefault) == n &&
         !usedDefault;
}

std::wstring NarrowReadablePath(const std::wstring& path) {
  if (FitsCodePage(path)) return path;
  // A drive without 8.3 names gives back the long name, which still does not fit.
  const std::wstring shortPath = ShortPathName(path);
  return !shortPath.empty() && FitsCodePage(shortPath) ? shortPath : std::wstring();
}

}  // namespace bc
