// zr::ReadMapped: a read fault of a guarded view ends that read in a failure with the
// system's error, and only that: a bug's access violation still ends the process, and the
// exceptions that pass by leave the thread as they found it. Windows raises an in-page error
// for a page that cannot be brought in; Wine does not (it raises an access violation, for a
// file cut short from outside: test_zip's AnArchiveCutShortWhileMappedIsAFailure), so the
// in-page errors here are raised by the test, as the system would raise them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/text.h"
#include "readers/mapped_read.h"
#include "tests/support/testutil.h"

namespace {

// The in-page error that the system raises for a read at `at` that failed with `status`.
void RaiseInPageError(const uint8_t* at, NTSTATUS status) {
  const ULONG_PTR info[3] = {0, reinterpret_cast<ULONG_PTR>(at), static_cast<ULONG_PTR>(status)};
  RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, info);
}

// A file of 64 KiB mapped read-only, as the ZIP reader maps an archive, in a child that
// ends without letting it go.
struct Mapped {
  TempDir dir;
  bc::UniqueHandle file, mapping;
  const uint8_t* view = nullptr;
  static constexpr uint64_t kSize = 65536;

  Mapped() {
    const std::wstring path = dir.path + L"\\mapped.bin";
    bc::WriteText(path, std::string(kSize, 'm'));
    file = bc::UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    mapping = bc::UniqueHandle(CreateFileMappingW(file.h, nullptr, PAGE_READONLY, 0, 0, nullptr));
    view = static_cast<const uint8_t*>(MapViewOfFile(mapping.h, FILE_MAP_READ, 0, 0, 0));
  }
};

// A read of a live view that faults is a bug, and a bug ends the process where it happens:
// the child's top-level filter ends it with the code of the exception that reached it.
TEST(ReadMapped, AnAccessViolationInTheViewEndsTheProcess) {
  struct Case {
    const char* what;
    void (*spoil)(const uint8_t* view);
  } cases[] = {
      {"a read after the view was unmapped", [](const uint8_t* view) { UnmapViewOfFile(view); }},
      {"a read of a page made inaccessible",
       [](const uint8_t* view) {
         DWORD old = 0;
         VirtualProtect(const_cast<uint8_t*>(view), 4096, PAGE_NOACCESS, &old);
       }},
  };
  for (const Case& c : cases) {
    const auto read = [&] {
      EndOnUncaughtException();
      Mapped m;
      const uint8_t* view = m.view;
      c.spoil(view);
      DWORD error = ERROR_SUCCESS;
      const bool read = zr::ReadMapped(
          view, Mapped::kSize, m.file.h, [&] { static_cast<const volatile uint8_t*>(view)[100]; },
          error);
      fprintf(stderr, "read %d, error %lu\n", read, error);
      _exit(0);
    };
    EXPECT_EXIT(
        read(), [](int code) { return static_cast<DWORD>(code) == EXCEPTION_ACCESS_VIOLATION; }, "")
        << c.what;
  }
}

constexpr DWORD kPassing = 0xE0564C01;  // an exception of the test's own

// Continues after the exceptions that the guard passes on, as a handler of the program
// that sees them after the guard would.
LONG CALLBACK ContinuePassed(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  return code == kPassing || code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_IN_PAGE_ERROR
             ? EXCEPTION_CONTINUE_EXECUTION
             : EXCEPTION_CONTINUE_SEARCH;
}

// The guard's handler sees every exception of every thread: those that are not its reads'
// go on with the thread's last error as it was, in a guarded read and beside one.
TEST(ReadMapped, ExceptionsPassedOnLeaveTheLastErrorAsItWas) {
  std::vector<uint8_t> view(8192), elsewhere(16);
  const PVOID after = AddVectoredExceptionHandler(0, ContinuePassed);
  ASSERT_NE(after, nullptr);
  struct Case {
    const char* what;
    DWORD code;
    ULONG_PTR access;
    const uint8_t* at;
  } cases[] = {
      {"an exception of another kind", kPassing, 0, nullptr},
      {"a read fault outside the view", EXCEPTION_ACCESS_VIOLATION, 0, elsewhere.data()},
      {"a write fault inside the view", EXCEPTION_ACCESS_VIOLATION, 1, view.data() + 10},
      {"an in-page error outside the view", EXCEPTION_IN_PAGE_ERROR, 0, elsewhere.data()},
  };
  for (const Case& c : cases) {
    const ULONG_PTR info[3] = {c.access, reinterpret_cast<ULONG_PTR>(c.at),
                               static_cast<ULONG_PTR>(0xC000009DL)};
    const auto raise = [&] {
      SetLastError(ERROR_FILE_EXISTS);
      RaiseException(c.code, 0, c.code == kPassing ? 0 : 3, info);
      return GetLastError();
    };
    DWORD inside = 0, error = ERROR_SUCCESS;
    EXPECT_TRUE(zr::ReadMapped(
        view.data(), view.size(), nullptr, [&] { inside = raise(); }, error))
        << c.what;
    EXPECT_EQ(inside, DWORD{ERROR_FILE_EXISTS}) << c.what << ", in a guarded read";
    EXPECT_EQ(raise(), DWORD{ERROR_FILE_EXISTS}) << c.what << ", beside one";
  }
  RemoveVectoredExceptionHandler(after);
}

// Nested reads: a fault goes back to the start of the innermost read whose range holds it,
// with the failed read's status as its error; the reads inside that one are abandoned.
TEST(ReadMapped, AFaultEndsTheReadWhoseRangeHoldsIt) {
  std::vector<uint8_t> outerView(8192), innerView(4096);
  struct Case {
    const char* what;
    bool inOuter;
    NTSTATUS status;
    DWORD error;
  } cases[] = {
      {"device gone, inner range", false, static_cast<NTSTATUS>(0xC000009DL),
       ERROR_DEVICE_NOT_CONNECTED},
      {"device gone, outer range", true, static_cast<NTSTATUS>(0xC000009DL),
       ERROR_DEVICE_NOT_CONNECTED},
      {"network name deleted, outer range", true, static_cast<NTSTATUS>(0xC00000C9L),
       ERROR_NETNAME_DELETED},
      {"device I/O error, inner range", false, static_cast<NTSTATUS>(0xC0000185L), ERROR_IO_DEVICE},
      {"a status with no Win32 error", true, static_cast<NTSTATUS>(0xC0DE0001L), ERROR_READ_FAULT},
  };
  for (const Case& c : cases) {
    DWORD outerError = ERROR_SUCCESS, innerError = ERROR_SUCCESS;
    bool innerRead = true, afterInner = false;
    const bool outerRead = zr::ReadMapped(
        outerView.data(), outerView.size(), nullptr,
        [&] {
          innerRead = zr::ReadMapped(
              innerView.data(), innerView.size(), nullptr,
              [&] {
                RaiseInPageError(c.inOuter ? outerView.data() + 5000 : innerView.data() + 7,
                                 c.status);
              },
              innerError);
          afterInner = true;
        },
        outerError);
    EXPECT_EQ(outerRead, !c.inOuter) << c.what;
    EXPECT_EQ(afterInner, !c.inOuter) << c.what;
    EXPECT_EQ(c.inOuter ? outerError : innerError, c.error) << c.what;
    // An abandoned inner read never returned: innerRead keeps its first value.
    EXPECT_EQ(innerRead, c.inOuter) << c.what;
  }
  // And a read that is left normally is no longer guarded: the next fault in its range
  // finds the outer read's guard, which holds the range too.
  DWORD error = ERROR_SUCCESS;
  bool second = true;
  EXPECT_FALSE(zr::ReadMapped(
      outerView.data(), outerView.size(), nullptr,
      [&] {
        DWORD unused = ERROR_SUCCESS;
        zr::ReadMapped(
            outerView.data(), 16, nullptr, [] {}, unused);
        second = false;
        RaiseInPageError(outerView.data() + 3, static_cast<NTSTATUS>(0xC000009DL));
        second = true;
      },
      error));
  EXPECT_FALSE(second);
  EXPECT_EQ(error, DWORD{ERROR_DEVICE_NOT_CONNECTED});
}

}  // namespace
