// Folder trees in tests: the one walk over a tree and the one listing of a folder, the one
// exists test, writing files with their folders, and reading a whole tree back as one
// comparable value.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/text.h"

namespace file_tree {

// One entry met by WalkTree.
struct Entry {
  std::wstring rel;   // relative to the walk's root, '\' separators, no leading one
  std::wstring path;  // root + "\" + rel
  bool folder;
  uint64_t size;  // of a file
};

// Every entry below `root`, each folder before what it holds, in the order the file system
// lists them ("." and ".." left out). False when `root` cannot be listed.
inline bool WalkTree(const std::wstring& root, const std::function<void(const Entry&)>& visit,
                     const std::wstring& rel = {}) {
  WIN32_FIND_DATAW fd;
  const std::wstring folder = rel.empty() ? root : root + L"\\" + rel;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    const Entry entry = {rel.empty() ? name : rel + L"\\" + name, folder + L"\\" + name,
                         (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                         uint64_t{fd.nFileSizeHigh} << 32 | fd.nFileSizeLow};
    visit(entry);
    if (entry.folder) WalkTree(root, visit, entry.rel);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return true;
}

// The names in `folder` matching `pattern` ("." and ".." left out), sorted.
inline std::vector<std::wstring> Names(const std::wstring& folder,
                                       const std::wstring& pattern = L"*") {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"\\" + pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = fd.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// Anything at `path`, file or folder.
inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// relative path ('\' separators) -> contents; folders appear as "path\" -> "".
using Tree = std::map<std::wstring, std::string>;

// Writes `text` to root\rel, creating the folders on the way.
inline bool Put(const std::wstring& root, const std::wstring& rel, const std::string& text) {
  const std::wstring path = root + L"\\" + rel;
  const size_t slash = path.find_last_of(L'\\');
  SHCreateDirectoryExW(nullptr, path.substr(0, slash).c_str(), nullptr);
  return bc::WriteText(path, text);
}

inline Tree Read(const std::wstring& root) {
  Tree tree;
  WalkTree(root, [&](const Entry& e) {
    if (e.folder)
      tree[e.rel + L"\\"] = "";
    else
      tree[e.rel] = bc::ReadText(e.path);
  });
  return tree;
}

// Copies the tree `from` into the folder `to`, made if need be; false when anything of it
// could not be listed or copied.
inline bool Copy(const std::wstring& from, const std::wstring& to) {
  CreateDirectoryW(to.c_str(), nullptr);
  bool copied = true;
  const bool listed = WalkTree(from, [&](const Entry& e) {
    const std::wstring dest = to + L"\\" + e.rel;
    if (e.folder)
      copied =
          (CreateDirectoryW(dest.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) &&
          copied;
    else
      copied = CopyFileW(e.path.c_str(), dest.c_str(), FALSE) && copied;
  });
  return listed && copied;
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
