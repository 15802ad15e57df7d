// zr::ExtractZip: unpacks a ZIP archive (stored and deflated entries, ZIP64) under destDir.
// destDir must exist and has no trailing backslash. True when every entry was extracted or
// skipped by the name rules; false at the first failure (files written before it stay),
// with GetLastError() holding why: the failing file operation's own error (a full disk
// shows as such), ERROR_INVALID_DATA or ERROR_BAD_FORMAT for a damaged archive,
// ERROR_NOT_ENOUGH_MEMORY for an entry without room to decode it. Memory exhaustion
// elsewhere throws std::bad_alloc, on the calling thread whichever thread met it.
#pragma once

#include <cstdint>
#include <string>

namespace zr {

// Why an extraction stopped, when the file system refused it: the archive that could not
// be read or the file that could not be written, and the system's error. `path` stays
// empty when the archive itself is damaged.
struct ZipFailure {
  std::wstring path;
  uint32_t error = 0;
};

bool ExtractZip(const std::wstring& zipPath, const std::wstring& destDir,
                ZipFailure* failure = nullptr);

}  // namespace zr
