// Retries of moves and deletes while another program holds a file for a moment. Growing
// waits keep a hold of some milliseconds (the usual scan) cheap, and the bound keeps a
// hold that does not end (a running program, a stuck scanner) from stopping setup for
// longer than a few seconds before it says which file it is.
#include <windows.h>

#include <algorithm>

#include "platform/disk.h"
#include "platform/held.h"
#include "platform/owners.h"

namespace bc {

namespace {

constexpr DWORD kFirstWaitMs = 50;
constexpr DWORD kLongestWaitMs = 1000;

}  // namespace

const unsigned long kFolderHoldBudgetMs = VELMORA_FOLDER_HOLD_MS;

// The errors a hold causes: open without delete sharing (sharing violation), a locked
// range, and access denied, which is also what a file that a scanner opened with delete
// sharing answers while its deletion is pending; that pending deletion in turn keeps its
// folder from being removed (not empty).
bool IsHeld(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED || error == ERROR_DIR_NOT_EMPTY;
}

DWORD RetryWhileHeld(const std::function<DWORD()>& attempt, ULONGLONG budgetMs,
                     const std::function<void()>& onWait) {
  const ULONGLONG deadline = GetTickCount64() + budgetMs;
  DWORD wait = kFirstWaitMs;
  bool waited = false;
  for (;;) {
    const DWORD error = attempt();
    const ULONGLONG now = GetTickCount64();
    if (error == 0 || !IsHeld(error) || now >= deadline) return error;
    if (!waited && onWait) onWait();
    waited = true;
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(wait, deadline - now)));
    wait = std::min(wait * 2, kLongestWaitMs);
  }
}

void LogFailure(DWORD error, const std::wstring& what, const std::wstring& path, const LogFn& log,
                const std::wstring& other) {
  if (!log) return;
  // Access denied has other causes than a hold (permissions, a read-only folder): the
  // line blames another program only when one is found holding the file.
  std::wstring held;
  if (IsHeld(error)) {
    held = FindHeld(path);
    if (held.empty() && !other.empty()) held = FindHeld(other);
  }
  log(held.empty() ? FailureLine(what, path, error)
                   : L"  still in use by another program: " + held + L"\n");
}

void LogHeld(DWORD error, const std::wstring& path, const LogFn& log, const std::wstring& other) {
  LogFailure(error, L"cannot delete", path, log, other);
}

bool MoveRetrying(const std::wstring& from, const std::wstring& to, DWORD flags, const LogFn& log,
                  const std::function<void()>& onWait) {
  if (flags & MOVEFILE_REPLACE_EXISTING) MakeWritable(to);
  const DWORD attributes = GetFileAttributesW(from.c_str());
  const bool folder =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  const DWORD error = RetryWhileHeld(
      [&] { return MoveFileExW(from.c_str(), to.c_str(), flags) ? DWORD{0} : GetLastError(); },
      folder ? kFolderHoldBudgetMs : kHoldBudgetMs, onWait);
  if (error == 0) return true;
  // Either end can be the held one: the file that moves, or the one it would replace.
  LogFailure(error, L"cannot move " + from + L" to", to, log, from);
  SetLastError(error);
  return false;
}

bool DeleteRetrying(const std::wstring& path, const LogFn& log) {
  MakeWritable(path);
  const DWORD error = RetryWhileHeld([&] {
    if (DeleteFileW(path.c_str())) return DWORD{0};
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? DWORD{0} : e;
  });
  if (error == 0) return true;
  LogHeld(error, path, log);
  SetLastError(error);
  return false;
}

}  // namespace bc
