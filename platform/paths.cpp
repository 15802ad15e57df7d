// Where a path stands: its full form, what stands there and whether a folder holds anything
// (each with its third answer, "cannot tell"), the identity of a folder, and whether a path
// lies inside a folder as the file system resolves the two, so that another spelling of the
// same place (other letter case, an 8.3 short name, a link on the way) is still inside.
#include <windows.h>

#include <cstdio>

#include "platform/disk.h"
#include "platform/owners.h"

namespace bc {

namespace {

constexpr wchar_t kVerbatim[] = L"\\\\?\\";
constexpr wchar_t kVerbatimShare[] = L"\\\\?\\UNC\\";

// The path that the system gives an open handle of the entry, into `resolved`: full, long
// names, links on the way followed, in the drive-letter form. An entry that is not there
// resolves to its full path as written: nothing stands there that another spelling could
// reach. False, with the error in GetLastError(), for an entry that is there, or may be, and
// cannot be resolved.
bool ResolvedPath(const std::wstring& path, std::wstring& resolved) {
  UniqueHandle entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry) {
    resolved = FullPath(path);
    return NothingFound(GetLastError());
  }
  resolved.resize(MAX_PATH);
  DWORD n = GetFinalPathNameByHandleW(entry.h, resolved.data(), static_cast<DWORD>(resolved.size()),
                                      VOLUME_NAME_DOS);
  if (n >= resolved.size()) {
    resolved.resize(n);
    n = GetFinalPathNameByHandleW(entry.h, resolved.data(), n, VOLUME_NAME_DOS);
  }
  if (n == 0 || n >= resolved.size()) return false;
  resolved.resize(n);
  if (resolved.rfind(kVerbatimShare, 0) == 0)
    resolved = L"\\\\" + resolved.substr(8);
  else if (resolved.rfind(kVerbatim, 0) == 0)
    resolved = resolved.substr(4);
  return true;
}

// True when `path` is below `folder`, both full paths, by their letters regardless of case.
bool Below(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() <= folder.size() || path[folder.size()] != L'\\') return false;
  return CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                              static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

// True when `a` and `b`, both full paths, have the same letters regardless of case.
bool Same(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                            static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::wstring FullPath(const std::wstring& path) {
  std::wstring full(GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD n =
      GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return {};
  full.resize(n);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return full;
}

Standing WhatStandsAt(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Standing::kFolder : Standing::kFile;
  const DWORD error = GetLastError();
  if (NothingFound(error)) return Standing::kNothing;
  SetLastError(error);
  return Standing::kCannotTell;
}

Answer HoldsAnything(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  FindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!find) return NothingFound(GetLastError()) ? Answer::kNo : Answer::kCannotTell;
  do {
    if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0)
      return Answer::kYes;
  } while (FindNextFileW(find.h, &entry));
  // A listing cut short says nothing of the entries it did not reach.
  if (ListedToTheEnd()) return Answer::kNo;
  const DWORD error = GetLastError();
  find.Close();
  SetLastError(error);
  return Answer::kCannotTell;
}

bool FolderIdentity(const std::wstring& folder, std::string& identity) {
  identity.clear();
  UniqueHandle entry(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!entry || !GetFileInformationByHandle(entry.h, &info)) return false;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  // The 64-bit index of this call, widened to the 128-bit form of the newer file IDs.
  const unsigned long long index =
      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  char text[48];
  snprintf(text, sizeof(text), "%08lx %016llx%016llx",
           static_cast<unsigned long>(info.dwVolumeSerialNumber), 0ull, index);
  identity = text;
  return true;
}

namespace {

// Whether `path` lies below `folder` (or, with `itself`, is `folder`): first as written, an
// answer that holds even where a handle cannot be had, then as the file system resolves both.
Answer Inside(const std::wstring& path, const std::wstring& folder, bool itself) {
  const std::wstring fullPath = FullPath(path), fullFolder = FullPath(folder);
  if (Below(fullPath, fullFolder) || (itself && Same(fullPath, fullFolder))) return Answer::kYes;
  std::wstring resolvedPath, resolvedFolder;
  if (!ResolvedPath(path, resolvedPath) || !ResolvedPath(folder, resolvedFolder))
    return Answer::kCannotTell;
  return Below(resolvedPath, resolvedFolder) || (itself && Same(resolvedPath, resolvedFolder))
             ? Answer::kYes
             : Answer::kNo;
}

}  // namespace

Answer LiesInside(const std::wstring& path, const std::wstring& folder) {
  return Inside(path, folder, false);
}

Answer IsOrLiesInside(const std::wstring& path, const std::wstring& folder) {
  return Inside(path, folder, true);
}

}  // namespace bc
