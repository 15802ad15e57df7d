// bc::Download: an HTTP(S) GET of `url` into `destPath` over WinHTTP.
// True only for status 200 with the whole body written; otherwise no file is left at
// destPath; when the file could not be written, GetLastError() holds the write's error (a
// full disk). Progress goes to sink.status as `label` + " x / y MB" between `from` and `to`.
// `headers` are extra request lines, each ending in CR LF, or null.
#pragma once

#include <string>

#include "backend/sink.h"

namespace bc {

bool Download(const std::wstring& url, const std::wstring& destPath, Sink& sink,
              const std::wstring& label, int from, int to, const wchar_t* headers);

}  // namespace bc
