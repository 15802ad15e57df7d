// What a later installation pays to check a toolchain in place: bc::EnsureToolchain over a
// tree unpacked from <archive> under the toolchain's folder, with its record of files, timed
// inside the process (QueryPerformanceCounter). Each run times the sizes-only check (every
// run) and the check that reads every file (after a run that did not end cleanly), one after
// the other. Not a test; bench/toolchain_check_bench.sh runs it.
// Usage: toolchain_check_time <archive> <install folder> <runs>
// Prints "sizes <seconds>" and "contents <seconds>" lines, and the files and bytes checked.
#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backend/layout.h"
#include "backend/toolchain.h"
#include "platform/text.h"
#include "readers/zip.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fwprintf(stderr, L"usage: toolchain_check_time <archive> <install folder> <runs>\n");
    return 2;
  }
  const std::wstring installDir = argv[2];
  const std::wstring toolDir = bc::ToolDir(installDir);
  SHCreateDirectoryExW(nullptr, toolDir.c_str(), nullptr);
  std::vector<zr::ZipFile> files;
  zr::ZipOptions options;
  options.files = &files;
  if (!zr::ExtractZip(argv[1], toolDir, nullptr, options)) {
    std::fwprintf(stderr, L"extraction failed\n");
    return 1;
  }
  // The record as the setup writes it, the archive's names below the toolchain's top folder.
  const std::string top = bc::N(toolDir.substr(installDir.size() + wcslen(bc::kToolsDir) + 1));
  std::string record;
  uint64_t bytes = 0;
  for (const zr::ZipFile& f : files) {
    char numbers[40];
    snprintf(numbers, sizeof(numbers), "%08x %llu ", f.crc,
             static_cast<unsigned long long>(f.size));
    record += numbers + top + "/" + f.name + "\n";
    bytes += f.size;
  }
  bc::WriteText(installDir + bc::kToolchainFiles,
                record + "end " + std::to_string(files.size()) + "\n");
  const std::wstring driver = toolDir + bc::kCompilerDriver;
  SHCreateDirectoryExW(nullptr, (toolDir + L"\\bin").c_str(), nullptr);
  if (GetFileAttributesW(driver.c_str()) == INVALID_FILE_ATTRIBUTES) bc::WriteText(driver, "MZ");

  bc::Sink sink;
  sink.log = [](const std::wstring& text) { std::fwprintf(stderr, L"%ls", text.c_str()); };
  sink.status = [](const std::wstring&, int) {};
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  for (int i = 0; i < _wtoi(argv[3]); ++i) {
    for (const bool contents : {false, true}) {
      LARGE_INTEGER t0, t1;
      QueryPerformanceCounter(&t0);
      const bool ok = bc::EnsureToolchain(installDir, sink, 8, 26, contents);
      QueryPerformanceCounter(&t1);
      if (!ok) return 1;
      std::printf("%s %.6f\n", contents ? "contents" : "sizes",
                  static_cast<double>(t1.QuadPart - t0.QuadPart) / freq.QuadPart);
    }
  }
  std::fprintf(stderr, "%zu files, %llu bytes\n", files.size(),
               static_cast<unsigned long long>(bytes));
  return 0;
}
