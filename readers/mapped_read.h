// zr::ReadMapped: reads of a mapped file that end in a failure instead of the process. A page
// of a view that the system cannot bring in (removable media pulled, a network share gone,
// the file cut short by another program) raises an exception on whichever thread touched
// it: EXCEPTION_IN_PAGE_ERROR on Windows, an access violation under Wine. No C++ catch sees
// either, and the process would end with no word. ReadMapped runs `read`; a read fault
// inside [view, view + size) stops it where it stands and comes back as false with the
// system's error (ERROR_READ_FAULT when the system gives none).
//
// `read` is abandoned mid-way, its frames with it, so it must own nothing: whatever it
// allocates belongs to objects outside it, and it holds no lock while it reads the view.
// x86-64 only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>

namespace zr {

bool ReadMappedCall(const uint8_t* view, uint64_t size, void (*read)(void*), void* context,
                    DWORD& error);

template <class Read>
bool ReadMapped(const uint8_t* view, uint64_t size, Read&& read, DWORD& error) {
  using Callable = std::remove_reference_t<Read>;
  return ReadMappedCall(
      view, size, [](void* c) { (*static_cast<Callable*>(c))(); }, &read, error);
}

}  // namespace zr
