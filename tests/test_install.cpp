// The install driver from the outside: the log file, the reports and the worker's result.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "backend/layout.h"
#include "platform/text.h"
#include "setup/setup.h"
#include "tests/support/fault_child.h"
#include "tests/support/holder.h"
#include "tests/support/setup_state.h"
#include "tests/support/testutil.h"

namespace {

constexpr char kNoServerLog[] =
    "\n== Unpacking Velmora files\n"
    "  Downloading from localhost failed: the connection was refused or timed out (error 12029). "
    "Check the internet connection and that no firewall blocks this program, then run setup "
    "again.\n"
    "\n== Stopped: could not download the program files - check your internet connection and "
    "try again\n"
    "\nSetup stopped: could not download the program files - check your internet connection and "
    "try again\nThe full log is in setup_log.txt in the install folder.\n";

class Driver : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(CreateWizard(GetModuleHandleW(nullptr)), nullptr); }
  void TearDown() override {
    DestroyWizard();
    CloseLog();
  }
  // Runs the worker as the wizard does and pumps messages until it has reported back.
  void RunWorker() {
    g_busy = true;
    std::thread worker(InstallWorker);
    while (g_busy) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      PumpMessages();
    }
    worker.join();
  }
};

using file_tree::Names;

TEST_F(Driver, NoServerStopsAtOnceWithTheProgramFilesReason) {
  TempDir dir;
  g_installDir = dir.path + L"\\deep\\Velm\u00F6ra";  // missing parents are created
  RunWorker();
  EXPECT_EQ(bc::ReadText(g_installDir + L"\\setup_log.txt"), kNoServerLog);
  EXPECT_EQ(Names(g_installDir), (std::vector<std::wstring>{L"_cache", L"setup_log.txt"}));
  EXPECT_EQ(Names(g_installDir + bc::kCacheDir), std::vector<std::wstring>{L"installation"});
  EXPECT_EQ(WindowText(g_status).rfind(L"Stopped: could not download the program files", 0), 0u);
  EXPECT_EQ(SendMessageW(g_bar, PBM_GETPOS, 0, 0), 0);
}

// The marker of a run under way: a run that finds one left by a run that was cut off has
// its stages check every file they keep (g_checkFiles); whatever a run finds, it leaves
// none once it has stopped with a reason.
TEST_F(Driver, AMarkerLeftByACutOffRunHasEveryFileChecked) {
  for (const bool leftOver : {true, false}) {
    SCOPED_TRACE(leftOver);
    TempDir dir;
    g_installDir = dir.path + L"\\Velmora";
    const std::wstring marker = g_installDir + bc::kRunUnfinishedMarker;
    if (leftOver) {
      ASSERT_EQ(SHCreateDirectoryExW(nullptr, (g_installDir + bc::kCacheDir).c_str(), nullptr),
                ERROR_SUCCESS);
      ASSERT_TRUE(bc::WriteText(marker, ""));
    }
    g_checkFiles = !leftOver;
    RunWorker();
    EXPECT_EQ(g_checkFiles, leftOver);
    EXPECT_EQ(bc::ReadText(g_installDir + L"\\setup_log.txt"), kNoServerLog);
    EXPECT_EQ(Names(g_installDir + bc::kCacheDir), std::vector<std::wstring>{L"installation"});
    CloseLog();
  }
  g_checkFiles = false;
}

// The write probe, held for a moment by another program when the setup deletes it (a
// scanner reads new files): the deletion waits, and the run goes on to the downloads.
TEST_F(Driver, AProbeHeldForAMomentDoesNotStopTheRun) {
  TempDir dir;
  g_installDir = dir.path + L"\\Velmora";
  const std::wstring probe = g_installDir + bc::kWriteProbe;
  ASSERT_TRUE(CreateDirectoryW(g_installDir.c_str(), nullptr));
  ASSERT_TRUE(bc::WriteText(probe, "left by an earlier run"));
  Holder scanner(probe, 1000);
  ASSERT_TRUE(scanner.Holding());
  RunWorker();
  EXPECT_EQ(bc::ReadText(g_installDir + L"\\setup_log.txt"), kNoServerLog);
  EXPECT_EQ(Names(g_installDir), (std::vector<std::wstring>{L"_cache", L"setup_log.txt"}));
}

// A game folder chosen inside what an installation clears or replaces (_cache, _tools, game
// itself), or a package inside _cache or _tools, by any spelling, is refused before the
// program files stage touches anything; one beside them in the install folder is taken, and
// the run goes on to the downloads, as it does for a package in "game", which the game stage
// refuses only when it is to unpack there.
TEST_F(Driver, AGameInsideWhatTheSetupClearsIsRefused) {
  TempDir dir;
  g_installDir = dir.path + L"\\Velmora";
  const struct {
    const wchar_t* game;    // relative to the install folder
    bool package;           // a package file rather than a game folder
    const wchar_t* inside;  // the folder named in the refusal; empty: taken
  } cases[] = {
      {L"\\_cache\\my game", false, L"\\_cache"},
      {L"\\_cache\\pack\\game", false, L"\\_cache"},
      {L"\\_TOOLS\\game", false, L"\\_tools"},
      {L"\\game", false, L"\\game"},
      {L"\\Game\\extracted", false, L"\\game"},
      {L"\\my game", false, L""},
      {L"\\_cache\\pack\\Quorrel", true, L"\\_cache"},
      {L"\\_tools\\Quorrel", true, L"\\_tools"},
      {L"\\game\\Quorrel", true, L""},
      {L"\\Quorrel", true, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bc::N(c.game));
    TempDir::RemoveAll(g_installDir);
    g_game = g_installDir + c.game;
    const std::wstring kept = c.package ? g_game : g_game + bc::kModule;
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, kept.substr(0, kept.rfind(L'\\')).c_str(), nullptr),
              ERROR_SUCCESS);
    ASSERT_TRUE(bc::WriteText(kept, "the user's game"));
    SHCreateDirectoryExW(nullptr, (g_installDir + bc::kCacheDir).c_str(), nullptr);
    ASSERT_TRUE(bc::WriteText(g_installDir + bc::kPackZip, "an earlier download"));
    RunWorker();
    CloseLog();
    const std::string log = bc::ReadText(g_installDir + bc::kLogFile);
    EXPECT_EQ(bc::ReadText(kept), "the user's game");
    if (!*c.inside) {
      EXPECT_EQ(log, kNoServerLog);
      continue;
    }
    const std::wstring folder = g_installDir + c.inside;
    const std::wstring what = c.package ? L"package" : L"folder";
    const std::wstring reason = L"your game " + what + L" is inside " + folder + L" - " +
                                (c.package ? L"move" : L"copy") +
                                L" it elsewhere and choose it again";
    EXPECT_EQ(bc::W(log), L"The game " + what + L" " + g_game + L" is inside " + folder +
                              L", which setup clears or replaces as it installs. " +
                              (c.package ? L"Move the package" : L"Copy the game") +
                              L" to a folder outside the install folder, then choose it there.\n"
                              L"\n== Stopped: " +
                              reason + L"\n\nSetup stopped: " + reason +
                              L"\nThe full log is in setup_log.txt in the install folder.\n");
    EXPECT_EQ(bc::ReadText(g_installDir + bc::kPackZip), "an earlier download");
  }
  g_game.clear();
}

// Run in a child process of its own by the tests below, so that the fault seam reads the plan
// that the environment holds: one installation into the folder the environment names, of the
// game it names (none when it names none).
TEST_F(Driver, DISABLED_InstallInChild) {
  g_installDir = fault_child::Variable(L"VELMORA_TEST_INSTALL");
  g_game = fault_child::Variable(L"VELMORA_TEST_GAME");
  RunWorker();
  ASSERT_TRUE(
      bc::WriteText(fault_child::Variable(L"VELMORA_TEST_RESULT"), bc::N(WindowText(g_status))));
}

// A game folder whose place the file system cannot resolve (a share that dropped, no system
// resources) may lie inside what an installation clears by another spelling: the run stops
// there, with the folder and the system's words, and nothing is downloaded or replaced.
TEST_F(Driver, AGameWhosePlaceCannotBeResolvedStops) {
  TempDir dir;
  const std::wstring install = dir.path + L"\\Velmora", game = dir.path + L"\\my game";
  const std::wstring result = dir.path + L"\\result.txt", report = dir.path + L"\\faults.txt";
  ASSERT_TRUE(file_tree::Put(game, bc::kModuleName, "the user's game"));
  ASSERT_TRUE(file_tree::Put(install, L"_cache\\pack.zip", "an earlier download"));
  fault_child::Variables variables = {{L"VELMORA_TEST_INSTALL", install},
                                      {L"VELMORA_TEST_GAME", game},
                                      {L"VELMORA_TEST_RESULT", result},
                                      {L"VELMORA_FAULT_REPORT", report}};
  ASSERT_EQ(fault_child::Run(L"Driver.DISABLED_InstallInChild", variables), 0);
  const std::string site =
      fault_child::UsedSite(report, "GetFinalPathNameByHandleW@platform/paths.cpp:");
  ASSERT_FALSE(site.empty());

  ASSERT_TRUE(file_tree::Put(install, L"_cache\\pack.zip", "an earlier download"));
  variables.push_back({L"VELMORA_FAULT", bc::W(site) + L"#1=21"});
  ASSERT_EQ(fault_child::Run(L"Driver.DISABLED_InstallInChild", variables), 0);
  EXPECT_EQ(bc::W(bc::ReadText(result)),
            L"Stopped: setup cannot tell what is in " + game + L" - see the log, then try again");
  EXPECT_NE(bc::W(bc::ReadText(install + bc::kLogFile))
                .find(L"  cannot tell whether " + install + bc::kCacheDir + L" holds " + game +
                      L": " + bc::ErrorText(ERROR_NOT_READY)),
            std::wstring::npos)
      << bc::ReadText(install + bc::kLogFile);
  EXPECT_EQ(bc::ReadText(install + bc::kPackZip), "an earlier download");
  EXPECT_EQ(bc::ReadText(game + bc::kModule), "the user's game");
}

// The installation's record is written as the folder becomes the setup's, before the log is
// emptied. A folder whose identity cannot be read stops the run right there, with the folder
// and the system's words: no record that might name another folder, and the earlier log,
// which still tells the first page that this is an installation, is kept.
TEST_F(Driver, AnInstallFolderThatCannotBeToldStopsBeforeItsLogIsEmptied) {
  TempDir dir;
  const std::wstring folder = dir.path + L"\\Velmora", result = dir.path + L"\\result.txt";
  const std::wstring report = dir.path + L"\\faults.txt";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::string earlier = "\n== Unpacking Velmora files\n";
  ASSERT_TRUE(bc::WriteText(folder + bc::kLogFile, earlier));
  fault_child::Variables variables = {{L"VELMORA_TEST_INSTALL", folder},
                                      {L"VELMORA_TEST_RESULT", result},
                                      {L"VELMORA_FAULT_REPORT", report}};
  ASSERT_EQ(fault_child::Run(L"Driver.DISABLED_InstallInChild", variables), 0);
  const std::string site =
      fault_child::UsedSite(report, "GetFileInformationByHandle@platform/paths.cpp:");
  ASSERT_FALSE(site.empty());
  EXPECT_EQ(bc::ReadText(folder + bc::kLogFile), kNoServerLog);
  ASSERT_TRUE(bc::WriteText(folder + bc::kLogFile, earlier));
  ASSERT_TRUE(DeleteFileW((folder + bc::kInstallationRecord).c_str()));

  variables.push_back({L"VELMORA_FAULT", bc::W(site) + L"#1=5"});
  ASSERT_EQ(fault_child::Run(L"Driver.DISABLED_InstallInChild", variables), 0);
  EXPECT_EQ(bc::W(bc::ReadText(result)), L"Stopped: setup cannot tell whether " + folder +
                                             L" is its own - see the log, then try again");
  EXPECT_EQ(bc::ReadText(folder + bc::kLogFile), earlier);
  EXPECT_EQ(bc::WhatStandsAt(folder + bc::kInstallationRecord), bc::Standing::kNothing);
}

// A folder that cannot be made stops the run before any download, with a reason that names
// it and points to the user's own profile; the window tells why, and points to no log.
TEST_F(Driver, UncreatableFolderStopsBeforeAnyDownload) {
  TempDir dir;
  ASSERT_TRUE(bc::WriteText(dir.path + L"\\file", "x"));
  g_installDir = dir.path + L"\\file\\Velmora";  // below a file: cannot be created
  RunWorker();
  EXPECT_EQ(g_logFile, nullptr);
  const std::wstring reason = L"setup cannot write to " + g_installDir +
                              L" - choose a folder in your own profile, such as " +
                              DefaultInstallDir();
  const std::wstring box = WindowText(g_log);
  EXPECT_EQ(box.rfind(L"  could not create ", 0), 0u) << bc::N(box);
  const std::wstring tail =
      L"\r\n\r\n== Stopped: " + reason + L"\r\n\r\nSetup stopped: " + reason + L"\r\n";
  ASSERT_GT(box.size(), tail.size()) << bc::N(box);
  EXPECT_EQ(box.substr(box.size() - tail.size()), tail) << bc::N(box);
  EXPECT_EQ(WindowText(g_status), L"Stopped: " + reason);
}

}  // namespace
