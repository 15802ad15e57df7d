// Download throughput under Wine: one bc::Download of a URL into a file, timed around the
// call, with the progress reports counted. bench/download.sh runs it beside curl against
// the same loopback server and prints the ratio.
// Usage: download_bench.exe URL DEST [CA.der to trust first]
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <set>
#include <string>

#include "backend/download.h"
#include "backend/text.h"

namespace {

bool Trust(const std::wstring& derPath) {
  const std::string der = bc::ReadText(derPath);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (der.empty() || !store) return false;
  const BOOL ok = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
      static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return ok != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: download_bench URL DEST [CA.der]\n");
    return 2;
  }
  if (argc > 3 && !Trust(argv[3])) {
    fprintf(stderr, "could not trust the CA\n");
    return 1;
  }
  long reports = 0, backwards = 0;
  int last = -1;
  std::set<int> percents;
  bc::Sink sink;
  sink.status = [&](const std::wstring&, int percent) {
    ++reports;
    if (percent <= last) ++backwards;
    last = percent;
    percents.insert(percent);
  };
  LARGE_INTEGER freq, start, end;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
  const bool ok = bc::Download(argv[1], argv[2], sink, L"Downloading", 0, 100, nullptr);
  QueryPerformanceCounter(&end);
  const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / freq.QuadPart;
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  GetFileAttributesExW(argv[2], GetFileExInfoStandard, &data);
  const double bytes = static_cast<double>(data.nFileSizeHigh) * 4294967296.0 + data.nFileSizeLow;
  printf("ok=%d bytes=%.0f seconds=%.3f bytes_per_second=%.0f reports=%ld distinct=%zu "
         "backwards=%ld\n",
         ok ? 1 : 0, bytes, seconds, bytes / seconds, reports, percents.size(), backwards);
  return ok ? 0 : 1;
}
