// A volume without room. Where the setup writes itself, the write's error tells; where a
// child process wrote, only the exit code comes back, and the volume's free space tells.
#include "platform/disk.h"

#include "platform/delay_load.h"
#include "platform/owners.h"

namespace bc {

namespace {

// A compiler or linker that fails on a full disk removes its partial output before it
// exits, which gives back up to one output file's worth of room; a volume with less than
// this left cannot hold the build's next objects anyway.
constexpr ULONGLONG kLowSpaceBytes = 64ull << 20;

}  // namespace

bool IsDiskFull(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

bool VolumeIsFull(const std::wstring& folder) {
  ULARGE_INTEGER available;
  // The folder needs its trailing backslash for the call to take it as a folder.
  return GetDiskFreeSpaceExW((folder + L"\\").c_str(), &available, nullptr, nullptr) &&
         available.QuadPart < kLowSpaceBytes;
}

bool WriteAll(HANDLE file, const void* bytes, uint64_t size) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  constexpr uint64_t kPiece = 0x40000000;  // 1 GiB per WriteFile
  while (size > 0) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(size < kPiece ? size : kPiece);
    if (!WriteFile(file, at, piece, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    at += written;
    size -= written;
  }
  return true;
}

std::wstring ErrorText(DWORD error, HMODULE module) {
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS | (module ? FORMAT_MESSAGE_FROM_HMODULE : 0),
                     module, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = n > 0 && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  // The system's texts end in a line break (and sometimes a space before it).
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '))
    words.pop_back();
  if (words.empty()) words = L"Unknown error.";
  return words + L" (error " + std::to_wstring(error) + L")";
}

std::wstring FailureLine(const std::wstring& what, const std::wstring& path, DWORD error) {
  const std::wstring call = TakeUnavailableCall();
  const bool unavailable =
      !call.empty() && (error == ERROR_MOD_NOT_FOUND || error == ERROR_PROC_NOT_FOUND);
  return L"  " + what + L" " + path + L": " + ErrorText(error) +
         (unavailable ? L" (cannot call " + call + L")" : L"") + L"\n";
}

std::wstring DiskFullLine(const std::wstring& where) {
  return L"The disk is full (" + where + L") - free some space on it and run setup again.\n";
}

void MakeWritable(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & FILE_ATTRIBUTE_READONLY))
    return;
  SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

bool FlushFile(const std::wstring& path) {
  // FlushFileBuffers needs a handle with write access; the open changes nothing else. A
  // scanner that looks at a freshly written file may hold it without write sharing for a
  // moment: that is waited out.
  UniqueHandle file;
  const DWORD error = RetryWhileHeld([&]() -> DWORD {
    file = UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file ? ERROR_SUCCESS : GetLastError();
  });
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return FlushFileBuffers(file.h) != FALSE;
}

bool ReplaceWithCopy(const std::wstring& from, const std::wstring& to) {
  const std::wstring beside = to + L".new";
  MakeWritable(beside);
  MakeWritable(to);
  // After a power cut the file system's journal keeps the rename, but the copied data only
  // once flushed: unflushed, `to` could come back at its full size holding zeros. A copy of
  // a read-only file is read-only, and could not be opened to be flushed.
  const bool copied = CopyFileW(from.c_str(), beside.c_str(), FALSE);
  if (copied) MakeWritable(beside);
  if (copied && FlushFile(beside) &&
      MoveFileExW(beside.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  const DWORD error = GetLastError();
  DeleteFileW(beside.c_str());
  SetLastError(error);
  return false;
}

bool FolderMade(int made, const std::wstring& folder, const LogFn& log) {
  const Standing stands = WhatStandsAt(folder);
  if (stands == Standing::kFolder) return true;
  // The shell answers success or "already exists" for a file of the folder's name too; a
  // folder that cannot be looked at is told by the question's own error.
  const DWORD error = stands == Standing::kCannotTell ? GetLastError()
                      : made == ERROR_SUCCESS         ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                                      : static_cast<DWORD>(made);
  if (log) {
    log(FailureLine(L"cannot create the folder", folder, error));
    if (IsDiskFull(error)) log(DiskFullLine(folder));
  }
  SetLastError(error);
  return false;
}

bool NothingFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_NO_MORE_FILES;
}

bool ListedToTheEnd() { return GetLastError() == ERROR_NO_MORE_FILES; }

}  // namespace bc
