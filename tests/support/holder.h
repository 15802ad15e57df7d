// Runs the holder stand-in (tests/standins/holder.cpp), which holds a file or folder the way
// a virus scanner does: open for reading, without delete sharing.
#pragma once

#include <windows.h>

#include <string>

#include "platform/owners.h"
#include "tests/support/standin_util.h"

struct Holder {
  bc::UniqueHandle process, looking, holding, release;

  // Holds `path` as soon as it exists, for `ms` milliseconds (-1: until Release). Returns
  // once the path is held, or with `watch` (a path yet to be written) once the holder is
  // looking for it; the test asserts Holding() after.
  Holder(const std::wstring& path, int ms, bool watch = false) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    looking.h = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    holding.h = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    release.h = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    std::wstring command = Quoted(BuildFile(L"holder.exe")) + L" " + Quoted(path) + L" " +
                           std::to_wstring(ms) + L" " + Handle(looking) + L" " + Handle(holding) +
                           L" " + Handle(release);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      process.h = pi.hProcess;
      WaitForSingleObject(watch ? looking.h : holding.h, 10000);
    }
  }
  ~Holder() { Release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // True once the path is held (or was, for a hold that has ended).
  bool Holding(DWORD timeoutMs = 0) const {
    return WaitForSingleObject(holding.h, timeoutMs) == WAIT_OBJECT_0;
  }
  // Lets go and waits until the holder has ended.
  void Release() {
    if (!process) return;
    SetEvent(release.h);
    WaitForSingleObject(process.h, 10000);
    process.Close();
  }

 private:
  static std::wstring Handle(const bc::UniqueHandle& h) {
    return std::to_wstring(reinterpret_cast<ULONG_PTR>(h.h));
  }
};
