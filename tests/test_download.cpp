// bc::Download and bc::DownloadManifest against the loopback server: what arrives in the
// file, what the client sent, progress, bad URLs, HTTPS trust, and the manifest's two
// attempts on the build's (loopback) settings hosts.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "backend/download.h"
#include "backend/manifest.h"
#include "backend/settings.h"
#include "platform/disk.h"
#include "platform/text.h"
#include "tests/support/http_fixture.h"
#include "tests/support/testutil.h"

namespace {

using http_fixture::Mark;
using http_fixture::Pattern;
using http_fixture::Ports;
using http_fixture::Request;
using http_fixture::RequestsSince;
using http_fixture::Url;

struct Report {
  std::wstring text;
  int percent;
};

struct Recorder {
  std::vector<Report> reports;
  bc::Sink sink;
  Recorder() {
    sink.status = [this](const std::wstring& text, int percent) {
      reports.push_back({text, percent});
    };
    sink.log = [](const std::wstring& text) { ADD_FAILURE() << "Download logged " << bc::N(text); };
  }
};

using file_tree::Exists;

// The file holds exactly the server's first n pattern bytes (reports the first difference
// rather than megabytes of bytes).
void ExpectPatternFile(const std::wstring& path, size_t n) {
  const std::string got = bc::ReadText(path), want = Pattern(n);
  ASSERT_EQ(got.size(), want.size());
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
  EXPECT_TRUE(diff.first == got.end()) << "first difference at " << (diff.first - got.begin());
}

class DownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    ports = Ports();
    dest = dir.path + L"\\out.bin";
  }
  std::wstring Http(const std::wstring& target) { return Url(L"http", ports["http"], target); }
  // A stale file at the destination shows whether the download deletes it first.
  void PutStaleFile() { ASSERT_TRUE(bc::WriteText(dest, "stale contents")); }
  bool Get(const std::wstring& url, const wchar_t* headers = nullptr) {
    return bc::Download(url, dest, rec.sink, L"", 0, 0, headers);
  }

  TempDir dir;
  std::wstring dest;
  std::map<std::string, int> ports;
  Recorder rec;
};

// Every way a body can arrive, over plain HTTP: the result, and then either exactly the
// body in the file or no file at all.
TEST_F(DownloadTest, BodiesGiveTheWholeFileOrNone) {
  struct Case {
    const wchar_t* target;
    bool ok;
    size_t size;  // of the pattern body expected in the file
  } cases[] = {
      {L"/body/0", true, 0},      // empty with Content-Length: 0
      {L"/nolength/0", true, 0},  // empty, no Content-Length: an empty file
      {L"/body/1", true, 1},
      {L"/body/65536", true, 65536},    // exactly one buffer
      {L"/body/300001", true, 300001},  // several buffers and a tail
      {L"/nolength/300001", true, 300001},
      {L"/chunked/300001", true, 300001},
      {L"/redirect/body/70000", true, 70000},  // the final response counts
      {L"/slow/200000?pieces=5&delay=40", true, 200000},
      {L"/length/12abc/12", true, 12},  // leading digits of Content-Length
      {L"/short/1", false, 0},          // one byte short: nothing arrives
      {L"/short/300001", false, 0},     // one byte short after many chunks
      {L"/status/404", false, 0},
      {L"/status/500", false, 0},
      {L"/status/204", false, 0},  // success, but not 200
      {L"/status/206", false, 0},
      {L"/redirect/status/404", false, 0},
      {L"/length/99999999999999999999/5", false, 0},  // more than 64 bits: never matches
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bc::N(c.target));
    PutStaleFile();
    EXPECT_EQ(Get(Http(c.target)), c.ok);
    if (c.ok) {
      ExpectPatternFile(dest, c.size);
    } else {
      EXPECT_FALSE(Exists(dest));
    }
  }
}

// Bytes beyond the announced length: a client that stops at Content-Length gives exactly
// the announced body; one that hands them over (Wine's does) makes the totals differ, and
// then no file is left. Never a file of another length.
TEST_F(DownloadTest, BodyLongerThanItsContentLength) {
  PutStaleFile();
  if (Get(Http(L"/long/5000"))) {
    ExpectPatternFile(dest, 5000);
  } else {
    EXPECT_FALSE(Exists(dest));
  }
}

TEST_F(DownloadTest, RequestCarriesUserAgentHeadersAndNoCompression) {
  const size_t mark = Mark();
  ASSERT_TRUE(Get(Http(L"/echo"), L"X-First: one\r\nCache-Control: no-cache\r\n"));
  const auto requests = RequestsSince(mark);
  ASSERT_EQ(requests.size(), 1u);
  const Request& r = requests[0];
  EXPECT_EQ(r.Header("User-Agent"), "Velmora/1.0");
  EXPECT_EQ(r.Header("X-First"), "one");
  EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.Header("Accept-Encoding"), "");
  EXPECT_EQ(r.Header("Referer"), "");
  EXPECT_EQ(bc::ReadText(dest).rfind("GET /echo?t=", 0), 0u) << bc::ReadText(dest);

  // No headers and empty headers both mean none of our own.
  for (const wchar_t* none : {static_cast<const wchar_t*>(nullptr), L""}) {
    const size_t m = Mark();
    ASSERT_TRUE(Get(Http(L"/echo"), none));
    const auto rs = RequestsSince(m);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].Header("X-First"), "");
    EXPECT_EQ(rs[0].Header("Cache-Control"), "");
  }
}

// Which URLs get the cache-busting parameter t: all but those beginning with the API or
// web prefix, compared exactly (case-sensitive).
TEST_F(DownloadTest, CacheBustingParameter) {
  if (!ports.count("api") || !ports.count("web") || !ports.count("raw"))
    GTEST_SKIP() << "the server does not play this build's settings hosts";
  const std::wstring api = bc::kApiPrefix, web = bc::kWebPrefix;
  ASSERT_EQ(api, Url(L"https", ports["api"], L"/"));
  ASSERT_EQ(web, Url(L"https", ports["web"], L"/"));
  std::wstring upperApi = api;
  for (size_t i = 0; i < 8; ++i) upperApi[i] = towupper(upperApi[i]);  // "HTTPS://"
  struct Case {
    std::wstring url;
    std::string listener;
    std::string target;  // expected target; a trailing "t=" means "followed by digits"
  } cases[] = {
      {Http(L"/echo"), "http", "/echo?t="},
      {Http(L"/echo?a=1"), "http", "/echo?a=1&t="},
      {Http(L"/echo?"), "http", "/echo?&t="},
      {api + L"echo", "api", "/echo"},
      {api + L"echo?ref=main", "api", "/echo?ref=main"},
      {web + L"echo", "web", "/echo"},
      {upperApi + L"echo", "api", "/echo?t="},
      {std::wstring(bc::kRawBase) + L"echo", "raw", "/velmora-test/velmora/main/echo?t="},
      {bc::kManifestApiUrl, "api",
       "/repos/velmora-test/velmora/contents/update/manifest.txt?ref=main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bc::N(c.url));
    const size_t mark = Mark();
    Get(c.url);
    const auto requests = RequestsSince(mark);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].listener, c.listener);
    const std::string& got = requests[0].target;
    if (c.target.size() >= 2 && c.target.compare(c.target.size() - 2, 2, "t=") == 0) {
      ASSERT_EQ(got.compare(0, c.target.size(), c.target), 0) << got;
      const std::string digits = got.substr(c.target.size());
      EXPECT_FALSE(digits.empty());
      EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.target);
    }
  }
}

TEST_F(DownloadTest, BadUrlsGiveFalseAndNoFile) {
  const std::wstring base = L"http://localhost:" + std::to_wstring(ports["http"]);
  const std::wstring cases[] = {
      L"",
      L"localhost/body/1",
      L"notaurl",
      L"http://",
      L"http:///body/1",
      L"ftp://localhost/body/1",
      L"file:///C:/windows/win.ini",
      L"gopher://localhost/",
      L"http://localhost:99999/body/1",
      L"http://" + std::wstring(256, L'h') + L"/body/1",  // host over 255 characters
      base + L"/" + std::wstring(2047, L'p'),             // path of 2048 characters
      L"http://localhost:1/body/1",                       // nobody listens there
  };
  const size_t mark = Mark();
  for (const auto& url : cases) {
    SCOPED_TRACE(bc::N(url.substr(0, 60)));
    PutStaleFile();
    EXPECT_FALSE(Get(url));
    EXPECT_FALSE(Exists(dest));
  }
  EXPECT_EQ(RequestsSince(mark).size(), 0u);

  // The longest path that fits still travels whole (the query is not part of it).
  std::string path(2047, 'p');
  path[0] = '/';
  const size_t m = Mark();
  EXPECT_FALSE(Get(base + bc::W(path)));  // 404, but sent
  const auto requests = RequestsSince(m);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target.substr(0, path.size() + 3), path + "?t=");
}

TEST_F(DownloadTest, DestinationThatCannotBeWritten) {
  // A folder stays a folder; a destination in a missing folder is never created.
  EXPECT_FALSE(bc::Download(Http(L"/body/10"), dir.path, rec.sink, L"", 0, 0, nullptr));
  EXPECT_TRUE(GetFileAttributesW(dir.path.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  const std::wstring inMissing = dir.path + L"\\missing\\out.bin";
  EXPECT_FALSE(bc::Download(Http(L"/body/10"), inMissing, rec.sink, L"", 0, 0, nullptr));
  EXPECT_FALSE(Exists(inMissing));
}

TEST_F(DownloadTest, HttpsNeedsATrustedCertificate) {
  PutStaleFile();
  EXPECT_TRUE(Get(Url(L"https", ports["https"], L"/body/200000")));
  ExpectPatternFile(dest, 200000);

  // Same host name, a certificate from a CA nobody trusts: refused, never relaxed.
  PutStaleFile();
  const size_t mark = Mark();
  EXPECT_FALSE(Get(Url(L"https", ports["untrusted"], L"/body/10")));
  EXPECT_FALSE(Exists(dest));
  EXPECT_EQ(RequestsSince(mark).size(), 0u);  // nothing was sent over the refused channel

  // Plain HTTP spoken to a TLS port fails too, and https:// to a plain port.
  EXPECT_FALSE(Get(Url(L"http", ports["https"], L"/body/10")));
  EXPECT_FALSE(Get(Url(L"https", ports["http"], L"/body/10")));
  EXPECT_FALSE(Exists(dest));
}

// Progress: label + " x / y MB", at most one report per distinct percent, none without a
// label or a known length.
TEST_F(DownloadTest, ProgressReports) {
  struct Case {
    const wchar_t* target;
    const wchar_t* label;
    int from, to;
    std::vector<int> percents;  // every distinct percent, in order; empty: no reports
    const wchar_t* last;        // text of the last report
  } cases[] = {
      {L"/body/3145728",
       L"Downloading the newest version",
       2,
       4,
       {2, 3, 4},
       L"Downloading the newest version 3 / 3 MB"},
      {L"/body/2621440", L"Get", 0, 100, {}, L"Get 2 / 2 MB"},  // 40 chunks, 2.5 % each
      {L"/body/500000", L"Once", 7, 7, {7}, L"Once 0 / 0 MB"},  // from == to: one report
      {L"/body/500000", L"", 0, 100, {}, nullptr},              // no label: none
      {L"/nolength/500000", L"Unknown", 0, 100, {}, nullptr},   // no length: none
      {L"/chunked/500000", L"Unknown", 0, 100, {}, nullptr},
      {L"/body/0", L"Empty", 0, 100, {}, nullptr},
      {L"/slow/3000000?pieces=6&delay=20", L"Slow", 10, 40, {}, L"Slow 2 / 2 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bc::N(c.target) + " " + bc::N(c.label));
    Recorder r;
    ASSERT_TRUE(bc::Download(Http(c.target), dest, r.sink, c.label, c.from, c.to, nullptr));
    if (!c.last) {
      EXPECT_TRUE(r.reports.empty());
      continue;
    }
    ASSERT_FALSE(r.reports.empty());
    EXPECT_EQ(r.reports.back().text, c.last);
    EXPECT_EQ(r.reports.back().percent, c.to);
    EXPECT_GE(r.reports.front().percent, c.from);
    for (size_t i = 1; i < r.reports.size(); ++i) {
      EXPECT_GT(r.reports[i].percent, r.reports[i - 1].percent);  // one per percent, rising
      EXPECT_LE(r.reports[i].percent, c.to);
    }
    if (!c.percents.empty()) {
      std::vector<int> got;
      for (const auto& rep : r.reports) got.push_back(rep.percent);
      EXPECT_EQ(got, c.percents);
    }
    // Every text is the label and two whole MiB counts.
    for (const auto& rep : r.reports)
      EXPECT_EQ(rep.text.rfind(std::wstring(c.label) + L" ", 0), 0u) << bc::N(rep.text);
  }

  // A sink without a status callback is fine.
  bc::Sink quiet;
  EXPECT_TRUE(bc::Download(Http(L"/body/300000"), dest, quiet, L"Label", 0, 100, nullptr));
}

// Why a download failed, in words the user can act on: the host and what the connection
// said, or the file and the system's reason when the cause is on this computer.
TEST_F(DownloadTest, FailuresSayWhatWentWrong) {
  struct Case {
    std::wstring url;
    std::wstring dest;
    std::wstring line;  // expected exactly; one in brackets is a part of it
    bool local;
  } cases[] = {
      {Http(L"/status/404"), dest,
       L"  Downloading from localhost failed: the server answered with status 404. Run setup "
       L"again later.\n",
       false},
      {Http(L"/short/300001"), dest,
       L"  Downloading from localhost failed: the connection ended after 300000 of 300001 bytes. "
       L"Check the internet connection, then run setup again.\n",
       false},
      // Windows names the untrusted certificate; Wine only a failed secure channel.
      {Url(L"https", ports["untrusted"], L"/body/10"), dest,
       L"[certificate][trusted by this computer][Check the computer's date and time; a proxy or "
       L"an antivirus program that inspects secure connections can also cause this.\n]",
       false},
      {L"http://localhost:1/body/1", dest,
       L"  Downloading from localhost failed: the connection was refused or timed out (error "
       L"12029). Check the internet connection and that no firewall blocks this program, then "
       L"run setup again.\n",
       false},
      {Http(L"/body/10"), dir.path + L"\\missing\\out.bin",
       L"  Could not create " + dir.path + L"\\missing\\out.bin.partial: " +
           bc::ErrorText(ERROR_PATH_NOT_FOUND) + L"\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bc::N(c.url));
    bc::DownloadFailure failure;
    EXPECT_FALSE(bc::Download(c.url, c.dest, rec.sink, L"", 0, 0, nullptr, &failure));
    if (c.line[0] == L'[') {
      EXPECT_EQ(failure.line.rfind(L"  Downloading from localhost failed: ", 0), 0u);
      for (size_t at = 0; at < c.line.size(); at = c.line.find(L'[', at + 1)) {
        const std::wstring part = c.line.substr(at + 1, c.line.find(L']', at) - at - 1);
        EXPECT_NE(failure.line.find(part), std::wstring::npos) << bc::N(failure.line);
      }
    } else {
      EXPECT_EQ(failure.line, c.line);
    }
    EXPECT_EQ(failure.local, c.local);
  }
}

// The files of the download directory besides the destination: the kept partial body and
// its companion, or nothing.
std::vector<std::wstring> Beside(const std::wstring& folder) {
  std::vector<std::wstring> names = file_tree::Names(folder);
  names.erase(std::remove(names.begin(), names.end(), L"out.bin"), names.end());
  return names;
}

const std::vector<std::wstring> kKept = {L"out.bin.partial", L"out.bin.partial.info"};

// The Range header of each request since `mark` ("" for none).
std::vector<std::string> Ranges(size_t mark) {
  std::vector<std::string> ranges;
  for (const auto& r : RequestsSince(mark)) ranges.push_back(r.Header("Range"));
  return ranges;
}

// A body cut short is asked for again from where it stopped, with the first answer's ETag,
// up to three times in one call; progress goes on from there. A body the call cannot
// finish is kept for the next call when it is large and the server takes ranges.
TEST_F(DownloadTest, ACutBodyIsAskedForAgainFromWhereItStopped) {
  struct Case {
    const wchar_t* target;
    bool ok;
    std::vector<std::string> ranges;  // of the requests, in order
    bool kept;
  } cases[] = {
      {L"/ranged/3000000?cuts=300000", true, {"", "bytes=300000-"}, false},
      {L"/ranged/3000000?cuts=300000,1500000",
       true,
       {"", "bytes=300000-", "bytes=1500000-"},
       false},
      {L"/ranged/3000000?cuts=300000,600000,900000,1200000",
       false,
       {"", "bytes=300000-", "bytes=600000-", "bytes=900000-"},
       true},
      // Below 64 KiB nothing is kept; without Accept-Ranges nothing is asked again.
      {L"/ranged/60000?cuts=10000,20000,30000,40000",
       false,
       {"", "bytes=10000-", "bytes=20000-", "bytes=30000-"},
       false},
      {L"/ranged/3000000?cuts=300000&accept=0", false, {""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bc::N(c.target));
    PutStaleFile();
    Recorder r;
    const size_t mark = Mark();
    EXPECT_EQ(bc::Download(Http(c.target), dest, r.sink, L"Get", 0, 100, nullptr), c.ok);
    EXPECT_EQ(Ranges(mark), c.ranges);
    for (const auto& req : RequestsSince(mark))
      EXPECT_EQ(req.Header("If-Range"), req.Header("Range").empty() ? "" : "\"v0\"");
    for (size_t i = 1; i < r.reports.size(); ++i)
      EXPECT_GT(r.reports[i].percent, r.reports[i - 1].percent);  // never back to the start
    EXPECT_EQ(Beside(dir.path), c.kept ? kKept : std::vector<std::wstring>{});
    if (c.ok) {
      ExpectPatternFile(dest, 3000000);
    } else {
      EXPECT_FALSE(Exists(dest));
    }
    if (c.kept) {
      // The next call for the same URL asks only for the rest and completes.
      const size_t next = Mark();
      EXPECT_TRUE(Get(Http(c.target)));
      EXPECT_EQ(Ranges(next), std::vector<std::string>{"bytes=1200000-"});
      ExpectPatternFile(dest, 3000000);
      EXPECT_EQ(Beside(dir.path), std::vector<std::wstring>{});
    }
  }
}

// A body kept by an earlier call, written here as that call would have left it, is
// continued only for the same URL and the same file on the server; anything else starts
// over, and the result is always the server's file as it is now.
TEST_F(DownloadTest, AKeptBodyIsContinuedOnlyWhenItIsTheSameFile) {
  constexpr size_t kSize = 3000000, kHave = 1000000;
  const std::wstring url = Http(L"/ranged/3000000");
  const std::wstring version = http_fixture::StatePath("ranged_version");
  struct Case {
    const char* name;
    std::wstring url;   // the kept body's
    const char* etag;   // the kept body's validator
    size_t length;      // the kept body's whole length
    int serverVersion;  // the file the server has now
    std::vector<std::string> ranges;
    const char* have = "";  // the record's count of flushed bytes, when it has one
  } cases[] = {
      {"the same file", url, "\"v0\"", kSize, 0, {"bytes=1000000-"}},
      {"changed on the server", url, "\"v0\"", kSize, 3, {"bytes=1000000-", ""}},
      {"another URL", Http(L"/ranged/3000001"), "\"v0\"", kSize, 0, {""}},
      {"another length", url, "\"v0\"", kSize + 5, 0, {"bytes=1000000-", ""}},
      // A power cut zeroed what had not been flushed: only the flushed part is continued.
      {"flushed in part", url, "\"v0\"", kSize, 0, {"bytes=400000-"}, "400000"},
      {"flushed wholly", url, "\"v0\"", kSize, 0, {"bytes=1000000-"}, "1000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bc::WriteText(version, std::to_string(c.serverVersion)));
    const size_t flushed = *c.have ? std::stoul(c.have) : kHave;
    ASSERT_TRUE(
        bc::WriteText(dest + L".partial", Pattern(flushed) + std::string(kHave - flushed, '\0')));
    ASSERT_TRUE(bc::WriteText(dest + L".partial.info",
                              "url=" + bc::N(c.url) + "\nvalidator=" + c.etag +
                                  "\nlength=" + std::to_string(c.length) + "\n" +
                                  (*c.have ? "have=" + std::string(c.have) + "\n" : "")));
    const size_t mark = Mark();
    EXPECT_TRUE(Get(url));
    EXPECT_EQ(Ranges(mark), c.ranges);
    const std::string want = Pattern(kSize + c.serverVersion).substr(c.serverVersion);
    EXPECT_TRUE(bc::ReadText(dest) == want) << "not the server's file";
    EXPECT_EQ(Beside(dir.path), std::vector<std::wstring>{});
  }
  DeleteFileW(version.c_str());
}

// A setup ended in the middle of a download: the next call asks only for what the ended
// one had not flushed and named in its record (every sixteenth of the body, at most every
// 4 MiB), and the file comes out whole.
TEST_F(DownloadTest, ADownloadEndedMidwayIsContinuedByTheNextCall) {
  const std::wstring url = Http(L"/ranged/6000000?hold=4500000");
  const std::wstring hold = http_fixture::StatePath("hold");
  ASSERT_TRUE(bc::WriteText(hold, ""));
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --fetch \"" + url + L"\" \"" + dest + L"\"";
  // The server holds the body after 4500000 bytes until the hold is lifted; once it is
  // there and the file holds a sixth of the body, the downloading process is ended.
  // The size as the folder shows it: the downloading process shares the file with nobody.
  auto received = [&]() -> size_t {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW((dest + L".partial").c_str(), GetFileExInfoStandard, &data)) return 0;
    return data.nFileSizeLow;
  };
  // Under Wine on a busy machine a process now and then dies as it starts, before any code
  // of ours runs (an exit code that is not the download's 0 or 1): it is started again.
  for (int attempt = 0;; ++attempt) {
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(
        CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    bool reached = false;
    while (!(reached = Exists(hold + L".reached") && received() > 1000000) &&
           WaitForSingleObject(pi.hProcess, 5) == WAIT_TIMEOUT) {
    }
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    if (reached) break;
    ASSERT_TRUE(code != 0 && code != 1 && attempt < 2)
        << "the download ended by itself, with exit code " << code;
    printf("the downloading process died as it started (exit code 0x%lx); once more\n",
           static_cast<unsigned long>(code));
  }
  DeleteFileW(hold.c_str());
  DeleteFileW((hold + L".reached").c_str());
  EXPECT_EQ(Beside(dir.path), kKept);
  EXPECT_FALSE(Exists(dest));
  const std::string info = bc::ReadText(dest + L".partial.info");
  const size_t at = info.find("\nhave=");
  ASSERT_NE(at, std::string::npos) << info;
  const long long flushed = atoll(info.c_str() + at + 6);
  EXPECT_GT(flushed, 0) << info;
  EXPECT_LE(flushed, static_cast<long long>(received())) << info;

  const size_t mark = Mark();
  EXPECT_TRUE(Get(url));
  EXPECT_EQ(Ranges(mark), std::vector<std::string>{"bytes=" + std::to_string(flushed) + "-"});
  ExpectPatternFile(dest, 6000000);
  EXPECT_EQ(Beside(dir.path), std::vector<std::wstring>{});
}

// Open descriptors of this process as the host sees them (Wine backs sockets and files
// with them); -1 where there is no such view.
int OpenDescriptors() {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(L"Z:\\proc\\self\\fd\\*", &fd);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int n = 0;
  do ++n;
  while (FindNextFileW(h, &fd));
  FindClose(h);
  return n;
}

// Request, connection and session handles, their sockets and the file are released on
// every path. WinHTTP opens and closes descriptors of its own (worker threads, resolvers)
// when it pleases, so the count drifts both ways by itself; a leak makes it grow by at
// least one with every round and keep growing. The paths are repeated until the count
// stops rising, then many rounds more, and those may not add one descriptor per round.
TEST_F(DownloadTest, HandlesAreReleasedOnEveryPath) {
  const std::wstring urls[] = {Http(L"/body/100000"),
                               Http(L"/status/404"),
                               Http(L"/short/100000"),
                               Http(L"/nolength/1000"),
                               Http(L"/long/1000"),
                               Url(L"https", ports["untrusted"], L"/body/1"),
                               Url(L"https", ports["https"], L"/body/1")};
  auto everyPath = [&] {
    for (const auto& url : urls) Get(url);
    // A destination that cannot be created, after the response has arrived.
    bc::Download(Http(L"/body/10"), dir.path, rec.sink, L"", 0, 0, nullptr);
  };
  everyPath();  // lazily loaded parts of the platform come up first
  int settled = OpenDescriptors();
  if (settled < 0) GTEST_SKIP() << "no view of the process's descriptors here";
  for (int round = 0; round < 10; ++round) {
    everyPath();
    const int now = OpenDescriptors();
    if (now <= settled) break;
    settled = now;
  }
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) everyPath();
  EXPECT_LT(OpenDescriptors() - settled, kRounds / 2) << "descriptors before: " << settled;
  // And the last file is closed: it can be opened without sharing.
  ASSERT_TRUE(Get(Http(L"/body/10")));
  HANDLE h = CreateFileW(dest.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// The manifest's two attempts against the server playing the settings hosts: the contents
// API first (raw media type, no t), the raw-file host second (with t).
class DownloadManifestTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    if (!ports.count("api") || !ports.count("raw"))
      GTEST_SKIP() << "the server does not play this build's settings hosts";
    // Never let a build whose settings point elsewhere reach out from a test.
    ASSERT_EQ(std::wstring(bc::kRawBase),
              Url(L"https", ports["raw"], L"/velmora-test/velmora/main/"));
    manifest = http_fixture::StatePath("repo/update/manifest.txt");
    apiMode = http_fixture::StatePath("api_mode");
    CreateDirectoryW(http_fixture::StatePath("repo/update").c_str(), nullptr);
  }
  void TearDown() override {
    DeleteFileW(manifest.c_str());
    DeleteFileW(apiMode.c_str());
  }
  std::wstring manifest, apiMode;
};

TEST_F(DownloadManifestTest, TwoAttempts) {
  const std::string good = "version=1.2.3\npack=packs/p.zip\nsha256=" + std::string(64, 'a');
  struct Case {
    const char* name;
    const char* mode;      // api_mode: "" (raw when asked), "json", "404"
    std::string contents;  // the repository's manifest; empty: no such file
    bool ok;
    std::vector<std::string> listeners;  // who was asked, in order
  } cases[] = {
      {"contents API answers raw", "", good, true, {"api"}},
      {"contents API answers JSON", "json", good, true, {"api", "raw"}},
      {"contents API fails", "404", good, true, {"api", "raw"}},
      {"no version= in the body", "", "hello", true, {"api", "raw"}},  // second: not examined
      {"the file is nowhere", "", "", false, {"api", "raw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bc::WriteText(apiMode, c.mode));
    if (c.contents.empty()) {
      DeleteFileW(manifest.c_str());
    } else {
      ASSERT_TRUE(bc::WriteText(manifest, c.contents));
    }
    PutStaleFile();
    const size_t mark = Mark();
    EXPECT_EQ(bc::DownloadManifest(dest, rec.sink), c.ok);
    if (c.ok) {
      EXPECT_EQ(bc::ReadText(dest), c.contents);
    } else {
      EXPECT_FALSE(Exists(dest));
    }
    const auto requests = RequestsSince(mark);
    ASSERT_EQ(requests.size(), c.listeners.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      const Request& r = requests[i];
      EXPECT_EQ(r.listener, c.listeners[i]);
      EXPECT_EQ(r.Header("User-Agent"), "Velmora/1.0");
      if (r.listener == "api") {
        EXPECT_EQ(r.target, "/repos/velmora-test/velmora/contents/update/manifest.txt?ref=main");
        EXPECT_EQ(r.Header("Accept"), "application/vnd.github.raw");
        EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
      } else {
        EXPECT_EQ(r.target.rfind("/velmora-test/velmora/main/update/manifest.txt?t=", 0), 0u)
            << r.target;
        EXPECT_EQ(r.Header("Accept").find("vnd.github.raw"), std::string::npos);
        EXPECT_EQ(r.Header("Cache-Control"), "");
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // "--fetch URL DEST": one download as a process of its own, for the test that ends it.
  if (argc == 4 && strcmp(argv[1], "--fetch") == 0) {
    bc::Sink sink;
    return bc::Download(bc::W(argv[2]), bc::W(argv[3]), sink, L"", 0, 0, nullptr) ? 0 : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new http_fixture::Environment);
  return RUN_ALL_TESTS();
}
