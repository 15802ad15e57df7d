// bc::RunWait with the child stand-in: capture, the log fallback, exit codes, the working
// folder, start failures, what the child inherits, calls from several threads at once, and
// a child outliving no parent.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "backend/process.h"
#include "platform/disk.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "tests/support/standin_util.h"
#include "tests/support/testutil.h"

namespace {

std::wstring Child() { return Quoted(BuildFile(L"child.exe")); }

// What `child.exe mixed K` writes: 1000-byte blocks on standard output, each followed by
// one line on standard error.
std::wstring MixedOutput(int rounds) {
  std::string out;
  for (int k = 0; k < rounds; ++k) {
    std::string block = "<out " + std::to_string(k) + ">";
    block.resize(1000, '.');
    out += block + "<err " + std::to_string(k) + ">\n";
  }
  return bc::W(out);
}

TEST(RunWait, CapturesOutputAndExitCode) {
  TempDir dir;
  // A copy of the child under a folder whose name has blanks and letters outside ASCII.
  const std::wstring odd = dir.path + L"\\Gr\u00FC\u00DFe und \u00C5r";
  ASSERT_TRUE(CreateDirectoryW(odd.c_str(), nullptr));
  ASSERT_TRUE(CopyStandin(L"child", odd + L"\\child.exe"));
  const std::wstring oddChild = Quoted(odd + L"\\child.exe");

  struct Case {
    std::wstring args;
    int exitCode;
    std::wstring output;
  } cases[] = {
      {L"", 0, L""},                             // writes nothing
      {L" mixed 6", 0, MixedOutput(6)},          // > 4096 bytes, stderr inside
      {L" text partial exit 3", 3, L"partial"},  // output kept with a failure
      {L" error oops exit -7", -7, L"oops"},     // negative exit codes
      {L" text \"Gr\u00FC\u00DFe \u2603\"", 0, L"Gr\u00FC\u00DFe \u2603"},  // UTF-8 output
  };
  for (const std::wstring& program : {Child(), oddChild}) {
    for (const Case& c : cases) {
      std::wstring capture = L"left over";
      Recorder rec;
      bc::Sink sink = rec.MakeSink();
      EXPECT_EQ(bc::RunWait(program + c.args, L"", &sink, &capture), c.exitCode) << bc::N(c.args);
      EXPECT_EQ(capture, c.output) << bc::N(c.args);
      EXPECT_TRUE(rec.logs.empty()) << "a capture text takes the output; nothing is logged";
    }
  }
}

TEST(RunWait, WithoutCaptureTheOutputIsOneLogMessage) {
  Recorder rec;
  bc::Sink sink = rec.MakeSink();
  EXPECT_EQ(bc::RunWait(Child() + L" mixed 5 exit 2", L"", &sink, nullptr), 2);
  EXPECT_EQ(rec.logs, std::vector<std::wstring>{MixedOutput(5)});

  rec.logs.clear();
  EXPECT_EQ(bc::RunWait(Child(), L"", &sink, nullptr), 0);
  EXPECT_TRUE(rec.logs.empty()) << "no output, no message";
  EXPECT_EQ(bc::RunWait(Child() + L" text x", L"", nullptr, nullptr), 0);  // no sink at all
}

TEST(RunWait, WorkingFolder) {
  TempDir dir;
  const std::wstring work = dir.path + L"\\work \u00E9t\u00E9";
  ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
  std::wstring capture;
  ASSERT_EQ(bc::RunWait(Child() + L" cwd", work, nullptr, &capture), 0);
  EXPECT_EQ(capture, work);

  // An empty working folder means our own.
  wchar_t own[MAX_PATH * 2];
  own[GetCurrentDirectoryW(MAX_PATH * 2, own)] = L'\0';
  ASSERT_EQ(bc::RunWait(Child() + L" cwd", L"", nullptr, &capture), 0);
  EXPECT_EQ(capture, own);
}

TEST(RunWait, StartFailures) {
  TempDir dir;
  const std::wstring missing = Quoted(dir.path + L"\\no such tool.exe") + L" -x";
  const std::wstring badFolder = dir.path + L"\\missing folder";
  // The second line names what could not be started, and the system's reason.
  struct Case {
    std::wstring command, workingDir, reason;
  } cases[] = {
      {missing, L"",
       bc::FailureLine(L"cannot start", dir.path + L"\\no such tool.exe", ERROR_FILE_NOT_FOUND)},
      {Child(), badFolder,
       bc::FailureLine(L"cannot start a program in", badFolder, ERROR_DIRECTORY)},
  };
  for (const Case& c : cases) {
    Recorder rec;
    bc::Sink sink = rec.MakeSink();
    std::wstring capture = L"unchanged";
    EXPECT_EQ(bc::RunWait(c.command, c.workingDir, &sink, &capture), -1);
    EXPECT_EQ(rec.logs,
              std::vector<std::wstring>{L"  could not start: " + c.command + L"\n" + c.reason});
    EXPECT_EQ(capture, L"unchanged");

    bc::Sink noLog;  // a sink without a log callback, and no sink at all: no message
    EXPECT_EQ(bc::RunWait(c.command, c.workingDir, &noLog, nullptr), -1);
    EXPECT_EQ(bc::RunWait(c.command, c.workingDir, nullptr, nullptr), -1);
  }
}

TEST(RunWait, ChildInheritsOnlyItsOwnPipe) {
  // Any other inheritable handle of ours, such as another worker's pipe, stays behind.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::wstring capture;
  const auto value = static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(event));
  EXPECT_EQ(bc::RunWait(Child() + L" signal " + std::to_wstring(value), L"", nullptr, &capture), 0);
  EXPECT_EQ(capture, L"not signalled");
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

TEST(RunWait, ManyThreadsAtOnce) {
  constexpr int kThreads = 8, kRuns = 4;
  std::vector<std::wstring> failures[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int r = 0; r < kRuns; ++r) {
        const std::wstring tag = std::to_wstring(t) + L"." + std::to_wstring(r);
        std::wstring capture;
        const int code =
            bc::RunWait(Child() + L" text " + tag + L" mixed 2 exit " + std::to_wstring(t + 10),
                        L"", nullptr, &capture);
        if (code != t + 10 || capture != tag + MixedOutput(2)) failures[t].push_back(tag);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << "thread " << t;
}

TEST(RunWait, ChildEndsWithAnEndedParent) {
  // The parent, a setup ended by the user or by a crash, is ended while its child runs: the
  // child must not live on to hold its program and files open.
  TempDir dir;
  const std::wstring pidFile = dir.path + L"\\child.pid";
  std::wstring command = Quoted(BuildFile(L"runwait_host.exe")) + L" " + Child() + L" pid " +
                         Quoted(pidFile) + L" sleep 60000";
  STARTUPINFOW si = {sizeof(si)};
  PROCESS_INFORMATION host = {};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &host));
  const bc::UniqueHandle hostProcess(host.hProcess), hostThread(host.hThread);
  for (int i = 0; i < 300 && bc::ReadText(pidFile).empty(); ++i) Sleep(100);
  const DWORD pid = strtoul(bc::ReadText(pidFile).c_str(), nullptr, 10);
  const bc::UniqueHandle child(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
  ASSERT_TRUE(child) << "no child seen";
  TerminateProcess(hostProcess.h, 9);
  // Wine has been seen, rarely, to leave a process it was told to end running; the child's
  // fate then says nothing about us.
  const bool hostEnded = WaitForSingleObject(hostProcess.h, 30000) == WAIT_OBJECT_0;
  if (hostEnded) {
    EXPECT_EQ(WaitForSingleObject(child.h, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
  }
  TerminateProcess(child.h, 9);  // no stray sleeper when the test fails
  if (!hostEnded) GTEST_SKIP() << "the platform did not end the parent";
}

}  // namespace
