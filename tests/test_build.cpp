// bc::RebuildGame and bc::LinkGame against the recompiler and compiler stand-ins, in
// install folders whose paths hold blanks, letters outside ASCII, or both: the stand-ins
// check every folder and file their command lines and the response file name, so a
// quoting fault fails the build.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/layout.h"
#include "backend/link.h"
#include "backend/rebuild.h"
#include "backend/toolchain.h"
#include "platform/disk.h"
#include "platform/narrow_path.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/holder.h"
#include "tests/support/standin_util.h"
#include "tests/support/testutil.h"

#define VELMORA_FAULT_PLANS
#include "platform/faults.h"

namespace {

// The pack's template, as the sandbox pack has it; tests append stand-in settings.
constexpr char kTemplate[] =
    "# recompiler settings\n"
    "[main]\n"
    "file_path = \"@IMAGE_SOURCE@\"\n"
    "out_directory_path = \"@OUT_DIR@\"\n"
    "switch_table_file_path = \"@SWITCH_TABLES@\"\n";

const char* const kPackLibraries[] = {"glslang",        "MachineIndependent",
                                      "GenericCodeGen", "OSDependent",
                                      "SPIRV",          "glslang-default-resource-limits",
                                      "avcodec",        "avutil"};

// The last lines of every response file.
constexpr char kLibraryLines[] =
    "-lglslang\n-lMachineIndependent\n-lGenericCodeGen\n-lOSDependent\n-lSPIRV\n"
    "-lglslang-default-resource-limits\n-lavcodec\n-lavutil\n-luser32\n-lgdi32\n-lole32\n"
    "-lbcrypt\n-lwinmm\n";

using file_tree::Exists;

void MakeDirs(const std::wstring& path) { SHCreateDirectoryExW(nullptr, path.c_str(), nullptr); }

// Names matching `pattern`, in the order the file system lists them.
std::vector<std::wstring> List(const std::wstring& pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do names.push_back(fd.cFileName);
  while (FindNextFileW(h, &fd));
  FindClose(h);
  return names;
}

std::vector<std::wstring> Sorted(std::vector<std::wstring> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// An install folder as the stages before the build leave it: the unpacked pack with the
// recompiler stand-in, the toolchain with the compiler stand-in, and the game elsewhere.
struct Install {
  TempDir temp;
  std::wstring dir, gameDir, cacheDir, packDir, workDir, objectDir, standinLog;

  explicit Install(const std::wstring& name = L"Velm\u00F6ra Games", bool toolchain = true) {
    dir = temp.path + L"\\" + name;
    gameDir = temp.path + L"\\My Game \u00C5";
    cacheDir = dir + bc::kCacheDir;
    packDir = cacheDir + L"\\pack";
    workDir = cacheDir + L"\\work";
    objectDir = cacheDir + L"\\obj";
    MakeDirs(gameDir);
    bc::WriteText(gameDir + bc::kModule, SyntheticModule());
    for (const wchar_t* sub :
         {L"\\recomp", L"\\tools", L"\\include\\XenonUtils", L"\\include\\simde\\x86", L"\\lib"})
      MakeDirs(packDir + sub);
    Settings("");
    bc::WriteText(packDir + L"\\recomp\\switch_tables.toml", "[[switch]]\nbase = 0x82000000\n");
    bc::WriteText(packDir + L"\\include\\XenonUtils\\ppc_context.h",
                  "struct PPCContext { unsigned r[32]; };\n");
    bc::WriteText(packDir + L"\\include\\simde\\x86\\sse.h", "#pragma once\n");
    bc::WriteText(packDir + L"\\lib\\libtarvo_host.a", "!<arch>\n");
    bc::WriteText(packDir + L"\\lib\\host_res.o", "resources\n");
    for (const char* lib : kPackLibraries)
      bc::WriteText(packDir + L"\\lib\\lib" + bc::W(lib) + L".a", "!<arch>\n");
    EXPECT_TRUE(CopyStandin(L"recompiler", packDir + L"\\tools\\XenonRecomp.exe"));
    if (toolchain) {
      MakeDirs(bc::ToolDir(dir) + L"\\bin");
      EXPECT_TRUE(CopyStandin(L"compiler", Compiler()));
    }
    standinLog = temp.path + L"\\standin.log";
    SetEnvironmentVariableW(L"VELMORA_STANDIN_LOG", standinLog.c_str());
  }
  ~Install() { SetEnvironmentVariableW(L"VELMORA_STANDIN_LOG", nullptr); }

  std::wstring Compiler() const {
    return bc::ToolDir(dir) + L"\\bin\\x86_64-w64-mingw32-clang++.exe";
  }
  void Settings(const std::string& standinLines) const {
    bc::WriteText(packDir + L"\\recomp\\dravel.toml.in", kTemplate + standinLines);
  }
  // What the stand-ins recorded under `what` ("listed", "compile", "link"), in order.
  std::vector<std::wstring> Recorded(const std::string& what) const {
    std::vector<std::wstring> out;
    const std::string text = bc::ReadText(standinLog), prefix = what + " ";
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(pos, end - pos);
      if (line.rfind(prefix, 0) == 0) out.push_back(bc::W(line.substr(prefix.size())));
      pos = end + 1;
    }
    return out;
  }
  // What the compiler stand-in says when a compile fails.
  std::wstring CompileFailure(const std::wstring& source) const {
    return L"In file " + source + L":\n" + workDir + L"\\ppc\\" + source +
           L":1:1: error: requested failure \u00ABstand-in\u00BB\n1 error generated.\n";
  }
  std::wstring RecompilerCommand() const {
    return L"\"" + packDir + L"\\tools\\XenonRecomp.exe\" dravel.toml \"" + packDir +
           L"\\include\\XenonUtils\\ppc_context.h\"";
  }
};

// "Building the PC version: d / n" -> d, or 0 for any other text.
unsigned long ProgressCount(const std::wstring& text, size_t sources) {
  const std::wstring head = L"Building the PC version: ";
  const std::wstring tail = L" / " + std::to_wstring(sources);
  if (text.rfind(head, 0) != 0 || text.size() < head.size() + tail.size() ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return 0;
  return std::stoul(text.substr(head.size(), text.size() - head.size() - tail.size()));
}

TEST(RebuildGame, CompilesEverySourceExactlyOnce) {
  struct Case {
    unsigned processors;
    size_t sources;
    const wchar_t* installName;
    const wchar_t* plan;
  } cases[] = {
      {1, 12, L"Velmora Games", L"Building the PC version (12 parts on 1 CPU threads)"},
      {0, 10, L"Velm\u00F6ra", L"Building the PC version (10 parts on 1 CPU threads)"},
      {16, 10, L"M\u00FCller Spiele \u2603",
       L"Building the PC version (10 parts on 16 CPU threads)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bc::N(c.plan) + " in " + bc::N(c.installName));
    Install install(c.installName);
    install.Settings("standin_sources = " + std::to_string(c.sources) + "\n");
    Recorder rec;
    bc::Sink sink = rec.MakeSink();
    ASSERT_TRUE(bc::RebuildGameOn(c.processors, install.dir, install.gameDir, sink, 26, 95))
        << bc::N(rec.AllLogs());
    EXPECT_TRUE(rec.logs.empty());

    ASSERT_EQ(rec.statuses.size(), c.sources + 2);
    EXPECT_EQ(rec.statuses[0], std::make_pair(std::wstring(L"Translating your game for PC"), 26));
    EXPECT_EQ(rec.statuses[1], std::make_pair(std::wstring(c.plan), 30));
    // Whichever worker finishes, the counts arrive in order, so the bar never moves back;
    // every count comes once, with its own percent.
    std::map<unsigned long, int> percentOf;
    for (size_t k = 2; k < rec.statuses.size(); ++k) {
      const unsigned long d = ProgressCount(rec.statuses[k].first, c.sources);
      EXPECT_EQ(d, k - 1) << bc::N(rec.statuses[k].first);
      percentOf[d] = rec.statuses[k].second;
    }
    for (unsigned long d = 1; d <= c.sources; ++d)
      EXPECT_EQ(percentOf[d], 30 + static_cast<int>(d * 65 / c.sources)) << d;
    if (c.sources == 10) {
      EXPECT_EQ(percentOf[1], 36);
      EXPECT_EQ(percentOf[10], 95);
    }

    // The recompiler opened the context header by the name its narrow main got: the path
    // itself when the code page holds it, else its short form.
    const std::wstring header = install.packDir + L"\\include\\XenonUtils\\ppc_context.h";
    const std::vector<std::wstring> opened = install.Recorded("context");
    ASSERT_EQ(opened.size(), 1u);
    if (bc::FitsCodePage(header)) {
      EXPECT_EQ(opened[0], header);
    } else {
      wchar_t longForm[MAX_PATH] = L"";
      GetLongPathNameW(opened[0].c_str(), longForm, MAX_PATH);
      EXPECT_EQ(std::wstring(longForm), header);
    }

    const std::vector<std::wstring> listed = install.Recorded("listed");
    const std::vector<std::wstring> compiled = install.Recorded("compile");
    ASSERT_EQ(listed.size(), c.sources);
    EXPECT_EQ(Sorted(compiled), Sorted(listed)) << "every source compiled exactly once";
    if (c.processors < 2) {
      EXPECT_EQ(compiled, listed) << "one worker takes them in list order";
    }
    std::vector<std::wstring> expectedObjects = {L".", L".."};
    for (const auto& source : listed)
      expectedObjects.push_back(source.substr(0, source.size() - 4) + L".o");
    EXPECT_EQ(Sorted(List(install.objectDir + L"\\*")), Sorted(expectedObjects));
    EXPECT_TRUE(Exists(install.objectDir + L"\\ppc_func_mapping.o"));
    EXPECT_FALSE(Exists(install.workDir)) << "the generated sources are not kept";

    // The objects link, through the same quoted paths.
    rec.statuses.clear();
    EXPECT_TRUE(bc::LinkGame(install.dir, sink, 96)) << bc::N(rec.AllLogs());
  }
}

TEST(RebuildGame, RecompileFailures) {
  const std::string pattern = [] {
    std::string s(5000, ' ');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }();
  struct Case {
    const char* what;
    std::string standinSettings;
    void (*prepare)(const Install&);
    bool touchesWork;  // false: stops before the work folder is made anew
    std::vector<std::wstring> (*logs)(const Install&, const std::string& pattern);
  } cases[] = {
      {"no module", "", [](const Install& i) { DeleteFileW((i.gameDir + bc::kModule).c_str()); },
       false,
       [](const Install& i, const std::string&) {
         return std::vector<std::wstring>{L"Dravelgame.dll was not found in " + i.gameDir + L"\n"};
       }},
      {"a folder named like the module", "",
       [](const Install& i) {
         DeleteFileW((i.gameDir + bc::kModule).c_str());
         MakeDirs(i.gameDir + bc::kModule);
       },
       false,
       [](const Install& i, const std::string&) {
         return std::vector<std::wstring>{L"Dravelgame.dll was not found in " + i.gameDir + L"\n"};
       }},
      {"a module that cannot be looked at", "",
       [](const Install&) {
         bc::faults::PlanFault("GetFileAttributesW@platform/paths.cpp", 1, ERROR_NOT_READY);
       },
       false,
       [](const Install& i, const std::string&) {
         return std::vector<std::wstring>{
             bc::FailureLine(L"cannot look at", i.gameDir + bc::kModule, ERROR_NOT_READY)};
       }},
      {"another version", "",
       [](const Install& i) {
         bc::WriteText(i.gameDir + bc::kModule, SyntheticModule() + "patched");
       },
       false,
       [](const Install&, const std::string&) {
         return std::vector<std::wstring>{L"This copy of the game is a different version.\n"};
       }},
      {"no template", "",
       [](const Install& i) { DeleteFileW((i.packDir + L"\\recomp\\dravel.toml.in").c_str()); },
       true,
       [](const Install&, const std::string&) {
         return std::vector<std::wstring>{L"missing recompiler settings\n"};
       }},
      {"empty template", "",
       [](const Install& i) { bc::WriteText(i.packDir + L"\\recomp\\dravel.toml.in", ""); }, true,
       [](const Install&, const std::string&) {
         return std::vector<std::wstring>{L"missing recompiler settings\n"};
       }},
      {"no switch tables", "",
       [](const Install& i) { DeleteFileW((i.packDir + L"\\recomp\\switch_tables.toml").c_str()); },
       true,
       [](const Install&, const std::string&) {
         return std::vector<std::wstring>{
             L"The recompiler did not finish:\n"
             L"recompiler: cannot read the switch tables switch_tables.toml\n\n"};
       }},
      {"no recompiler", "",
       [](const Install& i) { DeleteFileW((i.packDir + L"\\tools\\XenonRecomp.exe").c_str()); },
       true,
       [](const Install& i, const std::string&) {
         return std::vector<std::wstring>{
             L"  could not start: " + i.RecompilerCommand() + L"\n" +
                 bc::FailureLine(L"cannot start", i.packDir + L"\\tools\\XenonRecomp.exe",
                                 ERROR_FILE_NOT_FOUND),
             L"The recompiler did not finish:\n\n"};
       }},
      {"recompiler fails with a long story", "standin_exit = 1\nstandin_output = 5000\n", nullptr,
       true,
       [](const Install&, const std::string& pattern) {
         return std::vector<std::wstring>{L"The recompiler did not finish:\n" +
                                          bc::W(pattern.substr(2000)) + L"\n"};
       }},
      {"ends well without the mapping source", "standin_no_mapping = 1\n", nullptr, true,
       [](const Install&, const std::string&) {
         return std::vector<std::wstring>{L"The recompiler did not finish:\n\n"};
       }},
      {"nine sources", "standin_sources = 9\n", nullptr, true,
       [](const Install&, const std::string&) {
         return std::vector<std::wstring>{L"the recompiler produced no code\n"};
       }},
      // A listing cut short by a share that dropped is not the recompiler's failure.
      {"the sources' listing cut short", "",
       [](const Install&) {
         bc::faults::PlanFault("FindNextFileW@backend/rebuild.cpp", 1, ERROR_NETNAME_DELETED);
       },
       true,
       [](const Install& i, const std::string&) {
         return std::vector<std::wstring>{bc::FailureLine(L"cannot list the translated sources in",
                                                          i.workDir + L"\\ppc",
                                                          ERROR_NETNAME_DELETED)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install install;
    install.Settings(c.standinSettings);
    if (c.prepare) c.prepare(install);
    MakeDirs(install.workDir);
    bc::WriteText(install.workDir + L"\\left.over", "from an earlier run");
    Recorder rec;
    bc::Sink sink = rec.MakeSink();
    EXPECT_FALSE(bc::RebuildGame(install.dir, install.gameDir, sink, 26, 95));
    EXPECT_EQ(rec.logs, c.logs(install, pattern));
    EXPECT_EQ(Exists(install.workDir + L"\\left.over"), !c.touchesWork);
    EXPECT_EQ(rec.statuses.size(), c.touchesWork ? 1u : 0u);
    EXPECT_FALSE(Exists(install.objectDir)) << "the compile never started";
  }
}

// Inputs held by another program without sharing: the stop names the file and the system's
// words, never another version of the game or the recompiler's complaint of a missing file.
TEST(RebuildGame, InputsThatCannotBeReadAreNamed) {
  struct Case {
    const char* what;
    std::wstring (*held)(const Install&);
    std::vector<std::wstring> (*logs)(const Install&);
  } cases[] = {
      {"the game module", [](const Install& i) { return i.gameDir + bc::kModule; },
       [](const Install& i) {
         return std::vector<std::wstring>{
             bc::FailureLine(L"cannot read", i.gameDir + bc::kModule, ERROR_SHARING_VIOLATION)};
       }},
      {"the switch tables",
       [](const Install& i) { return i.packDir + L"\\recomp\\switch_tables.toml"; },
       [](const Install& i) {
         return std::vector<std::wstring>{
             bc::FailureLine(L"cannot copy the switch tables to",
                             i.workDir + L"\\switch_tables.toml", ERROR_SHARING_VIOLATION),
             L"could not copy the switch tables\n"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install install;
    const bc::UniqueHandle holder(
        CreateFileW(c.held(install).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    Recorder rec;
    bc::Sink sink = rec.MakeSink();
    EXPECT_FALSE(bc::RebuildGame(install.dir, install.gameDir, sink, 26, 95));
    EXPECT_EQ(rec.logs, c.logs(install));
  }
}

TEST(RebuildGame, SettingsAreTheTemplateWithItsPlaceholdersReplaced) {
  Install install;
  // Larger than one 64 KiB read, bytes outside ASCII, a placeholder twice and next to
  // itself; the stand-in stops at nine sources so the work folder stays to be looked at.
  std::string filler;
  while (filler.size() < 70000) filler += "# filler \xC3\xA6\xE2\x98\x83 line of the template\n";
  const std::string tmpl = filler + kTemplate + "# out again: @OUT_DIR@@OUT_DIR@ and @OUT_DIR\n" +
                           "standin_sources = 9\n";
  bc::WriteText(install.packDir + L"\\recomp\\dravel.toml.in", tmpl);
  Recorder rec;
  bc::Sink sink = rec.MakeSink();
  EXPECT_FALSE(bc::RebuildGame(install.dir, install.gameDir, sink, 26, 95));
  EXPECT_EQ(rec.logs, std::vector<std::wstring>{L"the recompiler produced no code\n"});

  std::string expected = filler +
                         "# recompiler settings\n[main]\nfile_path = \"input/Dravelgame.dll\"\n"
                         "out_directory_path = \"ppc\"\n"
                         "switch_table_file_path = \"switch_tables.toml\"\n"
                         "# out again: ppcppc and @OUT_DIR\nstandin_sources = 9\n";
  EXPECT_EQ(bc::ReadText(install.workDir + L"\\dravel.toml"), expected);
  EXPECT_FALSE(Exists(install.workDir + bc::kWorkModule)) << "the copy is deleted";
  EXPECT_TRUE(Exists(install.workDir + L"\\switch_tables.toml"));
}

// The compiler stand-in's gates (tests/standins/standin.h): a compile waits at a gate for
// as long as its file is there. Orders the compiles against each other however loaded the
// machine is.
struct Gates {
  TempDir dir;
  Gates() { SetEnvironmentVariableW(L"VELMORA_STANDIN_GATES", dir.path.c_str()); }
  ~Gates() { SetEnvironmentVariableW(L"VELMORA_STANDIN_GATES", nullptr); }
  Gates(const Gates&) = delete;
  Gates& operator=(const Gates&) = delete;
  void Close(const wchar_t* name) const { bc::WriteText(dir.path + L"\\" + name, ""); }
  void Open(const wchar_t* name) const { DeleteFileW((dir.path + L"\\" + name).c_str()); }
};

TEST(RebuildGame, FirstFailureStopsTheHandingOut) {
  Install install;
  // The first compile to start fails at once; the others wait until its failure has been
  // reported, so they are still running when it is known.
  install.Settings("standin_sources = 20\nstandin_fail = \"first\"\n");
  Gates gates;
  gates.Close(L"compile");
  Recorder rec;
  bc::Sink sink = rec.MakeSink();
  const auto record = sink.log;
  sink.log = [&record, &gates](const std::wstring& text) {
    record(text);
    gates.Open(L"compile");
  };
  EXPECT_FALSE(bc::RebuildGameOn(8, install.dir, install.gameDir, sink, 26, 95));

  ASSERT_EQ(rec.logs.size(), 1u);
  const std::wstring head = L"  failed: ";
  ASSERT_EQ(rec.logs[0].rfind(head, 0), 0u);
  const std::wstring source =
      rec.logs[0].substr(head.size(), rec.logs[0].find(L'\n') - head.size());
  EXPECT_EQ(rec.logs[0], head + source + L"\n" + install.CompileFailure(source));

  // Every compile that started ended and reported; none started after the failure.
  const std::vector<std::wstring> compiled = install.Recorded("compile");
  size_t progress = 0;
  for (const auto& s : rec.statuses) progress += ProgressCount(s.first, 20) ? 1 : 0;
  EXPECT_EQ(progress, compiled.size());
  EXPECT_LE(compiled.size(), 8u);
  EXPECT_EQ(std::count(compiled.begin(), compiled.end(), source), 1);
  EXPECT_FALSE(Exists(install.workDir));
  EXPECT_FALSE(Exists(install.objectDir));
}

TEST(RebuildGame, SeveralFailuresEachReportThemselves) {
  Install install;
  install.Settings("standin_sources = 12\nstandin_fail = \"all\"\n");
  // No compile fails before all four threads have started theirs.
  Gates gates;
  gates.Close(L"fail");
  std::thread opener([&install, &gates] {
    for (int i = 0; i < 6000 && install.Recorded("compile").size() < 4; ++i) Sleep(20);
    gates.Open(L"fail");
  });
  Recorder rec;
  bc::Sink sink = rec.MakeSink();
  EXPECT_FALSE(bc::RebuildGameOn(4, install.dir, install.gameDir, sink, 26, 95));
  opener.join();

  const std::vector<std::wstring> compiled = install.Recorded("compile");
  EXPECT_EQ(compiled.size(), 4u);
  std::vector<std::wstring> expected;
  for (const auto& source : compiled)
    expected.push_back(L"  failed: " + source + L"\n" + install.CompileFailure(source));
  EXPECT_EQ(Sorted(rec.logs), Sorted(expected));
  EXPECT_FALSE(Exists(install.workDir));
  EXPECT_FALSE(Exists(install.objectDir));
}

// An exception on a compile thread (here the sink running out of memory at the third
// finished compile) reaches the caller, the installation thread, once every compile has
// ended, instead of ending the process; nothing of the half-done build is left.
TEST(RebuildGame, AnExceptionOnACompileThreadReachesTheCaller) {
  Install install;
  install.Settings("standin_sources = 12\nstandin_compile_ms = 100\n");
  Recorder rec;
  bc::Sink sink = rec.MakeSink();
  const auto record = sink.status;
  sink.status = [&record](const std::wstring& text, int percent) {
    if (text == L"Building the PC version: 3 / 12") throw std::bad_alloc();
    record(text, percent);
  };
  EXPECT_THROW(bc::RebuildGameOn(4, install.dir, install.gameDir, sink, 26, 95), std::bad_alloc);
  EXPECT_LT(install.Recorded("compile").size(), 12u) << "the handing out stopped";
  EXPECT_FALSE(Exists(install.workDir));
  EXPECT_FALSE(Exists(install.objectDir));
}

// Memory that runs out as the compile threads start, or on one of them, reaches the caller
// once every thread that started has ended, and the half-done build is cleared away. The
// failing allocation moves through the first ones after the compile is planned.
TEST(RebuildGame, RunningOutOfMemoryAsTheThreadsStart) {
  for (long nth : {1L, 2L, 3L, 4L, 6L, 9L}) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " after the plan");
    Install install;
    install.Settings("standin_sources = 12\n");
    Recorder rec;
    bc::Sink sink = rec.MakeSink();
    const auto record = sink.status;
    sink.status = [&record, nth](const std::wstring& text, int percent) {
      record(text, percent);
      if (text.rfind(L"Building the PC version (", 0) == 0) failing_allocator::FailAt(nth);
    };
    bool threw = false, built = true;
    try {
      built = bc::RebuildGameOn(8, install.dir, install.gameDir, sink, 26, 95);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    EXPECT_TRUE(failing_allocator::Disarm());
    EXPECT_TRUE(threw || !built);
    EXPECT_FALSE(Exists(install.workDir));
    EXPECT_FALSE(Exists(install.objectDir));
  }
}

// Files of an earlier run left in the work or object folder, held by another program (a
// virus scanner): a hold of a moment is waited out, and none of them is compiled or linked
// in; a hold that does not end stops the step with the file named and the installed game
// as it was, and the next run, once it has ended, goes through.
TEST(RebuildGame, HeldLeftoversOfAnEarlierRun) {
  struct Case {
    const wchar_t* leftover;  // relative to _cache
    int ms;                   // -1: until the step has ended
  } cases[] = {
      {L"work\\ppc\\ppc_old.cpp", 2000},
      {L"work\\ppc\\ppc_old.cpp", -1},
      {L"obj\\ppc_old.o", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bc::N(c.leftover) + " for " + std::to_string(c.ms) + " ms");
    Install install;
    install.Settings("standin_sources = 10\n");
    const std::wstring leftover = install.cacheDir + L"\\" + c.leftover;
    MakeDirs(leftover.substr(0, leftover.rfind(L'\\')));
    bc::WriteText(leftover, "from an earlier run\n");
    bc::WriteText(install.dir + L"\\tarvo_host.exe", "OLD GAME");
    Recorder rec;
    bc::Sink sink = rec.MakeSink();
    Holder holder(leftover, c.ms);
    ASSERT_TRUE(holder.Holding());
    const bool built = bc::RebuildGameOn(2, install.dir, install.gameDir, sink, 26, 95);
    holder.Release();
    if (c.ms < 0) {
      EXPECT_FALSE(built);
      EXPECT_EQ(rec.logs, std::vector<std::wstring>{L"  still in use by another program: " +
                                                    leftover + L"\n"});
      EXPECT_EQ(bc::ReadText(install.dir + L"\\tarvo_host.exe"), "OLD GAME");
      rec.logs.clear();
      ASSERT_TRUE(bc::RebuildGameOn(2, install.dir, install.gameDir, sink, 26, 95))
          << bc::N(rec.AllLogs());
    } else {
      ASSERT_TRUE(built) << bc::N(rec.AllLogs());
    }
    EXPECT_TRUE(rec.logs.empty()) << bc::N(rec.AllLogs());
    EXPECT_FALSE(Exists(install.objectDir + L"\\ppc_old.o"));
    EXPECT_EQ(List(install.objectDir + L"\\*.o").size(), 10u);
    const std::vector<std::wstring> listed = install.Recorded("listed");
    const std::vector<std::wstring> compiled = install.Recorded("compile");
    EXPECT_EQ(std::set<std::wstring>(compiled.begin(), compiled.end()),
              std::set<std::wstring>(listed.begin(), listed.end()));
    EXPECT_EQ(std::count(compiled.begin(), compiled.end(), L"ppc_old.cpp"), 0);
  }
}

TEST(RebuildGame, CompilerThatCannotStart) {
  Install install(L"Velmora", /*toolchain=*/false);
  MakeDirs(bc::ToolDir(install.dir) + L"\\bin");  // the folder is there, the program is not
  install.Settings("standin_sources = 10\n");
  Recorder rec;
  bc::Sink sink = rec.MakeSink();
  EXPECT_FALSE(bc::RebuildGameOn(1, install.dir, install.gameDir, sink, 26, 95));
  const std::vector<std::wstring> listed = install.Recorded("listed");
  ASSERT_FALSE(listed.empty());
  // The runner names the compiler and the system's reason; the failure itself carries no
  // output.
  ASSERT_EQ(rec.logs.size(), 2u) << bc::N(rec.AllLogs());
  const std::wstring start = L"  could not start: \"" + install.Compiler() + L"\" -std=c++20 ";
  EXPECT_EQ(rec.logs[0].substr(0, start.size()), start);
  const std::wstring reason =
      bc::FailureLine(L"cannot start", install.Compiler(), ERROR_FILE_NOT_FOUND);
  ASSERT_GT(rec.logs[0].size(), reason.size());
  EXPECT_EQ(rec.logs[0].substr(rec.logs[0].size() - reason.size()), reason);
  EXPECT_EQ(rec.logs[1], L"  failed: " + listed[0] + L"\n");
  ASSERT_EQ(rec.statuses.size(), 3u);
  EXPECT_EQ(rec.statuses[2], std::make_pair(std::wstring(L"Building the PC version: 1 / 10"), 36));
  EXPECT_FALSE(Exists(install.objectDir));
}

// ---- Link ----

void MakeObjects(const Install& install, int count, const std::string& marker = "") {
  MakeDirs(install.objectDir);
  for (int k = 0; k < count; ++k) {
    wchar_t name[32];
    swprintf(name, 32, L"\\ppc_part_%03d.o", k);
    bc::WriteText(install.objectDir + name,
                  std::string("STANDIN-OBJECT\n") + (k == 5 ? marker : ""));
  }
}

std::string LibDir(const Install& install) {
  std::string lib = bc::N(install.packDir) + "/lib";
  std::replace(lib.begin(), lib.end(), '\\', '/');
  return lib;
}

std::wstring LinkCommand(const Install& install) {
  return L"\"" + install.Compiler() +
         L"\" -fuse-ld=lld -static -Wl,--stack,0x4000000 -o tarvo_host.exe @link.rsp";
}

TEST(LinkGame, LinksAndSwapsIn) {
  struct Case {
    const wchar_t* installName;
    bool hostResources, earlierInstall, staleOld, staleOutput;
  } cases[] = {
      {L"Velmora Games", true, false, false, false},
      {L"Velm\u00F6ra", false, true, true, true},
      {L"M\u00FCller Spiele \u2603", true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bc::N(c.installName));
    Install install(c.installName);
    MakeObjects(install, 10);
    if (!c.hostResources) DeleteFileW((install.packDir + L"\\lib\\host_res.o").c_str());
    if (c.earlierInstall) bc::WriteText(install.dir + L"\\tarvo_host.exe", "OLD GAME");
    if (c.staleOld) bc::WriteText(install.dir + L"\\tarvo_host.old", "OLDER GAME");
    if (c.staleOutput) bc::WriteText(install.cacheDir + L"\\tarvo_host.exe", "STALE");
    Recorder rec;
    bc::Sink sink = rec.MakeSink();
    ASSERT_TRUE(bc::LinkGame(install.dir, sink, 96)) << bc::N(rec.AllLogs());
    EXPECT_TRUE(rec.logs.empty());
    EXPECT_EQ(rec.statuses,
              (std::vector<std::pair<std::wstring, int>>{{L"Putting it together", 96}}));

    // The response file, byte for byte, and what the linker made of it.
    const std::string lib = LibDir(install);
    std::string response;
    std::vector<std::wstring> arguments;
    for (const auto& object : List(install.objectDir + L"\\*.o")) {
      response += "\"obj/" + bc::N(object) + "\"\n";
      arguments.push_back(L"obj/" + object);
    }
    if (c.hostResources) response += "\"" + lib + "/host_res.o\"\n";
    response += "\"" + lib + "/libtarvo_host.a\"\n-L\"" + lib + "\"\n" + kLibraryLines;
    EXPECT_EQ(bc::ReadText(install.cacheDir + L"\\link.rsp"), response);
    if (c.hostResources) arguments.push_back(bc::W(lib) + L"/host_res.o");
    arguments.push_back(bc::W(lib) + L"/libtarvo_host.a");
    arguments.push_back(L"-L" + bc::W(lib));
    for (const char* l : {"glslang", "MachineIndependent", "GenericCodeGen", "OSDependent", "SPIRV",
                          "glslang-default-resource-limits", "avcodec", "avutil", "user32", "gdi32",
                          "ole32", "bcrypt", "winmm"})
      arguments.push_back(L"-l" + bc::W(l));
    EXPECT_EQ(install.Recorded("link"), arguments);

    EXPECT_EQ(bc::ReadText(install.dir + L"\\tarvo_host.exe"), "STANDIN-EXECUTABLE\n" + response);
    EXPECT_FALSE(Exists(install.dir + L"\\tarvo_host.old"));
    EXPECT_FALSE(Exists(install.cacheDir + L"\\tarvo_host.exe"));
    EXPECT_TRUE(Exists(install.objectDir + L"\\ppc_part_000.o")) << "objects stay";
  }
}

TEST(LinkGame, Failures) {
  struct Case {
    const char* what;
    void (*prepare)(const Install&);
    std::vector<std::wstring> (*logs)(const Install&);
    bool linkerRan;
  } cases[] = {
      {"nine objects", [](const Install& i) { MakeObjects(i, 9); },
       [](const Install&) { return std::vector<std::wstring>{L"the compiled game is missing\n"}; },
       false},
      {"no object folder", [](const Install&) {},
       [](const Install&) { return std::vector<std::wstring>{L"the compiled game is missing\n"}; },
       false},
      {"linker fails", [](const Install& i) { MakeObjects(i, 10, "STANDIN_LINK_FAIL"); },
       [](const Install&) {
         return std::vector<std::wstring>{
             L"Linking failed:\nld.lld: error: undefined symbol: requested_failure\n"
             L">>> referenced by obj/ppc_part_005.o\n\n"};
       },
       true},
      {"linker writes nothing; a stale output is not taken for it",
       [](const Install& i) {
         MakeObjects(i, 10, "STANDIN_LINK_NO_OUTPUT");
         bc::WriteText(i.cacheDir + L"\\tarvo_host.exe", "STALE");
       },
       [](const Install&) { return std::vector<std::wstring>{L"Linking failed:\n\n"}; }, true},
      {"no linker",
       [](const Install& i) {
         MakeObjects(i, 10);
         DeleteFileW(i.Compiler().c_str());
       },
       [](const Install& i) {
         return std::vector<std::wstring>{
             L"  could not start: " + LinkCommand(i) + L"\n" +
                 bc::FailureLine(L"cannot start", i.Compiler(), ERROR_FILE_NOT_FOUND),
             L"Linking failed:\n\n"};
       },
       false},
      {"response file cannot be written",
       [](const Install& i) {
         MakeObjects(i, 10);
         MakeDirs(i.cacheDir + L"\\link.rsp");
       },
       [](const Install& i) {
         return std::vector<std::wstring>{
             L"Linking failed:\n" +
             bc::FailureLine(L"cannot write", i.cacheDir + L"\\link.rsp", ERROR_ACCESS_DENIED)};
       },
       false},
      // Linking what was listed would leave the rest of the game out.
      {"the objects' listing cut short",
       [](const Install& i) {
         MakeObjects(i, 10);
         bc::faults::PlanFault("FindNextFileW@backend/link.cpp", 1, ERROR_NETNAME_DELETED);
       },
       [](const Install& i) {
         return std::vector<std::wstring>{
             L"Linking failed:\n" + bc::FailureLine(L"cannot list the objects in",
                                                    i.cacheDir + L"\\obj", ERROR_NETNAME_DELETED)};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install install;
    c.prepare(install);
    bc::WriteText(install.dir + L"\\tarvo_host.exe", "OLD GAME");
    Recorder rec;
    bc::Sink sink = rec.MakeSink();
    EXPECT_FALSE(bc::LinkGame(install.dir, sink, 96));
    EXPECT_EQ(rec.logs, c.logs(install));
    EXPECT_EQ(!install.Recorded("link").empty(), c.linkerRan);
    EXPECT_EQ(bc::ReadText(install.dir + L"\\tarvo_host.exe"), "OLD GAME");
    EXPECT_FALSE(Exists(install.cacheDir + L"\\tarvo_host.exe"));
  }
}

TEST(LinkGame, RunningGameKeepsItsExecutable) {
  Install install;
  MakeObjects(install, 10);
  const std::wstring installed = install.dir + L"\\tarvo_host.exe";
  bc::WriteText(installed, "OLD GAME");
  // A running program holds its executable open without delete sharing.
  HANDLE running = CreateFileW(installed.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  Recorder rec;
  bc::Sink sink = rec.MakeSink();
  const bool linked = bc::LinkGame(install.dir, sink, 96);
  CloseHandle(running);
  EXPECT_FALSE(linked);
  EXPECT_EQ(rec.logs,
            (std::vector<std::wstring>{L"  still in use by another program: " + installed + L"\n",
                                       L"tarvo_host.exe is in use - close the game first\n"}));
  EXPECT_EQ(bc::ReadText(installed), "OLD GAME");
  EXPECT_FALSE(Exists(install.dir + L"\\tarvo_host.old"));
  EXPECT_TRUE(Exists(install.cacheDir + L"\\tarvo_host.exe")) << "the new one waits in _cache";

  // Once the game is closed, the next link goes through.
  rec.logs.clear();
  EXPECT_TRUE(bc::LinkGame(install.dir, sink, 96)) << bc::N(rec.AllLogs());
  EXPECT_EQ(bc::ReadText(installed).rfind("STANDIN-EXECUTABLE\n", 0), 0u);
}

// The executable in place (a scanner, or the game just closed) or the link output (a
// scanner looks at every new executable) held for a moment: the swap waits it out.
TEST(LinkGame, BriefHoldsAreWaitedOut) {
  for (const bool holdOutput : {false, true}) {
    SCOPED_TRACE(holdOutput ? "link output" : "executable in place");
    Install install;
    // The linker stand-in holds its output until the release event is set.
    MakeObjects(install, 10, holdOutput ? "STANDIN_LINK_HOLD_OUTPUT" : "");
    const std::wstring installed = install.dir + L"\\tarvo_host.exe";
    bc::WriteText(installed, "OLD GAME");
    std::unique_ptr<Holder> holder;
    if (!holdOutput) {
      holder = std::make_unique<Holder>(installed, 2000);
      ASSERT_TRUE(holder->Holding());
    }
    bc::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, L"Local\\VelmoraStandinRelease"));
    ASSERT_TRUE(release);
    ResetEvent(release.h);
    std::thread releaser([&release] {
      Sleep(2000);
      SetEvent(release.h);
    });
    Recorder rec;
    bc::Sink sink = rec.MakeSink();
    const bool linked = bc::LinkGame(install.dir, sink, 96);
    releaser.join();
    EXPECT_TRUE(linked) << bc::N(rec.AllLogs());
    EXPECT_TRUE(rec.logs.empty()) << bc::N(rec.AllLogs());
    EXPECT_EQ(bc::ReadText(installed).rfind("STANDIN-EXECUTABLE\n", 0), 0u);
    EXPECT_FALSE(Exists(install.dir + L"\\tarvo_host.old"));
  }
}

TEST(LinkGame, FailedFinalMoveRestoresThePreviousExecutable) {
  Install install;
  // The linker leaves its output open without delete sharing, so it cannot be moved in.
  MakeObjects(install, 10, "STANDIN_LINK_HOLD_OUTPUT");
  const std::wstring installed = install.dir + L"\\tarvo_host.exe";
  const std::wstring output = install.cacheDir + L"\\tarvo_host.exe";
  bc::WriteText(installed, "OLD GAME");
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"Local\\VelmoraStandinRelease");
  ASSERT_NE(release, nullptr);
  ResetEvent(release);
  Recorder rec;
  bc::Sink sink = rec.MakeSink();
  const bool linked = bc::LinkGame(install.dir, sink, 96);
  SetEvent(release);
  EXPECT_FALSE(linked);
  EXPECT_EQ(rec.logs,
            std::vector<std::wstring>{L"  still in use by another program: " + output + L"\n"});
  EXPECT_EQ(bc::ReadText(installed), "OLD GAME");
  EXPECT_FALSE(Exists(install.dir + L"\\tarvo_host.old"));
  EXPECT_TRUE(Exists(output));
  // The holder lets go of the file soon after the release; the folder can then go.
  for (int i = 0; i < 200; ++i) {
    HANDLE f = CreateFileW(output.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      CloseHandle(f);
      break;
    }
    Sleep(50);
  }
  CloseHandle(release);
}

// ---- Questions the machine cannot answer ----

// A question about what stands at a path that the machine cannot answer (a share that
// dropped, no system resources) is never taken for "nothing there": the build stops with the
// path and the system's words, and the game in place stays. Every question of a run (the
// seam's GetFileAttributesW, wherever it is asked) is failed in turn, each on a fresh install,
// up to the one about the case's path; whichever failed, the game in place is kept unless
// a whole new one took its place, and no link fails without saying why.
TEST(BuildQuestions, CannotTellIsNeverNothingThere) {
  // More questions than any run here asks before the one looked for.
  constexpr long kMostQuestions = 64;
  struct Case {
    const char* what;
    bool link;              // else the recompile
    bool holdSwitchTables;  // held without sharing, so that their copy fails
    std::wstring (*asked)(const Install&);
    DWORD error;
    // The log: the failure line about the asked path, after `lead`, then `after` if any.
    const wchar_t* lead;
    const wchar_t* after;
  } cases[] = {
      // Taken for none, the game would be told it has no module.
      {"the game module", false, false, [](const Install& i) { return i.gameDir + bc::kModule; },
       ERROR_NETNAME_DELETED, L"", nullptr},
      // Taken for none, the recompiler would be blamed, without the system's words.
      {"the translation's result", false, false,
       [](const Install& i) { return i.workDir + bc::kWorkMappingSource; }, ERROR_NOT_ENOUGH_MEMORY,
       L"", nullptr},
      // A pack without the file would be left to the recompiler's words.
      {"the switch tables that could not be copied", false, true,
       [](const Install& i) { return i.packDir + L"\\recomp\\switch_tables.toml"; },
       ERROR_ACCESS_DENIED, L"", L"could not copy the switch tables\n"},
      // Left out, the game would be linked without them.
      {"the pack's resources", true, false,
       [](const Install& i) { return i.packDir + L"\\lib\\host_res.o"; }, ERROR_NETNAME_DELETED,
       L"Linking failed:\n", nullptr},
      // The linker said nothing: an empty "Linking failed:" would be all the log holds.
      {"the link's output", true, false,
       [](const Install& i) { return i.cacheDir + L"\\tarvo_host.exe"; }, ERROR_NOT_ENOUGH_MEMORY,
       L"Linking failed:\n", nullptr},
      // Taken for none, the game would be replaced without being moved aside first.
      {"the installed game", true, false,
       [](const Install& i) { return i.dir + L"\\tarvo_host.exe"; }, ERROR_ACCESS_DENIED, L"",
       L"The installed tarvo_host.exe could not be moved aside for the new one; fix the "
       L"cause named above and run setup again.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool found = false;
    for (long use = 1; use <= kMostQuestions && !found; ++use) {
      SCOPED_TRACE("question " + std::to_string(use));
      Install install;
      const std::wstring installed = install.dir + L"\\tarvo_host.exe";
      bc::WriteText(installed, "OLD GAME");
      if (c.link) MakeObjects(install, 10);
      bc::UniqueHandle holder;
      if (c.holdSwitchTables) {
        holder = bc::UniqueHandle(
            CreateFileW((install.packDir + L"\\recomp\\switch_tables.toml").c_str(), GENERIC_READ,
                        0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
      }
      Recorder rec;
      bc::Sink sink = rec.MakeSink();
      bc::faults::PlanFault("GetFileAttributesW", use, c.error);
      const bool ended = c.link ? bc::LinkGame(install.dir, sink, 96)
                                : bc::RebuildGame(install.dir, install.gameDir, sink, 26, 95);
      bc::faults::PlanFault("GetFileAttributesW", 0, 0);
      if (c.link) {
        const std::string game = bc::ReadText(installed);
        EXPECT_TRUE(ended ? game.rfind("STANDIN-EXECUTABLE\n", 0) == 0 : game == "OLD GAME")
            << game;
        EXPECT_EQ(std::count(rec.logs.begin(), rec.logs.end(), L"Linking failed:\n\n"), 0)
            << bc::N(rec.AllLogs());
      }
      const std::wstring line = bc::FailureLine(L"cannot look at", c.asked(install), c.error);
      found = rec.AllLogs().find(line) != std::wstring::npos;
      if (found) {
        EXPECT_FALSE(ended);
        std::vector<std::wstring> logs = {c.lead + line};
        if (c.after) logs.push_back(c.after);
        EXPECT_EQ(rec.logs, logs);
      }
    }
    EXPECT_TRUE(found) << "no question about the case's path failed";
  }
}

}  // namespace
