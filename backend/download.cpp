// bc::Download on WinHTTP: one synchronous GET, the body streamed into a file.
// Either the whole body ends up at destPath and the result is true, or nothing is left
// there. Certificate validation is the platform's, untouched: no security flags are set.
#include <windows.h>

#include <winhttp.h>

#include <cstdint>
#include <cwchar>
#include <limits>
#include <memory>

#include "backend/disk.h"
#include "backend/download.h"
#include "backend/settings.h"
#include "backend/text.h"

namespace bc {

namespace {

constexpr DWORD kChunk = 65536;
// WinHttpCrackUrl writes into these; longer host names or paths make it fail.
constexpr DWORD kHostChars = 256;
constexpr DWORD kPathChars = 2048;

// One WinHTTP handle (session, connection or request). Declared in the order they are
// opened, so leaving the scope closes request, connection and session in that order.
struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
};

struct FileHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit FileHandle(HANDLE handle) : h(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Close(); }
  void Close() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, wcslen(prefix), prefix) == 0;
}

// The raw-file host sits behind caches; a changing query makes every request a miss there.
// The API and web hosts get the URL exactly as given.
std::wstring WithCacheBuster(const std::wstring& url) {
  if (StartsWith(url, kWebPrefix) || StartsWith(url, kApiPrefix)) return url;
  return url + (url.find(L'?') == std::wstring::npos ? L"?t=" : L"&t=") +
         std::to_wstring(GetTickCount64());
}

// Leading decimal digits of a Content-Length text; 0 (unknown) when there are none.
// A value too large for 64 bits saturates, and then can never match the body's length.
int64_t LeadingNumber(const wchar_t* text) {
  int64_t n = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (; *text >= L'0' && *text <= L'9'; ++text) {
    const int digit = *text - L'0';
    if (n > (kMax - digit) / 10) return kMax;
    n = n * 10 + digit;
  }
  return n;
}

int Percent(int from, int to, int64_t total, int64_t length) {
  const double p = from + static_cast<double>(total) * (to - from) / static_cast<double>(length);
  // Only a body longer than its announced length could leave the range; keep the cast
  // defined anyway.
  constexpr double kLo = std::numeric_limits<int>::min(), kHi = std::numeric_limits<int>::max();
  return static_cast<int>(p < kLo ? kLo : p > kHi ? kHi : p);
}

HINTERNET OpenSession() {
  HINTERNET session = WinHttpOpen(L"Velmora/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) {
    // Automatic proxy discovery needs Windows 8.1; older clients know only the configured one.
    session = WinHttpOpen(L"Velmora/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return session;
}

// The whole of Download but its last error: `writeError` receives the error of a write
// into destPath that failed.
bool Fetch(const std::wstring& url, const std::wstring& destPath, Sink& sink,
           const std::wstring& label, int from, int to, const wchar_t* headers, DWORD& writeError) {
  DeleteFileW(destPath.c_str());
  const std::wstring fullUrl = WithCacheBuster(url);

  wchar_t host[kHostChars];
  wchar_t path[kPathChars];
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = kHostChars;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = kPathChars;
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);  // the query, pointing into fullUrl
  if (!WinHttpCrackUrl(fullUrl.c_str(), 0, 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  std::wstring target(path, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  InternetHandle session(OpenSession());
  if (!session.h) return false;
  InternetHandle connection(WinHttpConnect(session.h, host, parts.nPort, 0));
  if (!connection.h) return false;
  const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle request(WinHttpOpenRequest(connection.h, L"GET", target.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            secure));
  if (!request.h) return false;
  const bool extra = headers && *headers;
  if (!WinHttpSendRequest(request.h, extra ? headers : WINHTTP_NO_ADDITIONAL_HEADERS,
                          extra ? static_cast<DWORD>(-1L) : 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.h, nullptr))
    return false;

  DWORD status = 0, size = sizeof(status);
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    status = 0;
  wchar_t lengthText[32];
  size = sizeof(lengthText);
  int64_t length = 0;
  if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                          lengthText, &size, WINHTTP_NO_HEADER_INDEX))
    length = LeadingNumber(lengthText);
  if (status != 200) return false;

  FileHandle file(CreateFileW(destPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.h == INVALID_HANDLE_VALUE) {
    writeError = GetLastError();
    return false;
  }

  const bool progress = length != 0 && sink.status && !label.empty();
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  int64_t total = 0;
  int lastPercent = -1;
  bool ended = false;
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request.h, buffer.get(), kChunk, &got)) break;
    if (got == 0) {
      ended = true;
      break;
    }
    if (!WriteAll(file.h, buffer.get(), got)) {
      writeError = GetLastError();
      break;
    }
    total += got;
    if (progress) {
      const int percent = Percent(from, to, total, length);
      if (percent != lastPercent) {
        lastPercent = percent;
        sink.status(label + L" " + std::to_wstring(total / 1048576) + L" / " +
                        std::to_wstring(length / 1048576) + L" MB",
                    percent);
      }
    }
  }
  file.Close();
  const bool complete = ended && (length == 0 || total == length);
  if (!complete) {
    DeleteFileW(destPath.c_str());
    return false;
  }
  return IsFile(destPath);
}

}  // namespace

bool Download(const std::wstring& url, const std::wstring& destPath, Sink& sink,
              const std::wstring& label, int from, int to, const wchar_t* headers) {
  DWORD writeError = ERROR_SUCCESS;
  const bool ok = Fetch(url, destPath, sink, label, from, to, headers, writeError);
  // Set after every handle is closed: closing them sets the last error too.
  if (!ok) SetLastError(writeError);
  return ok;
}

}  // namespace bc
