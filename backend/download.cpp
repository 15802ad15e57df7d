#include "backend/download.h"

namespace bc {

bool Download(const std::wstring& url, const std::wstring& destPath, Sink& sink,
              const std::wstring& label, int from, int to, const wchar_t* headers) {
  return false;  // the HTTP client is not in this build yet
}

}  // namespace bc
