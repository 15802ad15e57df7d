// The fault seam's two calls that no macro reaches, for the installer of the fault campaign
// (install_once.exe of the sandbox build): the global operator new, and the thread start
// beneath std::thread (pthread_create, put in place by the link's --wrap). Each counts its
// uses and fails when the plan names it, as the wrapped calls of platform/faults.h do.
#include "platform/faults.h"

#include <pthread.h>

#include <cstdlib>
#include <new>

namespace {

constinit bc::faults::Site g_new("operator new", "", bc::faults::Kind::Memory);
constinit bc::faults::Site g_thread("std::thread", "", bc::faults::Kind::Thread);

void* Allocate(size_t size) {
  if (bc::faults::Strike(g_new)) throw std::bad_alloc();
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*start)(void*), void* arg);
extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*start)(void*), void* arg) {
  if (bc::faults::Strike(g_thread)) return EAGAIN;
  return __real_pthread_create(thread, attr, start, arg);
}

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
