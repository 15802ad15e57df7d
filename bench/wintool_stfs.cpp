// Benchmark driver run under Wine by bench/stfs_bench.sh (not a test): times ExtractStfs,
// bc::HashFile, a plain Win32 copy (ReadFile/WriteFile in 1 MiB pieces, one thread: the
// floor, the plainest way the platform moves the same bytes) or a C runtime stream copy
// inside the process and reports the peak memory before and after the work; or times the
// checks of an unpacked game (DEST unpacked from PACKAGE before): the comparison with the
// package that a resumed unpacking makes, the size and digest of every file that a run after
// a cut checks, and the sizes alone that any other run checks.
//   wintool_stfs extract PACKAGE DEST | check PACKAGE DEST | hash FILE ALGORITHM |
//                win32copy FROM TO | copy FROM TO
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backend/digest.h"
#include "platform/owners.h"
#include "readers/stfs.h"

namespace {

struct Peak {
  size_t workingSetKib, privateKib;
};

Peak PeakNow() {
  PROCESS_MEMORY_COUNTERS pmc{};
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
  return {pmc.PeakWorkingSetSize / 1024, pmc.PeakPagefileUsage / 1024};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fprintf(stderr,
            "usage: wintool_stfs extract PACKAGE DEST | check PACKAGE DEST | hash FILE ALGORITHM | "
            "win32copy FROM TO | copy FROM TO\n");
    return 2;
  }
  const std::wstring command = argv[1];
  const Peak before = PeakNow();
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  bool ok = false;
  size_t lines = 0;
  std::string digest;
  if (command == L"check") {
    std::vector<StfsFile> files;
    const auto seconds = [&frequency](const LARGE_INTEGER& from) {
      LARGE_INTEGER to;
      QueryPerformanceCounter(&to);
      return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
    };
    ok = ExtractStfs(
        argv[2], argv[3], [&lines](const std::wstring&) { ++lines; }, {}, &files);
    const double compared = seconds(start);
    LARGE_INTEGER at;
    QueryPerformanceCounter(&at);
    for (const StfsFile& f : files)
      ok = CheckStfsFile(std::wstring(argv[3]) + L"\\" + f.relative, f.size, f.digest) ==
               StfsFileState::kWhole &&
           ok;
    const double digests = seconds(at);
    QueryPerformanceCounter(&at);
    for (const StfsFile& f : files) {
      WIN32_FILE_ATTRIBUTE_DATA data;
      ok = GetFileAttributesExW((std::wstring(argv[3]) + L"\\" + f.relative).c_str(),
                                GetFileExInfoStandard, &data) &&
           (uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow) == f.size && ok;
    }
    printf("files=%zu compare_seconds=%.3f digest_seconds=%.3f size_seconds=%.4f\n", files.size(),
           compared, digests, seconds(at));
  } else if (command == L"extract") {
    ok = ExtractStfs(argv[2], argv[3], [&lines](const std::wstring&) { ++lines; });
  } else if (command == L"hash") {
    digest = bc::HashFile(argv[2], argv[3]);
    ok = !digest.empty();
  } else if (command == L"win32copy") {
    bc::UniqueHandle from(CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // Created new, as the extraction creates its files: under Wine a file created "always"
    // is opened emptied, which ext4 writes back to the disk on closing.
    bc::UniqueHandle to(CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    std::vector<char> buffer(1 << 20);
    DWORD n = 0, written = 0;
    ok = from && to;
    while (ok && ReadFile(from.h, buffer.data(), DWORD(buffer.size()), &n, nullptr) && n > 0)
      ok = WriteFile(to.h, buffer.data(), n, &written, nullptr) && written == n;
  } else if (command == L"copy") {
    // The same piece size as the reader's runs, through the same stdio calls.
    FILE* from = _wfopen(argv[2], L"rb");
    FILE* to = _wfopen(argv[3], L"wb");
    std::vector<char> buffer(170 * 4096);
    size_t n;
    while (from && to && (n = fread(buffer.data(), 1, buffer.size(), from)) > 0)
      fwrite(buffer.data(), 1, n, to);
    ok = from && to;
    if (from) fclose(from);
    if (to) ok = fclose(to) == 0 && ok;
  }
  QueryPerformanceCounter(&end);
  const Peak after = PeakNow();
  printf(
      "ok=%d seconds=%.3f log_lines=%zu digest=%s peak_working_set_kib=%zu->%zu "
      "peak_private_kib=%zu->%zu\n",
      ok ? 1 : 0, double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart), lines,
      digest.c_str(), before.workingSetKib, after.workingSetKib, before.privateKib,
      after.privateKib);
  return ok ? 0 : 1;
}
