// Runs a test of the calling test program again in a child process of its own, with the fault
// seam's plan in its environment (platform/faults.h): the seam reads its plan once per process,
// so each planned fault needs a fresh one. The parent's own environment is left alone, or its
// seam would read the plan too.
#pragma once

#include <windows.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/owners.h"
#include "platform/text.h"

namespace fault_child {

using Variables = std::vector<std::pair<std::wstring, std::wstring>>;

// Runs the disabled test `test` ("Suite.DISABLED_Name") of this program with the parent's
// environment and `variables` added; its exit code, or -1 when it could not be started.
inline int Run(const std::wstring& test, const Variables& variables) {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* at = own; *at; at += wcslen(at) + 1) block += std::wstring(at) + L'\0';
  FreeEnvironmentStringsW(own);
  for (const auto& [name, value] : variables) block += name + L"=" + value + L'\0';
  block += L'\0';
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_also_run_disabled_tests " +
                         L"--gtest_filter=" + test;
  // Under Wine on a busy machine a process now and then dies as it starts, before any code
  // of ours runs (an exit code that is not the test's 0 or 1): it is started again.
  DWORD code = static_cast<DWORD>(-1);
  for (int attempt = 0; attempt < 3 && code != 0 && code != 1; ++attempt) {
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), nullptr, &si, &pi))
      return -1;
    CloseHandle(pi.hThread);
    bc::UniqueHandle process(pi.hProcess);
    WaitForSingleObject(process.h, INFINITE);
    GetExitCodeProcess(process.h, &code);
  }
  return static_cast<int>(code);
}

// The first call site in the seam's report at `report` whose name begins with `prefix`
// ("FindFirstFileW@platform/paths.cpp:"), so that a test names a site by its call and file
// rather than by a line that moves; empty when the run did not use one.
inline std::string UsedSite(const std::wstring& report, const std::string& prefix) {
  std::istringstream in(bc::ReadText(report));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return line.substr(0, line.find(' '));
  return {};
}

// A variable of the environment; empty when it is not set.
inline std::wstring Variable(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

}  // namespace fault_child
