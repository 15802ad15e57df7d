// zr::ReadMapped. GCC offers no __try, so the fault is caught by a vectored handler, which
// sees every exception of the process first: one in a guarded range of the faulting thread
// is turned into a jump back to where that thread's ReadMapped began (__builtin_setjmp and
// __builtin_longjmp, which restore the frame and the stack without unwinding anything).
// Every other exception goes on as if the handler were not there.
#include "readers/mapped_read.h"

#include <winternl.h>

namespace zr {
namespace {

// One ReadMapped in progress on a thread. Nested ones (none today) would each jump back
// to their own start.
struct Guard {
  uintptr_t begin;
  uint64_t size;
  void* jump[5];  // __builtin_setjmp's buffer: frame, resume address, stack
  DWORD error;
  Guard* outer;
};

// The thread's innermost Guard, in a TLS slot: the handler runs on any thread, for any
// exception, and TlsGetValue allocates nothing and takes no lock there.
DWORD g_guardSlot = TLS_OUT_OF_INDEXES;

Guard* Current() { return static_cast<Guard*>(TlsGetValue(g_guardSlot)); }

[[noreturn]] __attribute__((noinline)) void LeaveRead() { __builtin_longjmp(Current()->jump, 1); }

LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& r = *info->ExceptionRecord;
  if (r.ExceptionCode != EXCEPTION_IN_PAGE_ERROR && r.ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
    return EXCEPTION_CONTINUE_SEARCH;
  Guard* const g = Current();
  // A read (access kind 0) of an address in the range: a read-only view that is mapped
  // faults on a read only when its backing cannot be read.
  if (!g || r.NumberParameters < 2 || r.ExceptionInformation[0] != 0 ||
      r.ExceptionInformation[1] < g->begin || r.ExceptionInformation[1] - g->begin >= g->size)
    return EXCEPTION_CONTINUE_SEARCH;
  // The in-page error carries the status of the read that failed underneath.
  DWORD error = ERROR_READ_FAULT;
  if (r.ExceptionCode == EXCEPTION_IN_PAGE_ERROR && r.NumberParameters >= 3) {
    const ULONG mapped = RtlNtStatusToDosError(static_cast<NTSTATUS>(r.ExceptionInformation[2]));
    if (mapped != ERROR_SUCCESS && mapped != ERROR_MR_MID_NOT_FOUND) error = mapped;
  }
  g->error = error;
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
    g_guardSlot = TlsAlloc();
    return g_guardSlot != TLS_OUT_OF_INDEXES && AddVectoredExceptionHandler(1, OnFault);
  }();
  return armed;
}

}  // namespace

bool ReadMappedCall(const uint8_t* view, uint64_t size, void (*read)(void*), void* context,
                    DWORD& error) {
  if (!Armed()) {
    // Unguarded is what the reads were before: better than no extraction at all.
    read(context);
    return true;
  }
  Guard guard{reinterpret_cast<uintptr_t>(view), size, {}, ERROR_SUCCESS, Current()};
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
  // Back from LeaveRead: `guard` is this frame's, restored as it was.
  error = Current()->error;
  return false;
}

}  // namespace zr
