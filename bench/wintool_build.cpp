// Benchmark of the parallel compile and of the process runner, run under Wine (not in CI;
// bench/build_bench.sh runs it and prints the figures).
//
//   wintool_build [--compile-ms N] [--per-thread N] [--threads N] [--starts N]
//
// 1. Start overhead: the mean time of one bc::RunWait of a child that does nothing, beside
//    the same child started with bare platform calls (without a pipe, and with a pipe read
//    to its end), in five turns of --starts runs each; the median turn is printed.
// 2. The compile stage of bc::RebuildGame with the stand-ins, every compile taking a fixed
//    --compile-ms, --per-thread sources for every worker thread. Every bc::RunWait of the
//    compile is timed (the link maps the product's calls through RunWaitTimed below), and
//    the stage's wall time, from its "Building the PC version (" report to its return, is
//    set against the sum of those durations divided by the thread count: a ratio near 1
//    means every thread was kept busy and nothing waited behind the reporting.
#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/process.h"
#include "backend/rebuild.h"
#include "backend/toolchain.h"
#include "platform/disk.h"
#include "platform/text.h"
#include "tests/support/standin_util.h"
#include "tests/support/testutil.h"

using Clock = std::chrono::steady_clock;

namespace {

std::atomic<long long> g_compileNanos{0};
std::atomic<long> g_compiles{0};
std::atomic<long long> g_lastCompileEnd{0};  // steady-clock nanoseconds
std::atomic<long long> g_firstCompileStart{0};

long long Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

// The product's calls of bc::RunWait arrive here (the link wraps the symbol); the compile
// workers are the calls without a sink.
extern "C" int
__real__ZN2bc7RunWaitERKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEES7_PNS_4SinkEPS5_(
    const std::wstring&, const std::wstring&, bc::Sink*, std::wstring*);
extern "C" int
__wrap__ZN2bc7RunWaitERKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEES7_PNS_4SinkEPS5_(
    const std::wstring& commandLine, const std::wstring& workingDir, bc::Sink* sink,
    std::wstring* capture) {
  const auto start = Clock::now();
  if (!sink) {
    long long zero = 0;
    g_firstCompileStart.compare_exchange_strong(zero, Now());
  }
  const int code =
      __real__ZN2bc7RunWaitERKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEES7_PNS_4SinkEPS5_(
          commandLine, workingDir, sink, capture);
  if (!sink) {
    const auto end = Clock::now();
    g_compileNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    ++g_compiles;
    const long long endNs = Now();
    long long seen = g_lastCompileEnd.load();
    while (endNs > seen && !g_lastCompileEnd.compare_exchange_weak(seen, endNs)) {
    }
  }
  return code;
}

namespace {

void StartOverhead(int runs) {
  const std::wstring child = BuildFile(L"child.exe");
  const std::wstring command = Quoted(child);
  // Warm the file cache and Wine's loader once.
  std::wstring capture;
  bc::RunWait(command, L"", nullptr, &capture);

  // The same child started with the platform calls alone: without a pipe, and with one
  // pipe read to its end as the runner does it (no handle list, no output kept).
  const auto bareStart = [&](bool pipe) {
    const auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i) {
      SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
      HANDLE readEnd = nullptr, writeEnd = nullptr;
      STARTUPINFOW si = {};
      si.cb = sizeof(si);
      if (pipe) {
        CreatePipe(&readEnd, &writeEnd, &inheritable, 0);
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
        si.hStdOutput = si.hStdError = writeEnd;
      }
      PROCESS_INFORMATION pi = {};
      std::wstring line = command;
      const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, pipe,
                                          CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
      if (writeEnd) CloseHandle(writeEnd);
      if (started && pipe) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        }
      }
      if (readEnd) CloseHandle(readEnd);
      if (!started) continue;
      WaitForSingleObject(pi.hProcess, INFINITE);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    return Ms(Clock::now() - t0) / runs;
  };
  const auto runWaitStart = [&] {
    const auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i) bc::RunWait(command, L"", nullptr, &capture);
    return Ms(Clock::now() - t0) / runs;
  };
  // The machine is shared: the three are measured in turns, and the median turn counts.
  constexpr int kTurns = 5;
  std::vector<double> runWaits, bares, barePipes;
  for (int turn = 0; turn < kTurns; ++turn) {
    runWaits.push_back(runWaitStart());
    bares.push_back(bareStart(false));
    barePipes.push_back(bareStart(true));
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double runWait = median(runWaits), bare = median(bares), barePipe = median(barePipes);
  printf(
      "start_overhead runs=%dx%d runwait_ms=%.2f bare_createprocess_ms=%.2f "
      "bare_pipe_read_ms=%.2f runwait_over_bare_pipe_ms=%.2f\n",
      kTurns, runs, runWait, bare, barePipe, runWait - barePipe);
}

void MakeDirs(const std::wstring& path) { SHCreateDirectoryExW(nullptr, path.c_str(), nullptr); }

void CompileStage(int compileMs, int perThread, unsigned threads) {
  TempDir temp;
  const std::wstring installDir = temp.path + L"\\Velm\u00F6ra Bench";
  const std::wstring gameDir = temp.path + L"\\game";
  const std::wstring pack = installDir + L"\\_cache\\pack";
  MakeDirs(gameDir);
  bc::WriteText(gameDir + L"\\Dravelgame.dll", SyntheticModule());
  for (const wchar_t* sub :
       {L"\\recomp", L"\\tools", L"\\include\\XenonUtils", L"\\include\\simde\\x86"})
    MakeDirs(pack + sub);
  const unsigned sources = perThread * threads;
  bc::WriteText(pack + L"\\recomp\\dravel.toml.in",
                "[main]\nfile_path = \"@IMAGE_SOURCE@\"\nout_directory_path = \"@OUT_DIR@\"\n"
                "switch_table_file_path = \"@SWITCH_TABLES@\"\nstandin_sources = " +
                    std::to_string(sources) +
                    "\nstandin_compile_ms = " + std::to_string(compileMs) + "\n");
  bc::WriteText(pack + L"\\recomp\\switch_tables.toml", "\n");
  bc::WriteText(pack + L"\\include\\XenonUtils\\ppc_context.h", "\n");
  bc::WriteText(pack + L"\\include\\simde\\x86\\sse.h", "\n");
  CopyStandin(L"recompiler", pack + L"\\tools\\XenonRecomp.exe");
  MakeDirs(bc::ToolDir(installDir) + L"\\bin");
  CopyStandin(L"compiler", bc::ToolDir(installDir) + L"\\bin\\x86_64-w64-mingw32-clang++.exe");

  Clock::time_point stageStart;
  bc::Sink sink;
  sink.log = [](const std::wstring& text) { fprintf(stderr, "%s", bc::N(text).c_str()); };
  sink.status = [&](const std::wstring& text, int) {
    if (text.rfind(L"Building the PC version (", 0) == 0) stageStart = Clock::now();
  };
  g_compileNanos = 0;
  g_compiles = 0;
  g_firstCompileStart = 0;
  g_lastCompileEnd = 0;
  const bool ok = bc::RebuildGameOn(threads, installDir, gameDir, sink, 26, 95);
  const auto stageEnd = Clock::now();
  const double wall = Ms(stageEnd - stageStart);
  const auto ns = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  const double compiling = (g_lastCompileEnd.load() - g_firstCompileStart.load()) / 1e6;
  const double sum = g_compileNanos.load() / 1e6;
  const double ideal = sum / threads;
  printf(
      "compile_stage ok=%d threads=%u sources=%u compile_ms=%d compiles=%ld\n"
      "  wall_ms=%.0f sum_runwait_ms=%.0f sum_over_threads_ms=%.0f wall_over_ideal=%.3f\n"
      "  mean_runwait_ms=%.1f lead_in_ms=%.0f compiling_ms=%.0f compiling_over_ideal=%.3f "
      "tail_ms=%.0f\n",
      ok ? 1 : 0, threads, sources, compileMs, g_compiles.load(), wall, sum, ideal, wall / ideal,
      sum / (g_compiles.load() ? g_compiles.load() : 1),
      (g_firstCompileStart.load() - ns(stageStart)) / 1e6, compiling, compiling / ideal,
      (ns(stageEnd) - g_lastCompileEnd.load()) / 1e6);

  // Most of the tail is the removal of the work folder; time it alone on a folder of as
  // many files.
  const std::wstring scratch = temp.path + L"\\scratch";
  MakeDirs(scratch);
  for (unsigned k = 0; k < sources; ++k)
    bc::WriteText(scratch + L"\\ppc_part_" + std::to_wstring(k) + L".cpp", "// source\n");
  const auto removeStart = Clock::now();
  bc::RemoveTree(scratch);
  printf("remove_tree files=%u ms=%.0f\n", sources, Ms(Clock::now() - removeStart));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int compileMs = 50, perThread = 200, starts = 20;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  unsigned threads = info.dwNumberOfProcessors < 2 ? 1 : info.dwNumberOfProcessors;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring key = argv[i];
    const int value = _wtoi(argv[i + 1]);
    if (key == L"--compile-ms") compileMs = value;
    if (key == L"--per-thread") perThread = value;
    if (key == L"--threads") threads = static_cast<unsigned>(value);
    if (key == L"--starts") starts = value;
  }
  if (starts > 0) StartOverhead(starts);
  if (perThread > 0) CompileStage(compileMs, perThread, threads);
  return 0;
}
