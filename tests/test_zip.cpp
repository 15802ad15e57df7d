// zr::ExtractZip over archives made by tests/make_zip_fixtures.py (Python's zipfile, the
// `zip` command, and raw records for what tools do not make) and over real archives from
// public test suites: the result, and exactly the files and folders left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "platform/text.h"
#include "readers/zip.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/fixture_path.h"
#include "tests/support/sha256.h"
#include "tests/support/testutil.h"

namespace {

// Relative path ('/'-separated, UTF-8) -> file content, or "<dir>" for a folder.
using Tree = std::map<std::string, std::string>;
const std::string kDir = "<dir>";

// Relative path ('/' separators) -> contents, kDir for a folder.
Tree ListTree(const std::wstring& root) {
  Tree t;
  file_tree::WalkTree(root, [&](const file_tree::Entry& e) {
    std::string slashed = bc::N(e.rel);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    t[slashed] = e.folder ? kDir : bc::ReadText(e.path);
  });
  return t;
}

std::wstring WinPath(const std::string& linuxPath) { return bc::W(HostPath(linuxPath)); }

const std::string kMade = std::string(VELMORA_BINARY_DIR) + "/fixtures/zip/";

// Every archive of the fixture script: its result and what it leaves behind, compared with
// the expected folder the script wrote beside it. The destination's parent is listed, so
// that a file written beside the destination shows too.
TEST(ExtractZip, MadeArchives) {
  std::ifstream list = OpenHost(HostPath(kMade + "list.txt"));
  ASSERT_TRUE(list) << "fixtures missing: " << kMade;
  int count = 0;
  for (std::string archive, result; list >> archive >> result;) {
    TempDir root;
    const std::wstring dest = root.path + L"\\dest";
    ASSERT_TRUE(CreateDirectoryW(dest.c_str(), nullptr));
    EXPECT_EQ(zr::ExtractZip(WinPath(kMade + archive), dest), result == "true") << archive;
    const std::string name = archive.substr(0, archive.size() - 4);
    Tree expected = {{"dest", kDir}};
    for (const auto& [path, content] : ListTree(WinPath(kMade + "expect/" + name)))
      expected["dest/" + path] = content;
    const Tree got = ListTree(root.path);
    EXPECT_EQ(got.size(), expected.size()) << archive;
    for (const auto& [path, content] : expected) {
      auto it = got.find(path);
      if (it == got.end()) {
        ADD_FAILURE() << archive << ": missing " << path;
      } else {
        EXPECT_TRUE(it->second == content) << archive << ": " << path << " differs";
      }
    }
    for (const auto& [path, content] : got)
      EXPECT_TRUE(expected.count(path)) << archive << ": unexpected " << path;
    ++count;
  }
  EXPECT_GE(count, 30);
}

TEST(ExtractZip, ExistingFilesAreOverwritten) {
  TempDir dest;
  const std::wstring archive = WinPath(kMade + "python_basic.zip");
  ASSERT_TRUE(bc::WriteText(dest.path + L"\\top.bin", std::string(100000, 'x')));
  ASSERT_TRUE(zr::ExtractZip(archive, dest.path));
  EXPECT_TRUE(zr::ExtractZip(archive, dest.path));
  EXPECT_EQ(ListTree(dest.path), ListTree(WinPath(kMade + "expect/python_basic")));
}

TEST(ExtractZip, ArchiveThatCannotBeOpened) {
  TempDir dest;
  EXPECT_FALSE(zr::ExtractZip(dest.path + L"\\missing.zip", dest.path));
  EXPECT_FALSE(zr::ExtractZip(dest.path, dest.path));  // a folder
  ASSERT_TRUE(bc::WriteText(dest.path + L"\\empty.zip", ""));
  EXPECT_FALSE(zr::ExtractZip(dest.path + L"\\empty.zip", dest.path));
}

// Whichever thread meets the failure, the caller gets its error as its last error, and the
// files of exactly the entries before it stay. Repeated where several workers run: which of
// them writes the failing entry is then a matter of chance.
TEST(ExtractZip, AFailureMidwayReachesTheCaller) {
  Tree before;  // the first 400 entries
  for (const auto& [path, content] : ListTree(WinPath(kMade + "expect/broken_after_many_runs")))
    before["dest/" + path] = content;
  struct Case {
    const char* archive;
    bool blocked;  // entry 400's file is kept from being written by a folder in its place
    DWORD error;
  } cases[] = {
      {"many_runs.zip", true, ERROR_ACCESS_DENIED},
      {"broken_after_many_runs.zip", false, ERROR_INVALID_DATA},
  };
  const int rounds = std::thread::hardware_concurrency() >= 4 ? 3 : 1;
  for (const Case& c : cases) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(std::string(c.archive) + ", round " + std::to_string(round));
      TempDir root;
      const std::wstring dest = root.path + L"\\dest";
      ASSERT_TRUE(CreateDirectoryW(dest.c_str(), nullptr));
      Tree expected = before;
      expected["dest"] = kDir;
      if (c.blocked) {
        ASSERT_TRUE(CreateDirectoryW((dest + L"\\d1").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((dest + L"\\d1\\f400.txt").c_str(), nullptr));
        expected["dest/d1/f400.txt"] = kDir;
      }
      SetLastError(ERROR_SUCCESS);
      EXPECT_FALSE(zr::ExtractZip(WinPath(kMade + c.archive), dest));
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_TRUE(ListTree(root.path) == expected);
    }
  }
}

// Memory that runs out on any thread, a worker's included, comes back to the caller as
// std::bad_alloc, or, for an entry's decode storage, as false with ERROR_NOT_ENOUGH_MEMORY;
// the process goes on. The failing allocation moves through the whole extraction.
TEST(ExtractZip, RunningOutOfMemoryOnAnyThreadComesBackToTheCaller) {
  const std::wstring archive = WinPath(kMade + "many_runs.zip");
  long calls = 0;
  {
    TempDir dest;
    failing_allocator::ResetCalls();
    ASSERT_TRUE(zr::ExtractZip(archive, dest.path));
    calls = failing_allocator::Calls();
  }
  ASSERT_GT(calls, 600);
  constexpr long kSteps = 10;
  for (long k = 0; k < kSteps; ++k) {
    const long nth = 1 + calls * k / kSteps;
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(calls));
    TempDir dest;
    bool threw = false, result = false;
    DWORD error = ERROR_SUCCESS;
    failing_allocator::FailAt(nth);
    try {
      result = zr::ExtractZip(archive, dest.path);
      error = GetLastError();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    if (failing_allocator::Disarm()) {
      EXPECT_TRUE(threw || (!result && error == ERROR_NOT_ENOUGH_MEMORY)) << result << " " << error;
    } else {
      EXPECT_TRUE(result);  // fewer allocations this time: the failure never came
    }
  }
}

// The decode storage of all workers together stays within the extraction's budget, 64 MiB
// (or the largest entry alone, when that is larger), however many processors there are.
// Every entry of the archive decodes to 12 MiB.
TEST(ExtractZip, DecodeStorageStaysWithinItsBudget) {
  constexpr uint64_t kBudget = uint64_t{64} << 20;
  constexpr uint64_t kSmallThings = uint64_t{1} << 20;  // names, paths, threads
  TempDir dest;
  failing_allocator::ResetPeak();
  const uint64_t before = failing_allocator::Live();
  ASSERT_TRUE(zr::ExtractZip(WinPath(kMade + "large_entries.zip"), dest.path));
  EXPECT_LE(failing_allocator::Peak() - before, kBudget + kSmallThings);
  for (int i = 0; i < 16; ++i) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    const std::wstring name = (i < 10 ? L"\\large\\0" : L"\\large\\") + std::to_wstring(i);
    ASSERT_TRUE(
        GetFileAttributesExW((dest.path + name + L".bin").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 12u << 20);
  }
}

const std::string kUpstream = std::string(VELMORA_UPSTREAM_DIR) + "/";

// Real archives from Go's and libarchive's test suites. Written files must match the
// digests in expected.sha256, and nothing else may be written.
TEST(ExtractZip, RealArchives) {
  std::ifstream digests = OpenHost(HostPath(kUpstream + "expected.sha256"));
  ASSERT_TRUE(digests) << "fixtures missing: " << kUpstream;
  std::map<std::string, Tree> expected;  // fixture -> entry -> digest
  for (std::string line; std::getline(digests, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::string digest = line.substr(0, 64), path = line.substr(66);
    const size_t zip =
        path.find(".zip/") != std::string::npos ? path.find(".zip/") + 4 : path.find(".zipx/") + 5;
    expected[path.substr(0, zip)][path.substr(zip + 1)] = digest;
  }
  struct Case {
    const char* fixture;
    bool ok;
  } cases[] = {
      {"go-archive-zip/zip64.zip", true},
      {"go-archive-zip/zip64-2.zip", true},
      {"go-archive-zip/test.zip", true},
      {"go-archive-zip/test-trailing-junk.zip", true},
      {"go-archive-zip/test-baddirsz.zip", true},
      {"go-archive-zip/test-prefix.zip", false},  // offsets not moved by the 43-byte prefix
      {"go-archive-zip/readme.zip", true},
      {"go-archive-zip/readme.notzip", false},
      {"go-archive-zip/dd.zip", true},
      {"go-archive-zip/go-with-datadesc-sig.zip", true},
      {"go-archive-zip/winxp.zip", true},
      {"go-archive-zip/utf8-osx.zip", true},
      {"go-archive-zip/utf8-winrar.zip", true},
      {"libarchive/test_read_format_zip_with_invalid_traditional_eocd.zip", true},
      {"libarchive/test_read_format_zip_zip64a.zip", true},
      {"libarchive/test_read_format_zip_zip64b.zip", true},
      {"libarchive/test_read_format_zip_uncompressed_size_off_by_4gib.zip", true},
      {"libarchive/test_read_format_zip_size_exceeds_declared_stored.zip", true},
      {"libarchive/test_read_format_zip_size_exceeds_declared_deflate.zip", false},
      {"libarchive/test_read_format_zip_high_compression.zip", true},
      {"libarchive/test_read_format_zip_7z_deflate.zip", true},
      {"libarchive/test_read_format_zip_bzip2.zipx", false},
      {"libarchive/test_read_format_zip_lzma.zipx", false},
      {"libarchive/test_read_format_zip_winzip_aes128.zip", false},
  };
  for (const Case& c : cases) {
    TempDir dest;
    EXPECT_EQ(zr::ExtractZip(WinPath(kUpstream + c.fixture), dest.path), c.ok) << c.fixture;
    Tree files;
    for (const auto& [path, content] : ListTree(dest.path))
      if (content != kDir)
        files[path] = Sha256Hex(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    EXPECT_EQ(files, expected[c.fixture]) << c.fixture;
  }
  // The Windows XP archive's directory entry makes an empty folder.
  TempDir dest;
  ASSERT_TRUE(zr::ExtractZip(WinPath(kUpstream + "go-archive-zip/winxp.zip"), dest.path));
  EXPECT_EQ(ListTree(dest.path)["dir/empty"], kDir);
}

}  // namespace
