// Small helpers shared by the Windows test programs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/file_tree.h"

// A fresh, empty folder under the temporary folder, removed with everything in it at the
// end of the test.
struct TempDir {
  std::wstring path;

  TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static LONG counter = 0;
    for (;;) {
      path = std::wstring(base) + L"velmora_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
             std::to_wstring(InterlockedIncrement(&counter));
      if (CreateDirectoryW(path.c_str(), nullptr)) break;
    }
  }
  ~TempDir() { RemoveAll(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  static void RemoveAll(const std::wstring& dir) {
    // Files as they are met, then the folders, the deepest first.
    std::vector<std::wstring> folders;
    file_tree::WalkTree(dir, [&](const file_tree::Entry& e) {
      if (e.folder) {
        folders.push_back(e.path);
      } else {
        SetFileAttributesW(e.path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(e.path.c_str());
      }
    });
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) RemoveDirectoryW(f->c_str());
    RemoveDirectoryW(dir.c_str());
  }
};

// An exception that nothing catches ends the process with its code at once, where Wine's
// crash handler would keep it waiting until the test run's time limit, without a line of
// what it printed.
inline void EndOnUncaughtException() {
  SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* info) -> LONG {
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
  });
}

// Pumps the calling thread's messages until none is left.
inline void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

inline std::wstring WindowText(HWND wnd) {
  std::wstring s(static_cast<size_t>(GetWindowTextLengthW(wnd)) + 1, L'\0');
  s.resize(static_cast<size_t>(GetWindowTextW(wnd, s.data(), static_cast<int>(s.size()))));
  return s;
}
