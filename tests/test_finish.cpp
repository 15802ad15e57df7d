// The finishing stage: the settings files, the mod switch files, version.txt and the
// desktop shortcut that the Settings choices turn into, and the stage's two reports.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <thread>

#include "backend/layout.h"
#include "platform/narrow_path.h"
#include "platform/text.h"
#include "setup/setup.h"
#include "tests/support/testutil.h"

namespace {

// Points the desktop folder of this Wine user at a test folder for the test's lifetime, and
// keeps Wine from mirroring the shortcut onto the machine's own desktop.
struct DesktopRedirect {
  static constexpr wchar_t kKey[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  std::wstring old;
  bool hadOld = false;

  explicit DesktopRedirect(const std::wstring& folder) {
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", L"mscoree,mshtml=;winemenubuilder.exe=d");
    wchar_t value[MAX_PATH] = L"";
    DWORD size = sizeof(value);
    hadOld = RegGetValueW(HKEY_CURRENT_USER, kKey, L"Desktop",
                          RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value,
                          &size) == ERROR_SUCCESS;
    old = value;
    Set(folder, REG_SZ);
  }
  ~DesktopRedirect() {
    if (hadOld)
      Set(old, REG_EXPAND_SZ);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"Desktop");
  }
  static void Set(const std::wstring& value, DWORD type) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"Desktop", type, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
};

std::wstring Profile(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t value[MAX_PATH] = L"";
  GetPrivateProfileStringW(section, key, L"(none)", value, MAX_PATH, file.c_str());
  return value;
}

struct Shortcut {
  bool found = false;
  std::wstring target, workingDir, description;
};

Shortcut ReadShortcut(const std::wstring& path) {
  Shortcut s;
  if (!bc::IsFile(path)) return s;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return s;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      wchar_t text[MAX_PATH] = L"";
      s.found = true;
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
    CoInitialize(nullptr);
    ASSERT_NE(CreateWizard(GetModuleHandleW(nullptr)), nullptr);
    g_ch = Choices();
    g_gameDir = L"D:\\Games\\Quorrel";
    install = root.path + L"\\Velmora";
    desktop = root.path + L"\\Desktop";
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
    DesktopRedirect redirect(desktop);
    std::thread worker([this] { FinishStage(install); });
    worker.join();
    PumpMessages();
  }
  std::string Mod(const wchar_t* name) { return bc::ReadText(mods + L"\\" + name); }

  TempDir root;
  std::wstring install, desktop, mods;
};

TEST_F(Finish, ChoicesBecomeFiles) {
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
  ASSERT_TRUE(bc::WriteText(mods + L"\\roster.txt", "custom roster\n"));
  ASSERT_TRUE(bc::WriteText(install + L"\\settings.ini",
                            "[settings]\r\nrenderer=d3d\r\nvolume=7\r\n[audio]\r\nmusic=off\r\n"));
  ASSERT_TRUE(bc::WriteText(install + L"\\launcher.ini", "[launcher]\r\nlanguage=de\r\n"));
  Run();
  EXPECT_EQ(Mod(L"roster.txt"), "custom roster\n");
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
    TempDir::RemoveAll(mods);
    const std::wstring rosters = mods + L"\\rosters\\2027";
    SHCreateDirectoryExW(nullptr, rosters.c_str(), nullptr);
    if (c.tsvIsFile) {
      ASSERT_TRUE(bc::WriteText(rosters + L"\\roster.tsv", "name\tteam\n"));
    }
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

}  // namespace
