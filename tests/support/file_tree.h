// Folder trees in tests: write files with their folders, and read a whole tree back as
// one comparable value.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <map>
#include <string>

#include "platform/text.h"

namespace file_tree {

// relative path ('\' separators) -> contents; folders appear as "path\" -> "".
using Tree = std::map<std::wstring, std::string>;

// Writes `text` to root\rel, creating the folders on the way.
inline bool Put(const std::wstring& root, const std::wstring& rel, const std::string& text) {
  const std::wstring path = root + L"\\" + rel;
  const size_t slash = path.find_last_of(L'\\');
  SHCreateDirectoryExW(nullptr, path.substr(0, slash).c_str(), nullptr);
  return bc::WriteText(path, text);
}

inline void Read(const std::wstring& root, const std::wstring& prefix, Tree& tree) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((root + L"\\" + prefix + L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[prefix + name + L"\\"] = "";
      Read(root, prefix + name + L"\\", tree);
    } else {
      tree[prefix + name] = bc::ReadText(root + L"\\" + prefix + name);
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

inline Tree Read(const std::wstring& root) {
  Tree tree;
  Read(root, L"", tree);
  return tree;
}

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline FILETIME WriteTime(const std::wstring& path) {
  FILETIME t = {};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) t = data.ftLastWriteTime;
  return t;
}

// Sets an old write time, so that a rewrite of the file shows.
inline bool SetOldWriteTime(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  SYSTEMTIME st = {2001, 2, 0, 3, 4, 5, 6, 0};
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  const BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  return ok != 0;
}

inline bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

}  // namespace file_tree
