// Where a path stands: its full form, whether a folder holds anything, and whether a path
// lies inside a folder as the file system resolves the two, so that another spelling of the
// same place (other letter case, an 8.3 short name, a link on the way) is still inside.
#include <windows.h>

#include "platform/disk.h"
#include "platform/owners.h"

namespace bc {

namespace {

constexpr wchar_t kVerbatim[] = L"\\\\?\\";
constexpr wchar_t kVerbatimShare[] = L"\\\\?\\UNC\\";

// The path that the system gives an open handle of the entry: full, long names, links on
// the way followed, in the drive-letter form. For an entry that cannot be opened (missing,
// or the query fails), its full path as written.
std::wstring ResolvedPath(const std::wstring& path) {
  std::wstring resolved;
  UniqueHandle entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (entry) {
    resolved.resize(MAX_PATH);
    DWORD n = GetFinalPathNameByHandleW(entry.h, resolved.data(),
                                        static_cast<DWORD>(resolved.size()), VOLUME_NAME_DOS);
    if (n >= resolved.size()) {
      resolved.resize(n);
      n = GetFinalPathNameByHandleW(entry.h, resolved.data(), n, VOLUME_NAME_DOS);
    }
    resolved.resize(n < resolved.size() ? n : 0);
    if (resolved.rfind(kVerbatimShare, 0) == 0)
      resolved = L"\\\\" + resolved.substr(8);
    else if (resolved.rfind(kVerbatim, 0) == 0)
      resolved = resolved.substr(4);
  }
  return resolved.empty() ? FullPath(path) : resolved;
}

// True when `path` is below `folder`, both full paths, by their letters regardless of case.
bool Below(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() <= folder.size() || path[folder.size()] != L'\\') return false;
  return CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                              static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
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

bool HoldsAnything(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  FindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!find) return false;
  do {
    if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0) return true;
  } while (FindNextFileW(find.h, &entry));
  return false;
}

bool LiesInside(const std::wstring& path, const std::wstring& folder) {
  // As written first: that answer holds even where a handle cannot be had.
  return Below(FullPath(path), FullPath(folder)) || Below(ResolvedPath(path), ResolvedPath(folder));
}

}  // namespace bc
