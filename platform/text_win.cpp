// Win32 halves of the text helpers: the platform's UTF-8 converter and file access.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/disk.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace bc {

std::wstring W(const std::string& s) {
  // The conversion stops at the first zero byte, as the C-string form of the call does.
  const int len = static_cast<int>(strnlen(s.data(), s.size()));
  if (len == 0) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), len, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, s.data(), len, out.data(), n) != n) return {};
  return out;
}

std::string N(const std::wstring& s) {
  const int len = static_cast<int>(wcsnlen(s.data(), s.size()));
  if (len == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, s.data(), len, out.data(), n, nullptr, nullptr) != n)
    return {};
  return out;
}

bool ReadFileText(const std::wstring& path, std::string& text) {
  text.clear();
  FilePtr f(_wfopen(path.c_str(), L"rb"));
  if (!f) {
    // The runtime's open leaves the system's error in place; a folder opens and then fails
    // to read, below.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_OPEN_FAILED);
    return false;
  }
  std::unique_ptr<char[]> buf(new char[65536]);
  size_t got;
  SetLastError(ERROR_SUCCESS);
  while ((got = fread(buf.get(), 1, 65536, f.get())) > 0) text.append(buf.get(), got);
  if (!ferror(f.get())) return true;
  const DWORD error = GetLastError();
  text.clear();
  SetLastError(error != ERROR_SUCCESS ? error : ERROR_READ_FAULT);
  return false;
}

std::string ReadText(const std::wstring& path) {
  std::string text;
  ReadFileText(path, text);
  return text;
}

namespace {

bool WriteTextFile(const std::wstring& path, const std::string& text, bool durably) {
  // Every file written this way is one of the setup's own, rewritten on every run.
  MakeWritable(path);
  FilePtr f(_wfopen(path.c_str(), L"wb"));
  if (!f) return false;
  // On a full disk the bytes may stay in the stream's buffer until the close, so the close
  // counts as part of the write.
  bool written = fwrite(text.data(), 1, text.size(), f.get()) == text.size();
  // The stream's buffer goes to the system first, then the system's cache to the disk.
  if (written && durably)
    written = fflush(f.get()) == 0 &&
              FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f.get()))));
  const DWORD error = GetLastError();
  if (fclose(f.release()) != 0) return false;
  SetLastError(error);
  return written;
}

}  // namespace

bool WriteText(const std::wstring& path, const std::string& text) {
  return WriteTextFile(path, text, false);
}

bool WriteTextDurably(const std::wstring& path, const std::string& text) {
  return WriteTextFile(path, text, true);
}

std::wstring ShortPathName(const std::wstring& path) {
  DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  // The size can change between the two calls when the path is renamed meanwhile.
  for (int attempt = 0; attempt < 3 && size > 0; ++attempt) {
    std::wstring out(size, L'\0');
    const DWORD n = GetShortPathNameW(path.c_str(), out.data(), size);
    if (n == 0) return {};
    if (n < size) {
      out.resize(n);
      return out;
    }
    size = n;
  }
  return {};
}

bool IsFile(const std::wstring& path) {
  return (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

unsigned long long FileBytes(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace bc
