// A delay-loaded DLL or function that cannot be had: the call fails as the function itself
// fails, with ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND, and the program goes on; the
// setup names a missing DLL at start-up, before its window exists. Without the failure
// hook each of these calls raises 0xC06D007E or 0xC06D007F, which ends the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "backend/digest.h"
#include "platform/disk.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "tests/support/dll_overrides.h"
#include "tests/support/fixture_path.h"
#include "tests/support/process_window.h"
#include "tests/support/testutil.h"

// From the test's own delay-import libraries (cmake/windows.cmake): a DLL that no system has,
// and functions that the system's msimg32, bcrypt and uxtheme lack.
extern "C" {
uintptr_t VelmoraAbsentCall(int);
BOOL WINAPI VelmoraAbsentDraw(HDC);
NTSTATUS WINAPI BCryptVelmoraAbsent(void*);
HRESULT WINAPI VelmoraAbsentTheme(HWND);
}

namespace {

TEST(DelayLoad, AnUnavailableCallFailsAsItsFunctionWould) {
  struct Case {
    const char* what;
    uintptr_t (*call)();
    uintptr_t result;
    DWORD error;
  } cases[] = {
      {"a DLL that is not there", [] { return VelmoraAbsentCall(1); }, 0, ERROR_MOD_NOT_FOUND},
      {"msimg32.dll without the function",
       [] { return static_cast<uintptr_t>(VelmoraAbsentDraw(nullptr)); }, 0, ERROR_PROC_NOT_FOUND},
      // CNG's functions return a status, of which 0 is success.
      {"bcrypt.dll without the function",
       [] { return static_cast<uintptr_t>(static_cast<uint32_t>(BCryptVelmoraAbsent(nullptr))); },
       0xC0000139u, ERROR_PROC_NOT_FOUND},
      {"uxtheme.dll without the function",
       [] { return static_cast<uintptr_t>(static_cast<uint32_t>(VelmoraAbsentTheme(nullptr))); },
       static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)), ERROR_PROC_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // The first call goes through the delay-load helper, the second straight to what the
    // hook put in the import table.
    for (int call = 1; call <= 2; ++call) {
      SetLastError(ERROR_SUCCESS);
      EXPECT_EQ(c.call(), c.result) << c.what << ", call " << call;
      EXPECT_EQ(GetLastError(), c.error) << c.what << ", call " << call;
    }
  }
}

// The back end in a process without bcrypt.dll (a death-test child, which Wine starts with
// the override of this program's name): the digest fails in words. Only HashFile is tried
// so: Wine's own TLS needs bcrypt too.
TEST(DelayLoad, TheDigestFailsInWordsWithoutBcrypt) {
  TempDir dir;
  const std::wstring file = dir.path + L"\\pack.zip";
  ASSERT_TRUE(bc::WriteText(file, "abc"));
  const DllOverrides without(L"test_delay_load.exe", {{L"bcrypt", L""}});
  const auto hash = [&] {
    const std::string digest = bc::HashFile(file, L"SHA256");
    const DWORD error = GetLastError();
    fprintf(stderr, "digest=[%s] error=%lu %s\n", digest.c_str(), error,
            bc::N(bc::ErrorText(error)).c_str());
    fflush(stderr);
    _exit(0);
  };
  EXPECT_EXIT(hash(), testing::ExitedWithCode(0), "digest=\\[\\] error=126 ");
}

// The program with one of its delay-loaded DLLs unavailable says which, with the system's
// words, in a message box before its window exists, and ends when the box is closed.
// comctl32.dll is left out: Wine's own shell32 imports it, so that without it the program
// does not start at all (0xC0000135 before its first line), which Windows does not do.
TEST(DelayLoad, TheSetupNamesAMissingDllBeforeItsWindow) {
  TempDir dir;
  const std::wstring program = dir.path + L"\\setup_without_dll.exe";
  ASSERT_TRUE(CopyFileW(bc::W(HostPath(VELMORA_BINARY_DIR "/VelmoraSetup.exe")).c_str(),
                        program.c_str(), FALSE));
  for (const wchar_t* name : {L"winhttp", L"bcrypt", L"msimg32"}) {
    SCOPED_TRACE(bc::N(name));
    const DllOverrides without(L"setup_without_dll.exe", {{name, L""}});
    const Started started = StartProgram(program, dir.path);
    ASSERT_TRUE(started.process);
    const bc::UniqueHandle& process = started.process;
    HWND box = nullptr, wizard = nullptr;
    for (int i = 0; i < 600 && !box && !wizard; ++i) {
      if (WaitForSingleObject(process.h, 100) == WAIT_OBJECT_0) break;
      box = VisibleWindowOf(started.id, L"#32770");
      wizard = VisibleWindowOf(started.id, L"VelmoraSetup");
    }
    if (!box) {
      TerminateProcess(process.h, 2);
      WaitForSingleObject(process.h, 30000);
      DWORD code = 0;
      GetExitCodeProcess(process.h, &code);
      ADD_FAILURE() << (wizard ? "the wizard opened" : "no message box") << ", exit code "
                    << std::hex << code;
      continue;
    }
    const std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
    const std::wstring dll = std::wstring(name) + L".dll";
    EXPECT_NE(text.find(dll), std::wstring::npos) << bc::N(text);
    EXPECT_NE(text.find(bc::ErrorText(ERROR_MOD_NOT_FOUND)), std::wstring::npos) << bc::N(text);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    if (WaitForSingleObject(process.h, 30000) != WAIT_OBJECT_0) TerminateProcess(process.h, 2);
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    EXPECT_EQ(code, 1u);
  }
}

}  // namespace
