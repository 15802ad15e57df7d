// The progress and log channel against a real window: what reaches the status label, the
// progress bar, the log box and setup_log.txt.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/text.h"
#include "setup/setup.h"
#include "tests/support/setup_state.h"
#include "tests/support/testutil.h"

// Objects made by operator new and not yet deleted, in this whole test program.
std::atomic<long> g_liveObjects{0};

void* operator new(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  ++g_liveObjects;
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  --g_liveObjects;
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

class Channel : public testing::Test {
 protected:
  void SetUp() override {
    HWND wnd = CreateWizard(GetModuleHandleW(nullptr));
    ASSERT_NE(wnd, nullptr);
    logPath = dir.path + L"\\setup_log.txt";
    g_logFile = _wfopen(logPath.c_str(), L"wb");
    ASSERT_NE(g_logFile, nullptr);
  }
  void TearDown() override {
    PumpMessages();
    CloseLog();
    DestroyWizard();
  }
  std::string FileText() { return bc::ReadText(logPath); }
  int BarPos() { return static_cast<int>(SendMessageW(g_bar, PBM_GETPOS, 0, 0)); }

  TempDir dir;
  std::wstring logPath;
};

TEST_F(Channel, StatusReachesLabelBarBoxAndFile) {
  Status(L"Reading your game", 5);
  PumpMessages();
  EXPECT_EQ(WindowText(g_status), L"Reading your game");
  EXPECT_EQ(BarPos(), 5);
  EXPECT_EQ(WindowText(g_log), L"\r\n== Reading your game\r\n");
  EXPECT_EQ(FileText(), "\n== Reading your game\n");
}

TEST_F(Channel, SinkStatusIsClampedAndNotLogged) {
  bc::Sink sink = MakeInstallSink();
  struct Case {
    int percent, bar;
  } cases[] = {{-7, 0}, {250, 100}, {42, 42}, {0, 0}, {100, 100}};
  for (const auto& c : cases) {
    sink.status(L"Downloading", c.percent);
    PumpMessages();
    EXPECT_EQ(BarPos(), c.bar) << c.percent;
    EXPECT_EQ(WindowText(g_status), L"Downloading");
  }
  EXPECT_EQ(WindowText(g_log), L"");
  EXPECT_EQ(FileText(), "");
}

TEST_F(Channel, FailMakesTwoReports) {
  Status(L"Halfway", 50);
  Fail(L"linking failed");
  PumpMessages();
  EXPECT_EQ(WindowText(g_status), L"Stopped: linking failed");
  EXPECT_EQ(BarPos(), 0);
  EXPECT_EQ(
      FileText(),
      "\n== Halfway\n"
      "\n== Stopped: linking failed\n"
      "\nSetup stopped: linking failed\nThe full log is in setup_log.txt in the install folder.\n");
}

TEST_F(Channel, LineEndsInTheBoxAndTheFile) {
  struct Case {
    const wchar_t* text;
    const wchar_t* box;
  } cases[] = {
      {L"a\r\nb\r\n", L"a\r\nb\r\n"},                      // existing pairs stay single
      {L"a\nb\n", L"a\r\nb\r\n"},     {L"\nx", L"\r\nx"},  // a line feed at position 0 too
      {L"a\n\n", L"a\r\n\r\n"},       {L"a\r\n\nb", L"a\r\n\r\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToBoxLineEnds(c.text), c.box) << "text " << bc::N(c.text);

  Log(L"one\r\ntwo\nthree");
  PumpMessages();
  EXPECT_EQ(WindowText(g_log), L"one\r\ntwo\r\nthree");
  EXPECT_EQ(FileText(), "one\r\ntwo\nthree");  // the file gets the text unchanged
}

TEST_F(Channel, EmptyTextChangesNothingAndUtf8HasNoBom) {
  Log(L"");
  PumpMessages();
  EXPECT_EQ(WindowText(g_log), L"");
  EXPECT_EQ(FileText(), "");
  Log(L"Spiel f\u00FCr \u00C9lodie \U0001F3C8\n");
  PumpMessages();
  EXPECT_EQ(FileText(), "Spiel f\xC3\xBCr \xC3\x89lodie \xF0\x9F\x8F\x88\n");
  EXPECT_EQ(WindowText(g_log), L"Spiel f\u00FCr \u00C9lodie \U0001F3C8\r\n");
}

TEST_F(Channel, TwoThreadsKeepTextsWholeAndInOneOrder) {
  constexpr int kTexts = 300;
  auto writer = [](wchar_t tag) {
    for (int i = 0; i < kTexts; ++i)
      Log(std::wstring(1, tag) + L"-" + std::to_wstring(i) + L"-" + std::wstring(40, tag) + L"\n");
  };
  std::thread a(writer, L'A'), b(writer, L'B');
  a.join();
  b.join();
  PumpMessages();
  const std::string file = FileText();
  EXPECT_EQ(bc::W(file), [&] {
    std::wstring s = WindowText(g_log);
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i)
      if (!(s[i] == L'\r' && i + 1 < s.size() && s[i + 1] == L'\n')) out += s[i];
    return out;
  }());
  // Every line is whole: a tag, its number and forty of the same tag.
  size_t lines = 0, pos = 0;
  int next[2] = {0, 0};
  while (pos < file.size()) {
    const size_t end = file.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = file.substr(pos, end - pos);
    const char tag = line[0];
    ASSERT_TRUE(tag == 'A' || tag == 'B') << line;
    const int n = next[tag - 'A']++;
    EXPECT_EQ(line, std::string(1, tag) + "-" + std::to_string(n) + "-" + std::string(40, tag));
    pos = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 2u * kTexts);
}

// Every report travels as a heap string that the window takes over. Counted here: the
// objects made by operator new and not yet deleted.
TEST_F(Channel, PostsToAGoneWindowAreDropped) {
  // While the window lives, each posted text is held by its queue until the window has
  // taken and deleted it (this shows that the count sees the texts at all).
  const long before = g_liveObjects.load();
  Log(L"to the window\n");
  Status(L"going", 5);  // a log text and a status text
  EXPECT_GE(g_liveObjects.load() - before, 3);
  PumpMessages();
  EXPECT_EQ(g_liveObjects.load(), before);

  DestroyWindow(g_wnd);
  PumpMessages();
  Log(L"after the window\n");  // the post fails: the text is deleted at once
  Status(L"still going", 10);
  Fail(L"a reason");
  EXPECT_EQ(g_liveObjects.load(), before);
  EXPECT_EQ(FileText(),
            "to the window\n\n== going\nafter the window\n\n== still going\n\n== Stopped: a "
            "reason\n\nSetup stopped: a reason\nThe full log is in setup_log.txt in the install "
            "folder.\n");
}

}  // namespace
