// A delay-loaded DLL or function that cannot be had: the call fails as the function itself
// fails, with ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND, and the program goes on; the
// setup names a missing DLL at start-up, before its window exists. Without the failure
// hook each of these calls raises 0xC06D007E or 0xC06D007F, which ends the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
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
  EndOnUncaughtException();
  struct Case {
    const char* what;
    uintptr_t (*call)();
    uintptr_t result;
    DWORD error;
    const wchar_t* name;
  } cases[] = {
      {"a DLL that is not there", [] { return VelmoraAbsentCall(1); }, 0, ERROR_MOD_NOT_FOUND,
       L"velmora-absent.dll VelmoraAbsentCall"},
      {"msimg32.dll without the function",
       [] { return static_cast<uintptr_t>(VelmoraAbsentDraw(nullptr)); }, 0, ERROR_PROC_NOT_FOUND,
       L"msimg32.dll VelmoraAbsentDraw"},
      // CNG's functions return a status, of which 0 is success.
      {"bcrypt.dll without the function",
       [] { return static_cast<uintptr_t>(static_cast<uint32_t>(BCryptVelmoraAbsent(nullptr))); },
       0xC0000139u, ERROR_PROC_NOT_FOUND, L"bcrypt.dll BCryptVelmoraAbsent"},
      {"uxtheme.dll without the function",
       [] { return static_cast<uintptr_t>(static_cast<uint32_t>(VelmoraAbsentTheme(nullptr))); },
       static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)), ERROR_PROC_NOT_FOUND,
       L"uxtheme.dll VelmoraAbsentTheme"},
  };
  // Each call after the first of another function: the failure line names the last.
  for (int call = 1; call <= 2; ++call) {
    for (const Case& c : cases) {
      // The first call goes through the delay-load helper, the second straight to what the
      // hook put in the import table.
      SetLastError(ERROR_SUCCESS);
      EXPECT_EQ(c.call(), c.result) << c.what << ", call " << call;
      const DWORD error = GetLastError();
      EXPECT_EQ(error, c.error) << c.what << ", call " << call;
      const std::wstring line = bc::FailureLine(L"cannot use", L"C:\\x", error);
      EXPECT_NE(line.find(L"(cannot call " + std::wstring(c.name) + L")"), std::wstring::npos)
          << c.what << ", call " << call << ": " << bc::N(line);
      // Named once: a later failure of another cause is not blamed on it.
      EXPECT_EQ(bc::FailureLine(L"cannot use", L"C:\\x", error).find(L"cannot call"),
                std::wstring::npos)
          << c.what;
    }
  }
}

// The child of the test below: given "--digest-without-bcrypt FILE", it hashes FILE, says
// what came of it on its standard error, and ends.
const wchar_t kDigestChild[] = L"--digest-without-bcrypt ";

// The back end in a process without bcrypt.dll: the digest fails in words. Only HashFile is
// tried so: Wine's own TLS needs bcrypt too. The process is a copy of this program under a
// name of its own, to which the override applies, and never this program's name: an
// override left behind by a run that was ended from outside would take bcrypt away from
// the next run of this program itself.
TEST(DelayLoad, TheDigestFailsInWordsWithoutBcrypt) {
  const std::wstring command = GetCommandLineW();
  const size_t child = command.find(kDigestChild);
  if (child != std::wstring::npos) {
    EndOnUncaughtException();
    const std::wstring file = command.substr(child + wcslen(kDigestChild));
    const std::string digest = bc::HashFile(file, L"SHA256");
    const DWORD error = GetLastError();
    fprintf(stderr, "digest=[%s] error=%lu%s", digest.c_str(), error,
            bc::N(bc::FailureLine(L"cannot read", file, error)).c_str());
    fflush(stderr);
    _exit(0);
  }
  TempDir dir;
  const std::wstring file = dir.path + L"\\pack.zip";
  ASSERT_TRUE(bc::WriteText(file, "abc"));
  const std::wstring program = dir.path + L"\\digest_without_bcrypt.exe";
  wchar_t self[MAX_PATH];
  ASSERT_TRUE(GetModuleFileNameW(nullptr, self, MAX_PATH));
  ASSERT_TRUE(CopyFileW(self, program.c_str(), FALSE));
  const DllOverrides without(L"digest_without_bcrypt.exe", {{L"bcrypt", L""}});
  const std::wstring said = dir.path + L"\\said.txt";
  const Started started =
      StartProgram(program, dir.path,
                   L"--gtest_filter=DelayLoad.TheDigestFailsInWordsWithoutBcrypt " +
                       std::wstring(kDigestChild) + file,
                   said);
  ASSERT_TRUE(started.process);
  if (WaitForSingleObject(started.process.h, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(started.process.h, 2);
    WaitForSingleObject(started.process.h, 30000);
    ADD_FAILURE() << "the child did not end in a minute";
  }
  DWORD code = 0;
  GetExitCodeProcess(started.process.h, &code);
  const std::string text = bc::ReadText(said);
  EXPECT_EQ(code, 0u) << std::hex << code << ": " << text;
  EXPECT_NE(text.find("digest=[] error=126 "), std::string::npos) << text;
  EXPECT_NE(text.find("(cannot call bcrypt.dll BCryptOpenAlgorithmProvider)"), std::string::npos)
      << text;
}

// The program with one of its delay-loaded DLLs unavailable says which, with the system's
// words, in a message box before its window exists, and ends when the box is closed.
// comctl32.dll is left out: Wine's own shell32 imports it, so that without it the program
// does not start at all (0xC0000135 before its first line), which Windows does not do.
// msimg32.dll is left out too: Wine's own uxtheme draws the box with it, so that without it
// every paint of the box raises in Wine's code, which Wine drops in the middle of the paint;
// the program is then in a state that Windows never shows (the call into msimg32 from the
// program's own code is tried above, in a process that has the DLL).
// dwmapi.dll is looked up by the wizard rather than imported, and only colours the title bar:
// without it the wizard opens all the same. (uxtheme.dll, looked up alike, cannot be taken
// away here: Wine's own comctl32 loads it.)
// The box is another process's window: its text is read with a time limit, so that a
// program that stops answering fails the test instead of holding it until it is killed.
TEST(DelayLoad, TheSetupNamesAMissingDllBeforeItsWindow) {
  TempDir dir;
  const std::wstring program = dir.path + L"\\setup_without_dll.exe";
  ASSERT_TRUE(CopyFileW(bc::W(HostPath(VELMORA_BINARY_DIR "/VelmoraSetup.exe")).c_str(),
                        program.c_str(), FALSE));
  for (const wchar_t* name : {L"winhttp", L"bcrypt", L"dwmapi"}) {
    SCOPED_TRACE(bc::N(name));
    const bool needed = wcscmp(name, L"dwmapi") != 0;
    const DllOverrides without(L"setup_without_dll.exe", {{name, L""}});
    const Started started = StartProgram(program, dir.path);
    ASSERT_TRUE(started.process);
    const bc::UniqueHandle& process = started.process;
    HWND box = nullptr, wizard = nullptr;
    for (int i = 0; i < 1200 && !box && !wizard; ++i) {
      if (WaitForSingleObject(process.h, 100) == WAIT_OBJECT_0) break;
      box = VisibleWindowOf(started.id, L"#32770");
      wizard = VisibleWindowOf(started.id, L"VelmoraSetup");
    }
    if (!needed) {
      EXPECT_FALSE(box) << "a message box instead of the wizard";
      EXPECT_TRUE(wizard) << "no wizard";
      if (wizard) PostMessageW(wizard, WM_CLOSE, 0, 0);
      if (WaitForSingleObject(process.h, 30000) != WAIT_OBJECT_0) TerminateProcess(process.h, 2);
      DWORD code = 0;
      GetExitCodeProcess(process.h, &code);
      EXPECT_EQ(code, 0u);
      continue;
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
    std::wstring text;
    const bool answered = WindowTextOf(GetDlgItem(box, 0xFFFF), 30000, &text);
    EXPECT_TRUE(answered) << "the message box does not answer";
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
