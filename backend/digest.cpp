// bc::HashFile on the platform's hashing provider (CNG); bc::FileCrc32 on the ZIP reader's
// CRC-32.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "backend/digest.h"
#include "platform/owners.h"
#include "readers/zip_dir.h"

namespace bc {

namespace {

// Whether a provider call succeeded; if not, its status as a Win32 error in `error`: no
// memory for the hash object, what it means in practice, unless CNG could not be had.
bool Succeeded(NTSTATUS status, DWORD& error);
// The error of the file call that just failed; a runtime that left none gives `otherwise`.
std::string FileFailed(DWORD& error, DWORD otherwise);

// HashFile, its failure's error into `error`, so that the clean-up of the handles after it
// cannot change what GetLastError() tells the caller. Every site of the system's calls
// below keeps its line: the fault campaign's plans name them so.
std::string Digest(const std::wstring& path, const wchar_t* algorithm, DWORD& error) {
  Provider provider;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&provider.h, algorithm, nullptr, 0), error)) {
    provider.h = nullptr;
    return {};
  }
  DWORD digestLength = 0, got = 0;
  BCryptGetProperty(provider.h, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                    sizeof(digestLength), &got, 0);
  std::vector<UCHAR> digest(digestLength);

  Hash hash;
  if (!Succeeded(BCryptCreateHash(provider.h, &hash.h, nullptr, 0, nullptr, 0, 0), error)) {
    hash.h = nullptr;
    return {};
  }
  FilePtr file(_wfopen(path.c_str(), L"rb"));
  if (!file) return FileFailed(error, ERROR_OPEN_FAILED);
  constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<UCHAR[]> buf(new UCHAR[kChunk]);
  size_t n;
  // End of file and a read error both end the input; a folder opens but reads nothing on
  // some runtimes, which the attribute test below catches.
  bool hashError = false;
  while (!hashError && (n = fread(buf.get(), 1, kChunk, file.get())) > 0)
    hashError = !Succeeded(BCryptHashData(hash.h, buf.get(), static_cast<ULONG>(n), 0), error);
  // A digest of part of the file would pass for the file's own.
  if (hashError) return {};
  if (ferror(file.get()) != 0) return FileFailed(error, ERROR_READ_FAULT);
  file.reset();
  // The whole file went in: only the provider can fail now.
  if (!Succeeded(BCryptFinishHash(hash.h, digest.data(), digestLength, 0), error)) return {};

  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (UCHAR b : digest) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

bool Succeeded(NTSTATUS status, DWORD& error) {
  if (BCRYPT_SUCCESS(status)) return true;
  // What a CNG call returns when bcrypt.dll or the function could not be had
  // (platform/delay_load.h).
  if (status == static_cast<NTSTATUS>(0xC0000135L))
    error = ERROR_MOD_NOT_FOUND;
  else if (status == static_cast<NTSTATUS>(0xC0000139L))
    error = ERROR_PROC_NOT_FOUND;
  else
    error = ERROR_NOT_ENOUGH_MEMORY;
  return false;
}

std::string FileFailed(DWORD& error, DWORD otherwise) {
  error = GetLastError();
  if (error == ERROR_SUCCESS) error = otherwise;
  return {};
}

}  // namespace

std::string HashFile(const std::wstring& path, const wchar_t* algorithm) {
  DWORD error = ERROR_SUCCESS;
  std::string text = Digest(path, algorithm, error);
  if (text.empty()) SetLastError(error);
  return text;
}

bool FileCrc32(const std::wstring& path, std::vector<uint8_t>& buffer, uint32_t& crc,
               uint64_t& size) {
  crc = 0;
  size = 0;
  DWORD error = ERROR_SUCCESS;
  {
    // Shared with everyone: a scanner that has the file open must not make it look damaged.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    constexpr DWORD kChunk = 1 << 20;
    if (file && buffer.size() < kChunk) buffer.resize(kChunk);
    bool ok = static_cast<bool>(file);
    for (DWORD got = 0; ok; size += got) {
      ok = ReadFile(file.h, buffer.data(), kChunk, &got, nullptr);
      if (!ok || got == 0) break;
      crc = zr::Crc32(crc, buffer.data(), got);
    }
    if (!ok) error = GetLastError() == ERROR_SUCCESS ? DWORD{ERROR_READ_FAULT} : GetLastError();
  }
  // Set once the file is closed, which may change the thread's last error.
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

}  // namespace bc
