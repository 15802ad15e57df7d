// Where the sandbox release lies, as the setup under Wine sees it: the build hands its Unix
// folder in as VELMORA_SANDBOX_RELEASE, and Wine's Z: drive is the Unix root.
#pragma once

#include <algorithm>
#include <string>

#include "platform/text.h"

namespace sandbox {

inline std::wstring WinPath(const char* linuxPath) {
  std::wstring p = L"Z:" + bc::W(linuxPath);
  std::replace(p.begin(), p.end(), L'/', L'\\');
  return p;
}

inline const std::wstring kRelease = WinPath(VELMORA_SANDBOX_RELEASE);
// The release's game package, as a user picks it.
inline const std::wstring kPackage = kRelease + L"\\game\\Quorrel";

}  // namespace sandbox
