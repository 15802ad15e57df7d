// bc::RebuildGame in two halves. The recompile checks the game module, prepares the
// recompiler's working folder kWorkDir, fills in its settings from the pack's template
// and runs it; the parallel compile then turns every generated ppc_*.cpp into an object
// file in kObjectDir, one compiler process at a time on each of a worker thread per
// logical processor. The first failing compile stops the handing out of sources.
#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "backend/digest.h"
#include "backend/layout.h"
#include "backend/pack.h"
#include "backend/process.h"
#include "backend/rebuild.h"
#include "backend/settings.h"
#include "backend/toolchain.h"
#include "platform/disk.h"
#include "platform/narrow_path.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace bc {

namespace {

// Keeps only the last `limit` characters: the end of a tool's output says why it stopped.
std::wstring Tail(const std::wstring& text, size_t limit) {
  return text.size() > limit ? text.substr(text.size() - limit) : text;
}

// Logs `message` and, when the step failed for want of room, the line that says the disk
// is full. Always false.
bool Stop(Sink& sink, const std::wstring& message, bool diskFull, const std::wstring& where) {
  sink.log(message);
  if (diskFull) sink.log(DiskFullLine(where));
  return false;
}

// The second half: compiles every source of workDir\ppc into objectDir. True when all
// compiled.
bool CompileSources(const std::vector<std::wstring>& sources, const std::wstring& installDir,
                    const std::wstring& packDir, const std::wstring& workDir,
                    const std::wstring& objectDir, Sink& sink, int from, int to,
                    unsigned processors) {
  // Objects of an earlier run left in the folder would be linked in with this run's.
  if (!RemoveTree(objectDir, sink.log)) return false;
  if (!FolderMade(SHCreateDirectoryExW(nullptr, objectDir.c_str(), nullptr), objectDir, sink.log))
    return false;

  const std::wstring compiler = L"\"" + ToolDir(installDir) + kCompilerDriver + L"\"";
  const std::wstring includes = L" -I\"" + workDir + kWorkPpcDir + L"\" -I\"" + packDir +
                                kPackXenonUtilsDir + L"\" -I\"" + packDir + kPackSimdeDir + L"\"";

  // Shared by the workers: every source goes to exactly one of them, every finished
  // compile gets its own count, and the first failure stops the handing out.
  std::atomic<uint64_t> nextIndex{0};
  std::atomic<uint64_t> doneCount{0};
  std::atomic<bool> failed{false};
  // Set by a failed compile that left its volume without room. Told once, after the clean-up
  // below has given back the room that the log's last lines need.
  std::atomic<bool> diskFull{false};
  // Counting and reporting a finished compile is one step, so that two workers finishing
  // at once cannot post "4 / 12" before "3 / 12" and move the bar backwards.
  std::mutex reportMx;

  const unsigned threadCount = processors < 2 ? 1 : processors;
  const uint64_t count = sources.size();
  sink.status(L"Building the PC version (" + std::to_wstring(count) + L" parts on " +
                  std::to_wstring(threadCount) + L" CPU threads)",
              from + 4);

  const int span = to - from - 4;
  // An exception must not leave a compile thread (that ends the process with no word):
  // the first one stops the handing out and is thrown again on the calling thread once
  // every worker has ended, where the installation turns it into its failure report.
  std::mutex errorMx;
  std::exception_ptr error;
  auto compileAll = [&] {
    for (;;) {
      if (failed.load()) return;
      const uint64_t i = nextIndex.fetch_add(1);
      if (i >= count) return;
      const std::wstring& name = sources[i];
      const std::wstring object = objectDir + L"\\" + name.substr(0, name.size() - 4) + L".o";
      const std::wstring command = compiler + L" -std=c++20 -O1 -c" + includes +
                                   L" -msse4.1 -mavx2 -fno-strict-aliasing -w \"" + workDir +
                                   L"\\ppc\\" + name + L"\" -o \"" + object + L"\"";
      std::wstring output;
      // With the sink, a compiler that cannot be started is named with the reason.
      if (RunWait(command, workDir, &sink, &output) != 0) {
        failed.store(true);
        if (VolumeIsFull(objectDir)) diskFull.store(true);
        sink.log(L"  failed: " + name + L"\n" + output);
      }
      std::lock_guard<std::mutex> lock(reportMx);
      const uint64_t d = doneCount.fetch_add(1) + 1;
      const int percent =
          from + 4 + static_cast<int>(static_cast<double>(d) * span / static_cast<double>(count));
      sink.status(
          L"Building the PC version: " + std::to_wstring(d) + L" / " + std::to_wstring(count),
          percent);
    }
  };
  const auto keepError = [&] {
    failed.store(true);
    std::lock_guard<std::mutex> lock(errorMx);
    if (!error) error = std::current_exception();
  };
  auto worker = [&] {
    try {
      compileAll();
    } catch (...) {
      keepError();
    }
  };

  // The threads that did start are joined on every way out: a thread left running would end
  // the process as its owner goes.
  std::vector<std::thread> threads;
  try {
    threads.reserve(threadCount);
    for (unsigned t = 0; t < threadCount; ++t) threads.emplace_back(worker);
  } catch (const std::system_error&) {
    // The threads that did start share the sources among themselves.
  } catch (...) {
    keepError();
  }
  // Without a single worker thread the sources would never be compiled; this thread then
  // does the work itself rather than report a build that never ran.
  if (threads.empty() && !failed.load()) worker();
  for (std::thread& t : threads) t.join();

  RemoveTree(workDir);                       // the generated sources are not kept
  if (failed.load()) RemoveTree(objectDir);  // no partial set of objects for the link
  if (diskFull.load()) sink.log(DiskFullLine(objectDir));
  if (error) std::rethrow_exception(error);
  return !failed.load();
}

}  // namespace

bool RebuildGame(const std::wstring& installDir, const std::wstring& gameDir, Sink& sink, int from,
                 int to) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return RebuildGameOn(info.dwNumberOfProcessors, installDir, gameDir, sink, from, to);
}

bool RebuildGameOn(unsigned processors, const std::wstring& installDir, const std::wstring& gameDir,
                   Sink& sink, int from, int to) {
  const std::wstring packDir = installDir + kPackDir;
  const std::wstring workDir = installDir + kWorkDir;
  const std::wstring objectDir = installDir + kObjectDir;
  const std::wstring module = gameDir + kModule;
  const std::wstring moduleCopy = workDir + kWorkModule;
  const std::wstring settingsTemplate = packDir + kPackRecompTemplate;
  const std::wstring settingsFile = workDir + kWorkSettings;
  const std::wstring mappingSource = workDir + kWorkMappingSource;

  // A module that cannot be looked at (a drive that does not answer) is not a missing one.
  const Standing stands = WhatStandsAt(module);
  if (stands == Standing::kCannotTell) {
    sink.log(FailureLine(L"cannot look at", module, GetLastError()));
    return false;
  }
  if (stands != Standing::kFile) {
    sink.log(kModuleName + (L" was not found in " + gameDir) + L"\n");
    return false;
  }
  const std::string digest = HashFile(module, L"SHA1");
  // A module that cannot be read here says nothing of its version.
  if (digest.empty()) {
    sink.log(FailureLine(L"cannot read", module, GetLastError()));
    return false;
  }
  if (digest != kGameModuleSha1) {
    sink.log(L"This copy of the game is a different version.\n");
    return false;
  }

  // Sources of an earlier run left in the folder would be compiled with this run's.
  if (!RemoveTree(workDir, sink.log)) return false;
  const std::wstring inputDir = workDir + kWorkInputDir, ppcDir = workDir + kWorkPpcDir;
  if (!FolderMade(SHCreateDirectoryExW(nullptr, inputDir.c_str(), nullptr), inputDir, sink.log) ||
      !FolderMade(SHCreateDirectoryExW(nullptr, ppcDir.c_str(), nullptr), ppcDir, sink.log))
    return false;
  sink.status(L"Translating your game for PC", from);

  if (!CopyFileW(module.c_str(), moduleCopy.c_str(), FALSE)) {
    const DWORD error = GetLastError();
    sink.log(FailureLine(L"cannot copy the game module to", moduleCopy, error));
    return Stop(sink, L"could not copy " + std::wstring(kModuleName) + L"\n", IsDiskFull(error),
                moduleCopy);
  }

  std::string settings;  // names its inputs relative to the work folder the recompiler runs in
  if (!ReadFileText(settingsTemplate, settings) && GetLastError() != ERROR_FILE_NOT_FOUND)
    sink.log(FailureLine(L"cannot read", settingsTemplate, GetLastError()));
  Replace(settings, "@IMAGE_SOURCE@", kWorkModuleNarrow);
  Replace(settings, "@OUT_DIR@", "ppc");
  Replace(settings, "@SWITCH_TABLES@", "switch_tables.toml");
  if (settings.empty()) return Stop(sink, L"missing recompiler settings\n", false, settingsFile);
  if (!WriteText(settingsFile, settings)) {
    const DWORD error = GetLastError();
    sink.log(FailureLine(L"cannot write", settingsFile, error));
    return Stop(sink, L"missing recompiler settings\n", IsDiskFull(error), settingsFile);
  }
  // A pack without the file shows up as a recompiler failure, with the recompiler's own
  // words; a file that is there and cannot be copied is this computer's failure, and so is
  // one that cannot be looked at.
  const std::wstring switchTables = packDir + kPackSwitchTables;
  const std::wstring switchTablesCopy = workDir + kWorkSwitchTables;
  if (!CopyFileW(switchTables.c_str(), switchTablesCopy.c_str(), FALSE)) {
    const DWORD error = GetLastError();
    const Standing there = WhatStandsAt(switchTables);
    if (there == Standing::kCannotTell) {
      sink.log(FailureLine(L"cannot look at", switchTables, GetLastError()));
      return Stop(sink, L"could not copy the switch tables\n", false, switchTablesCopy);
    }
    if (there == Standing::kFile) {
      sink.log(FailureLine(L"cannot copy the switch tables to", switchTablesCopy, error));
      return Stop(sink, L"could not copy the switch tables\n", IsDiskFull(error), switchTablesCopy);
    }
  }

  // The recompiler takes its arguments through a narrow main: a pack folder that the ANSI
  // code page cannot hold goes to it in its short form. The install driver has made sure
  // there is one; without, the recompiler is left to say what it could not open.
  std::wstring packArgument = NarrowReadablePath(packDir);
  if (packArgument.empty()) packArgument = packDir;
  const std::wstring command = L"\"" + packArgument + kPackRecompiler + L"\" dravel.toml \"" +
                               packArgument + kPackPpcContext + L"\"";
  std::wstring output;
  const bool translated = RunWait(command, workDir, &sink, &output) == 0;
  const Standing mapped = translated ? WhatStandsAt(mappingSource) : Standing::kNothing;
  // A translation whose result cannot be looked at is no failure of the recompiler's.
  if (mapped == Standing::kCannotTell) {
    sink.log(FailureLine(L"cannot look at", mappingSource, GetLastError()));
    return false;
  }
  if (mapped != Standing::kFile)
    return Stop(sink, L"The recompiler did not finish:\n" + Tail(output, 3000) + L"\n",
                VolumeIsFull(workDir), workDir);
  DeleteFileW(moduleCopy.c_str());

  std::vector<std::wstring> sources;
  {
    WIN32_FIND_DATAW found;
    FindHandle find(FindFirstFileW((ppcDir + L"\\ppc_*.cpp").c_str(), &found));
    const DWORD error = find ? ERROR_SUCCESS : GetLastError();
    if (!find && !NothingFound(error)) {
      sink.log(FailureLine(L"cannot list the translated sources in", ppcDir, error));
      return false;
    }
    if (find) {
      do sources.push_back(found.cFileName);
      while (FindNextFileW(find.h, &found));
      // Compiling what was listed would link a game without the rest.
      if (!ListedToTheEnd()) {
        sink.log(FailureLine(L"cannot list the translated sources in", ppcDir, GetLastError()));
        return false;
      }
    }
  }
  // A real translation yields many sources; a handful means the recompiler gave up early.
  if (sources.size() <= 9) {
    sink.log(L"the recompiler produced no code\n");
    return false;
  }

  return CompileSources(sources, installDir, packDir, workDir, objectDir, sink, from, to,
                        processors);
}

}  // namespace bc
