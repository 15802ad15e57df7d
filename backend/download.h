// bc::Download: an HTTP(S) GET of `url` into `destPath` over WinHTTP, resumed where it
// stopped.
// True only for status 200 (or a 206 that continues it) with the whole body written; the
// file appears at destPath only then. The body grows in destPath + ".partial"; a body cut
// short is asked for again from where it stopped (with the first answer's validator, up to
// 3 times in one call), and one of at least 64 KiB from a server that accepts ranges is
// kept, with its validator and length in destPath + ".partial.info", for a later call for
// the same URL and destination; the record names how much of the body is flushed to the
// disk, and a later call continues from there. When the file could not be written, GetLastError()
// holds the write's error (a full disk). Progress goes to sink.status as `label` + " x / y MB"
// between `from` and `to`. `headers` are extra request lines, each ending in CR LF, or null.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "backend/sink.h"

namespace bc {

// Why a download failed, for the caller's log.
struct DownloadFailure {
  std::wstring line;   // one log line: the host and what the connection said, or the file
                       // and the system's text; ends with what the user can do
  DWORD error = 0;     // the WinHTTP or file error; 0 for an HTTP status or a short body
  bool local = false;  // the destination could not be written: nothing to do with the network
};

// How a download that succeeded came together, for the caller's digest check.
struct DownloadDone {
  // Part of the body was asked for with a range: continued from a body kept by an earlier
  // call, or after a cut in this one. A digest that fails may be the splice's fault.
  bool resumed = false;
  // The server announced the body's length and exactly that many bytes arrived: a digest
  // that fails is no fault of the connection.
  bool whole = false;
  int64_t length = 0;  // the body's bytes
};

bool Download(const std::wstring& url, const std::wstring& destPath, Sink& sink,
              const std::wstring& label, int from, int to, const wchar_t* headers,
              DownloadFailure* failure = nullptr, DownloadDone* done = nullptr);

// Deletes what Download keeps beside `destPath` between calls (the partial body and its
// record), for a caller that needs no more downloads there: a record whose delete failed
// when its download finished is cleared this way by a later installation.
void DiscardKept(const std::wstring& destPath);

}  // namespace bc
