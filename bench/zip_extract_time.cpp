// Times zr::ExtractZip on one archive inside the process (QueryPerformanceCounter), so that
// Wine's start-up is not counted. Used by bench/run_zip_bench.sh; not a test.
// Usage: zip_extract_time <archive> <scratch folder> <runs> [flush|none|writethrough]
// The last word is how the files' data reach the disk (zr::ZipFlush; default flush, as the
// setup extracts).
// Prints one line per run: the seconds ExtractZip took. Each run extracts into a fresh
// folder under the scratch folder, removed afterwards (not timed). At the end, on the error
// stream, the process's peak working set (the archive's mapped pages included) and peak
// private bytes (the decode storage among them).
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "readers/zip.h"
#include "tests/support/testutil.h"

int wmain(int argc, wchar_t** argv) {
  zr::ZipOptions options;
  const std::wstring mode = argc == 5 ? argv[4] : L"flush";
  if (mode == L"none") {
    options.flush = zr::ZipFlush::kNone;
  } else if (mode == L"writethrough") {
    options.flush = zr::ZipFlush::kWriteThrough;
  } else if (mode != L"flush") {
    argc = 0;
  }
  if (argc != 4 && argc != 5) {
    std::fwprintf(stderr,
                  L"usage: zip_extract_time <archive> <scratch folder> <runs> "
                  L"[flush|none|writethrough]\n");
    return 2;
  }
  const int runs = _wtoi(argv[3]);
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  for (int i = 0; i < runs; ++i) {
    const std::wstring dest = std::wstring(argv[2]) + L"\\run" + std::to_wstring(i);
    TempDir::RemoveAll(dest);
    CreateDirectoryW(dest.c_str(), nullptr);
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    const bool ok = zr::ExtractZip(argv[1], dest, nullptr, options);
    QueryPerformanceCounter(&t1);
    TempDir::RemoveAll(dest);
    if (!ok) {
      std::fwprintf(stderr, L"extraction failed\n");
      return 1;
    }
    std::printf("%.6f\n", static_cast<double>(t1.QuadPart - t0.QuadPart) / freq.QuadPart);
    std::fflush(stdout);
  }
  PROCESS_MEMORY_COUNTERS memory = {sizeof(memory)};
  if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory)))
    std::fprintf(stderr, "peak working set %.1f MiB, peak private %.1f MiB\n",
                 memory.PeakWorkingSetSize / 1048576.0, memory.PeakPagefileUsage / 1048576.0);
  return 0;
}
