// Whole installations against the sandbox's loopback release server (HTTPS with a CA that
// only this prefix trusts): the exact log, the install folder's layout, the progress
// values, repeated installations, the failures of every stage, one run through the real
// window, and installations ended at random moments that the next run must mend.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "backend/digest.h"
#include "backend/layout.h"
#include "backend/settings.h"
#include "backend/toolchain.h"
#include "platform/disk.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "setup/setup.h"
#include "setup/wizard.h"
#include "tests/sandbox/release_paths.h"
#include "tests/support/read_only.h"
#include "tests/support/setup_state.h"
#include "tests/support/testutil.h"

namespace {

using sandbox::kPackage;
using sandbox::kRelease;
const std::wstring kGameFolder = kRelease + L"\\game\\extracted";

// Serves another manifest from now on (the server reads its files on every request).
void Publish(const wchar_t* variant) {
  ASSERT_TRUE(CopyFileW((kRelease + L"\\manifests\\" + variant + L".txt").c_str(),
                        (kRelease + L"\\repo\\update\\manifest.txt").c_str(), FALSE));
}

struct Outcome {
  bool ok = false;
  std::vector<int> percents;        // every status report's percent, in order
  std::vector<std::wstring> texts;  // and its text
  std::wstring shown;               // every log text, as the log box got them
  std::string log;                  // setup_log.txt afterwards
};

// One installation on a worker thread, as the wizard starts it, with the reports caught
// on their way to the window.
Outcome Install(const std::wstring& installDir, const std::wstring& game, bool shortcut = false,
                const Choices& choices = {}) {
  Outcome run;
  g_installDir = installDir;
  g_game = game;
  g_ch = choices;
  g_ch.checks[5] = shortcut;
  g_busy = true;
  std::thread worker(InstallWorker);
  MSG msg;
  bool finished = false;
  while (!finished && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == kMsgReport && msg.wParam != 0) {
      run.percents.push_back(static_cast<int>(msg.wParam) - 1);
      run.texts.push_back(*reinterpret_cast<std::wstring*>(msg.lParam));
    }
    if (msg.message == kMsgReport && msg.wParam == 0)
      run.shown += *reinterpret_cast<std::wstring*>(msg.lParam);
    if (msg.message == kMsgFinished) {
      run.ok = msg.wParam == 1;
      finished = true;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  worker.join();
  CloseLog();
  run.log = bc::ReadText(installDir + L"\\setup_log.txt");
  return run;
}

// Progress never goes back, except to 0 with the failure report at the end.
void ExpectForwardProgress(const Outcome& run) {
  ASSERT_FALSE(run.percents.empty());
  size_t end = run.percents.size();
  if (!run.ok) {
    EXPECT_EQ(run.percents.back(), 0);
    --end;
  }
  for (size_t i = 1; i < end; ++i)
    EXPECT_GE(run.percents[i], run.percents[i - 1])
        << bc::N(run.texts[i - 1]) << " -> " << bc::N(run.texts[i]);
}

// Relative path -> SHA-256 of every file under dir ("/" for folders).
std::map<std::wstring, std::string> Tree(const std::wstring& dir) {
  std::map<std::wstring, std::string> t;
  file_tree::WalkTree(dir, [&](const file_tree::Entry& e) {
    t[e.rel] = e.folder ? "/" : bc::HashFile(e.path, L"SHA256");
  });
  return t;
}

std::vector<std::wstring> Names(const std::map<std::wstring, std::string>& tree) {
  std::vector<std::wstring> names;
  for (const auto& [k, v] : tree)
    if (k.find(L'\\') == std::wstring::npos) names.push_back(k);
  return names;
}

// The wizard's window, which an installation reports to, around each test.
class WithWizard : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitialize(nullptr);
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
  }
  void SetUp() override { ASSERT_NE(CreateWizard(GetModuleHandleW(nullptr)), nullptr); }
  void TearDown() override {
    DestroyWindow(g_wnd);
    PumpMessages();
    g_wnd = nullptr;
  }
  TempDir dir;
  std::wstring install() const { return dir.path + L"\\Velmora"; }
};

// Each test starts and ends with the current release published, and ends with no gate of
// the release server left (a test stopped by a failed assertion would otherwise hold
// every later test's downloads at it).
class Sandbox : public WithWizard {
 protected:
  void SetUp() override {
    WithWizard::SetUp();
    Publish(L"current");
  }
  void TearDown() override {
    WithWizard::TearDown();
    bc::RemoveTree(kRelease + L"\\gates");
    Publish(L"current");
  }
};

std::string Extracting(const char* name, int kb) {
  return std::string("  extracting ") + name + " (" + std::to_string(kb) + " KB)\n";
}

// setup_log.txt of a first installation by package.
std::string FirstRunLog() {
  return "\n== Unpacking Velmora files\n"
         "\n== Downloading the newest version (1.0.18)\n"
         "Installing the newest version, 1.0.18.\n"
         "\n== Reading your game\n" +
         Extracting("Dravelgame.dll", 96) + Extracting("data\\rosters\\teams.bin", 4) +
         Extracting("default.xex", 4) + Extracting("media\\audio\\crowd.xma", 68) +
         Extracting("media\\ui\\menu.xui", 10) +
         "\n== Finishing up\n"
         "\n== Done - Velmora is installed\n";
}

// Every request the release server has answered so far.
std::string Requests() { return bc::ReadText(kRelease + L"\\requests.log"); }

TEST_F(Sandbox, FirstInstallationByPackageThenASecondOne) {
  Outcome first = Install(install(), kPackage);
  ASSERT_TRUE(first.ok) << first.log;
  ExpectForwardProgress(first);
  EXPECT_EQ(first.percents.back(), 100);
  EXPECT_EQ(first.texts.back(), L"Done - Velmora is installed");
  EXPECT_EQ(first.log, FirstRunLog());

  const auto tree = Tree(install());
  EXPECT_EQ(Names(tree),
            (std::vector<std::wstring>{L"Velmora.exe", L"_cache", L"_tools", L"game",
                                       L"launcher.ini", L"mods", L"settings.ini", L"setup_log.txt",
                                       L"tarvo_host.exe", L"version.txt"}));
  for (const wchar_t* gone :
       {L"_cache\\pack.zip", L"_cache\\pack_new", L"_cache\\work", L"_cache\\tarvo_host.exe",
        L"_tools\\toolchain.zip", L"tarvo_host.old"})
    EXPECT_EQ(tree.count(gone), 0u) << bc::N(gone);
  for (const wchar_t* kept :
       {L"_cache\\pack\\lib\\libtarvo_host.a", L"_cache\\link.rsp",
        L"_cache\\obj\\ppc_func_mapping.o", L"game\\Dravelgame.dll",
        L"game\\media\\audio\\crowd.xma", L"mods\\roster.txt", L"mods\\rosters\\2027\\roster.tsv",
        L"_tools\\llvm-mingw-20261117-ucrt-x86_64\\bin\\"
        L"x86_64-w64-mingw32-clang++.exe"})
    EXPECT_EQ(tree.count(kept), 1u) << bc::N(kept);
  EXPECT_EQ(bc::ReadText(install() + L"\\version.txt"), "1.0.18\n");
  EXPECT_EQ(bc::ReadText(install() + L"\\mods\\roster.txt"), "2027\n");

  // The user picks another roster on the launcher; a newer pack is published.
  ASSERT_TRUE(bc::WriteText(install() + L"\\mods\\roster.txt", "original\n"));
  Publish(L"newer");
  Outcome second = Install(install(), kPackage);
  ASSERT_TRUE(second.ok) << second.log;
  ExpectForwardProgress(second);
  EXPECT_EQ(second.log.find("  extracting "), std::string::npos);
  EXPECT_EQ(std::count(second.texts.begin(), second.texts.end(),
                       L"Downloading build tools (about 190 MB, one time)"),
            0);
  EXPECT_NE(second.log.find("Installing the newest version, 1.0.19.\n"), std::string::npos);
  EXPECT_EQ(bc::ReadText(install() + L"\\version.txt"), "1.0.19\n");
  EXPECT_EQ(bc::ReadText(install() + L"\\mods\\roster.txt"), "original\n");
}

// The state a power cut leaves: the marker of the run under way stands, and a game file kept
// its name and size but not its bytes. The next installation checks every game file,
// unpacks that one again and no other, and ends Done with the game as it was; the one after
// it, after a run that ended cleanly, checks no file's bytes but the module's.
TEST_F(Sandbox, AGameFileZeroedByACutIsMendedAlone) {
  Outcome first = Install(install(), kPackage);
  ASSERT_TRUE(first.ok) << first.log;
  const auto game = Tree(install() + bc::kGameDir);
  const std::wstring menu = install() + L"\\game\\media\\ui\\menu.xui";
  ASSERT_TRUE(bc::WriteText(menu, std::string(bc::ReadText(menu).size(), '\0')));
  ASSERT_TRUE(bc::WriteText(install() + bc::kRunUnfinishedMarker, ""));

  Outcome mended = Install(install(), kPackage);
  ASSERT_TRUE(mended.ok) << mended.log;
  EXPECT_NE(mended.log.find("\n== Reading your game\n"
                            "  The last installation did not finish: checking every game file.\n"
                            "  media\\ui\\menu.xui is damaged.\n" +
                            Extracting("media\\ui\\menu.xui", 10) + "\n=="),
            std::string::npos)
      << mended.log;
  EXPECT_EQ(Tree(install() + bc::kGameDir), game);
  EXPECT_FALSE(bc::IsFile(install() + bc::kRunUnfinishedMarker));

  Outcome clean = Install(install(), kPackage);
  ASSERT_TRUE(clean.ok) << clean.log;
  EXPECT_EQ(clean.log.find("checking every game file"), std::string::npos) << clean.log;
  EXPECT_EQ(clean.log.find("  extracting "), std::string::npos) << clean.log;
}

// A power cut after an installation can leave the compiler driver (a program the build
// runs) at its size full of zeros, which Windows refuses to start ("Bad EXE format"). After
// a run that did not end cleanly the next installation reads the build tools, unpacks the
// damaged files again, and goes on to "Done". Zeros cannot come from a power cut under
// Wine: the test writes them.
TEST_F(Sandbox, BuildToolsZeroedByAPowerCutAreMendedByTheNextInstallation) {
  Outcome first = Install(install(), kPackage);
  ASSERT_TRUE(first.ok) << first.log;
  const std::wstring tool = install() + L"\\_tools\\llvm-mingw-20261117-ucrt-x86_64";
  const std::wstring driver = tool + L"\\bin\\x86_64-w64-mingw32-clang++.exe";
  const std::wstring license = tool + L"\\LICENSE.TXT";
  const auto tree = Tree(tool);
  for (const std::wstring& f : {driver, license})
    ASSERT_TRUE(bc::WriteText(f, std::string(bc::ReadText(f).size(), '\0')));
  ASSERT_TRUE(bc::WriteText(install() + bc::kRunUnfinishedMarker, ""));
  Outcome second = Install(install(), kPackage);
  ASSERT_TRUE(second.ok) << second.log;
  EXPECT_EQ(Tree(tool), tree);
  for (const std::wstring& f : {driver, license})
    EXPECT_NE(second.log.find(bc::N(L"  The build tools' file " + f +
                                    L" is missing or damaged; it is unpacked again.\n")),
              std::string::npos)
        << second.log;
}

TEST_F(Sandbox, FolderRouteWritesNothingIntoTheGameFolder) {
  const auto before = Tree(kGameFolder);
  Outcome run = Install(install(), kGameFolder);
  ASSERT_TRUE(run.ok) << run.log;
  ExpectForwardProgress(run);
  EXPECT_EQ(Tree(kGameFolder), before);
  EXPECT_FALSE(bc::IsFile(install() + bc::kGameDir + bc::kModule));
  EXPECT_EQ(run.log.find("  extracting "), std::string::npos);
  wchar_t game[MAX_PATH] = L"";
  GetPrivateProfileStringW(L"launcher", L"game", L"", game, MAX_PATH,
                           (install() + L"\\launcher.ini").c_str());
  EXPECT_EQ(std::wstring(game), kGameFolder);
}

struct FailureCase {
  const char* name;
  const wchar_t* manifest;  // what the server publishes
  int game;                 // 0 package, 1 a module of another version, 2 not a package
  const char* reason;
};

TEST_F(Sandbox, EachStageFailsWithItsReason) {
  TempDir other;
  ASSERT_TRUE(CreateDirectoryW((other.path + L"\\game").c_str(), nullptr));
  ASSERT_TRUE(bc::WriteText(other.path + bc::kGameDir + bc::kModule, "another version"));
  ASSERT_TRUE(bc::WriteText(other.path + L"\\notes.txt", "not a package at all"));
  const std::string otherDigest = bc::HashFile(other.path + bc::kGameDir + bc::kModule, L"SHA1");
  const std::string wrongVersion =
      "this copy of the game is a different version (Dravelgame.dll " + otherDigest + ")";
  const FailureCase cases[] = {
      // The pack arrives whole with another digest: not the connection's fault.
      {"pack digest", L"bad-digest", 0,
       "the downloaded program files do not match the update manifest - see the log"},
      {"game version", L"current", 1, wrongVersion.c_str()},
      {"not a package", L"current", 2, "could not unpack your game package"},
      {"compile", L"compile-fail", 0, "building the PC version failed"},
      {"link", L"link-fail", 0, "linking failed"},
  };
  const std::wstring games[] = {kPackage, other.path + L"\\game", other.path + L"\\notes.txt"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::wstring where = folder.path + L"\\Velmora";
    Publish(c.manifest);
    Outcome run = Install(where, games[c.game]);
    EXPECT_FALSE(run.ok);
    ExpectForwardProgress(run);
    const std::string tail = std::string("\n== Stopped: ") + c.reason +
                             "\n\nSetup stopped: " + c.reason +
                             "\nThe full log is in setup_log.txt in the install folder.\n";
    ASSERT_GE(run.log.size(), tail.size()) << run.log;
    EXPECT_EQ(run.log.substr(run.log.size() - tail.size()), tail) << run.log;
    if (c.manifest == std::wstring(L"bad-digest")) {
      EXPECT_TRUE(bc::IsFile(where + bc::kPackZip));  // left for a look
    }
  }
}

// A package of another version (another region, an update package) is unpacked once and
// refused; the user then picks the right package, and the next installation puts that game
// in the other's place, none of the other's files left among it.
TEST_F(Sandbox, AnotherVersionsPackageThenTheRightOne) {
  Outcome wrong = Install(install(), kPackage + L"-other");
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.log.find("\nSetup stopped: this copy of the game is a different version "
                           "(Dravelgame.dll "),
            std::string::npos)
      << wrong.log;
  ASSERT_TRUE(bc::IsFile(install() + L"\\game\\media\\ui\\region.xui"));

  Outcome right = Install(install(), kPackage);
  ASSERT_TRUE(right.ok) << right.log;
  EXPECT_EQ(right.texts.back(), L"Done - Velmora is installed");
  EXPECT_EQ(bc::HashFile(install() + bc::kGameDir + bc::kModule, L"SHA1"),
            std::string(bc::kGameModuleSha1));
  EXPECT_FALSE(bc::IsFile(install() + L"\\game\\media\\ui\\region.xui"));
  EXPECT_EQ(Tree(install() + L"\\game"), Tree(kGameFolder));
}

// The package copied into <install>\game and chosen there, and a game folder of the user's
// own in a typed install folder: both are left whole, and the run stops at the game with
// the folder named and what to do, not with an unpacking that deleted the package.
TEST_F(Sandbox, APackageInsideTheGameFolderAndAForeignGameFolderSurvive) {
  const std::wstring game = install() + L"\\game";
  const struct {
    const char* name;
    std::wstring chosen;
    std::string reason;
  } cases[] = {
      {"package in game", game + L"\\Quorrel",
       "your game package is inside " + bc::N(game) + " - move it elsewhere and choose it again"},
      {"the user's game folder", kPackage,
       "the install folder already has a folder " + bc::N(game) +
           " that setup did not make - move or rename it, or choose another install folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bc::RemoveTree(install());
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, game.c_str(), nullptr), ERROR_SUCCESS);
    ASSERT_TRUE(CopyFileW(kPackage.c_str(), (game + L"\\Quorrel").c_str(), TRUE));
    ASSERT_TRUE(bc::WriteText(game + L"\\saves.txt", "the user's saves"));
    const auto before = Tree(game);
    Outcome run = Install(install(), c.chosen);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(Tree(game), before);
    const std::string tail = "\n== Stopped: " + c.reason + "\n\nSetup stopped: " + c.reason +
                             "\nThe full log is in setup_log.txt in the install folder.\n";
    ASSERT_GE(run.log.size(), tail.size()) << run.log;
    EXPECT_EQ(run.log.substr(run.log.size() - tail.size()), tail) << run.log;
  }
}

TEST_F(Sandbox, GameExecutableHeldOpenDuringTheLink) {
  ASSERT_TRUE(Install(install(), kPackage).ok);
  const std::wstring exe = install() + L"\\tarvo_host.exe";
  const std::string before = bc::HashFile(exe, L"SHA256");
  // A running game holds its executable without delete sharing.
  HANDLE held = CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Outcome run = Install(install(), kPackage);
  CloseHandle(held);
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.log.find("tarvo_host.exe is in use - close the game first\n"), std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("Setup stopped: linking failed\n"), std::string::npos);
  EXPECT_EQ(bc::HashFile(exe, L"SHA256"), before);
}

TEST_F(Sandbox, ThroughTheWindowFromWelcomeToPlay) {
  // The user's way: type the folder and the game, press Next, Next, Install, then Play.
  HWND next = GetDlgItem(g_wnd, 100);
  SetWindowTextW(g_dirEdit, (install() + L"\\").c_str());
  SendMessageW(next, BM_CLICK, 0, 0);
  SetWindowTextW(g_gameEdit, kPackage.c_str());
  SendMessageW(next, BM_CLICK, 0, 0);
  SendMessageW(g_chk[5], BM_SETCHECK, BST_UNCHECKED, 0);  // no desktop shortcut
  SendMessageW(next, BM_CLICK, 0, 0);
  for (int i = 0; i < 1200 && g_busy; ++i) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    PumpMessages();
  }
  ASSERT_FALSE(g_busy);
  EXPECT_EQ(WindowText(next), L"Play");
  EXPECT_TRUE(IsWindowEnabled(next));
  EXPECT_EQ(WindowText(g_status), L"Done - Velmora is installed");
  EXPECT_EQ(g_installDir, install());  // the trailing backslash was dropped
  CloseLog();
  // Play starts the launcher from the install folder; the stand-in writes what it read.
  const std::wstring report = dir.path + L"\\launcher.txt";
  SetEnvironmentVariableW(L"VELMORA_LAUNCHER_REPORT", report.c_str());
  SendMessageW(next, BM_CLICK, 0, 0);
  for (int i = 0; i < 100 && !bc::IsFile(report); ++i) Sleep(100);
  SetEnvironmentVariableW(L"VELMORA_LAUNCHER_REPORT", nullptr);
  const std::string seen = bc::ReadText(report);
  const std::wstring text(reinterpret_cast<const wchar_t*>(seen.data()), seen.size() / 2);
  EXPECT_NE(text.find(L"folder: " + install()), std::wstring::npos) << bc::N(text);
  EXPECT_NE(text.find(L"quality: medium"), std::wstring::npos);
  EXPECT_NE(text.find(L"roster.txt: 2027"), std::wstring::npos);
  HWND launcher = nullptr;
  for (int i = 0; i < 50 && !(launcher = FindWindowW(L"VelmoraLauncherStandIn", nullptr)); ++i)
    Sleep(100);
  if (launcher) {
    // Closed and waited for, so that the folder's removal does not meet its running program.
    DWORD pid = 0;
    GetWindowThreadProcessId(launcher, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    PostMessageW(launcher, WM_CLOSE, 0, 0);
    if (process) {
      WaitForSingleObject(process, 10000);
      CloseHandle(process);
    }
  }
  g_wnd = nullptr;  // Play closed the wizard
}

// The moments at which an installation is ended, each recognised from outside.
struct KillPoint {
  const char* name;
  const wchar_t* path;  // appears once the moment has come
  const char* logText;  // or this text in the log
};

bool Reached(const std::wstring& install, const KillPoint& k) {
  if (k.path) return GetFileAttributesW((install + k.path).c_str()) != INVALID_FILE_ATTRIBUTES;
  return bc::ReadText(install + L"\\setup_log.txt").find(k.logText) != std::string::npos;
}

constexpr int kNotEnded = -2;
constexpr int kHung = -3;  // an installation that ran for minutes, ended by the test

// `program` (install_once.exe or a variant) started on the installation, its status texts
// written to `output` when one is named; no handle when it could not be started.
bc::UniqueHandle StartInstallOnce(const std::wstring& install, const std::wstring& game,
                                  const wchar_t* program = L"install_once.exe",
                                  const std::wstring& output = {}) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring exe = self;
  exe = exe.substr(0, exe.rfind(L'\\') + 1) + program;
  std::wstring cmd = L"\"" + exe + L"\" \"" + install + L"\" \"" + game + L"\"";
  STARTUPINFOW si = {sizeof(si)};
  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  bc::UniqueHandle out;
  if (!output.empty()) {
    out = bc::UniqueHandle(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                       CREATE_ALWAYS, 0, nullptr));
    if (!out) return {};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out.h;
  }
  PROCESS_INFORMATION pi = {};
  // Seen once under Wine on a busy machine: the start failed, and a moment later it works.
  // Each failure is printed with the system's reason.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, out ? TRUE : FALSE, 0, nullptr,
                       nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      return bc::UniqueHandle(pi.hProcess);
    }
    printf("%s", bc::N(bc::FailureLine(L"could not start", exe, GetLastError())).c_str());
    Sleep(1000);
  }
  return {};
}

// Its exit code (0 installed, 1 stopped), or kHung after three minutes.
int WaitInstallOnce(const bc::UniqueHandle& process) {
  // A whole sandbox installation takes about two seconds; one that hangs fails the test
  // with its log instead of holding the run until ctest's timeout.
  if (WaitForSingleObject(process.h, 180000) == WAIT_TIMEOUT) {
    TerminateProcess(process.h, 9);
    return kHung;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  return static_cast<int>(code);
}

int RunInstallOnce(const std::wstring& install, const std::wstring& game,
                   const KillPoint* kill = nullptr, int delayMs = 0,
                   const wchar_t* program = L"install_once.exe") {
  const bc::UniqueHandle process = StartInstallOnce(install, game, program);
  if (!process) return -1;
  if (kill) {
    while (WaitForSingleObject(process.h, 1) == WAIT_TIMEOUT && !Reached(install, *kill)) {
    }
    Sleep(delayMs);
    TerminateProcess(process.h, 9);
    // Seen under Wine, rarely: a process ended while a thread waits on the server lives on
    // with every thread stuck. No code of ours runs then; the caller is told so.
    if (WaitForSingleObject(process.h, 60000) == WAIT_TIMEOUT) return kNotEnded;
  }
  return WaitInstallOnce(process);
}

// The records that name a folder by its identity (the installation's, the unpacked game's),
// which differ between any two folders, a copy of one included.
bool NamesAnIdentity(const std::wstring& path) {
  return path == L"_cache\\installation" || path == L"_cache\\game_unpacked";
}

// Files whose bytes name the install folder, by its path or by an identity: compared by
// presence only, since every seed installs into a folder of its own.
bool NamesTheFolder(const std::wstring& path) {
  return path == L"_cache\\link.rsp" || path == L"launcher.ini" || path == L"tarvo_host.exe" ||
         NamesAnIdentity(path) || path.rfind(L"_cache\\obj\\", 0) == 0;
}

// The same files with the same bytes, except those that `byPresence` names, which only
// have to be there.
void ExpectSameTree(const std::map<std::wstring, std::string>& tree,
                    const std::map<std::wstring, std::string>& clean,
                    bool (*byPresence)(const std::wstring&)) {
  for (const auto& [path, digest] : clean) {
    auto it = tree.find(path);
    EXPECT_TRUE(it != tree.end() && (byPresence(path) || it->second == digest))
        << "differs: " << bc::N(path);
  }
  for (const auto& [path, digest] : tree)
    EXPECT_TRUE(clean.count(path)) << "extra: " << bc::N(path);
}

TEST_F(Sandbox, AnInstallationEndedAnywhereIsMendedByTheNext) {
  ASSERT_EQ(RunInstallOnce(install(), kPackage), 0);
  auto clean = Tree(install());
  clean.erase(L"setup_log.txt");

  const KillPoint points[] = {
      {"pack download", nullptr, "\n== Downloading the newest version"},
      {"package extraction", L"\\game", nullptr},
      {"toolchain unpacking", L"\\_tools\\unpacking", nullptr},
      {"recompile", L"\\_cache\\work\\switch_tables.toml", nullptr},
      {"compile", L"\\_cache\\obj", nullptr},
      {"link", L"\\_cache\\link.rsp", nullptr},
  };
  // Where Wine is made to see many processors (the second, threaded pass of the test
  // command), each point is met once; the first pass meets each twice.
  const unsigned seeds = std::thread::hardware_concurrency() >= 4 ? 6 : 12;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    const KillPoint& k = points[seed % 6];
    const int delay = std::mt19937(seed)() % 40;
    SCOPED_TRACE(std::string(k.name) + ", seed " + std::to_string(seed));
    // Every seed gets a folder of its own: the children of the ended setup (a compile, the
    // link) end with it, but under Wine not in the same instant.
    const std::wstring where = dir.path + L"\\seed" + std::to_wstring(seed);
    const int killed = RunInstallOnce(where, kPackage, &k, delay);
    printf("seed %u: ended during %s after %d ms (exit %d)\n", seed, k.name, delay, killed);
    if (killed == kNotEnded) {
      printf("seed %u: the platform did not end the setup; this seed is left out\n", seed);
      continue;
    }
    Sleep(300);
    int rerun = RunInstallOnce(where, kPackage);
    // Seen once under Wine in many runs: a compiler of the rerun could not be started, which
    // logs "failed:" with no output at all. That one platform fault gets one more
    // installation; any other failure fails the mend.
    std::string log = bc::ReadText(where + L"\\setup_log.txt");
    if (rerun != 0 && std::regex_search(log, std::regex("  failed: [^\n]*\n\n== Stopped"))) {
      printf("seed %u: a compiler of the rerun did not start:\n%s\n", seed, log.c_str());
      rerun = RunInstallOnce(where, kPackage);
      log = bc::ReadText(where + L"\\setup_log.txt");
    }
    ASSERT_EQ(rerun, 0) << log;
    auto tree = Tree(where);
    tree.erase(L"setup_log.txt");
    ExpectSameTree(tree, clean, NamesTheFolder);
  }
}

// A setup ended in the middle of the pack's or the toolchain's download: the release server
// holds the body at its middle, the setup is ended once part of it is on disk, and the
// next installation asks only for what the ended one had flushed and named in its record
// (the server's request log) and ends "Done".
TEST_F(Sandbox, ADownloadEndedMidwayIsContinuedByTheNextInstallation) {
  const std::wstring requests = kRelease + L"\\requests.log";
  struct Case {
    const char* name;
    const wchar_t* file;     // as the server names it
    const wchar_t* partial;  // where the setup keeps the body meanwhile
  } cases[] = {
      {"pack", L"velmora-1.0.18.zip", L"\\_cache\\pack.zip.partial"},
      {"toolchain", L"llvm-mingw-20261117-ucrt-x86_64.zip", L"\\_tools\\toolchain.zip.partial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring where = dir.path + L"\\" + bc::W(c.name);
    const std::wstring gate = kRelease + L"\\gates\\" + c.file + L".half";
    CreateDirectoryW((kRelease + L"\\gates").c_str(), nullptr);
    ASSERT_TRUE(bc::WriteText(gate, ""));
    auto received = [&]() -> uint64_t {
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!GetFileAttributesExW((where + c.partial).c_str(), GetFileExInfoStandard, &data))
        return 0;
      return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    };
    // The bytes the record names as flushed (every sixteenth of the body).
    auto flushed = [&]() -> uint64_t {
      const std::string info = bc::ReadText(where + c.partial + L".info");
      const size_t at = info.find("\nhave=");
      return at == std::string::npos ? 0 : strtoull(info.c_str() + at + 6, nullptr, 10);
    };
    {
      const bc::UniqueHandle process = StartInstallOnce(where, kPackage);
      ASSERT_TRUE(process);
      while (!(bc::IsFile(gate + L".reached") && flushed() > 0) &&
             WaitForSingleObject(process.h, 5) == WAIT_TIMEOUT) {
      }
      TerminateProcess(process.h, 9);
      ASSERT_EQ(WaitForSingleObject(process.h, 60000), WAIT_OBJECT_0);
    }
    DeleteFileW(gate.c_str());
    DeleteFileW((gate + L".reached").c_str());
    const uint64_t kept = flushed();
    ASSERT_GT(kept, 0u) << bc::ReadText(where + L"\\setup_log.txt");
    EXPECT_LE(kept, received());

    const size_t mark = bc::ReadText(requests).size();
    ASSERT_EQ(RunInstallOnce(where, kPackage), 0) << bc::ReadText(where + L"\\setup_log.txt");
    // Every request of the rerun for that file (the release host's redirect included).
    const std::string log = bc::ReadText(requests).substr(mark);
    const std::string file = bc::N(c.file);
    int asked = 0;
    for (size_t at = 0; at < log.size();) {
      const size_t end = log.find('\n', at);
      const std::string line = log.substr(at, end - at);
      at = end + 1;
      if (line.find(file) == std::string::npos) continue;
      ++asked;
      EXPECT_EQ(line.substr(line.rfind(" | ") + 3), "bytes=" + std::to_string(kept) + "-") << line;
    }
    EXPECT_GT(asked, 0);
    EXPECT_FALSE(bc::IsFile(where + c.partial));
  }
}

// ---- What must hold before any download ----

// The build tools cannot take a path past MAX_PATH: the driver refuses a folder that leaves
// them too little room before it makes anything or asks the server for anything.
TEST_F(Sandbox, AFolderTooLongForTheBuildToolsIsRefusedBeforeAnyDownload) {
  std::wstring where = dir.path + L"\\";
  where += std::wstring(bc::LongestInstallFolder() + 1 - where.size(), L'v');
  const std::string requestsBefore = Requests();
  Outcome run = Install(where, kPackage);
  EXPECT_FALSE(run.ok);
  const std::wstring reason =
      L"the install folder's path is too long for the build tools - choose a shorter folder";
  EXPECT_EQ(run.texts, std::vector<std::wstring>{L"Stopped: " + reason});
  EXPECT_EQ(run.shown, FolderTooLong(where) + L"\n\n== Stopped: " + reason +
                           L"\n\nSetup stopped: " + reason + L"\n");
  EXPECT_EQ(Requests(), requestsBefore) << "nothing was downloaded";
  EXPECT_EQ(GetFileAttributesW(where.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Two setups into one folder: the second starts while the first is installing (held by the
// release server at the pack's download, so that a fast machine cannot finish it first);
// the second says so and stops before it asks the server for anything, and the first goes
// on to a log that is that of one clean run.
TEST_F(Sandbox, TwoSetupsIntoOneFolderAtOnce) {
  const std::wstring outputs[2] = {dir.path + L"\\first.txt", dir.path + L"\\second.txt"};
  const std::wstring gate = kRelease + L"\\gates\\velmora-1.0.18.zip";
  CreateDirectoryW((kRelease + L"\\gates").c_str(), nullptr);
  ASSERT_TRUE(bc::WriteText(gate, ""));
  const bc::UniqueHandle first =
      StartInstallOnce(install(), kPackage, L"install_once.exe", outputs[0]);
  ASSERT_TRUE(first);
  while (!bc::IsFile(gate + L".reached") && WaitForSingleObject(first.h, 5) == WAIT_TIMEOUT) {
  }
  const std::string requestsBefore = Requests();
  const bc::UniqueHandle second =
      StartInstallOnce(install(), kPackage, L"install_once.exe", outputs[1]);
  ASSERT_TRUE(second);
  const int secondCode = WaitInstallOnce(second);
  const std::string requestsAfter = Requests();
  DeleteFileW(gate.c_str());
  DeleteFileW((gate + L".reached").c_str());
  const int firstCode = WaitInstallOnce(first);
  const std::string log = bc::ReadText(install() + L"\\setup_log.txt");
  ASSERT_EQ(firstCode, 0) << log;
  ASSERT_EQ(secondCode, 1) << bc::ReadText(outputs[1]);
  EXPECT_NE(bc::ReadText(outputs[1])
                .find("Stopped: another setup is installing into this folder - wait for it to "
                      "finish or choose another folder"),
            std::string::npos)
      << bc::ReadText(outputs[1]);
  EXPECT_EQ(requestsAfter, requestsBefore) << "the second setup asked the server for something";
  EXPECT_EQ(log, FirstRunLog());
  EXPECT_FALSE(bc::IsFile(install() + L"\\setup.lock"));
}

// Read-only media: a tmpfs mounted read-only and mapped to W: (scripts/lib/full-disk.sh, a
// ctest fixture), with a folder W:\Velmora made before it became read-only.
class ReadOnlyDrive : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ASSERT_NE(GetFileAttributesW(L"W:\\Velmora"), INVALID_FILE_ATTRIBUTES)
        << "no read-only drive W: (scripts/lib/full-disk.sh up)";
  }
};

TEST_F(ReadOnlyDrive, AFolderThatCannotBeWrittenIsRefusedBeforeAnyDownload) {
  const struct {
    std::wstring install;
    std::wstring failed;  // the start of the line that says what failed
  } cases[] = {
      {L"W:\\Velmora", L"  could not create W:\\Velmora\\setup.lock: "},
      {L"W:\\Games\\Velmora", L"  could not create the folder W:\\Games: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bc::N(c.install));
    const std::string requestsBefore = Requests();
    Outcome run = Install(c.install, kPackage);
    EXPECT_FALSE(run.ok);
    const std::wstring reason = L"setup cannot write to " + c.install +
                                L" - choose a folder in your own profile, such as " +
                                DefaultInstallDir();
    EXPECT_EQ(run.texts, std::vector<std::wstring>{L"Stopped: " + reason});
    EXPECT_EQ(run.shown.rfind(c.failed, 0), 0u) << bc::N(run.shown);
    const std::wstring tail =
        L"\n\n== Stopped: " + reason + L"\n\nSetup stopped: " + reason + L"\n";
    ASSERT_GT(run.shown.size(), tail.size());
    EXPECT_EQ(run.shown.substr(run.shown.size() - tail.size()), tail) << bc::N(run.shown);
    printf("%s", bc::N(run.shown.substr(0, run.shown.find(L'\n') + 1)).c_str());
    EXPECT_EQ(Requests(), requestsBefore) << "nothing was downloaded";
  }
}

// A full disk. The sandbox build maps drive V: to a small tmpfs (scripts/lib/full-disk.sh, a
// ctest fixture). An earlier installation there, updated once, meets a newer pack; each
// case holds that installation at a gate right before the stage that writes (the release
// server before a download, the compiler stand-in before a compile or the link writes),
// fills the drive so that only the case's room is left, and lets it go on. The stage must
// stop with its reason and a log line that says the disk is full, the earlier
// installation's launcher, game executable, mods and settings must be as they were, and
// with the room given back the next installation must end as one that never ran out.

const std::wstring kDrive = L"V:\\";
const std::wstring kFiller = kDrive + L"filler";
const std::wstring kGates = kRelease + L"\\gates";
const wchar_t kNewestPack[] = L"velmora-1.0.20.zip";
const wchar_t kToolchainZip[] = L"llvm-mingw-20261117-ucrt-x86_64.zip";
constexpr uint64_t kPage = 4096;              // a tmpfs gives out room by pages
constexpr uint64_t kSlack = 4 * kPage;        // enough for the log's last lines
constexpr uint64_t kGameExecutable = 262144;  // the sandbox link's output size

uint64_t InPages(uint64_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

uint64_t FreeBytes() {
  ULARGE_INTEGER available = {};
  GetDiskFreeSpaceExW(kDrive.c_str(), &available, nullptr, nullptr);
  return available.QuadPart;
}

uint64_t FileBytes(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The room the files of the tree `from` take on the drive; the tree is copied to `to` on
// the way unless `to` is empty.
uint64_t CopyOrMeasure(const std::wstring& from, const std::wstring& to) {
  uint64_t room = 0;
  if (!file_tree::Exists(from)) return 0;
  if (!to.empty()) CreateDirectoryW(to.c_str(), nullptr);
  file_tree::WalkTree(from, [&](const file_tree::Entry& e) {
    const std::wstring dest = to.empty() ? to : to + L"\\" + e.rel;
    if (e.folder) {
      if (!to.empty()) CreateDirectoryW(dest.c_str(), nullptr);
    } else {
      room += InPages(FileBytes(e.path));
      if (!to.empty()) CopyFileW(e.path.c_str(), dest.c_str(), FALSE);
    }
  });
  return room;
}

// Fills the drive with one file until exactly `room` bytes are left.
bool FillDrive(uint64_t room) {
  const uint64_t available = FreeBytes();
  if (available < room) return false;
  bc::UniqueHandle file(
      CreateFileW(kFiller.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file) return false;
  std::vector<char> zeros(1 << 20);
  for (uint64_t left = available - room; left > 0;) {
    const DWORD piece = static_cast<DWORD>(std::min<uint64_t>(left, zeros.size()));
    DWORD written = 0;
    if (!WriteFile(file.h, zeros.data(), piece, &written, nullptr) || written != piece)
      return false;
    left -= piece;
  }
  file.Close();
  return FreeBytes() == room;
}

// What the earlier installation must keep: the launcher, the game executable, the
// settings, the installed version and every mods file.
bool Kept(const std::wstring& path) {
  return path == L"Velmora.exe" || path == L"tarvo_host.exe" || path == L"launcher.ini" ||
         path == L"settings.ini" || path == L"version.txt" || path.rfind(L"mods\\", 0) == 0;
}

// The link's inputs come in the order the drive lists the objects, which follows the order
// the compiles ended in; and every restored copy of the earlier installation is a folder of
// its own, which its records name.
bool InListingOrder(const std::wstring& path) {
  return path == L"_cache\\link.rsp" || path == L"tarvo_host.exe" || NamesAnIdentity(path);
}

struct Sizes {
  uint64_t pack;          // the newest pack's archive
  uint64_t toolchain;     // the toolchain archive
  uint64_t unpackedPack;  // the room the newest pack takes unpacked
};

struct FullDiskCase {
  const char* name;
  const wchar_t* gate;             // a download's file name, or "compile" or "link"
  uint64_t (*room)(const Sizes&);  // left on the drive at the gate
  bool package;                    // the game from a package (the earlier one used a folder)
  bool withoutTools;               // the earlier installation's _tools was deleted
  bool linked;                     // the game executable is already the new one
  const char* reason;
};

class FullDisk : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ASSERT_NE(GetFileAttributesW(kDrive.c_str()), INVALID_FILE_ATTRIBUTES)
        << "no drive V: (scripts/lib/full-disk.sh up)";
    CreateDirectoryW(kGates.c_str(), nullptr);
    SetEnvironmentVariableW(L"VELMORA_STANDIN_GATES", kGates.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"VELMORA_STANDIN_GATES", nullptr);
    bc::RemoveTree(kGates);
    bc::RemoveTree(where);
    DeleteFileW(kFiller.c_str());
    Sandbox::TearDown();
  }
  // The earlier installation back in place, from its copy, on a drive with room.
  void Restore() {
    bc::RemoveTree(where);
    DeleteFileW(kFiller.c_str());
    CopyOrMeasure(base(), where);
  }
  // The tree of the installation that the newest pack gives where the disk never runs out.
  std::map<std::wstring, std::string> Reference(const std::wstring& game) {
    Restore();
    EXPECT_EQ(RunInstallOnce(where, game), 0) << bc::ReadText(where + L"\\setup_log.txt");
    auto tree = Tree(where);
    tree.erase(L"setup_log.txt");
    return tree;
  }
  std::wstring base() const { return dir.path + L"\\earlier"; }
  const std::wstring where = kDrive + L"Velmora";
};

TEST_F(FullDisk, EachStageStopsAndTheEarlierInstallationStays) {
  const std::wstring largePackage = kPackage + L"-large";
  // The earlier installation: the extracted game, then a newer pack; then the user's roster
  // choice, a setting of the game's own and a mod of the user's own.
  ASSERT_EQ(RunInstallOnce(where, kGameFolder), 0);
  Publish(L"newer");
  ASSERT_EQ(RunInstallOnce(where, kGameFolder), 0);
  ASSERT_TRUE(bc::WriteText(where + L"\\mods\\roster.txt", "original\n"));
  ASSERT_TRUE(bc::WriteText(where + L"\\mods\\my_formation.txt", "4-4-2\n"));
  ASSERT_TRUE(WritePrivateProfileStringW(L"settings", L"resolution", L"2560x1440",
                                         (where + L"\\settings.ini").c_str()));
  CopyOrMeasure(where, base());
  const auto earlier = Tree(where);

  Publish(L"newest");
  const auto byFolder = Reference(kGameFolder);
  const Sizes sizes = {FileBytes(kRelease + L"\\repo\\packs\\" + kNewestPack),
                       FileBytes(kRelease + L"\\releases\\" + kToolchainZip),
                       CopyOrMeasure(where + bc::kPackDir, L"")};
  const auto byPackage = Reference(largePackage);

  // A pack that cannot be written or unpacked, and a full disk under the build tools, are
  // no matter of the connection.
  const char* const programFiles = "could not write the program files - see the log";
  const char* const tools = "could not set up the build tools - see the log";
  const FullDiskCase cases[] = {
      {"pack download", kNewestPack, [](const Sizes& s) { return InPages(s.pack / 2); }, false,
       false, false, programFiles},
      {"pack unpacking", kNewestPack, [](const Sizes& s) { return InPages(s.pack) + kSlack; },
       false, false, false, programFiles},
      // The pack goes through; the unpacked game (with its 4 MiB movie) needs more than the
      // room the pack stage leaves.
      {"game unpacking", kNewestPack,
       [](const Sizes& s) { return InPages(s.pack) + s.unpackedPack + kSlack; }, true, false, false,
       "could not unpack your game package"},
      {"toolchain download", kToolchainZip, [](const Sizes& s) { return InPages(s.toolchain / 2); },
       false, true, false, tools},
      {"toolchain unpacking", kToolchainZip,
       [](const Sizes& s) { return InPages(s.toolchain) + kSlack; }, false, true, false, tools},
      {"compile", L"compile", [](const Sizes&) { return kSlack; }, false, false, false,
       "building the PC version failed"},
      {"link", L"link", [](const Sizes&) { return kSlack; }, false, false, false, "linking failed"},
      // The link fits; the newest launcher does not.
      {"finishing", L"link", [](const Sizes&) { return kGameExecutable + kSlack; }, false, false,
       true, "could not finish the installation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restore();
    if (c.withoutTools) bc::RemoveTree(where + bc::kToolsDir);
    const std::wstring game = c.package ? largePackage : kGameFolder;
    const std::wstring gate = kGates + L"\\" + c.gate;
    DeleteFileW((gate + L".reached").c_str());
    ASSERT_TRUE(bc::WriteText(gate, ""));
    const bc::UniqueHandle process = StartInstallOnce(where, game);
    ASSERT_TRUE(process);
    while (!bc::IsFile(gate + L".reached") && WaitForSingleObject(process.h, 10) == WAIT_TIMEOUT) {
    }
    const bool reached = bc::IsFile(gate + L".reached");
    const bool filled = reached && FillDrive(c.room(sizes));
    DeleteFileW(gate.c_str());
    const int code = WaitInstallOnce(process);
    const std::string log = bc::ReadText(where + L"\\setup_log.txt");
    ASSERT_TRUE(reached) << log;
    ASSERT_TRUE(filled);
    EXPECT_EQ(code, 1) << log;
    EXPECT_NE(log.find(std::string("\nSetup stopped: ") + c.reason + "\n"), std::string::npos)
        << log;
    std::smatch full;
    EXPECT_TRUE(std::regex_search(
        log, full,
        std::regex("\nThe disk is full \\(V:\\\\[^\n]*\\) - free some space on it and run "
                   "setup again\\.\n")))
        << log;
    const std::string line = full.empty() ? "no such line\n" : full.str().substr(1);
    printf("full disk during %s: %s", c.name, line.c_str());

    const auto after = Tree(where);
    for (const auto& [path, digest] : earlier) {
      if (!Kept(path) || (c.linked && path == L"tarvo_host.exe")) continue;
      const auto it = after.find(path);
      EXPECT_TRUE(it != after.end() && it->second == digest) << "changed: " << bc::N(path);
    }
    if (c.linked) {
      // A whole new game executable, as the linker stand-in writes it.
      std::string linked = "STANDIN-EXECUTABLE\n" + bc::ReadText(where + bc::kResponseFile);
      linked.resize(kGameExecutable, '\n');
      EXPECT_TRUE(bc::ReadText(where + L"\\tarvo_host.exe") == linked);
    }

    ASSERT_TRUE(DeleteFileW(kFiller.c_str()));
    const int rerun = RunInstallOnce(where, game);
    ASSERT_EQ(rerun, 0) << bc::ReadText(where + L"\\setup_log.txt");
    auto tree = Tree(where);
    tree.erase(L"setup_log.txt");
    ExpectSameTree(tree, c.package ? byPackage : byFolder, InListingOrder);
  }
}

// Before any download the drive must have room for what the installation still puts on it;
// the build tools and a package to unpack count only while they are not in place: a game of
// another version is replaced by the package, and a kept archive whose digest fails is
// downloaded again beside itself. The drive is left with less room than a first
// installation needs, and more than one that finds both in place needs.
TEST_F(FullDisk, ADriveWithoutRoomIsRefusedBeforeAnyDownload) {
  const std::wstring largePackage = kPackage + L"-large";
  const uint64_t room = bc::kWorkingRoomBytes + (3 << 19);  // 1.5 MB beyond the build's own
  const std::regex refused(
      "Stopped: drive V:\\\\ has ([0-9]+) MB free and the installation needs about ([0-9]+) "
      "MB - free some space on it or choose a folder on another drive");
  const std::wstring otherPackage = kPackage + L"-other";
  const struct {
    const char* name;
    std::wstring game;
    std::vector<std::pair<std::wstring, int>> earlier;  // games installed before, exit codes
    bool damagedArchive;  // then the build tools went, and an archive of their size is kept
    bool forTools;        // the room counts a download of the build tools
    bool forGame;         // and the package's files
  } cases[] = {
      {"a first installation by package", largePackage, {}, false, true, true},
      {"a first installation from a folder", kGameFolder, {}, false, true, false},
      {"the build tools and the game in place",
       largePackage,
       {{largePackage, 0}},
       false,
       false,
       false},
      // The other version is unpacked and refused; the build tools come with a folder's game.
      {"a game of another version in place",
       largePackage,
       {{otherPackage, 1}, {kGameFolder, 0}},
       false,
       false,
       true},
      {"a damaged archive in place of the build tools",
       largePackage,
       {{largePackage, 0}},
       true,
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bc::RemoveTree(where);
    DeleteFileW(kFiller.c_str());
    for (const auto& [game, code] : c.earlier) ASSERT_EQ(RunInstallOnce(where, game), code);
    if (!c.earlier.empty() && c.earlier[0].first == otherPackage) {
      ASSERT_TRUE(bc::IsFile(where + L"\\game\\media\\ui\\region.xui"));
    }
    if (c.damagedArchive) {
      ASSERT_TRUE(bc::RemoveTree(where + bc::kToolsDir));
      ASSERT_TRUE(CreateDirectoryW((where + bc::kToolsDir).c_str(), nullptr));
      ASSERT_TRUE(
          bc::WriteText(where + bc::kToolchainZip, std::string(bc::kToolchainArchiveBytes, '\0')));
    }
    ASSERT_TRUE(FillDrive(room));
    const std::string requestsBefore = Requests();
    auto before = Tree(where);
    before.erase(L"setup_log.txt");
    Outcome run = Install(where, c.game);
    if (!c.forTools && !c.forGame) {
      EXPECT_TRUE(run.ok) << run.log;
      continue;
    }
    EXPECT_FALSE(run.ok);
    ASSERT_EQ(run.texts.size(), 1u) << run.log;
    const std::string reason = bc::N(run.texts[0]);
    std::smatch figures;
    ASSERT_TRUE(std::regex_match(reason, figures, refused)) << reason;
    printf("%s: %s\n", c.name, reason.c_str());
    EXPECT_EQ(std::stoull(figures[1]), room >> 20) << reason;
    EXPECT_GT(std::stoull(figures[2]), room >> 20) << reason;
    // The log says what the room is for.
    EXPECT_EQ(run.log.find(" for the build tools' download, ") != std::string::npos, c.forTools)
        << run.log;
    EXPECT_EQ(run.log.find(" for your game, ") != std::string::npos, c.forGame) << run.log;
    EXPECT_NE(run.log.find("\nSetup stopped: " + reason.substr(9) + "\n"), std::string::npos)
        << run.log;
    EXPECT_EQ(Requests(), requestsBefore) << "nothing was downloaded";
    // The folder is the setup's from its lock on: its record says so to the next start.
    EXPECT_EQ(bc::WhatStandsAt(where + bc::kInstallationRecord), bc::Standing::kFile);
    auto after = Tree(where);
    EXPECT_EQ(after.erase(L"setup_log.txt"), 1u);
    if (!before.count(L"_cache\\installation")) after.erase(L"_cache\\installation");
    if (!before.count(L"_cache")) after.erase(L"_cache");
    EXPECT_EQ(after, before) << "nothing changed but the record";
  }
}

// ---- Folder names that the ANSI code page cannot hold ----

// A user name as many profiles have it: Cyrillic and Chinese letters, which code page 1252
// lacks, a letter it has, and a symbol.
const std::wstring kForeignName =
    L"\u0414\u043C\u0438\u0442\u0440\u0438\u0439 \u5F35\u5049 \u00DCnal \u2603";

// Without code page 1252 the names below might fit the code page, and the tests would pass
// without showing anything; Wine gives 1252 under LC_ALL=C.UTF-8.
void ExpectCodePage1252() { ASSERT_EQ(GetACP(), 1252u) << "start Wine with LC_ALL=C.UTF-8"; }

void CopyTree(const std::wstring& from, const std::wstring& to) {
  CreateDirectoryW(to.c_str(), nullptr);
  const bool listed = file_tree::WalkTree(from, [&](const file_tree::Entry& e) {
    const std::wstring dest = to + L"\\" + e.rel;
    if (e.folder)
      CreateDirectoryW(dest.c_str(), nullptr);
    else
      EXPECT_TRUE(CopyFileW(e.path.c_str(), dest.c_str(), FALSE)) << bc::N(e.path);
  });
  ASSERT_TRUE(listed) << bc::N(from);
}

std::wstring LongPath(const std::wstring& path) {
  wchar_t buffer[1024] = L"";
  const DWORD n = GetLongPathNameW(path.c_str(), buffer, 1024);
  return n > 0 && n < 1024 ? buffer : L"(" + path + L" not found)";
}

// The launcher of the install folder started as Play starts it; what it reported.
std::wstring RunLauncher(const std::wstring& install, const std::wstring& report) {
  SetEnvironmentVariableW(L"VELMORA_LAUNCHER_REPORT", report.c_str());
  std::wstring cmd = L"\"" + install + L"\\Velmora.exe\"";
  STARTUPINFOW si = {sizeof(si)};
  PROCESS_INFORMATION pi = {};
  const bool started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      install.c_str(), &si, &pi);
  SetEnvironmentVariableW(L"VELMORA_LAUNCHER_REPORT", nullptr);
  if (!started) return L"(the launcher did not start)";
  const bc::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  for (int i = 0; i < 100 && !bc::IsFile(report); ++i) Sleep(100);
  Sleep(100);  // the report is written in one call; let it close
  TerminateProcess(process.h, 0);
  WaitForSingleObject(process.h, 10000);
  const std::string seen = bc::ReadText(report);
  return std::wstring(reinterpret_cast<const wchar_t*>(seen.data()), seen.size() / 2);
}

// The "context PATH" lines of the recompiler stand-in: the header paths it opened.
std::vector<std::wstring> OpenedHeaders(const std::wstring& standinLog) {
  std::vector<std::wstring> paths;
  const std::string text = bc::ReadText(standinLog);
  size_t pos = 0;
  while ((pos = text.find("context ", pos)) != std::string::npos) {
    const size_t end = text.find('\n', pos);
    paths.push_back(bc::W(text.substr(pos + 8, end - pos - 8)));
    pos = end;
  }
  return paths;
}

TEST_F(Sandbox, FoldersNamedWithLettersOutsideTheCodePage) {
  ExpectCodePage1252();
  const std::wstring home = dir.path + L"\\" + kForeignName;
  ASSERT_TRUE(CreateDirectoryW(home.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(kPackage.c_str(), (home + L"\\Quorrel").c_str(), FALSE));
  CopyTree(kGameFolder, home + L"\\game");
  const std::wstring standinLog = dir.path + L"\\standin.log";
  SetEnvironmentVariableW(L"VELMORA_STANDIN_LOG", standinLog.c_str());
  struct Case {
    const char* name;
    std::wstring install, game, gameDir;
  } cases[] = {
      {"by package", home + L"\\Velmora", home + L"\\Quorrel", home + L"\\Velmora\\game"},
      {"by folder", home + L"\\Velmora 2", home + L"\\game", home + L"\\game"},
      {"by folder, plain install folder", dir.path + L"\\Velmora", home + L"\\game",
       home + L"\\game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(standinLog.c_str());
    Outcome run = Install(c.install, c.game);
    EXPECT_TRUE(run.ok) << run.log;
    ASSERT_FALSE(run.texts.empty());
    EXPECT_EQ(run.texts.back(), L"Done - Velmora is installed");

    // The recompiler got the context header by a name it could open.
    const std::vector<std::wstring> headers = OpenedHeaders(standinLog);
    EXPECT_EQ(headers.size(), 1u) << run.log;
    for (const std::wstring& header : headers)
      EXPECT_EQ(LongPath(header), c.install + bc::kPackDir + bc::kPackPpcContext);

    // launcher.ini names the game folder so that a narrow reader finds it.
    wchar_t game[MAX_PATH] = L"";
    GetPrivateProfileStringW(L"launcher", L"game", L"", game, MAX_PATH,
                             (c.install + L"\\launcher.ini").c_str());
    EXPECT_EQ(LongPath(game), c.gameDir);
    const std::wstring seen = RunLauncher(c.install, dir.path + L"\\launcher.txt");
    EXPECT_NE(seen.find(L"game: " + std::wstring(game) + L"\r\ngame files: found"),
              std::wstring::npos)
        << bc::N(seen);
    DeleteFileW((dir.path + L"\\launcher.txt").c_str());
  }
  SetEnvironmentVariableW(L"VELMORA_STANDIN_LOG", nullptr);
}

TEST_F(Sandbox, PlainFolderNamesAreHandedOnAsTheyAre) {
  const std::wstring standinLog = dir.path + L"\\standin.log";
  SetEnvironmentVariableW(L"VELMORA_STANDIN_LOG", standinLog.c_str());
  Outcome run = Install(install(), kGameFolder);
  SetEnvironmentVariableW(L"VELMORA_STANDIN_LOG", nullptr);
  ASSERT_TRUE(run.ok) << run.log;
  EXPECT_EQ(OpenedHeaders(standinLog),
            std::vector<std::wstring>{install() + bc::kPackDir + bc::kPackPpcContext});
  EXPECT_EQ(bc::ReadText(install() + L"\\launcher.ini"),
            "[launcher]\r\ngame=" + bc::N(kGameFolder) + "\r\n");
}

TEST_F(Sandbox, AFolderWithoutAShortNameStopsTheInstallationEarly) {
  ExpectCodePage1252();
  const std::wstring home = dir.path + L"\\" + kForeignName;
  ASSERT_TRUE(CreateDirectoryW(home.c_str(), nullptr));
  CopyTree(kGameFolder, home + L"\\game");
  struct Case {
    const char* name;
    std::wstring install, game, folder;
    const char* reason;
    const char* readers;  // who would have been handed the folder
    bool downloads;
  } cases[] = {
      {"install folder", home + L"\\Velmora", kPackage, home + L"\\Velmora",
       "the install folder's name cannot be handed to the build tools - choose a folder "
       "with plain letters",
       "the build tools and the launcher", false},
      {"game folder", dir.path + L"\\Velmora", home + L"\\game", home + L"\\game",
       "the game folder's name cannot be handed to the launcher - choose a folder with plain "
       "letters",
       "the launcher", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string requestsBefore = Requests();
    // This installer's short-name query finds none, as on a drive without 8.3 names.
    EXPECT_EQ(RunInstallOnce(c.install, c.game, nullptr, 0, L"install_once_no_short_names.exe"), 1);
    const std::string log = bc::ReadText(c.install + L"\\setup_log.txt");
    const std::string stop = "The folder " + bc::N(c.folder) +
                             " has letters that this computer's code page lacks, and its drive "
                             "keeps no short name for it: " +
                             c.readers +
                             " could not find it. Choose a folder whose name has plain letters, "
                             "for example C:\\Games\\Velmora.\n"
                             "\n== Stopped: " +
                             std::string(c.reason) + "\n\nSetup stopped: " + c.reason +
                             "\nThe full log is in setup_log.txt in the install folder.\n";
    if (!c.downloads) {
      EXPECT_EQ(log, stop);
      // The installation's record is written as the folder becomes the setup's, before the log.
      EXPECT_EQ(Names(Tree(c.install)), (std::vector<std::wstring>{L"_cache", L"setup_log.txt"}));
      EXPECT_EQ(Requests(), requestsBefore) << "nothing was downloaded";
    } else {
      ASSERT_GE(log.size(), stop.size()) << log;
      EXPECT_EQ(log.substr(log.size() - stop.size()), stop) << log;
      EXPECT_NE(log.find("\n== Reading your game\n" + stop), std::string::npos) << log;
      for (const wchar_t* never : {L"\\_tools", L"\\_cache\\work", L"\\_cache\\obj",
                                   L"\\tarvo_host.exe", L"\\launcher.ini"})
        EXPECT_EQ(GetFileAttributesW((c.install + never).c_str()), INVALID_FILE_ATTRIBUTES)
            << bc::N(never);
    }
  }
}

// ---- Files of the setup's own left read-only ----

// A folder's Properties box, a copy from a CD or an archive tool leaves the files of an
// installation read-only. Wine enforces the attribute only for a user that is not root:
// this suite runs as one (scripts/lib/unprivileged.sh, a ctest of its own, in a prefix of that
// user's that trusts the sandbox's CA), with the release as published, which it cannot
// change.
class ReadOnlyFiles : public WithWizard {};

using read_only::Profile;

TEST_F(ReadOnlyFiles, TwoInstallationsInARowBothEndDoneWithTheNewValues) {
  ASSERT_TRUE(read_only::AttributeIsEnforced()) << read_only::kNotEnforced;
  Choices firstChoices;
  firstChoices.checks[4] = false;  // writes mods\lineup_picker.off
  Outcome first = Install(install(), kPackage, false, firstChoices);
  ASSERT_TRUE(first.ok) << first.log;
  ASSERT_TRUE(bc::IsFile(install() + L"\\mods\\lineup_picker.off"));
  const std::wstring exe = install() + L"\\tarvo_host.exe";
  const std::wstring rsp = install() + bc::kResponseFile;
  const std::string linked = bc::HashFile(exe, L"SHA256"), response = bc::ReadText(rsp);

  // Stale copies of the link's files, every file of the first installation's own made
  // read-only, and a read-only tarvo_host.old as an earlier setup may leave it.
  ASSERT_TRUE(bc::WriteText(exe, "stale game"));
  ASSERT_TRUE(bc::WriteText(rsp, "stale response file"));
  ASSERT_TRUE(bc::WriteText(install() + L"\\tarvo_host.old", "older game"));
  for (const wchar_t* name :
       {L"tarvo_host.exe", L"tarvo_host.old", L"_cache\\link.rsp", L"launcher.ini", L"settings.ini",
        L"Velmora.exe", L"mods\\lines.txt", L"mods\\lineup_picker.off"}) {
    const std::wstring path = install() + L"\\" + name;
    if (bc::IsFile(path)) {
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY)) << bc::N(path);
    }
  }

  // The second installation takes the game folder and other choices.
  Choices other;
  other.quality = 2;
  other.fullscreen = false;
  other.lines = 2;
  other.checks[4] = true;
  Outcome second = Install(install(), kGameFolder, false, other);
  ASSERT_TRUE(second.ok) << second.log;
  EXPECT_EQ(second.texts.back(), L"Done - Velmora is installed");
  EXPECT_EQ(second.log.find("still in use"), std::string::npos) << second.log;
  EXPECT_EQ(bc::HashFile(exe, L"SHA256"), linked);
  EXPECT_EQ(bc::ReadText(rsp), response);
  EXPECT_FALSE(bc::IsFile(install() + L"\\tarvo_host.old"));
  const std::wstring launcherIni = install() + L"\\launcher.ini";
  const std::wstring settingsIni = install() + L"\\settings.ini";
  EXPECT_EQ(Profile(launcherIni, L"launcher", L"game"), kGameFolder);
  EXPECT_EQ(Profile(settingsIni, L"settings", L"quality"), L"high");
  EXPECT_EQ(Profile(settingsIni, L"settings", L"fullscreen"), L"0");
  EXPECT_EQ(bc::Trim(bc::ReadText(install() + L"\\mods\\lines.txt")), "full");
  EXPECT_FALSE(bc::IsFile(install() + L"\\mods\\lineup_picker.off"));
}

}  // namespace
