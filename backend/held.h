// Moves and deletes that outlast another program's brief hold on a file. Virus scanners and
// the search indexer open freshly written executables and libraries for a moment; a move,
// replace or delete of such a file, or of a folder that holds it, fails meanwhile with a
// sharing violation or access denied, and works a moment later.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace bc {

using LogFn = std::function<void(const std::wstring&)>;

// True for the errors that another program's hold on a file explains.
bool IsHeld(DWORD error);
// Calls `attempt` (0 = done, otherwise a Win32 error) until it is done; while it fails with
// an error that a hold explains, it is called again after growing waits, for about five
// seconds in all. Returns the last error, 0 when done.
DWORD RetryWhileHeld(const std::function<DWORD()>& attempt);
// The file or folder at or below `path` that another program holds, so that it cannot be
// deleted or renamed; empty when there is none (any more).
std::wstring FindHeld(const std::wstring& path);
// When `error` is one that a hold explains: logs one line naming what is held at or below
// `path`, else below `other`, else `path` itself. Nothing for other errors or an empty `log`.
void LogHeld(DWORD error, const std::wstring& path, const LogFn& log,
             const std::wstring& other = {});

// MoveFileExW with `flags`, retried as above; after giving up on a hold, one line through
// `log` names the held file. False leaves the error in GetLastError().
bool MoveRetrying(const std::wstring& from, const std::wstring& to, DWORD flags, const LogFn& log);
// DeleteFileW, retried and reported the same way; a missing file counts as deleted.
bool DeleteRetrying(const std::wstring& path, const LogFn& log);

}  // namespace bc
