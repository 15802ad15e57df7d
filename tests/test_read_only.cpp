// Files of the setup's own left read-only (by a folder's Properties box, a copy from a CD,
// an archive tool): the next installation still replaces or deletes every one of them and
// ends well with the new values. Wine enforces the attribute only for a user that is not
// root, so this program runs as one (scripts/lib/unprivileged.sh), where Windows' rules hold.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "backend/layout.h"
#include "backend/link.h"
#include "backend/toolchain.h"
#include "platform/text.h"
#include "setup/setup.h"
#include "tests/support/read_only.h"
#include "tests/support/setup_state.h"
#include "tests/support/standin_util.h"
#include "tests/support/testutil.h"

namespace {

void MakeDirs(const std::wstring& path) { SHCreateDirectoryExW(nullptr, path.c_str(), nullptr); }

void MakeReadOnly(const std::wstring& path) {
  ASSERT_TRUE(bc::IsFile(path)) << bc::N(path);
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY)) << bc::N(path);
}

using read_only::Profile;

// Without the attribute enforced, every test below would pass whatever the setup did.
TEST(ReadOnly, TheAttributeIsEnforcedHere) {
  EXPECT_TRUE(read_only::AttributeIsEnforced()) << read_only::kNotEnforced;
}

// Two links in a row, with the response file and the installed game read-only after the
// first, and a read-only tarvo_host.old that an earlier setup left: the second link puts
// its own executable in place.
TEST(ReadOnly, LinkTwice) {
  TempDir temp;
  const std::wstring dir = temp.path + L"\\Velmora";
  const std::wstring cache = dir + bc::kCacheDir, lib = cache + L"\\pack\\lib";
  const std::wstring objects = cache + L"\\obj", installed = dir + L"\\tarvo_host.exe";
  MakeDirs(lib);
  MakeDirs(objects);
  MakeDirs(bc::ToolDir(dir) + L"\\bin");
  ASSERT_TRUE(
      CopyStandin(L"compiler", bc::ToolDir(dir) + L"\\bin\\x86_64-w64-mingw32-clang++.exe"));
  for (const char* name :
       {"tarvo_host", "glslang", "MachineIndependent", "GenericCodeGen", "OSDependent", "SPIRV",
        "glslang-default-resource-limits", "avcodec", "avutil"})
    ASSERT_TRUE(bc::WriteText(lib + L"\\lib" + bc::W(name) + L".a", "!<arch>\n"));
  for (int k = 0; k < 10; ++k)
    ASSERT_TRUE(bc::WriteText(objects + L"\\ppc_" + std::to_wstring(k) + L".o", "OBJECT\n"));

  Recorder rec;
  bc::Sink sink = rec.MakeSink();
  ASSERT_TRUE(bc::LinkGame(dir, sink, 96)) << bc::N(rec.AllLogs());
  MakeReadOnly(cache + L"\\link.rsp");
  MakeReadOnly(installed);
  ASSERT_TRUE(bc::WriteText(dir + L"\\tarvo_host.old", "OLDER GAME"));
  MakeReadOnly(dir + L"\\tarvo_host.old");

  // The next build has one more object, so its executable differs.
  ASSERT_TRUE(bc::WriteText(objects + L"\\ppc_extra.o", "OBJECT\n"));
  EXPECT_TRUE(bc::LinkGame(dir, sink, 96)) << bc::N(rec.AllLogs());
  EXPECT_TRUE(rec.logs.empty()) << bc::N(rec.AllLogs());
  EXPECT_NE(bc::ReadText(cache + L"\\link.rsp").find("\"obj/ppc_extra.o\"\n"), std::string::npos);
  EXPECT_NE(bc::ReadText(installed).find("\"obj/ppc_extra.o\"\n"), std::string::npos);
  EXPECT_FALSE(bc::IsFile(dir + L"\\tarvo_host.old"));
}

// Two finishing stages in a row, with every file of the first left read-only: the second
// writes its own choices, version and launcher, and deletes the switch it turns off.
TEST(ReadOnly, FinishTwice) {
  TempDir temp, logDir, gameA, gameB;
  const std::wstring dir = temp.path + L"\\Velmora", pack = dir + bc::kPackDir;
  const std::wstring mods = dir + L"\\mods";
  MakeDirs(pack + L"\\app");
  MakeDirs(pack + L"\\mods");
  const std::wstring logPath = logDir.path + L"\\setup_log.txt";
  g_logFile = _wfopen(logPath.c_str(), L"wb");
  ASSERT_NE(g_logFile, nullptr);

  const auto finish = [&](const std::string& version, const std::wstring& game, bool allChecks) {
    ASSERT_TRUE(bc::WriteText(pack + L"\\app\\Velmora.exe", "LAUNCHER " + version));
    ASSERT_TRUE(bc::WriteText(pack + L"\\mods\\notes.txt", "notes of " + version));
    ASSERT_TRUE(bc::WriteText(pack + L"\\version.txt", version));
    g_gameDir = game;
    g_ch = Choices{};
    g_ch.quality = allChecks ? 1 : 2;
    g_ch.fullscreen = allChecks;
    g_ch.lines = allChecks ? 0 : 1;
    for (bool& c : g_ch.checks) c = allChecks;
    g_ch.checks[4] = !allChecks;  // the lineup switch file: written first, then deleted
    g_ch.checks[5] = false;       // no shortcut
    ASSERT_TRUE(FinishStage(dir));
  };
  finish("1.0", gameA.path, true);
  for (const wchar_t* file :
       {L"\\launcher.ini", L"\\settings.ini", L"\\version.txt", L"\\Velmora.exe",
        L"\\mods\\lines.txt", L"\\mods\\cpu_playbook.txt", L"\\mods\\extra_db.txt",
        L"\\mods\\pa_fix.txt", L"\\mods\\pass_icons.txt", L"\\mods\\notes.txt",
        L"\\mods\\lineup_picker.off"})
    MakeReadOnly(dir + file);

  finish("2.0", gameB.path, false);
  CloseLog();
  const std::string log = bc::ReadText(logPath);
  EXPECT_EQ(log.find("cannot"), std::string::npos) << log;
  const std::string done = "\n== Done - Velmora is installed\n";
  ASSERT_GE(log.size(), done.size());
  EXPECT_EQ(log.substr(log.size() - done.size()), done);

  EXPECT_EQ(Profile(dir + L"\\launcher.ini", L"launcher", L"game"), gameB.path);
  EXPECT_EQ(Profile(dir + L"\\settings.ini", L"settings", L"quality"), L"high");
  EXPECT_EQ(Profile(dir + L"\\settings.ini", L"settings", L"fullscreen"), L"0");
  EXPECT_EQ(bc::ReadText(dir + L"\\version.txt"), "2.0\n");
  EXPECT_EQ(bc::ReadText(dir + L"\\Velmora.exe"), "LAUNCHER 2.0");
  EXPECT_EQ(bc::ReadText(mods + L"\\lines.txt"), "7\n");
  EXPECT_EQ(bc::ReadText(mods + L"\\cpu_playbook.txt"), "off\n");
  EXPECT_EQ(bc::ReadText(mods + L"\\extra_db.txt"), "off\n");
  EXPECT_EQ(bc::ReadText(mods + L"\\pa_fix.txt"), "off\n");
  EXPECT_EQ(bc::ReadText(mods + L"\\pass_icons.txt"), "game\n");
  EXPECT_EQ(bc::ReadText(mods + L"\\notes.txt"), "notes of 2.0");
  EXPECT_FALSE(bc::IsFile(mods + L"\\lineup_picker.off"));
}

// A read-only log of an earlier run: this run's log replaces it, from its first line on.
TEST(ReadOnly, SetupLogOfAnEarlierRun) {
  TempDir temp;
  g_installDir = temp.path + L"\\Velmora";
  const std::wstring logPath = g_installDir + L"\\setup_log.txt";
  MakeDirs(g_installDir);
  ASSERT_TRUE(bc::WriteText(logPath, "the log of an earlier run\n"));
  MakeReadOnly(logPath);
  EXPECT_FALSE(Install());  // nobody answers on the test hosts
  CloseLog();
  const std::string log = bc::ReadText(logPath);
  EXPECT_EQ(log.rfind("\n== Unpacking Velmora files\n", 0), 0u) << log;
  EXPECT_NE(log.find("\nSetup stopped: "), std::string::npos) << log;
}

}  // namespace
