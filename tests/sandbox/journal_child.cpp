// Writes, flushes, moves and deletes files through the fault seam, one way per file, for the
// power-cut test's check of the journal: journal_child.exe ROOT OUTSIDE. Built as the
// product's layers are, with the seam in front of every call. Each file's comment says what
// the journal must hold for it once the run ends (VELMORA_CUT=end): its durable size, or
// nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring g_root;
const char kBytes[100] = {1};

HANDLE Create(const std::wstring& name, DWORD flags = FILE_ATTRIBUTE_NORMAL,
              DWORD access = GENERIC_WRITE) {
  return CreateFileW((g_root + name).c_str(), access, 0, nullptr, CREATE_ALWAYS, flags, nullptr);
}

void Write(HANDLE file, DWORD size, OVERLAPPED* at = nullptr) {
  DWORD written = 0;
  WriteFile(file, kBytes, size, &written, at);
}

void Seek(HANDLE file, LONGLONG to) {
  LARGE_INTEGER at;
  at.QuadPart = to;
  SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
}

// A file of 100 bytes, flushed; its handle stays open.
HANDLE Flushed(const std::wstring& name, DWORD access = GENERIC_WRITE) {
  HANDLE file = Create(name, FILE_ATTRIBUTE_NORMAL, access);
  Write(file, 100);
  FlushFileBuffers(file);
  return file;
}

void FlushedAndClosed(const std::wstring& name) { CloseHandle(Flushed(name)); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  g_root = std::wstring(argv[1]) + L"\\";
  const std::wstring outside = std::wstring(argv[2]) + L"\\";

  HANDLE created = Create(L"created.bin");  // 0
  Write(created, 100);
  CloseHandle(created);
  FlushedAndClosed(L"flushed.bin");      // 100
  HANDLE grown = Flushed(L"grown.bin");  // 100: what came after the flush is not on the disk
  Write(grown, 50);
  CloseHandle(grown);
  HANDLE rewritten = Flushed(L"rewritten.bin");  // 40
  Seek(rewritten, 40);
  Write(rewritten, 10);
  CloseHandle(rewritten);
  HANDLE overlapped = Flushed(L"overlapped.bin");  // 30
  OVERLAPPED at = {};
  at.Offset = 30;
  Write(overlapped, 10, &at);
  CloseHandle(overlapped);
  FlushedAndClosed(L"appended.bin");  // 100: an append lands at the end
  HANDLE appended = CreateFileW((g_root + L"appended.bin").c_str(), FILE_APPEND_DATA, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Seek(appended, 10);
  Write(appended, 10);
  CloseHandle(appended);
  HANDLE shortened = Flushed(L"shortened.bin");  // 20
  Seek(shortened, 20);
  SetEndOfFile(shortened);
  CloseHandle(shortened);
  HANDLE through = Create(L"through.bin", FILE_FLAG_WRITE_THROUGH);  // 100
  Write(through, 100);
  CloseHandle(through);

  FlushedAndClosed(L"before_move.bin");  // gone; moved.bin 100
  MoveFileExW((g_root + L"before_move.bin").c_str(), (g_root + L"moved.bin").c_str(), 0);
  CreateDirectoryW((g_root + L"dir_old").c_str(), nullptr);  // dir_new\a.bin 100, b.bin 0
  FlushedAndClosed(L"dir_old\\a.bin");
  HANDLE unflushed = Create(L"dir_old\\b.bin");
  Write(unflushed, 100);
  CloseHandle(unflushed);
  MoveFileExW((g_root + L"dir_old").c_str(), (g_root + L"dir_new").c_str(), 0);
  FlushedAndClosed(L"replaced.bin");  // 0: replaced by a file not flushed
  CloseHandle(Create(L"replacement.bin"));
  MoveFileExW((g_root + L"replacement.bin").c_str(), (g_root + L"replaced.bin").c_str(),
              MOVEFILE_REPLACE_EXISTING);
  HANDLE part = Flushed(L"part.bin", GENERIC_WRITE | DELETE);  // gone; by_handle.bin 100
  const std::wstring to = g_root + L"by_handle.bin";
  char storage[sizeof(FILE_RENAME_INFO) + MAX_PATH * sizeof(wchar_t)] = {};
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage);
  rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  memcpy(rename->FileName, to.c_str(), to.size() * sizeof(wchar_t));
  SetFileInformationByHandle(part, FileRenameInfo, rename, sizeof(storage));
  CloseHandle(part);
  FlushedAndClosed(L"deleted.bin");  // gone
  DeleteFileW((g_root + L"deleted.bin").c_str());

  WritePrivateProfileStringW(L"s", L"k", L"v", (g_root + L"profile.ini").c_str());        // 0
  CopyFileW((g_root + L"flushed.bin").c_str(), (g_root + L"copied.bin").c_str(), FALSE);  // 0
  if (FILE* f = _wfopen((g_root + L"stream_w.txt").c_str(), L"wb")) {                     // 0
    fwrite(kBytes, 1, 100, f);
    fclose(f);
  }
  FlushedAndClosed(L"stream_a.txt");  // 100
  if (FILE* f = _wfopen((g_root + L"stream_a.txt").c_str(), L"ab")) {
    fwrite(kBytes, 1, 10, f);
    fclose(f);
  }
  FlushedAndClosed(L"read.bin");  // 100: a read changes nothing
  CloseHandle(CreateFileW((g_root + L"read.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  CloseHandle(CreateFileW((outside + L"outside.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));  // not journalled
  return 0;
}
