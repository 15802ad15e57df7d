// Retries of moves and deletes while another program holds a file for a moment. Growing
// waits keep a hold of some milliseconds (the usual scan) cheap, and the bound keeps a
// hold that does not end (a running program, a stuck scanner) from stopping setup for
// longer than a few seconds before it says which file it is.
#include <windows.h>

#include <algorithm>

#include "backend/handles.h"
#include "backend/held.h"

namespace bc {

namespace {

constexpr ULONGLONG kHoldBudgetMs = 5000;
constexpr DWORD kFirstWaitMs = 50;
constexpr DWORD kLongestWaitMs = 1000;

}  // namespace

// The errors a hold causes: open without delete sharing (sharing violation), a locked
// range, and access denied, which is also what a file that a scanner opened with delete
// sharing answers while its deletion is pending; that pending deletion in turn keeps its
// folder from being removed (not empty).
bool IsHeld(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED || error == ERROR_DIR_NOT_EMPTY;
}

DWORD RetryWhileHeld(const std::function<DWORD()>& attempt) {
  const ULONGLONG deadline = GetTickCount64() + kHoldBudgetMs;
  DWORD wait = kFirstWaitMs;
  for (;;) {
    const DWORD error = attempt();
    const ULONGLONG now = GetTickCount64();
    if (error == 0 || !IsHeld(error) || now >= deadline) return error;
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(wait, deadline - now)));
    wait = std::min(wait * 2, kLongestWaitMs);
  }
}

std::wstring FindHeld(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  // Asking for delete access with full sharing is refused exactly while someone else has
  // the file or folder open without delete sharing; nothing is changed by the open.
  UniqueHandle probe(CreateFileW(path.c_str(), DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!probe && IsHeld(GetLastError())) return path;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  probe.Close();
  WIN32_FIND_DATAW entry;
  FindHandle find(FindFirstFileW((path + L"\\*").c_str(), &entry));
  if (!find) return {};
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring held = FindHeld(path + L"\\" + name);
    if (!held.empty()) return held;
  } while (FindNextFileW(find.h, &entry));
  return {};
}

void LogHeld(DWORD error, const std::wstring& path, const LogFn& log, const std::wstring& other) {
  if (!IsHeld(error) || !log) return;
  std::wstring held = FindHeld(path);
  if (held.empty() && !other.empty()) held = FindHeld(other);
  log(L"  still in use by another program: " + (held.empty() ? path : held) + L"\n");
}

bool MoveRetrying(const std::wstring& from, const std::wstring& to, DWORD flags, const LogFn& log) {
  const DWORD error = RetryWhileHeld(
      [&] { return MoveFileExW(from.c_str(), to.c_str(), flags) ? DWORD{0} : GetLastError(); });
  if (error == 0) return true;
  // Either end can be the held one: the file that moves, or the one it would replace.
  LogHeld(error, from, log, to);
  SetLastError(error);
  return false;
}

bool DeleteRetrying(const std::wstring& path, const LogFn& log) {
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
