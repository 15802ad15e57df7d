// zr::ReadMapped. GCC offers no __try, so the fault is caught by a vectored handler, which
// sees every exception of every thread of the process first: a read fault in a guarded
// range of the faulting thread is turned into a jump back to where the ReadMapped that
// guards it began (__builtin_setjmp and __builtin_longjmp, which restore the frame and the
// stack without unwinding anything). Every other exception goes on as if the handler were
// not there, with the thread's last error as it was.
#include "readers/mapped_read.h"

#include <winternl.h>

namespace zr {
namespace {

// One ReadMapped in progress on a thread, and those it runs inside.
struct Guard {
  uintptr_t begin;
  uint64_t size;
  HANDLE file;    // the mapped file, or null
  void* jump[5];  // __builtin_setjmp's buffer: frame, resume address, stack
  DWORD error;    // why the read stopped, set by the handler
  Guard* outer;   // the ReadMapped that this one runs inside, or null
};

// The thread's innermost Guard, in a TLS slot: the handler runs on any thread, for any
// exception, and TlsGetValue allocates nothing and takes no lock there.
DWORD g_guardSlot = TLS_OUT_OF_INDEXES;
uint64_t g_pageSize = 4096;

Guard* Current() { return static_cast<Guard*>(TlsGetValue(g_guardSlot)); }

// The handler has made the guard that the fault goes back to the thread's innermost.
[[noreturn]] __attribute__((noinline)) void LeaveRead() { __builtin_longjmp(Current()->jump, 1); }

// Whether the file that `g` maps now ends before the page that holds `address`: the form in
// which Wine reports a page that the file lost.
bool FileEndsBefore(const Guard& g, uintptr_t address) {
  // The system's call itself, past the fault seam of the test builds: a planned failure
  // there would turn the campaign's read faults into crashes at no fixed use.
  LARGE_INTEGER now;
  if (!g.file || !(GetFileSizeEx)(g.file, &now) || now.QuadPart < 0) return false;
  const uint64_t page = (address - g.begin) & ~(g_pageSize - 1);
  return static_cast<uint64_t>(now.QuadPart) <= page;
}

// The error of a read fault at `address` that the guard `g` turns into a failure, or
// ERROR_SUCCESS when the fault is not one of its reads.
DWORD ReadFault(const EXCEPTION_RECORD& r, const Guard& g, uintptr_t address) {
  if (r.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) {
    // The status of the read that failed underneath.
    const ULONG mapped =
        r.NumberParameters >= 3
            ? RtlNtStatusToDosError(static_cast<NTSTATUS>(r.ExceptionInformation[2]))
            : ERROR_SUCCESS;
    return mapped != ERROR_SUCCESS && mapped != ERROR_MR_MID_NOT_FOUND ? mapped : ERROR_READ_FAULT;
  }
  return FileEndsBefore(g, address) ? DWORD{ERROR_READ_FAULT} : DWORD{ERROR_SUCCESS};
}

LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& r = *info->ExceptionRecord;
  if (r.ExceptionCode != EXCEPTION_IN_PAGE_ERROR && r.ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
    return EXCEPTION_CONTINUE_SEARCH;
  // A read (access kind 0) only: the views are read-only, a write or an execution is a bug.
  if (r.NumberParameters < 2 || r.ExceptionInformation[0] != 0) return EXCEPTION_CONTINUE_SEARCH;
  const uintptr_t address = r.ExceptionInformation[1];
  // TlsGetValue clears the last error, and GetFileSizeEx may set it: the thread's code
  // goes on with its own, whatever becomes of the exception.
  const DWORD lastError = GetLastError();
  Guard* g = Current();
  while (g && (address < g->begin || address - g->begin >= g->size)) g = g->outer;
  const DWORD error = g ? ReadFault(r, *g, address) : DWORD{ERROR_SUCCESS};
  if (error == ERROR_SUCCESS) {
    SetLastError(lastError);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  g->error = error;
  TlsSetValue(g_guardSlot, g);
  SetLastError(lastError);
  // Resume in LeaveRead as though it had been called, well clear of the faulting frame.
  CONTEXT& c = *info->ContextRecord;
  c.Rsp = ((c.Rsp - 256) & ~DWORD64{15}) - 8;
  c.Rip = reinterpret_cast<DWORD64>(&LeaveRead);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Once for the process, and kept for its life: a handler removed while another thread's
// read is guarded would leave that read unguarded.
bool Armed() {
  static const bool armed = [] {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (system.dwPageSize > 0) g_pageSize = system.dwPageSize;
    g_guardSlot = TlsAlloc();
    return g_guardSlot != TLS_OUT_OF_INDEXES && AddVectoredExceptionHandler(1, OnFault);
  }();
  return armed;
}

}  // namespace

bool ReadMappedCall(const uint8_t* view, uint64_t size, HANDLE file, void (*read)(void*),
                    void* context, DWORD& error) {
  if (!Armed()) {
    // Unguarded is what the reads were before: better than no extraction at all.
    read(context);
    return true;
  }
  Guard guard{reinterpret_cast<uintptr_t>(view), size, file, {}, ERROR_SUCCESS, Current()};
  // Puts the outer guard back however this frame is left: by the read's end, by the jump
  // back from LeaveRead (which lands in this frame), or by an exception out of `read`
  // (std::bad_alloc), which must not leave the slot pointing at a frame that is gone.
  struct Restore {
    Guard* outer;
    ~Restore() { TlsSetValue(g_guardSlot, outer); }
  } restore{guard.outer};
  if (__builtin_setjmp(guard.jump) == 0) {
    TlsSetValue(g_guardSlot, &guard);
    read(context);
    return true;
  }
  // Back from LeaveRead: `guard` is this frame's, restored as it was, and the handler wrote
  // its error from outside.
  error = static_cast<volatile DWORD&>(guard.error);
  return false;
}

}  // namespace zr
