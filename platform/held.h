// Moves and deletes that outlast another program's brief hold on a file. Virus scanners and
// the search indexer open freshly written executables and libraries for a moment; a move,
// replace or delete of such a file, or of a folder that holds it, fails meanwhile with a
// sharing violation or access denied, and works a moment later. The files moved, replaced
// and deleted here are the setup's own: a read-only one is made writable first.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/log.h"

namespace bc {

// True for the errors that another program's hold on a file explains.
bool IsHeld(DWORD error);
// How long a hold on a file is waited out; a folder's rename waits for kFolderHoldBudgetMs.
constexpr ULONGLONG kHoldBudgetMs = 5000;
// How long a folder rename waits out another program's hold on a file under it: about a
// minute (a test build's tests of holds that never end wait less). A build setting
// (VELMORA_FOLDER_HOLD_MS, cmake/settings.cmake).
extern const unsigned long kFolderHoldBudgetMs;

// Calls `attempt` (0 = done, otherwise a Win32 error) until it is done; while it fails with
// an error that a hold explains, it is called again after growing waits, for `budgetMs` in
// all. `onWait`, when set, is called once, before the first wait. Returns the last error,
// 0 when done.
DWORD RetryWhileHeld(const std::function<DWORD()>& attempt, ULONGLONG budgetMs = kHoldBudgetMs,
                     const std::function<void()>& onWait = {});
// The file or folder at or below `path` that another program holds, so that it cannot be
// deleted or renamed; empty when there is none (any more). It walks the tree as RemoveTree
// does (backend/remove_tree.cpp): a link below `path` is looked at as a link, never entered.
std::wstring FindHeld(const std::wstring& path);
// Logs why an operation on `path` failed with `error`: "  still in use by another program: "
// and the held file when a hold explains the error and a holder is found at or below `path`,
// else below `other`; otherwise FailureLine(what, path, error). Nothing for an empty `log`.
void LogFailure(DWORD error, const std::wstring& what, const std::wstring& path, const LogFn& log,
                const std::wstring& other = {});
// LogFailure for a deletion of `path`.
void LogHeld(DWORD error, const std::wstring& path, const LogFn& log,
             const std::wstring& other = {});

// MoveFileExW with `flags`, retried as above (a folder for the longer budget, with
// `onWait` called when the waiting starts); a read-only file that it replaces is made
// writable first. After giving up, one line through `log` says why. False leaves the error
// in GetLastError().
bool MoveRetrying(const std::wstring& from, const std::wstring& to, DWORD flags, const LogFn& log,
                  const std::function<void()>& onWait = {});
// DeleteFileW of a file made writable first, retried and reported the same way; a missing
// file counts as deleted.
bool DeleteRetrying(const std::wstring& path, const LogFn& log);

}  // namespace bc
