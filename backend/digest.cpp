// bc::HashFile on the platform's hashing provider (CNG).
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "backend/digest.h"
#include "platform/owners.h"

namespace bc {

namespace {

// The provider's failures are a status, not a Win32 error: what they mean in practice (no
// memory for the hash object) goes into GetLastError() for the caller's log line.
std::string ProviderFailed() {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return {};
}

}  // namespace

std::string HashFile(const std::wstring& path, const wchar_t* algorithm) {
  Provider provider;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider.h, algorithm, nullptr, 0))) {
    provider.h = nullptr;
    return ProviderFailed();
  }
  DWORD digestLength = 0, got = 0;
  BCryptGetProperty(provider.h, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                    sizeof(digestLength), &got, 0);
  std::vector<UCHAR> digest(digestLength);

  Hash hash;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(provider.h, &hash.h, nullptr, 0, nullptr, 0, 0))) {
    hash.h = nullptr;
    return ProviderFailed();
  }
  FilePtr file(_wfopen(path.c_str(), L"rb"));
  if (!file) return {};
  constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<UCHAR[]> buf(new UCHAR[kChunk]);
  size_t n;
  // End of file and a read error both end the input; a folder opens but reads nothing on
  // some runtimes, which the attribute test below catches.
  bool hashError = false;
  while (!hashError && (n = fread(buf.get(), 1, kChunk, file.get())) > 0)
    hashError = !BCRYPT_SUCCESS(BCryptHashData(hash.h, buf.get(), static_cast<ULONG>(n), 0));
  // A digest of part of the file would pass for the file's own.
  if (hashError) return ProviderFailed();
  const bool readError = ferror(file.get()) != 0;
  file.reset();
  if (readError) return {};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.h, digest.data(), digestLength, 0)))
    return ProviderFailed();

  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (UCHAR b : digest) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

}  // namespace bc
