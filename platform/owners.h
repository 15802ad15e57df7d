// Every owner of a Win32, COM or C runtime resource in the program, one small move-only (or
// scope-bound) record per kind, so that every return path releases what it opened. Nobody
// writes a closer of their own beside their function: it goes here.
#pragma once

#include <windows.h>

#include <bcrypt.h>
#include <objbase.h>
#include <unknwn.h>
#include <winhttp.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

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

// A C runtime file released with fclose.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A CNG algorithm provider, released with BCryptCloseAlgorithmProvider. The open call fills
// `h` in place; a failed open may leave garbage there, so the caller clears it.
struct Provider {
  BCRYPT_ALG_HANDLE h = nullptr;

  Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider() {
    if (h) BCryptCloseAlgorithmProvider(h, 0);
  }
};

// A CNG hash object, released with BCryptDestroyHash; filled in place as Provider is.
struct Hash {
  BCRYPT_HASH_HANDLE h = nullptr;

  Hash() = default;
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash() {
    if (h) BCryptDestroyHash(h);
  }
};

// The attribute list that names the handles a child process may inherit, released with
// DeleteProcThreadAttributeList. Init sizes and initialises it for `count` attributes.
struct AttributeList {
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;

  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (list) DeleteProcThreadAttributeList(list);
  }

  bool Init(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    if (size == 0) return false;
    storage.resize(size);
    auto* candidate = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(candidate, count, 0, &size)) return false;
    list = candidate;
    return true;
  }
};

// A COM interface pointer, released with Release.
struct ComRelease {
  void operator()(IUnknown* p) const { p->Release(); }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease>;

// Memory that a shell or COM call allocated for its caller, released with CoTaskMemFree.
struct TaskMemFree {
  void operator()(void* p) const { CoTaskMemFree(p); }
};
template <class T>
using TaskMemPtr = std::unique_ptr<T, TaskMemFree>;

// A GDI object (brush, font, region, bitmap), released with DeleteObject.
struct GdiDeleter {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using GdiPtr = std::unique_ptr<std::remove_pointer_t<HGDIOBJ>, GdiDeleter>;

// Puts a GDI object into a DC for one scope and puts the previous one back.
struct Selected {
  HDC dc;
  HGDIOBJ old;
  Selected(HDC d, HGDIOBJ object) : dc(d), old(SelectObject(d, object)) {}
  ~Selected() { SelectObject(dc, old); }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;
};

}  // namespace bc
