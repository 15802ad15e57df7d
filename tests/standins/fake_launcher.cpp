// Stands in for the launcher Velmora.exe: writes the folder it was started in to
// launched.txt there (UTF-16, no line end), so a test sees that and where it started. The
// file appears whole (written aside, then renamed): a test that sees it may read it at once.
#include <windows.h>

int wmain() {
  wchar_t folder[MAX_PATH] = L"";
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
  HANDLE file = CreateFileW(L"launched.txt.part", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, folder, length * sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
  return MoveFileExW(L"launched.txt.part", L"launched.txt", MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
