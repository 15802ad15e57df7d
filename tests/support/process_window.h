// A windowed program that a test starts, and its windows.
#pragma once

#include <windows.h>

#include <string>

#include "platform/owners.h"

struct Started {
  bc::UniqueHandle process;
  DWORD id = 0;
};

// Starts `program` with no arguments in the folder `folder`; no process on failure.
inline Started StartProgram(const std::wstring& program, const std::wstring& folder) {
  STARTUPINFOW si = {sizeof(si)};
  PROCESS_INFORMATION pi = {};
  std::wstring command = L"\"" + program + L"\"";
  Started started;
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &si, &pi))
    return started;
  CloseHandle(pi.hThread);
  started.process = bc::UniqueHandle(pi.hProcess);
  started.id = pi.dwProcessId;
  return started;
}

// A visible top-level window of class `className` that belongs to the process `process`, or
// null.
inline HWND VisibleWindowOf(DWORD process, const wchar_t* className) {
  struct Search {
    DWORD process;
    const wchar_t* className;
    HWND found = nullptr;
  } search = {process, className};
  EnumWindows(
      [](HWND wnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(wnd, &owner);
        wchar_t name[64] = L"";
        GetClassNameW(wnd, name, 64);
        if (owner != s->process || !IsWindowVisible(wnd) || std::wstring(name) != s->className)
          return TRUE;
        s->found = wnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}
