// The fault seam of the test and sandbox builds: every call to the system that can fail on a
// user's machine can be made to fail, at its Nth use, with a chosen error. The build of those
// flavours puts this header in front of every source of the product's layers (a forced
// include, cmake/windows.cmake) and defines VELMORA_FAULTS; a release build has neither, so
// nothing below reaches the shipped program.
//
// Each wrapped call below becomes a macro that names its call site ("CreateFileW" and the
// caller's file:line, relative to the source root) and asks Strike whether this use fails.
// The plan comes from the environment, read once:
//   VELMORA_FAULT=<op>@<file>:<line>#<N>=<error>   fail the Nth use of that site with <error>
//                                                  (decimal or 0x hex; an NTSTATUS for CNG)
//   VELMORA_FAULT_REPORT=<path>                    write there, at exit, one line per site
//                                                  used: "<site> <kind> <uses>", after a
//                                                  line "struck <site> #<N> <error>" written
//                                                  when the fault strikes
// Nothing set, every call goes straight through. A unit test plans its fault with PlanFault.
#pragma once

// A unit test that plans faults defines VELMORA_FAULT_PLANS before it includes this header:
// it gets the declarations below without the macros, so that its own calls go straight
// through and are not counted.
#if defined(VELMORA_FAULTS) || defined(VELMORA_FAULT_PLANS)

// Everything that declares a wrapped function comes first: the macros below would otherwise
// rewrite the declarations.
#include <windows.h>

#include <bcrypt.h>
#include <shlobj.h>
#include <winhttp.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace bc::faults {

// What a call does, which decides the errors that fit it (the campaign's table).
enum class Kind {
  Open,
  Folder,
  List,
  Read,
  Write,
  Move,
  Delete,
  Attributes,
  Query,
  Next,
  Space,
  Flush,
  Temp,
  Mapping,
  Process,
  Pipe,
  Http,
  Hash,
  Thread,
  Memory
};
const char* KindName(Kind kind);

// One call site. Static, one per expansion of a macro below; registered on its first use.
struct Site {
  const char* op;
  const char* where;  // "file:line", or empty
  Kind kind;
  std::atomic<long> uses{0};
  // Whether the plan names this site: the plan's generation, shifted, and 1 for yes; any
  // other generation is unknown.
  std::atomic<int> matched{-1};
  std::atomic<bool> listed{false};
  Site* next = nullptr;
  constexpr Site(const char* o, const char* w, Kind k) : op(o), where(w), kind(k) {}
};

// Counts one use of `site`: 0 when it goes ahead, else the planned error, which is then in
// GetLastError() too. Allocates nothing (operator new of the test programs comes here).
DWORD Strike(Site& site);

// For the unit tests: from now on, the `use`th call (1 for the next) of the sites `site`
// names ("<op>@<file>:<line>"; "<op>@<file>" for that call anywhere in the file; "<op>" for
// every site of that call) fails with `error`, once.
// A `use` of 0 plans no fault. Not for use while other threads make wrapped calls.
void PlanFault(const char* site, long use, DWORD error);

// _wfopen sets errno as well.
FILE* OpenFile(Site& site, const wchar_t* path, const wchar_t* mode);

}  // namespace bc::faults

#endif  // VELMORA_FAULTS || VELMORA_FAULT_PLANS

#ifdef VELMORA_FAULTS

#define VELMORA_FAULT_STR2(x) #x
#define VELMORA_FAULT_STR(x) VELMORA_FAULT_STR2(x)
#define VELMORA_FAULT_SITE(op, kind)                                             \
  ([]() -> ::bc::faults::Site& {                                                 \
    static ::bc::faults::Site site(op, __FILE__ ":" VELMORA_FAULT_STR(__LINE__), \
                                   ::bc::faults::Kind::kind);                    \
    return site;                                                                 \
  }())
// The call itself is written out, so that its arguments convert as they did (a 0 for a
// pointer stays a null pointer). The calls that return their error rather than set it
// (SHCreateDirectoryExW, CNG) return the planned one.
#define VELMORA_FAULT(op, kind, failed, ...) \
  (::bc::faults::Strike(VELMORA_FAULT_SITE(#op, kind)) ? (failed) : ::op(__VA_ARGS__))
#define VELMORA_FAULT_RETURNING(op, kind, ...)                      \
  (::bc::faults::Strike(VELMORA_FAULT_SITE(#op, kind))              \
       ? static_cast<decltype(::op(__VA_ARGS__))>(::GetLastError()) \
       : ::op(__VA_ARGS__))
// The calls that change what a file holds or where it lies keep the power-cut journal
// (below) besides.
#define VELMORA_FAULT_JOURNAL(op, kind, ...) \
  ::bc::faults::Journal##op(VELMORA_FAULT_SITE(#op, kind), __VA_ARGS__)

// Files
#define CreateFileW(...) VELMORA_FAULT_JOURNAL(CreateFileW, Open, __VA_ARGS__)
#define _wfopen(path, mode) ::bc::faults::OpenFile(VELMORA_FAULT_SITE("_wfopen", Open), path, mode)
#define ReadFile(...) VELMORA_FAULT(ReadFile, Read, FALSE, __VA_ARGS__)
#define WriteFile(...) VELMORA_FAULT_JOURNAL(WriteFile, Write, __VA_ARGS__)
#define GetFileSizeEx(...) VELMORA_FAULT(GetFileSizeEx, Read, FALSE, __VA_ARGS__)
#define SetFilePointerEx(...) VELMORA_FAULT(SetFilePointerEx, Read, FALSE, __VA_ARGS__)
#define SetEndOfFile(...) VELMORA_FAULT_JOURNAL(SetEndOfFile, Write, __VA_ARGS__)
#define FlushFileBuffers(...) VELMORA_FAULT_JOURNAL(FlushFileBuffers, Flush, __VA_ARGS__)
#define WritePrivateProfileStringW(...) \
  VELMORA_FAULT_JOURNAL(WritePrivateProfileStringW, Write, __VA_ARGS__)
// Folders and listings
#define CreateDirectoryW(...) VELMORA_FAULT(CreateDirectoryW, Folder, FALSE, __VA_ARGS__)
#define SHCreateDirectoryExW(...) VELMORA_FAULT_RETURNING(SHCreateDirectoryExW, Folder, __VA_ARGS__)
#define FindFirstFileW(...) VELMORA_FAULT(FindFirstFileW, List, INVALID_HANDLE_VALUE, __VA_ARGS__)
#define FindFirstFileExW(...) \
  VELMORA_FAULT(FindFirstFileExW, List, INVALID_HANDLE_VALUE, __VA_ARGS__)
// A listing that stops early: any error but ERROR_NO_MORE_FILES.
#define FindNextFileW(...) VELMORA_FAULT(FindNextFileW, Next, FALSE, __VA_ARGS__)
// Questions about what is there: a failure is "cannot tell", never "nothing there".
#define GetFileAttributesW(...) \
  VELMORA_FAULT(GetFileAttributesW, Query, INVALID_FILE_ATTRIBUTES, __VA_ARGS__)
#define GetFileAttributesExW(...) VELMORA_FAULT(GetFileAttributesExW, Query, FALSE, __VA_ARGS__)
#define GetFileInformationByHandle(...) \
  VELMORA_FAULT(GetFileInformationByHandle, Query, FALSE, __VA_ARGS__)
#define GetFinalPathNameByHandleW(...) \
  VELMORA_FAULT(GetFinalPathNameByHandleW, Query, 0, __VA_ARGS__)
#define GetDiskFreeSpaceExW(...) VELMORA_FAULT(GetDiskFreeSpaceExW, Space, FALSE, __VA_ARGS__)
#define GetTempPathW(...) VELMORA_FAULT(GetTempPathW, Temp, 0, __VA_ARGS__)
// Moves, copies, deletes, attributes
#define MoveFileExW(...) VELMORA_FAULT_JOURNAL(MoveFileExW, Move, __VA_ARGS__)
#define CopyFileW(...) VELMORA_FAULT_JOURNAL(CopyFileW, Move, __VA_ARGS__)
#define DeleteFileW(...) VELMORA_FAULT_JOURNAL(DeleteFileW, Delete, __VA_ARGS__)
#define RemoveDirectoryW(...) VELMORA_FAULT(RemoveDirectoryW, Delete, FALSE, __VA_ARGS__)
#define SetFileAttributesW(...) VELMORA_FAULT(SetFileAttributesW, Attributes, FALSE, __VA_ARGS__)
#define SetFileInformationByHandle(...) \
  VELMORA_FAULT_JOURNAL(SetFileInformationByHandle, Attributes, __VA_ARGS__)
// Mappings
#define CreateFileMappingW(...) VELMORA_FAULT(CreateFileMappingW, Mapping, nullptr, __VA_ARGS__)
#define MapViewOfFile(...) VELMORA_FAULT(MapViewOfFile, Mapping, nullptr, __VA_ARGS__)
// Processes, pipes, threads
#define CreateProcessW(...) VELMORA_FAULT(CreateProcessW, Process, FALSE, __VA_ARGS__)
#define CreatePipe(...) VELMORA_FAULT(CreatePipe, Pipe, FALSE, __VA_ARGS__)
#define CreateThread(...) VELMORA_FAULT(CreateThread, Thread, nullptr, __VA_ARGS__)
// WinHTTP
#define WinHttpOpen(...) VELMORA_FAULT(WinHttpOpen, Http, nullptr, __VA_ARGS__)
#define WinHttpConnect(...) VELMORA_FAULT(WinHttpConnect, Http, nullptr, __VA_ARGS__)
#define WinHttpOpenRequest(...) VELMORA_FAULT(WinHttpOpenRequest, Http, nullptr, __VA_ARGS__)
#define WinHttpSendRequest(...) VELMORA_FAULT(WinHttpSendRequest, Http, FALSE, __VA_ARGS__)
#define WinHttpReceiveResponse(...) VELMORA_FAULT(WinHttpReceiveResponse, Http, FALSE, __VA_ARGS__)
#define WinHttpReadData(...) VELMORA_FAULT(WinHttpReadData, Http, FALSE, __VA_ARGS__)
// CNG
#define BCryptOpenAlgorithmProvider(...) \
  VELMORA_FAULT_RETURNING(BCryptOpenAlgorithmProvider, Hash, __VA_ARGS__)
#define BCryptCreateHash(...) VELMORA_FAULT_RETURNING(BCryptCreateHash, Hash, __VA_ARGS__)
#define BCryptHashData(...) VELMORA_FAULT_RETURNING(BCryptHashData, Hash, __VA_ARGS__)
#define BCryptFinishHash(...) VELMORA_FAULT_RETURNING(BCryptFinishHash, Hash, __VA_ARGS__)

// The power-cut journal. With VELMORA_CUT_ROOT=<folder> and VELMORA_CUT_JOURNAL=<path> set,
// the seam keeps, for each file below that folder that the run writes, its durable size: how
// many of its first bytes have surely reached the disk. A truncating open sets it to 0, a write
// lowers it to the write's offset, a flush (or a write-through handle's write) makes it the
// file's size, a rename takes it along, a delete drops it; a profile write and a copy's target
// count as wholly unflushed.
//   VELMORA_CUT=<op>@<file>:<line>#<N>   at the Nth use of that site, before the call,
//                                        the journal is written and the process ends at once
//   VELMORA_CUT=end                      the same as the process exits
// The journal holds one line per file whose durable size is known, "<durable> <path>", the
// path relative to the folder, in UTF-8. The process ends with kCutExitCode (below).
namespace bc::faults {

HANDLE JournalCreateFileW(Site& site, LPCWSTR path, DWORD access, DWORD share,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                          HANDLE templateFile);
BOOL JournalWriteFile(Site& site, HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped);
BOOL JournalSetEndOfFile(Site& site, HANDLE file);
BOOL JournalFlushFileBuffers(Site& site, HANDLE file);
BOOL JournalSetFileInformationByHandle(Site& site, HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                       LPVOID info, DWORD size);
BOOL JournalMoveFileExW(Site& site, LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL JournalCopyFileW(Site& site, LPCWSTR from, LPCWSTR to, BOOL failIfExists);
BOOL JournalDeleteFileW(Site& site, LPCWSTR path);
BOOL JournalWritePrivateProfileStringW(Site& site, LPCWSTR section, LPCWSTR key, LPCWSTR value,
                                       LPCWSTR file);

}  // namespace bc::faults

#endif  // VELMORA_FAULTS

// The exit code of a run that a planned power cut ended; its runner, built without the
// seam, knows it too.
namespace bc::faults {
constexpr unsigned long kCutExitCode = 0xC07;
}  // namespace bc::faults
