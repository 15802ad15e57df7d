// zr::ExtractZip: unpacks a ZIP archive (stored and deflated entries, ZIP64) under destDir.
// destDir must exist and has no trailing backslash. True when every entry was extracted or
// skipped by the name rules; false at the first failure (files written before it stay),
// with its cause in `failure` and its error in GetLastError(). Reads of the archive that
// fail (its medium gone, the file cut short meanwhile) are failures like any other, as is
// memory that runs out. Errors of other kinds (none expected) are thrown on the calling
// thread, whichever thread met them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

// Why an extraction stopped.
struct ZipFailure {
  std::wstring archive;  // the archive extracted, whatever failed
  // The entry it stopped at, its name as stored with '/' kept; empty when no one entry's.
  std::wstring entry;
  // The file the system could not read or write: the archive itself, or the entry's target
  // (or a folder on the way to it that could not be made).
  // Empty when the system did its part and the archive's contents or the memory failed.
  std::wstring path;
  // With `path`, the system's error. Without it: ERROR_INVALID_DATA for a damaged archive
  // (a record out of place, data that do not decode to what the directory says),
  // ERROR_NOT_SUPPORTED for an entry compressed by a method other than stored and deflate,
  // ERROR_NOT_ENOUGH_MEMORY for memory that ran out.
  uint32_t error = 0;
};

// How the extracted files' data reach the disk before the extraction returns true.
enum class ZipFlush {
  kEachFile,      // each file flushed before its handle is closed, by the thread that wrote it
  kWriteThrough,  // each file opened write-through
  kNone,          // left to the system's write-back
};

// A file the extraction wrote, as the central directory describes it.
struct ZipFile {
  std::string name;  // the stored name, '/' kept
  uint64_t size;     // bytes written
  uint32_t crc;      // the CRC-32 the directory records (not checked against the data)
};

// What an extraction does besides writing every entry.
struct ZipOptions {
  ZipFlush flush = ZipFlush::kEachFile;
  // When set, only the entries whose stored name it accepts are extracted.
  std::function<bool(std::string_view name)> wanted;
  // When set, receives every file written, in archive order (also after a failure).
  std::vector<ZipFile>* files = nullptr;
  // Called once the directory has been read from the mapped archive and before any entry's
  // data is: what another program does to the archive then is met by the entries' reads.
  std::function<void()> directoryRead;
};

// Every file's data is flushed before true is returned.
bool ExtractZip(const std::wstring& zipPath, const std::wstring& destDir,
                ZipFailure* failure = nullptr);
bool ExtractZip(const std::wstring& zipPath, const std::wstring& destDir, ZipFailure* failure,
                const ZipOptions& options);

// Whether the archive's own bytes are what failed: a copy of it that reads the same will
// fail the same way. An unsupported method is not damage, and memory or a file that could
// not be read or written are causes on this computer.
bool ZipArchiveDamaged(const ZipFailure& failure);

// The log line of a failed extraction of `what` ("the build tools", say), with the
// system's words for its error:
//   "  cannot unpack <what> to <target>: ..."            a file that could not be written
//   "  cannot read <what> archive <archive>: ..."        the archive could not be read
//   "  cannot unpack <entry> from <what> archive <archive>: ..."   an entry that failed
// (read failures at an entry name it the same way).
std::wstring ZipFailureLine(const std::wstring& what, const ZipFailure& failure);

}  // namespace zr
