// Plays a virus scanner or the search indexer for the tests of held files: opens a file or
// a folder for reading, without delete sharing, as soon as it exists, and lets go later.
//   holder PATH MS LOOKING HOLDING RELEASE
// LOOKING, HOLDING and RELEASE are the decimal values of three inherited event handles:
// LOOKING is set when it starts looking for PATH, HOLDING once PATH is held; the hold ends
// MS milliseconds later (MS -1: never) or as soon as RELEASE is set. Ends with 0 after a
// hold, 1 when PATH did not appear within a minute or before the release.
#include <windows.h>

#include <cwchar>

namespace {

HANDLE InheritedHandle(const wchar_t* value) {
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(_wcstoui64(value, nullptr, 10)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) return 2;
  const int ms = _wtoi(argv[2]);
  const HANDLE holding = InheritedHandle(argv[4]);
  const HANDLE release = InheritedHandle(argv[5]);
  SetEvent(InheritedHandle(argv[3]));
  // Polled rather than watched: a scanner, too, opens what has just been written. A release
  // while it looks ends the look.
  HANDLE held = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 60000 && held == INVALID_HANDLE_VALUE; ++tries) {
    held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE && WaitForSingleObject(release, 1) == WAIT_OBJECT_0) break;
  }
  if (held == INVALID_HANDLE_VALUE) return 1;
  SetEvent(holding);
  WaitForSingleObject(release, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
  CloseHandle(held);
  return 0;
}
