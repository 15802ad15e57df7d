// Replaces the global operator new and delete (every form) of a test program: see
// tests/support/failing_allocator.h. Each block carries its size in front, for the live count.
#include "tests/support/failing_allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Calls left until the planned failure; zero or below means no call is counted.
std::atomic<long> g_countdown{0};
std::atomic<uint64_t> g_failFrom{0};  // 0: no size fails
std::atomic<bool> g_failed{false};
std::atomic<long> g_calls{0};
std::atomic<uint64_t> g_live{0};
std::atomic<uint64_t> g_peak{0};
// Keeps the blocks as aligned as malloc's.
constexpr size_t kHeader = 16;

void* Allocate(size_t size) {
  g_calls.fetch_add(1);
  const uint64_t failFrom = g_failFrom.load();
  // fetch_sub returns the value before the decrement, so only the call that takes the countdown
  // from 1 to 0 fails: after FailAt(3) two calls pass and the third throws. Testing for > 0 first
  // keeps an idle countdown from running down.
  if ((g_countdown.load() > 0 && g_countdown.fetch_sub(1) == 1) ||
      (failFrom != 0 && size >= failFrom)) {
    g_failed.store(true);
    throw std::bad_alloc();
  }
  void* block = std::malloc(size + kHeader);
  // A real shortage throws too but leaves g_failed alone, so Disarm() reports planned failures
  // only.
  if (!block) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const uint64_t live = g_live.fetch_add(size) + size;
  // A failed exchange reloads `peak`, so the loop ends once this total is stored or another
  // thread's is at least as high.
  for (uint64_t peak = g_peak.load(); live > peak && !g_peak.compare_exchange_weak(peak, live);) {
  }
  return static_cast<char*>(block) + kHeader;
}

// Null must return before the step back to the header, since deleting null is legal.
void Free(void* p) {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

namespace failing_allocator {

void FailAt(long calls) {
  // Cleared before arming, so a failure on another thread right after arming is not erased.
  g_failed.store(false);
  g_countdown.store(calls);
}
void FailFrom(uint64_t bytes) {
  g_failed.store(false);
  g_failFrom.store(bytes);
}
bool Disarm() {
  g_countdown.store(0);
  g_failFrom.store(0);
  return g_failed.exchange(false);
}
long Calls() { return g_calls.load(); }
void ResetCalls() { g_calls.store(0); }
uint64_t Live() { return g_live.load(); }
uint64_t Peak() { return g_peak.load(); }
// Restarts from the live bytes, not zero, because blocks still held count towards the next peak.
void ResetPeak() { g_peak.store(g_live.load()); }

}  // namespace failing_allocator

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
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
// The size passed in is ignored; the header already holds it.
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
