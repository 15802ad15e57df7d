// The finishing stage: the settings files, the mod switch files, version.txt and the
// desktop shortcut that the Settings choices turn into, and the stage's two reports.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <thread>

#include "backend/layout.h"
#include "platform/narrow_path.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "setup/setup.h"
#include "tests/support/fault_child.h"
#include "tests/support/testutil.h"

#define VELMORA_FAULT_PLANS
#include "platform/faults.h"

namespace {

// Points the desktop folder of this Wine user at a test folder for the test's lifetime, and
// keeps Wine from mirroring the shortcut onto the machine's own desktop.
struct DesktopRedirect {
  // Per-user folder overrides live under this key; its Desktop value decides where the shell
  // places this user's desktop.
  static constexpr wchar_t kKey[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  // Kept with hadOld so that the destructor can tell a value that was absent from one that was
  // merely empty.
  std::wstring old;
  bool hadOld = false;

  explicit DesktopRedirect(const std::wstring& folder) {
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", L"mscoree,mshtml=;winemenubuilder.exe=d");
    wchar_t value[MAX_PATH] = L"";
    DWORD size = sizeof(value);
    // RRF_NOEXPAND returns the text with its environment variables still in it, so the destructor
    // puts back a path such as %USERPROFILE%\Desktop and not the expanded form of the moment.
    hadOld = RegGetValueW(HKEY_CURRENT_USER, kKey, L"Desktop",
                          RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value,
                          &size) == ERROR_SUCCESS;
    old = value;
    Set(folder, REG_SZ);
  }
  // A value that did not exist before is deleted again, since leaving an empty one would still
  // count as an override.
  ~DesktopRedirect() {
    if (hadOld)
      Set(old, REG_EXPAND_SZ);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"Desktop");
  }
  static void Set(const std::wstring& value, DWORD type) {
    // The registry counts bytes and wants the terminating null included: a 10-character path is
    // stored as (10 + 1) * 2 = 22 bytes.
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"Desktop", type, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
};

// A missing file, section or key comes back as "(none)", so a failed expectation shows that
// nothing was written, as distinct from an empty value.
std::wstring Profile(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t value[MAX_PATH] = L"";
  GetPrivateProfileStringW(section, key, L"(none)", value, MAX_PATH, file.c_str());
  return value;
}

struct Shortcut {
  bool found = false;
  std::wstring target, workingDir, description;
};

// The calling thread must have COM initialized, which SetUp does for the tests. If the file is
// absent or any step up to loading fails, found stays false and the strings stay empty.
Shortcut ReadShortcut(const std::wstring& path) {
  Shortcut s;
  if (!bc::IsFile(path)) return s;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return s;
  IPersistFile* file = nullptr;
  // The link object is filled through its second interface, IPersistFile. QueryInterface adds a
  // reference, hence a Release for each pointer.
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      wchar_t text[MAX_PATH] = L"";
      s.found = true;
      // SLGP_RAWPATH gives the target as stored. The one buffer serves three calls, so each result
      // is copied out before the next call overwrites it.
      link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
      s.target = text;
      link->GetWorkingDirectory(text, MAX_PATH);
      s.workingDir = text;
      link->GetDescription(text, MAX_PATH);
      s.description = text;
    }
    file->Release();
  }
  link->Release();
  return s;
}

class Finish : public testing::Test {
 protected:
  void SetUp() override {
    // Covers the test's own thread, where ReadShortcut runs; the worker started in Run is a
    // separate thread and gains nothing from it.
    CoInitialize(nullptr);
    ASSERT_NE(CreateWizard(GetModuleHandleW(nullptr)), nullptr);
    // Reset after the window exists, so each test starts from default choices whatever creating
    // the wizard did to them.
    g_ch = Choices();
    // Only a string to be written to launcher.ini; the folder is not created.
    g_gameDir = L"D:\\Games\\Quorrel";
    install = root.path + L"\\Velmora";
    desktop = root.path + L"\\Desktop";
    // Only composed here and not created, so a test that needs files in it beforehand makes the
    // folder itself.
    mods = install + L"\\mods";
    CreateDirectoryW(install.c_str(), nullptr);
    CreateDirectoryW(desktop.c_str(), nullptr);
    // What the pack brings beside the stage's own files.
    ASSERT_TRUE(bc::WriteText(install + L"\\Velmora.exe", "MZ"));
  }
  void TearDown() override {
    DestroyWindow(g_wnd);
    PumpMessages();
    g_wnd = nullptr;
    g_ch = Choices();
  }

  // Runs the stage on a thread of its own, as the installation's worker does.
  void Run() {
    // Declared before the thread and destroyed after the join, so the redirected desktop covers
    // the stage's whole run and is restored on return.
    DesktopRedirect redirect(desktop);
    std::thread worker([this] { FinishStage(install); });
    // The join does not handle messages, so a report sent synchronously to the wizard window would
    // hang here. Reports have to be posted, and the pump below delivers them; g_status and g_bar
    // are therefore worth reading only after Run returns.
    worker.join();
    PumpMessages();
  }
  std::string Mod(const wchar_t* name) { return bc::ReadText(mods + L"\\" + name); }

  TempDir root;
  std::wstring install, desktop, mods;
};

TEST_F(Finish, ChoicesBecomeFiles) {
  // Quality is clamped to 0..2, so -3 gives "low" and 7 gives "high". Lines is not clamped: 0, 1
  // and 2 give "5", "7" and "full", while 9 and -1 both fall back to "5".
  struct Case {
    const char* name;
    int quality;
    bool fullscreen;
    int lines;
    bool checks;  // all six boxes
    const wchar_t* qualityValue;
    const wchar_t* fullscreenValue;
    const char* linesValue;
  } cases[] = {
      {"defaults", 1, true, 0, true, L"medium", L"1", "5\n"},
      {"all cleared", 0, false, 1, false, L"low", L"0", "7\n"},
      {"high, full lines", 2, true, 2, true, L"high", L"1", "full\n"},
      {"below the range", -3, true, 9, true, L"low", L"1", "5\n"},
      {"above the range", 7, false, -1, false, L"high", L"0", "5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_ch.quality = c.quality;
    g_ch.fullscreen = c.fullscreen;
    g_ch.lines = c.lines;
    for (bool& check : g_ch.checks) check = c.checks;
    // Without this, a shortcut from the previous case would satisfy or spoil the check on found.
    // The other files stay, so each run also has to replace the values of the case before; the
    // third case, for one, must remove the lineup_picker.off that the second wrote.
    DeleteFileW((desktop + L"\\Velmora.lnk").c_str());
    Run();

    const std::wstring settings = install + L"\\settings.ini";
    EXPECT_EQ(Profile(settings, L"settings", L"renderer"), L"vulkan");
    EXPECT_EQ(Profile(settings, L"settings", L"quality"), c.qualityValue);
    EXPECT_EQ(Profile(settings, L"settings", L"fullscreen"), c.fullscreenValue);
    EXPECT_EQ(Profile(install + L"\\launcher.ini", L"launcher", L"game"), g_gameDir);
    EXPECT_EQ(Mod(L"lines.txt"), c.linesValue);
    EXPECT_EQ(Mod(L"cpu_playbook.txt"), c.checks ? "on\n" : "off\n");
    EXPECT_EQ(Mod(L"extra_db.txt"), c.checks ? "ss\n" : "off\n");
    EXPECT_EQ(Mod(L"pa_fix.txt"), c.checks ? "on\n" : "off\n");
    // A cleared box here writes "game", unlike the "off" of the files above.
    EXPECT_EQ(Mod(L"pass_icons.txt"), c.checks ? "all\n" : "game\n");
    // The lineup window is on unless the switch file says off; a cleared box writes it,
    // a checked one removes what an earlier installation left.
    EXPECT_EQ(bc::IsFile(mods + L"\\lineup_picker.off"), !c.checks);
    if (!c.checks) {
      EXPECT_EQ(Mod(L"lineup_picker.off"), "off\n");
    }
    EXPECT_EQ(Mod(L"roster.txt"), "original\n");

    const Shortcut link = ReadShortcut(desktop + L"\\Velmora.lnk");
    EXPECT_EQ(link.found, c.checks);
    if (c.checks) {
      EXPECT_EQ(link.target, install + L"\\Velmora.exe");
      EXPECT_EQ(link.workingDir, install);
      EXPECT_EQ(link.description, L"Velmora");
    }
    EXPECT_EQ(WindowText(g_status), L"Done - Velmora is installed");
    EXPECT_EQ(SendMessageW(g_bar, PBM_GETPOS, 0, 0), 100);
  }
}

// A new launcher.ini is ANSI text, and the launcher may read it narrowly: a game folder the
// code page holds is written as it always was; one it cannot hold goes in as its short
// form, which names the same folder and opens by its narrow name.
TEST_F(Finish, LauncherIniNamesTheGameFolderForNarrowReaders) {
  ASSERT_EQ(GetACP(), 1252u) << "start Wine with LC_ALL=C.UTF-8";
  const std::wstring foreign =
      root.path + L"\\\u0414\u043C\u0438\u0442\u0440\u0438\u0439 \u5F35\u5049 \u00DCnal \u2603";
  ASSERT_TRUE(CreateDirectoryW(foreign.c_str(), nullptr));
  ASSERT_TRUE(bc::WriteText(foreign + bc::kModule, "MZ"));
  const std::wstring launcherIni = install + L"\\launcher.ini";
  struct Case {
    std::wstring gameDir;
    std::string bytes;
  } cases[] = {
      {L"D:\\Games\\Quorrel", "[launcher]\r\ngame=D:\\Games\\Quorrel\r\n"},
      {L"D:\\Spiele\\\u00C5sa", "[launcher]\r\ngame=D:\\Spiele\\\xC5sa\r\n"},  // code page 1252
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bc::N(c.gameDir));
    DeleteFileW(launcherIni.c_str());
    g_gameDir = c.gameDir;
    Run();
    EXPECT_EQ(bc::ReadText(launcherIni), c.bytes);
  }

  DeleteFileW(launcherIni.c_str());
  g_gameDir = foreign;
  Run();
  char value[MAX_PATH] = "";
  GetPrivateProfileStringA("launcher", "game", "", value, MAX_PATH, bc::N(launcherIni).c_str());
  EXPECT_TRUE(bc::FitsCodePage(bc::W(value))) << value;
  wchar_t longForm[MAX_PATH] = L"";
  GetLongPathNameW(bc::W(value).c_str(), longForm, MAX_PATH);
  EXPECT_EQ(std::wstring(longForm), foreign);
  FILE* module = fopen((std::string(value) + "\\Dravelgame.dll").c_str(), "rb");
  EXPECT_NE(module, nullptr) << value;
  if (module) fclose(module);
}

TEST_F(Finish, KeepsWhatTheUserAlreadyHas) {
  CreateDirectoryW(mods.c_str(), nullptr);
  // A choice the setup would not make here: the mods hold no 2027 roster.
  ASSERT_TRUE(bc::WriteText(mods + L"\\roster.txt", "2027\n"));
  ASSERT_TRUE(bc::WriteText(install + L"\\settings.ini",
                            "[settings]\r\nrenderer=d3d\r\nvolume=7\r\n[audio]\r\nmusic=off\r\n"));
  ASSERT_TRUE(bc::WriteText(install + L"\\launcher.ini", "[launcher]\r\nlanguage=de\r\n"));
  Run();
  EXPECT_EQ(Mod(L"roster.txt"), "2027\n");
  const std::wstring settings = install + L"\\settings.ini";
  EXPECT_EQ(Profile(settings, L"settings", L"renderer"), L"vulkan");
  EXPECT_EQ(Profile(settings, L"settings", L"volume"), L"7");
  EXPECT_EQ(Profile(settings, L"audio", L"music"), L"off");
  EXPECT_EQ(Profile(install + L"\\launcher.ini", L"launcher", L"language"), L"de");
  EXPECT_EQ(Profile(install + L"\\launcher.ini", L"launcher", L"game"), g_gameDir);
}

TEST_F(Finish, RosterFollowsThePacksRosters) {
  struct Case {
    const char* name;
    bool tsvIsFile, tsvIsFolder;
    const char* roster;
  } cases[] = {
      {"2027 roster present", true, false, "2027\n"},
      {"no 2027 roster", false, false, "original\n"},
      {"a folder by that name", false, true, "original\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An existing roster.txt is kept by the stage, so the "2027" of the first case would otherwise
    // survive into the second.
    TempDir::RemoveAll(mods);
    const std::wstring rosters = mods + L"\\rosters\\2027";
    // Creates the missing parents too, mods included, so the second case has the 2027 folder but
    // no roster.tsv in it.
    SHCreateDirectoryExW(nullptr, rosters.c_str(), nullptr);
    if (c.tsvIsFile) {
      ASSERT_TRUE(bc::WriteText(rosters + L"\\roster.tsv", "name\tteam\n"));
    }
    // A folder named roster.tsv would pass a check for mere existence; the expected "original"
    // requires a check for a file.
    if (c.tsvIsFolder) CreateDirectoryW((rosters + L"\\roster.tsv").c_str(), nullptr);
    Run();
    EXPECT_EQ(Mod(L"roster.txt"), c.roster);
  }
}

TEST_F(Finish, VersionIsThePacksTrimmed) {
  struct Case {
    const char* pack;  // null: the pack has no version.txt
    const char* written;
  } cases[] = {
      {"  1.0.18 \r\n\r\n", "1.0.18\n"},
      {"v2\tbeta", "v2\tbeta\n"},
      {nullptr, "\n"},
  };
  const std::wstring packVersion = install + bc::kPackDir + bc::kPackVersionFile;
  for (const auto& c : cases) {
    DeleteFileW(packVersion.c_str());
    if (c.pack) {
      SHCreateDirectoryExW(nullptr, (install + bc::kPackDir).c_str(), nullptr);
      ASSERT_TRUE(bc::WriteText(packVersion, c.pack));
    }
    Run();
    EXPECT_EQ(bc::ReadText(install + L"\\version.txt"), c.written);
  }
}

// A pack's version that is there but cannot be read (a folder by its name stands for a held
// or denied file) leaves version.txt as it was, with the reason in the log, rather than an
// empty version.
TEST_F(Finish, AVersionThatCannotBeReadIsNotWrittenEmpty) {
  const std::wstring packVersion = install + bc::kPackDir + bc::kPackVersionFile;
  ASSERT_EQ(SHCreateDirectoryExW(nullptr, packVersion.c_str(), nullptr), ERROR_SUCCESS);
  ASSERT_TRUE(bc::WriteText(install + L"\\version.txt", "1.0.17\n"));
  SetWindowTextW(g_log, L"");
  Run();
  EXPECT_EQ(bc::ReadText(install + L"\\version.txt"), "1.0.17\n");
  const std::wstring box = WindowText(g_log);
  EXPECT_NE(box.find(L"  cannot read " + packVersion + L": "), std::wstring::npos) << bc::N(box);
  EXPECT_EQ(WindowText(g_status), L"Done - Velmora is installed");
}

// A pack roster that could not be copied makes no roster choice: "original" written then
// would stand as the user's own, and the next installation, which copies the roster, could
// not choose it. A folder in the way of the copy stands for a denied write.
TEST_F(Finish, ARosterNotCopiedIsChosenByTheNextInstallation) {
  const std::wstring packRoster = install + bc::kPackDir + bc::kPackModsDir + bc::kRoster2027;
  const std::wstring roster = mods + bc::kRoster2027;
  ASSERT_EQ(SHCreateDirectoryExW(nullptr, roster.c_str(), nullptr), ERROR_SUCCESS);
  SHCreateDirectoryExW(nullptr, packRoster.substr(0, packRoster.rfind(L'\\')).c_str(), nullptr);
  ASSERT_TRUE(bc::WriteText(packRoster, "name\tteam\n"));
  SetWindowTextW(g_log, L"");
  Run();
  const std::wstring box = WindowText(g_log);
  EXPECT_NE(box.find(L"  cannot copy the pack's file to " + roster + L": "), std::wstring::npos)
      << bc::N(box);
  EXPECT_FALSE(bc::IsFile(mods + L"\\roster.txt"));
  EXPECT_EQ(WindowText(g_status), L"Done - Velmora is installed");

  ASSERT_TRUE(RemoveDirectoryW(roster.c_str()));
  Run();
  EXPECT_EQ(bc::ReadText(roster), "name\tteam\n");
  EXPECT_EQ(Mod(L"roster.txt"), "2027\n");
}

// Done only with a launcher to start: an install folder left without one stops with the
// file and the reason, and gets no shortcut. An earlier launcher that cannot be updated is
// still there to start. A folder in the way of the copy beside the launcher stands for an
// antivirus or a denied write; an install folder that cannot be written at all stops too.
TEST_F(Finish, DoneOnlyWithALauncher) {
  const std::wstring writable = install;
  const std::wstring unwritable = root.path + L"\\missing\\" + std::wstring(300, L'x');
  struct Case {
    const char* name;
    bool earlierLauncher;
    std::wstring folder;
    bool done;
    std::wstring logged;  // a line of the log box starts so
  } cases[] = {
      {"first installation", false, writable, false,
       L"  cannot put the launcher in place at " + writable + L"\\Velmora.exe: "},
      {"earlier launcher", true, writable, true,
       L"  cannot update the launcher " + writable + L"\\Velmora.exe: "},
      {"folder that cannot be written", false, unwritable, false,
       L"  cannot find the pack's launcher " + unwritable + L"\\_cache\\pack\\app\\Velmora.exe: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install = c.folder;
    mods = install + L"\\mods";
    const std::wstring launcher = install + L"\\Velmora.exe";
    DeleteFileW(launcher.c_str());
    if (c.earlierLauncher) {
      ASSERT_TRUE(bc::WriteText(launcher, "MZ earlier"));
    }
    SHCreateDirectoryExW(nullptr, (install + L"\\_cache\\pack\\app").c_str(), nullptr);
    bc::WriteText(install + L"\\_cache\\pack\\app\\Velmora.exe", "MZ new");
    CreateDirectoryW((launcher + L".new").c_str(), nullptr);
    DeleteFileW((desktop + L"\\Velmora.lnk").c_str());
    SetWindowTextW(g_log, L"");
    g_ch.checks[5] = true;
    Run();

    const std::wstring box = WindowText(g_log);
    EXPECT_NE(box.find(L"\r\n" + c.logged), std::wstring::npos) << bc::N(box);
    EXPECT_EQ(ReadShortcut(desktop + L"\\Velmora.lnk").found, c.done);
    if (c.done) {
      EXPECT_EQ(bc::ReadText(launcher), "MZ earlier");
      EXPECT_EQ(WindowText(g_status), L"Done - Velmora is installed");
    } else {
      EXPECT_FALSE(bc::IsFile(launcher));
      EXPECT_EQ(WindowText(g_status),
                L"Stopped: the launcher " + launcher + L" could not be put in place - see the log");
      EXPECT_EQ(box.find(L"Done"), std::wstring::npos) << bc::N(box);
    }
  }
}

// The install folder of a run of the stage in a process of its own (RunStageInChild).
constexpr wchar_t kChildFolder[] = L"VELMORA_TEST_FINISH_FOLDER";

struct ChildRun {
  std::wstring status, log;  // the status line and the log box at the end
};

// Runs the stage on `install` in this program started again, so that a fault plan of the
// test build's seam (`plan`, none when empty) applies to that run alone; with `report`, the
// seam writes there every call site the run used.
ChildRun RunStageInChild(const std::wstring& install, const std::string& plan,
                         const std::wstring& report = {}) {
  fault_child::Variables variables = {{kChildFolder, install}};
  if (!plan.empty()) variables.push_back({L"VELMORA_FAULT", bc::W(plan)});
  if (!report.empty()) variables.push_back({L"VELMORA_FAULT_REPORT", report});
  DeleteFileW((install + L".status").c_str());
  DeleteFileW((install + L".log").c_str());
  fault_child::Run(L"Finish.DISABLED_StageInAChild", variables);
  return {bc::W(bc::ReadText(install + L".status")), bc::W(bc::ReadText(install + L".log"))};
}

// The stage alone, started by RunStageInChild on the folder it names.
TEST_F(Finish, DISABLED_StageInAChild) {
  install = fault_child::Variable(kChildFolder);
  ASSERT_FALSE(install.empty());
  mods = install + L"\\mods";
  Run();
  ASSERT_TRUE(bc::WriteText(install + L".status", bc::N(WindowText(g_status))));
  ASSERT_TRUE(bc::WriteText(install + L".log", bc::N(WindowText(g_log))));
}

// The launcher finds the game by launcher.ini's key alone: a key that cannot be written,
// for whatever reason, stops the installation with the file and the system's words, and
// "Done" is never said; on a reinstall the earlier key would send the launcher to the
// previous installation's game. Access denied and a sharing violation (a scanner's) come
// through the fault seam; the held file is a real hold by another program.
TEST_F(Finish, NoDoneWithoutTheGameKey) {
  const std::wstring launcherIni = install + L"\\launcher.ini";
  // The seam names a call by its line: the stage's first profile write is the game key's.
  const std::wstring report = root.path + L"\\clean.report";
  ASSERT_EQ(RunStageInChild(install, "", report).status, L"Done - Velmora is installed");
  std::string site;
  int firstLine = INT_MAX;
  const std::string prefix = "WritePrivateProfileStringW@setup/finish.cpp:";
  const std::string sites = bc::ReadText(report);
  for (size_t at = sites.find(prefix); at != std::string::npos; at = sites.find(prefix, at + 1)) {
    const int line = atoi(sites.c_str() + at + prefix.size());
    if (line < firstLine) {
      firstLine = line;
      site = prefix + std::to_string(line);
    }
  }
  ASSERT_FALSE(site.empty()) << sites;

  struct Case {
    const char* name;
    bool reinstall;  // an earlier installation's launcher.ini names another game folder
    std::string plan;
    bool held;
    const wchar_t* error;
  } cases[] = {
      {"first installation, access denied", false, site + "#1=5", false, L"(error 5)"},
      {"reinstall, access denied", true, site + "#1=5", false, L"(error 5)"},
      {"reinstall, sharing violation", true, site + "#1=32", false, L"(error 32)"},
      {"reinstall, held by another program", true, "", true, L"(error 32)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(launcherIni.c_str());
    if (c.reinstall) {
      ASSERT_TRUE(bc::WriteText(launcherIni, "[launcher]\r\ngame=C:\\Earlier\\Quorrel\r\n"));
    }
    // Held open for reading without write sharing, as a backup or sync tool may.
    bc::UniqueHandle held;
    if (c.held) {
      held = bc::UniqueHandle(CreateFileW(launcherIni.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held);
    }
    const ChildRun run = RunStageInChild(install, c.plan);
    held.Close();
    EXPECT_EQ(run.status, L"Stopped: the launcher's settings " + launcherIni +
                              L" could not be written - see the log");
    EXPECT_NE(run.log.find(L"  cannot write " + launcherIni + L": "), std::wstring::npos)
        << bc::N(run.log);
    EXPECT_NE(run.log.find(c.error), std::wstring::npos) << bc::N(run.log);
    EXPECT_EQ(run.log.find(L"Done"), std::wstring::npos) << bc::N(run.log);
  }
  // Once the file can be written, the next installation names this game folder.
  EXPECT_EQ(RunStageInChild(install, "").status, L"Done - Velmora is installed");
  EXPECT_EQ(Profile(launcherIni, L"launcher", L"game"), g_gameDir);
}

// Bytes of a file that no text holds: a control character other than tab, CR and LF.
bool HoldsNonText(const std::string& bytes) {
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F) return true;
  }
  return false;
}

// A power cut keeps a file's name and size but not always its data: zeros (or old bytes, or
// whatever the disk held) where data was not yet flushed. Such a file is not trusted as it
// is. That the stage's files were flushed before "Done" cannot be seen here (under Wine a
// flush shows nothing); the power-cut test checks it through the fault seam.
TEST_F(Finish, WhatAPowerCutLeftIsNotTrusted) {
  const std::wstring launcherIni = install + L"\\launcher.ini";
  const std::wstring settingsIni = install + L"\\settings.ini";
  std::mt19937 seeded(38);
  std::string garbage(300, '\0');
  for (char& byte : garbage) byte = static_cast<char>(seeded());
  const std::string zeros(120, '\0');
  const std::string wideBom = "\xFF\xFE";
  const auto wide = [](const std::string& ascii) {
    std::string bytes;
    for (const char c : ascii) bytes += {c, '\0'};
    return bytes;
  };
  struct Case {
    const char* name;
    std::string launcher, settings;  // the files as the cut left them
    // What of the launcher's own content is kept: launcher.ini's "language", settings.ini's
    // "volume" and "[audio] music" (empty: none).
    const wchar_t *language, *volume, *music;
    bool wide;  // launcher.ini stays UTF-16
  } cases[] = {
      {"zero-filled", zeros, zeros, L"", L"", L"", false},
      {"random bytes", garbage, garbage.substr(100), L"", L"", L"", false},
      {"partly readable", "[launcher]\r\nlanguage=de\r\ngame=C:\\Ear" + zeros,
       "[settings]\r\nvolume=7\r\nquali" + zeros + "\r\n[audio]\r\nmusic=off\r\n", L"de", L"7",
       L"off", false},
      {"partly readable UTF-16", wideBom + wide("[launcher]\r\nlanguage=de\r\n") + zeros, zeros,
       L"de", L"", L"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bc::WriteText(launcherIni, c.launcher));
    ASSERT_TRUE(bc::WriteText(settingsIni, c.settings));
    SetWindowTextW(g_log, L"");
    Run();
    EXPECT_EQ(WindowText(g_status), L"Done - Velmora is installed");
    EXPECT_NE(WindowText(g_log).find(launcherIni + L" is damaged"), std::wstring::npos);
    EXPECT_EQ(Profile(launcherIni, L"launcher", L"game"), g_gameDir);
    EXPECT_EQ(Profile(settingsIni, L"settings", L"renderer"), L"vulkan");
    EXPECT_EQ(Profile(settingsIni, L"settings", L"quality"), L"medium");
    EXPECT_EQ(Profile(settingsIni, L"settings", L"fullscreen"), L"1");
    const auto kept = [](const wchar_t* value) { return *value ? value : L"(none)"; };
    EXPECT_EQ(Profile(launcherIni, L"launcher", L"language"), kept(c.language));
    EXPECT_EQ(Profile(settingsIni, L"settings", L"volume"), kept(c.volume));
    EXPECT_EQ(Profile(settingsIni, L"audio", L"music"), kept(c.music));
    const std::string launcher = bc::ReadText(launcherIni);
    EXPECT_EQ(launcher.rfind(wideBom, 0) == 0, c.wide);
    if (!c.wide) {
      EXPECT_FALSE(HoldsNonText(launcher)) << launcher;
    }
    EXPECT_FALSE(HoldsNonText(bc::ReadText(settingsIni)));
  }

  // A roster choice full of zeros, or cut off, is none: chosen again. Whole choices stay.
  struct Roster {
    std::string left, chosen;
  } rosters[] = {
      {std::string(9, '\0'), "2027\n"}, {"ori" + std::string(6, '\0'), "2027\n"},
      {garbage.substr(0, 9), "2027\n"}, {"original\n", "original\n"},
      {"original\r\n", "original\r\n"},
  };
  SHCreateDirectoryExW(nullptr, (mods + L"\\rosters\\2027").c_str(), nullptr);
  ASSERT_TRUE(bc::WriteText(mods + bc::kRoster2027, "name\tteam\n"));
  for (const auto& r : rosters) {
    SCOPED_TRACE(r.chosen);
    ASSERT_TRUE(bc::WriteText(mods + L"\\roster.txt", r.left));
    Run();
    EXPECT_EQ(Mod(L"roster.txt"), r.chosen);
  }
}

// A question about what stands at a path that the machine cannot answer (a share that
// dropped, no system resources) makes no choice: the file it decides stays as it is, and the
// log names the path and the system's words; the next installation chooses. Every question
// of the stage (the seam's GetFileAttributesW, wherever it is asked) is failed in turn, each
// over a fresh install folder, up to the one about the case's path; whichever failed, the
// file the case guards holds what it may hold.
TEST_F(Finish, AQuestionThatCannotBeAnsweredMakesNoChoice) {
  // More questions than the stage asks here before the one looked for.
  constexpr long kMostQuestions = 64;
  const std::wstring packRoster = std::wstring(bc::kPackDir) + bc::kPackModsDir + bc::kRoster2027;
  const std::wstring packVersion = std::wstring(bc::kPackDir) + bc::kPackVersionFile;
  struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, const char*>> files;  // null: a folder
    std::wstring asked;
    std::wstring guarded;
    std::vector<std::string> allowed;  // what the guarded file may hold ("": none)
  } cases[] = {
      // Taken for none, the user's choice would give way to the 2027 roster.
      {"the user's roster choice",
       {{std::wstring(bc::kModsDir) + bc::kRoster2027, "name\tteam\n"},
        {L"\\mods\\roster.txt", "original\n"}},
       L"\\mods\\roster.txt",
       L"\\mods\\roster.txt",
       {"original\n"}},
      // Taken for none, "original" would stand as the user's choice from then on.
      {"the 2027 roster in the mods",
       {{std::wstring(bc::kModsDir) + bc::kRoster2027, "name\tteam\n"}},
       std::wstring(bc::kModsDir) + bc::kRoster2027,
       L"\\mods\\roster.txt",
       {"", "2027\n"}},
      // A folder in the way of its copy: the pack's roster waits for the next installation.
      {"the pack's 2027 roster",
       {{std::wstring(bc::kModsDir) + bc::kRoster2027, nullptr}, {packRoster, "name\tteam\n"}},
       packRoster,
       L"\\mods\\roster.txt",
       {""}},
      // A folder by its name stands for a pack's version that cannot be read.
      {"the pack's version",
       {{packVersion, nullptr}, {L"\\version.txt", "1.0.17\n"}},
       packVersion,
       L"\\version.txt",
       {"1.0.17\n"}},
  };
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool found = false;
    for (long use = 1; use <= kMostQuestions && !found; ++use) {
      SCOPED_TRACE("question " + std::to_string(use));
      install = root.path + L"\\" + std::to_wstring(++folder);
      mods = install + L"\\mods";
      ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
      ASSERT_TRUE(bc::WriteText(install + L"\\Velmora.exe", "MZ"));
      for (const auto& [path, bytes] : c.files) {
        const std::wstring at = install + path;
        if (!bytes) {
          ASSERT_EQ(SHCreateDirectoryExW(nullptr, at.c_str(), nullptr), ERROR_SUCCESS);
          continue;
        }
        SHCreateDirectoryExW(nullptr, at.substr(0, at.rfind(L'\\')).c_str(), nullptr);
        ASSERT_TRUE(bc::WriteText(at, bytes));
      }
      SetWindowTextW(g_log, L"");
      bc::faults::PlanFault("GetFileAttributesW", use, ERROR_NETNAME_DELETED);
      Run();
      bc::faults::PlanFault("GetFileAttributesW", 0, 0);
      const std::string guarded = bc::ReadText(install + c.guarded);
      EXPECT_TRUE(std::find(c.allowed.begin(), c.allowed.end(), guarded) != c.allowed.end())
          << bc::N(c.guarded) << " holds \"" << guarded << "\"";
      std::wstring line =
          bc::FailureLine(L"cannot look at", install + c.asked, ERROR_NETNAME_DELETED);
      line.pop_back();  // the box ends its lines with CR LF
      found = WindowText(g_log).find(line) != std::wstring::npos;
      if (found) {
        EXPECT_EQ(WindowText(g_status), L"Done - Velmora is installed");
      }
    }
    EXPECT_TRUE(found) << "no question about the case's path failed";
  }
}

}  // namespace
