// runwait_host.exe COMMAND...: runs the rest of its command line with bc::RunWait and ends
// with its exit code. The process runner's tests end this host while the child runs.
#include <windows.h>

#include "backend/process.h"

int wmain() {
  const wchar_t* rest = GetCommandLineW();
  // Past our own name, quoted or not, and the blanks after it.
  if (*rest == L'"') {
    for (++rest; *rest && *rest != L'"'; ++rest) {
    }
    if (*rest) ++rest;
  } else {
    while (*rest && *rest != L' ' && *rest != L'\t') ++rest;
  }
  while (*rest == L' ' || *rest == L'\t') ++rest;
  return bc::RunWait(rest, L"", nullptr, nullptr);
}
