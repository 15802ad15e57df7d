// Download throughput under Wine: one bc::Download of a URL into a file, timed around the
// call, with the progress reports counted. bench/download.sh runs it beside curl against
// the same loopback server and prints the ratio.
//   download_bench.exe URL DEST [CA.der to trust first]
// For comparison, the platform's plain socket reads of the same body in pieces of a given
// size (WinHTTP's own reads happen below it, in pieces of its choosing):
//   download_bench.exe --socket PORT BYTES PIECE
#include <windows.h>
#include <winsock2.h>

#include <wincrypt.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <set>
#include <string>

#include "backend/download.h"
#include "platform/text.h"

namespace {

bool Trust(const std::wstring& derPath) {
  const std::string der = bc::ReadText(derPath);
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (der.empty() || !store) return false;
  const BOOL ok = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
      static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return ok != 0;
}

// Plain HTTP/1.1 GET of /body/BYTES from 127.0.0.1:PORT with recv calls of `piece` bytes.
int SocketRead(int port, long long bytes, int piece) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LARGE_INTEGER freq, start, end;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 1;
  const std::string request =
      "GET /body/" + std::to_string(bytes) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::string buffer(static_cast<size_t>(piece), '\0');
  long long total = 0;
  long calls = 0;
  int got;
  while ((got = recv(s, buffer.data(), piece, 0)) > 0) {
    total += got;
    ++calls;
  }
  QueryPerformanceCounter(&end);
  closesocket(s);
  WSACleanup();
  const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / freq.QuadPart;
  printf("piece=%d bytes=%lld recv_calls=%ld seconds=%.3f bytes_per_second=%.0f\n", piece, total,
         calls, seconds, total / seconds);
  return total >= bytes ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && std::wstring(argv[1]) == L"--socket")
    return SocketRead(_wtoi(argv[2]), _wtoi64(argv[3]), _wtoi(argv[4]));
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
  printf(
      "ok=%d bytes=%.0f seconds=%.3f bytes_per_second=%.0f reports=%ld distinct=%zu "
      "backwards=%ld\n",
      ok ? 1 : 0, bytes, seconds, bytes / seconds, reports, percents.size(), backwards);
  return ok ? 0 : 1;
}
