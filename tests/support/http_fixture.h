// The loopback server of the network tests, seen from inside Wine: its ports, the
// requests it recorded, its repository folder, and trust in its test CA.
// ctest starts it (tests/fixtures/http_fixture.sh) before the tests that need it; its
// state folder is VELMORA_BINARY_DIR/httpfixture, reached through Wine's Z: drive.
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/text.h"

namespace http_fixture {

// A Linux path as Wine's Z: drive shows it.
inline std::wstring HostPath(const std::string& linuxPath) {
  std::wstring p = L"Z:" + bc::W(linuxPath);
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  return p;
}

inline std::wstring StatePath(const std::string& rel = "") {
  return HostPath(std::string(VELMORA_BINARY_DIR) + "/httpfixture" + (rel.empty() ? "" : "/") +
                  rel);
}

// name -> port from ports.txt ("http", "https", "untrusted", and "api", "web", "raw" when
// the server also plays the build's settings hosts). Empty when the server is not up.
inline std::map<std::string, int> Ports() {
  std::map<std::string, int> ports;
  const std::string text = bc::ReadText(StatePath("ports.txt"));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) ports[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    pos = end + 1;
  }
  return ports;
}

inline std::wstring Url(const wchar_t* scheme, int port, const std::wstring& target) {
  return std::wstring(scheme) + L"://localhost:" + std::to_wstring(port) + target;
}

// One request as the server received it.
struct Request {
  std::string listener;              // "http", "https", "api", ...
  std::string target;                // path and query
  std::vector<std::string> headers;  // "Name: value", in the order received

  std::string Header(const std::string& name) const {
    for (const auto& h : headers)
      if (h.size() > name.size() + 1 && _strnicmp(h.c_str(), name.c_str(), name.size()) == 0 &&
          h[name.size()] == ':')
        return h.substr(name.size() + 2);
    return {};
  }
};

// The requests recorded since a mark taken with Mark(): tests run one at a time against
// the server (ctest holds a lock for it), so everything after the mark is theirs.
inline size_t Mark() { return bc::ReadText(StatePath("requests.log")).size(); }

inline std::vector<Request> RequestsSince(size_t mark) {
  const std::string text = bc::ReadText(StatePath("requests.log"));
  std::vector<Request> out;
  size_t pos = mark;
  while (pos < text.size()) {
    const size_t end = text.find("\n\n", pos);
    if (end == std::string::npos) break;
    const std::string block = text.substr(pos, end - pos);
    pos = end + 2;
    Request r;
    size_t lineStart = 0;
    bool first = true;
    while (lineStart <= block.size()) {
      size_t lineEnd = block.find('\n', lineStart);
      if (lineEnd == std::string::npos) lineEnd = block.size();
      const std::string line = block.substr(lineStart, lineEnd - lineStart);
      if (first) {
        // "REQUEST <listener> <target>"
        const size_t a = line.find(' '), b = line.find(' ', a + 1);
        r.listener = line.substr(a + 1, b - a - 1);
        r.target = line.substr(b + 1);
        first = false;
      } else if (!line.empty()) {
        r.headers.push_back(line);
      }
      lineStart = lineEnd + 1;
    }
    out.push_back(r);
  }
  return out;
}

// The server's bodies: byte i is (7 i + (i >> 12)) & 0xFF, so a lost, doubled or moved
// chunk shows.
inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((7 * i + (i >> 12)) & 0xFF);
  return s;
}

// Adds the server's test CA to the current user's root store of the private Wine prefix,
// the way an administrator would trust a company CA; the machine's own stores are never
// touched. The untrusted listener's CA is never added.
inline bool TrustTestCa() {
  const std::string der = bc::ReadText(StatePath("certs/ca.der"));
  if (der.empty()) return false;
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) return false;
  const BOOL ok = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
      static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return ok != 0;
}

// Gtest environment for programs that use the server: checks that it is up and trusts
// its CA once.
class Environment : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_FALSE(Ports().empty()) << "the loopback server is not running (ctest starts it)";
    ASSERT_TRUE(TrustTestCa());
  }
};

}  // namespace http_fixture
