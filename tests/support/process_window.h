// A windowed program that a test starts, and its windows.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/owners.h"

struct Started {
  bc::UniqueHandle process;
  DWORD id = 0;
};

// Starts `program` in the folder `folder`, with `arguments` after its name and, when
// `output` names a file, its standard output and error going there; no process on failure.
inline Started StartProgram(const std::wstring& program, const std::wstring& folder,
                            const std::wstring& arguments = L"", const std::wstring& output = L"") {
  STARTUPINFOW si = {sizeof(si)};
  PROCESS_INFORMATION pi = {};
  std::wstring command = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  Started started;
  bc::UniqueHandle out;
  if (!output.empty()) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    out = bc::UniqueHandle(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                       CREATE_ALWAYS, 0, nullptr));
    if (!out) return started;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out.h;
  }
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, !output.empty(), 0,
                      nullptr, folder.c_str(), &si, &pi))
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

// The text of `wnd`, a window of another process, in `text`: asked for with a time limit of
// `ms` milliseconds for each of its two messages, where GetWindowText would wait for as
// long as that process does not answer. False if it did not answer in time.
inline bool WindowTextOf(HWND wnd, UINT ms, std::wstring* text) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(wnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, ms, &length))
    return false;
  std::wstring s(static_cast<size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(wnd, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data()),
                           SMTO_ABORTIFHUNG, ms, &copied))
    return false;
  s.resize(std::min(static_cast<size_t>(copied), static_cast<size_t>(length)));
  *text = s;
  return true;
}
