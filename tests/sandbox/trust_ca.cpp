// Adds a DER certificate to the current user's "Root" store of the Wine prefix it runs in,
// so that the sandbox's throwaway CA is trusted there and nowhere else.
// Usage: trust_ca.exe CA.der
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: trust_ca CA.der\n");
    return 2;
  }
  FILE* f = _wfopen(argv[1], L"rb");
  if (!f) {
    fprintf(stderr, "cannot open the certificate\n");
    return 1;
  }
  std::vector<BYTE> der;
  BYTE buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) der.insert(der.end(), buf, buf + n);
  fclose(f);
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) {
    fprintf(stderr, "cannot open the Root store\n");
    return 1;
  }
  const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                   static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  if (!ok) {
    fprintf(stderr, "the certificate was not added (%lu)\n", GetLastError());
    return 1;
  }
  return 0;
}
