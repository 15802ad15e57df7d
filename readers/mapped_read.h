// zr::ReadMapped: reads of a mapped file that end in a failure instead of the process. A page
// of a view that the system cannot bring in (removable media pulled, a network share gone,
// a cloud file that cannot be fetched) raises an exception on whichever thread touched it:
// EXCEPTION_IN_PAGE_ERROR on Windows, with the status of the read that failed underneath.
// No C++ catch sees it, and the process would end with no word. ReadMapped runs `read`; an
// in-page error of a read inside [view, view + size) stops it where it stands and comes back
// as false with the status as a Win32 error (ERROR_READ_FAULT when it has none).
//
// Wine raises an access violation instead, for a page that the file, cut short from outside,
// no longer holds (Windows refuses to cut a mapped file); with `file`, the handle of the
// mapped file, such a read is a failure with ERROR_READ_FAULT too. Any other access violation
// is a bug (a read after the view was unmapped, a page made inaccessible) and goes on to
// end the process where it happened.
//
// ReadMapped may be nested: a fault goes back to the start of the innermost ReadMapped in
// progress on the thread whose range holds it, and those inside that one are abandoned.
// `read` is abandoned mid-way, its frames with it, so it must own nothing: whatever it
// allocates belongs to objects outside it, and it holds no lock while it reads the view.
// x86-64 only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>

namespace zr {

bool ReadMappedCall(const uint8_t* view, uint64_t size, HANDLE file, void (*read)(void*),
                    void* context, DWORD& error);

template <class Read>
bool ReadMapped(const uint8_t* view, uint64_t size, HANDLE file, Read&& read, DWORD& error) {
  using Callable = std::remove_reference_t<Read>;
  return ReadMappedCall(
      view, size, file, [](void* c) { (*static_cast<Callable*>(c))(); }, &read, error);
}

}  // namespace zr
