// Move-only owners for the Win32 and C runtime handles of the back end, so that every
// return path releases what it opened.
#pragma once

#include <windows.h>

#include <winhttp.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

namespace bc {

// A kernel handle released with CloseHandle. Null and INVALID_HANDLE_VALUE both mean
// "none", since the platform uses either for a failure depending on the call.
struct UniqueHandle {
  HANDLE h = nullptr;

  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : h(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Close();
      h = std::exchange(other.h, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Close(); }

  explicit operator bool() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  void Close() {
    if (*this) CloseHandle(h);
    h = nullptr;
  }
};

// A folder listing opened with FindFirstFileW, released with FindClose.
struct FindHandle {
  HANDLE h = INVALID_HANDLE_VALUE;

  FindHandle() = default;
  explicit FindHandle(HANDLE handle) : h(handle) {}
  FindHandle(FindHandle&& other) noexcept : h(std::exchange(other.h, INVALID_HANDLE_VALUE)) {}
  FindHandle& operator=(FindHandle&& other) noexcept {
    if (this != &other) {
      Close();
      h = std::exchange(other.h, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() { Close(); }

  explicit operator bool() const { return h != INVALID_HANDLE_VALUE; }
  void Close() {
    if (*this) FindClose(h);
    h = INVALID_HANDLE_VALUE;
  }
};

// A view of a file mapping, released with UnmapViewOfFile.
struct MappedView {
  const uint8_t* p = nullptr;

  MappedView() = default;
  explicit MappedView(void* view) : p(static_cast<const uint8_t*>(view)) {}
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  ~MappedView() {
    if (p) UnmapViewOfFile(p);
  }
};

// Exclusive hold of a slim reader/writer lock for a scope. Slim locks and condition
// variables wait and wake without a call to Wine's server (the C++ runtime's mutex and
// condition variable of this toolchain are built on events and semaphores, which need one
// for every wait and every wake).
struct LockHold {
  SRWLOCK& lock;
  explicit LockHold(SRWLOCK& l) : lock(l) { AcquireSRWLockExclusive(&lock); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
  ~LockHold() { ReleaseSRWLockExclusive(&lock); }
};

// A WinHTTP session, connection or request, released with WinHttpCloseHandle. Declared in
// the order they are opened, they close request, connection and session in that order.
struct InternetHandle {
  HINTERNET h = nullptr;

  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
};

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
// A C runtime file released with fclose.
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace bc
