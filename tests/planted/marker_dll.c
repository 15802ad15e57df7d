/* A DLL that leaves a mark when a process loads it: the file "<its own path>.loaded",
   which says whether it came in as a static import (the loader passes a non-null
   `reserved` to those) or was loaded at run time. Copied beside a program under the
   names of the DLLs the program uses, it shows whether the program takes any of them
   from its own folder. It exports nothing; a program that took it for the real DLL would
   find none of its functions. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  const char* how = reserved ? "static import\r\n" : "loaded at run time\r\n";
  wchar_t path[MAX_PATH + 8];
  const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  lstrcatW(path, L".loaded");
  HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (mark == INVALID_HANDLE_VALUE) return TRUE;
  DWORD written = 0;
  WriteFile(mark, how, (DWORD)lstrlenA(how), &written, NULL);
  CloseHandle(mark);
  return TRUE;
}
