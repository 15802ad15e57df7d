// bc::Download on WinHTTP: GET requests that stream the body into destPath + ".partial",
// which becomes destPath only when whole. A body cut short (a dropped connection, a
// laptop that slept) is asked for again from where it stopped, with If-Range holding the
// first answer's validator, so that a file changed on the server in between comes back
// whole (a 200) instead of spliced onto the old bytes. The callers check the large
// downloads against a digest, so a resumed file is never trusted on its own word.
// A body kept for a later call is flushed before its record says how far it got: after a
// power cut the partial file keeps its size, but its unflushed bytes may be zeros.
// Certificate validation is the platform's, untouched: no security flags are set.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <memory>

#include "backend/download.h"
#include "backend/settings.h"
#include "platform/disk.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace bc {

namespace {

constexpr DWORD kChunk = 65536;
// WinHttpCrackUrl writes into these; longer host names or paths make it fail.
constexpr DWORD kHostChars = 256;
constexpr DWORD kPathChars = 2048;
// Requests after a cut within one call, each after its pause: time for a dropped
// connection, or the network of a laptop that woke up, to come back.
constexpr int kResumes = 3;
constexpr DWORD kPauseMs[kResumes] = {1000, 2000, 4000};
// A cut body this long is kept for a later call; a shorter one (the manifest) is quicker
// fetched again than tracked.
constexpr int64_t kKeepMinimum = 64 * 1024;
// A kept body is flushed, and its record brought up to date, after every sixteenth of it
// and at most every 4 MiB (and when the transfer is cut): a setup ended midway loses no
// more than that, and the toolchain's 190 MB cost about 50 flushes.
constexpr int64_t kVouchParts = 16;
constexpr int64_t kVouchMost = 4 << 20;
// Name resolution (unbounded by default), connect, send and each receive. A server that
// stalls mid-body thus ends in a cut, and a resume, instead of a hang.
constexpr int kResolveMs = 30000, kConnectMs = 60000, kSendMs = 30000, kReceiveMs = 30000;

// The body being fetched, as far as it is known: enough to ask for the rest.
struct Body {
  std::wstring validator;  // the first answer's strong ETag, else its Last-Modified
  int64_t length = 0;      // the whole body's length; 0 unknown
  int64_t have = 0;        // bytes in the partial file
  bool ranges = false;     // "Range: bytes=N-" may be asked for it
  int64_t vouched = 0;     // bytes flushed that the record names
};

// One call of Download: what it was asked, where it stands, and why it failed.
struct Transfer {
  const std::wstring& url;
  const std::wstring partial;  // destPath + ".partial"
  const std::wstring info;     // the kept body's URL, validator and length
  Sink& sink;
  const std::wstring& label;
  int from, to;
  const wchar_t* headers;
  Body body;
  bool answered = false;  // a status arrived in this call: the server is there
  bool certificate = false;
  bool resumed = false;  // part of the body came by a range
  int lastPercent = -1;
  DownloadFailure failure;
};

enum class Outcome {
  kDone,     // the whole body is in the partial file
  kCut,      // the transfer stopped short, or never reached the server
  kChanged,  // the server's file is not the one partly received: start over
  kFailed,   // an answer or a local failure that asking again cannot mend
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

// Leading decimal digits of a header text; 0 (unknown) when there are none. A value too
// large for 64 bits saturates, and then can never match the body's length.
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
  if (session) WinHttpSetTimeouts(session, kResolveMs, kConnectMs, kSendMs, kReceiveMs);
  return session;
}

// A response header's text; empty when it is missing.
std::wstring Header(HINTERNET request, DWORD query) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The certificate problems WinHTTP found, which a synchronous request reports only to a
// status callback; its context is the DWORD that collects them.
void CALLBACK OnSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context && info &&
      length >= sizeof(DWORD))
    *reinterpret_cast<DWORD*>(context) |= *static_cast<DWORD*>(info);
}

bool IsCertificateError(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return true;
    default:
      return false;
  }
}

// What a failed WinHTTP call means for the user, and what to do about it.
std::wstring ConnectionCause(DWORD error, DWORD certificateFlags) {
  const std::wstring number = L" (error " + std::to_wstring(error) + L")";
  const wchar_t* const again = L" Check the internet connection, then run setup again.";
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return L"the name cannot be resolved" + number +
             L". Check the internet connection and the proxy settings, then run setup again.";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return L"the connection was refused or timed out" + number +
             L". Check the internet connection and that no firewall blocks this program, then "
             L"run setup again.";
    case ERROR_WINHTTP_TIMEOUT:
      return L"the server stopped answering" + number + L"." + again;
    default:
      break;
  }
  const wchar_t* const inspected =
      L". Check the computer's date and time; a proxy or an antivirus program that inspects "
      L"secure connections can also cause this.";
  // Windows reports a certificate it does not trust as such (with the reasons in the
  // callback's flags); Wine, and a TLS handshake that failed otherwise, only as this.
  if (error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
    return L"the secure connection could not be set up; the server's certificate may not be "
           L"trusted by this computer" +
           number + inspected;
  if (IsCertificateError(error)) {
    if (error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
        (certificateFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID))
      return L"the server's certificate is not valid yet or has expired" + number +
             L". Check the computer's date and time, then run setup again.";
    return L"the server's certificate is not trusted by this computer" + number + inspected;
  }
  return ErrorText(error, GetModuleHandleW(L"winhttp.dll")) + again;
}

std::wstring HostLine(const std::wstring& host, const std::wstring& cause) {
  return L"  Downloading from " + host + L" failed: " + cause + L"\n";
}

Outcome Failed(Transfer& t, Outcome outcome, std::wstring line, DWORD error = 0,
               bool local = false) {
  t.failure = {std::move(line), error, local};
  return outcome;
}

// A WinHTTP call failed: the transfer never started or stopped short.
Outcome Cut(Transfer& t, const std::wstring& host, DWORD error, DWORD certificateFlags) {
  t.certificate = IsCertificateError(error);
  return Failed(t, Outcome::kCut, HostLine(host, ConnectionCause(error, certificateFlags)), error);
}

// The companion of a kept body: "url=", "validator=" and "length=" lines, UTF-8.
std::wstring InfoValue(const std::string& text, const char* key) {
  const std::string prefix = std::string(key) + "=";
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, prefix.size(), prefix) == 0)
      return W(text.substr(pos + prefix.size(), end - pos - prefix.size()));
    pos = end + 1;
  }
  return {};
}

void Discard(const Transfer& t) {
  DeleteFileW(t.partial.c_str());
  DeleteFileW(t.info.c_str());
}

// The body an earlier call kept for this URL, or nothing (and whatever was kept is gone).
void LoadKept(Transfer& t) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  const std::string text = ReadText(t.info);
  Body kept;
  kept.validator = InfoValue(text, "validator");
  kept.length = LeadingNumber(InfoValue(text, "length").c_str());
  if (GetFileAttributesExW(t.partial.c_str(), GetFileExInfoStandard, &data) &&
      !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    kept.have = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // Only what was flushed before the record named it counts; the bytes after it may be
  // zeros after a power cut, and are asked for again. A record without the count is an
  // older setup's, whose body the digest judges.
  const std::wstring flushed = InfoValue(text, "have");
  if (!flushed.empty()) kept.have = std::min(kept.have, LeadingNumber(flushed.c_str()));
  kept.vouched = kept.have;
  kept.ranges = true;
  // A whole body kept is one whose rename was cut off; asking for nothing past its end
  // confirms nothing, so it is fetched again.
  if (InfoValue(text, "url") == t.url && !kept.validator.empty() && kept.have > 0 &&
      kept.have < kept.length) {
    t.body = kept;
    return;
  }
  Discard(t);
}

bool Keep(const Transfer& t) {
  return WriteText(t.info, "url=" + N(t.url) + "\nvalidator=" + N(t.body.validator) +
                               "\nlength=" + std::to_string(t.body.length) +
                               "\nhave=" + std::to_string(t.body.vouched) + "\n");
}

bool Kept(const Body& body) { return body.ranges && body.length >= kKeepMinimum; }

// Flushes the kept body and then names its length in the record; the record itself needs
// no flush (lost, it only makes a later call fetch more). A flush that fails leaves the
// record as it was, naming less.
void Vouch(Transfer& t, HANDLE file) {
  if (!Kept(t.body) || t.body.have == t.body.vouched || !FlushFileBuffers(file)) return;
  t.body.vouched = t.body.have;
  Keep(t);
}

// The answer to a request for the rest matches the body partly received: the range asked
// for, of the same length, and the same file where the server names it again.
bool ContinuesBody(HINTERNET request, const Body& body) {
  const std::wstring range = L"bytes " + std::to_wstring(body.have) + L"-" +
                             std::to_wstring(body.length - 1) + L"/" + std::to_wstring(body.length);
  const std::wstring etag = Header(request, WINHTTP_QUERY_ETAG);
  return Header(request, WINHTTP_QUERY_CONTENT_RANGE) == range &&
         (etag.empty() || etag == body.validator || body.validator[0] != L'"');
}

// The first answer's validator for If-Range, which takes a strong ETag or a date only.
std::wstring Validator(HINTERNET request) {
  const std::wstring etag = Header(request, WINHTTP_QUERY_ETAG);
  if (!etag.empty() && etag[0] == L'"') return etag;
  return Header(request, WINHTTP_QUERY_LAST_MODIFIED);
}

// One request: the whole body, or the rest of it when part is in the partial file.
Outcome Attempt(Transfer& t) {
  const std::wstring fullUrl = WithCacheBuster(t.url);
  wchar_t host[kHostChars];
  wchar_t path[kPathChars];
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = kHostChars;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = kPathChars;
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);  // the query, pointing into fullUrl
  if (!WinHttpCrackUrl(fullUrl.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
    return Failed(t, Outcome::kFailed,
                  L"  Cannot download " + t.url + L": it is not an http or https address.\n");
  std::wstring target(path, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  InternetHandle session(OpenSession());
  if (!session.h) return Cut(t, host, GetLastError(), 0);
  InternetHandle connection(WinHttpConnect(session.h, host, parts.nPort, 0));
  if (!connection.h) return Cut(t, host, GetLastError(), 0);
  const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle request(WinHttpOpenRequest(connection.h, L"GET", target.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            secure));
  if (!request.h) return Cut(t, host, GetLastError(), 0);
  DWORD certificateFlags = 0;
  WinHttpSetStatusCallback(request.h, OnSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  std::wstring extra = t.headers ? t.headers : L"";
  const bool ranged = t.body.have > 0;
  if (ranged)
    extra += L"Range: bytes=" + std::to_wstring(t.body.have) + L"-\r\nIf-Range: " +
             t.body.validator + L"\r\n";
  if (!WinHttpSendRequest(request.h, extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                          extra.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0,
                          0, reinterpret_cast<DWORD_PTR>(&certificateFlags)) ||
      !WinHttpReceiveResponse(request.h, nullptr))
    return Cut(t, host, GetLastError(), certificateFlags);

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
  t.answered = true;
  const std::wstring answered =
      HostLine(host, L"the server answered with status " + std::to_wstring(status) +
                         L". Run setup again later.");
  if (ranged) {
    // 200: If-Range found another file there; 416: the part kept no longer fits it.
    if (status == 200 || status == 416) return Outcome::kChanged;
    if (status != 206) return Failed(t, Outcome::kFailed, answered);
    if (!ContinuesBody(request.h, t.body) || (length != 0 && length != t.body.length - t.body.have))
      return Outcome::kChanged;
  } else {
    if (status != 200) return Failed(t, Outcome::kFailed, answered);
    t.body.length = length;
    t.body.validator = Validator(request.h);
    t.body.ranges = length > 0 && !t.body.validator.empty() &&
                    Header(request.h, WINHTTP_QUERY_ACCEPT_RANGES) == L"bytes";
    // Written before the first byte: a setup ended at any moment leaves a body it can
    // continue, or none.
    if (!(Kept(t.body) && Keep(t))) DeleteFileW(t.info.c_str());
  }

  UniqueHandle file(CreateFileW(t.partial.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER at;
  at.QuadPart = t.body.have;
  if (!file || !SetFilePointerEx(file.h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.h)) {
    const DWORD error = GetLastError();
    return Failed(t, Outcome::kFailed, FailureLine(L"Could not create", t.partial, error), error,
                  true);
  }

  const bool progress = t.body.length != 0 && t.sink.status && !t.label.empty();
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  if (ranged) t.resumed = true;
  const int64_t vouchEvery = std::clamp(t.body.length / kVouchParts, kKeepMinimum, kVouchMost);
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request.h, buffer.get(), kChunk, &got)) {
      const DWORD error = GetLastError();
      Vouch(t, file.h);
      return Cut(t, host, error, 0);
    }
    if (got == 0) break;
    if (!WriteAll(file.h, buffer.get(), got)) {
      const DWORD error = GetLastError();
      return Failed(t, Outcome::kFailed, FailureLine(L"Could not write", t.partial, error), error,
                    true);
    }
    t.body.have += got;
    // At each whole multiple of the step, so that a body takes the same flushes however its
    // reads fall.
    if (t.body.have / vouchEvery > t.body.vouched / vouchEvery && t.body.have < t.body.length)
      Vouch(t, file.h);
    if (progress) {
      const int percent = Percent(t.from, t.to, t.body.have, t.body.length);
      if (percent != t.lastPercent) {
        t.lastPercent = percent;
        t.sink.status(t.label + L" " + std::to_wstring(t.body.have / 1048576) + L" / " +
                          std::to_wstring(t.body.length / 1048576) + L" MB",
                      percent);
      }
    }
  }
  if (t.body.length == 0 || t.body.have == t.body.length) return Outcome::kDone;
  const std::wstring counts =
      std::to_wstring(t.body.have) + L" of " + std::to_wstring(t.body.length) + L" bytes";
  if (t.body.have > t.body.length)
    return Failed(
        t, Outcome::kFailed,
        HostLine(host, L"the server sent more than the " + std::to_wstring(t.body.length) +
                           L" bytes it announced. Run setup again later."));
  Vouch(t, file.h);
  return Failed(t, Outcome::kCut,
                HostLine(host, L"the connection ended after " + counts +
                                   L". Check the internet connection, then run setup again."));
}

bool Fetch(Transfer& t, const std::wstring& destPath) {
  LoadKept(t);
  int resumes = 0;
  bool restarted = false;
  Outcome outcome;
  for (;;) {
    outcome = Attempt(t);
    if (outcome == Outcome::kDone || outcome == Outcome::kFailed) break;
    if (outcome == Outcome::kChanged) {
      if (restarted) {
        Failed(t, Outcome::kFailed,
               L"  The file at " + t.url +
                   L" changed on the server while it was downloading. Run setup again.\n");
        outcome = Outcome::kFailed;
        break;
      }
      restarted = true;
      Discard(t);
      t.body = {};
      t.resumed = false;
      continue;
    }
    // A cut: asked for again only from a server that has answered in this call and takes
    // ranges; a certificate it refused stays refused.
    if (!t.answered || !t.body.ranges || t.certificate || resumes == kResumes) break;
    Sleep(kPauseMs[resumes++]);
  }
  if (outcome != Outcome::kDone) {
    if (!(outcome == Outcome::kCut && Kept(t.body) && t.body.have > 0)) Discard(t);
    return false;
  }
  DeleteFileW(t.info.c_str());
  if (!MoveFileExW(t.partial.c_str(), destPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    DeleteFileW(t.partial.c_str());
    Failed(t, Outcome::kFailed, FailureLine(L"Could not move the download to", destPath, error),
           error, true);
    return false;
  }
  if (IsFile(destPath)) return true;
  // Moved there a moment ago: what cannot be seen now is this computer's matter.
  const DWORD error = GetLastError();
  Failed(t, Outcome::kFailed, FailureLine(L"Cannot find the download", destPath, error), error,
         true);
  return false;
}

}  // namespace

bool Download(const std::wstring& url, const std::wstring& destPath, Sink& sink,
              const std::wstring& label, int from, int to, const wchar_t* headers,
              DownloadFailure* failure, DownloadDone* done) {
  DeleteFileW(destPath.c_str());
  Transfer t{url,    destPath + L".partial", destPath + L".partial.info", sink, label, from, to,
             headers};
  const bool ok = Fetch(t, destPath);
  if (failure) *failure = ok ? DownloadFailure{} : t.failure;
  if (done) *done = ok ? DownloadDone{t.resumed, t.body.length != 0, t.body.have} : DownloadDone{};
  // Set after every handle is closed: closing them sets the last error too.
  if (!ok) SetLastError(t.failure.local ? t.failure.error : ERROR_SUCCESS);
  return ok;
}

// The two names Download gives beside destPath. A record whose delete failed after its
// download does no harm meanwhile: a later call for the same file finds no partial body
// beside it and drops it.
void DiscardKept(const std::wstring& destPath) {
  DeleteRetrying(destPath + L".partial", {});
  DeleteRetrying(destPath + L".partial.info", {});
}

}  // namespace bc
