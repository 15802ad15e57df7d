// zr::ExtractZip: unpacks a ZIP archive (stored and deflated entries, ZIP64) under destDir.
// destDir must exist and has no trailing backslash. True when every entry was extracted or
// skipped by the name rules; false at the first failure (files written before it stay),
// with GetLastError() holding why: the failing file operation's own error (a full disk
// shows as such), ERROR_INVALID_DATA or ERROR_BAD_FORMAT for a damaged archive,
// ERROR_NOT_ENOUGH_MEMORY for an entry without room to decode it. Memory exhaustion
// elsewhere throws std::bad_alloc, on the calling thread whichever thread met it.
#pragma once

#include <string>

namespace zr {

bool ExtractZip(const std::wstring& zipPath, const std::wstring& destDir);

}  // namespace zr
