// The setup's own recursive delete, and the search for the program's hold that stops it.
// One walk serves both: it lists each folder itself and hands on every entry by its full
// path in the \\?\ form, so that neither depth nor the process's current folder comes into
// it: the shell's delete, handed a tree with a path past MAX_PATH under Wine, emptied the
// current folder instead. A link inside the tree (junction, symbolic link, mount point) is
// met as a link and never entered: what it points at is not ours, neither to delete nor to
// open.
#include <windows.h>

#include <functional>

#include "platform/disk.h"
#include "platform/held.h"
#include "platform/owners.h"

namespace bc {

namespace {

constexpr wchar_t kVerbatim[] = L"\\\\?\\";
constexpr wchar_t kVerbatimShare[] = L"\\\\?\\UNC\\";

// `path` made full and led by \\?\ (\\?\UNC\ for a share): in that form the file calls take
// it as it is, past MAX_PATH too, and never resolve it against the current folder.
std::wstring Verbatim(const std::wstring& path) {
  if (path.rfind(kVerbatim, 0) == 0) return path;
  // Without a trailing backslash, which would make the last entry's own listing fail.
  const std::wstring full = FullPath(path);
  if (full.empty()) return {};
  if (full.rfind(L"\\\\", 0) == 0) return kVerbatimShare + full.substr(2);
  return kVerbatim + full;
}

// The path as the user typed it, for the log.
std::wstring Shown(const std::wstring& verbatim) {
  if (verbatim.rfind(kVerbatimShare, 0) == 0) return L"\\\\" + verbatim.substr(8);
  if (verbatim.rfind(kVerbatim, 0) == 0) return verbatim.substr(4);
  return verbatim;
}

// A reparse point that names another path (junction, symbolic link, mount point), as
// opposed to one that keeps the entry's own data elsewhere (a cloud file's placeholder),
// which is deleted like any other entry. Wine gives no tag for the links it shows.
bool IsLink(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (entry.dwReserved0 == 0 || IsReparseTagNameSurrogate(entry.dwReserved0));
}

// The first entry that could not be deleted in one pass, and why.
struct Failure {
  DWORD error = 0;
  std::wstring path;
};

void Note(Failure& failure, const std::wstring& path, DWORD error) {
  if (failure.error != 0) return;
  failure.error = error;
  failure.path = path;
}

// Clears the read-only attribute of the entry itself, never of a link's target: the entry
// is opened as a reparse point, not through it. Git for Windows does the same before it
// replaces a file it owns; a read-only file cannot be deleted otherwise.
void ClearReadOnly(const std::wstring& path, DWORD attributes) {
  UniqueHandle entry(CreateFileW(
      path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) return;
  constexpr DWORD kSettable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                              FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO info = {};  // times of zero are left as they are
  info.FileAttributes = attributes & kSettable;
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(entry.h, FileBasicInfo, &info, sizeof(info));
}

// What the walk does with one entry: `listError` is 0, or for a folder whose contents could
// not be listed, the listing's error. False ends the walk.
using Visit =
    std::function<bool(const std::wstring& path, const WIN32_FIND_DATAW& entry, DWORD listError)>;

// Visits what the folder or file at `path` holds and then `path` itself, so that a visit
// may delete what it is handed. A folder whose listing fails is visited all the same, and
// the walk goes on past it; a link is visited and not entered.
bool Walk(const std::wstring& path, const WIN32_FIND_DATAW& entry, const Visit& visit) {
  DWORD listError = 0;
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(entry)) {
    WIN32_FIND_DATAW child;
    FindHandle find(FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &child,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) listError = error;
    } else {
      do {
        const std::wstring name = child.cFileName;
        if (name == L"." || name == L"..") continue;
        if (!Walk(path + L"\\" + name, child, visit)) return false;
      } while (FindNextFileW(find.h, &child));
      // A listing cut short is a listing that failed, not the end of the folder.
      const DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) listError = error;
    }
  }
  return visit(path, entry, listError);
}

// Walks the tree at the \\?\ path `root`, `root` itself last. 0 when it was walked or
// nothing is there; otherwise the error of looking at `root`.
DWORD WalkTree(const std::wstring& root, const Visit& visit) {
  WIN32_FIND_DATAW entry;
  // Listing the path itself gives its attributes and, for a reparse point, its tag.
  FindHandle find(
      FindFirstFileExW(root.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  if (!find) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
  }
  find.Close();
  Walk(root, entry, visit);
  return 0;
}

void RemoveEntry(const std::wstring& path, const WIN32_FIND_DATAW& entry, Failure& failure) {
  const bool folder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ClearReadOnly(path, entry.dwFileAttributes);
  // A folder link goes with RemoveDirectoryW and a file link with DeleteFileW; both remove
  // the link itself.
  const bool removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!removed) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) Note(failure, path, error);
  }
}

// One pass over the tree, going on past an entry that fails so that one pass does all it
// can; 0 when nothing is left at `path`.
Failure RemoveOnce(const std::wstring& path) {
  Failure failure;
  const DWORD error = WalkTree(
      path, [&](const std::wstring& entryPath, const WIN32_FIND_DATAW& entry, DWORD listError) {
        if (listError != 0) Note(failure, entryPath, listError);
        RemoveEntry(entryPath, entry, failure);
        return true;
      });
  if (error != 0) Note(failure, path, error);
  return failure;
}

// Asking for delete access with full sharing is refused exactly while someone else has the
// entry open without delete sharing; nothing is changed by the open. A link is opened as
// itself, not what it points at.
bool EntryIsHeld(const std::wstring& path) {
  UniqueHandle probe(CreateFileW(
      path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !probe && IsHeld(GetLastError());
}

}  // namespace

bool RemoveTree(const std::wstring& path, const LogFn& log) {
  const std::wstring verbatim = Verbatim(path);
  if (verbatim.empty()) {
    if (log) log(FailureLine(L"cannot delete", path, ERROR_BAD_PATHNAME));
    return false;
  }
  Failure last;
  const DWORD error = RetryWhileHeld([&] {
    last = RemoveOnce(verbatim);
    return last.error;
  });
  if (error == 0) return true;
  // One line: the holder when one is found, otherwise the entry and the system's reason.
  LogHeld(error, Shown(last.path), log);
  SetLastError(error);
  return false;
}

std::wstring FindHeld(const std::wstring& path) {
  const std::wstring root = Verbatim(path);
  if (root.empty()) return {};
  std::wstring held;
  WalkTree(root, [&](const std::wstring& entryPath, const WIN32_FIND_DATAW&, DWORD) {
    if (!EntryIsHeld(entryPath)) return true;
    held = Shown(entryPath);
    return false;
  });
  return held;
}

}  // namespace bc
