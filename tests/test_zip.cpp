// zr::ExtractZip over archives made by tests/make_zip_fixtures.py (Python's zipfile, the
// `zip` command, and raw records for what tools do not make) and over real archives from
// public test suites: the result, and exactly the files and folders left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/disk.h"
#include "platform/text.h"
#include "readers/zip.h"
#include "readers/zip_dir.h"
#include "tests/fixtures/zip_writer.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/fixture_path.h"
#include "tests/support/sha256.h"
#include "tests/support/testutil.h"

namespace {

// Relative path ('/'-separated, UTF-8) -> file content, or "<dir>" for a folder.
using Tree = std::map<std::string, std::string>;
const std::string kDir = "<dir>";

void ListTree(const std::wstring& root, const std::wstring& rel, Tree& tree) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((root + rel + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring child = rel + L"\\" + name;
    const std::string key = bc::N(child.substr(1));
    std::string slashed = key;
    for (char& c : slashed)
      if (c == '\\') c = '/';
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[slashed] = kDir;
      ListTree(root, child, tree);
    } else {
      tree[slashed] = bc::ReadText(root + child);
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

Tree ListTree(const std::wstring& root) {
  Tree t;
  ListTree(root, L"", t);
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

// The options a caller picks the entries by and learns what was written with: the files in
// archive order with their sizes and the directory's CRC-32s, a name held twice included.
TEST(ExtractZip, WantedEntriesAndTheFilesWritten) {
  const std::string deflated = "deflated bytes";
  const std::string archive = zip_writer::Build({
      {"a.txt", "alpha"},
      {"dir/", ""},
      {"dir/b.bin", deflated, 8, zip_writer::DeflateStored(deflated)},
      {"skip/../evil.txt", "never"},
      {"twice.txt", "first"},
      {"twice.txt", "second"},
  });
  TempDir dir;
  const std::wstring zip = dir.path + L"\\a.zip";
  ASSERT_TRUE(bc::WriteText(zip, archive));
  using Files = std::vector<std::tuple<std::string, uint64_t, uint32_t>>;
  const auto file = [](const std::string& name, const std::string& data) {
    return std::make_tuple(name, uint64_t{data.size()}, zip_writer::Crc32(data));
  };
  struct Case {
    const char* what;
    std::vector<std::string> wanted;  // empty: every entry
    Tree tree;
    Files files;
  } cases[] = {
      {"every entry",
       {},
       {{"a.txt", "alpha"}, {"dir", kDir}, {"dir/b.bin", deflated}, {"twice.txt", "second"}},
       {file("a.txt", "alpha"), file("dir/b.bin", deflated), file("twice.txt", "first"),
        file("twice.txt", "second")}},
      {"two of them",
       {"dir/b.bin", "twice.txt"},
       {{"dir", kDir}, {"dir/b.bin", deflated}, {"twice.txt", "second"}},
       {file("dir/b.bin", deflated), file("twice.txt", "first"), file("twice.txt", "second")}},
      {"a skipped name stays skipped", {"skip/../evil.txt"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dest;
    std::vector<zr::ZipFile> written;
    zr::ZipOptions options;
    options.files = &written;
    if (!c.wanted.empty())
      options.wanted = [&](std::string_view name) {
        return std::find(c.wanted.begin(), c.wanted.end(), name) != c.wanted.end();
      };
    ASSERT_TRUE(zr::ExtractZip(zip, dest.path, nullptr, options));
    EXPECT_EQ(ListTree(dest.path), c.tree);
    Files got;
    for (const zr::ZipFile& f : written) got.emplace_back(f.name, f.size, f.crc);
    EXPECT_EQ(got, c.files);
  }
}

// Files stay open until their flush, on the worker that wrote them, while later runs are
// written: a name written again in a later run must still replace the first.
TEST(ExtractZip, ANameWrittenAgainInALaterRun) {
  std::vector<zip_writer::Entry> entries = {{"same.txt", "first"}};
  for (int i = 0; i < 300; ++i)
    entries.push_back({"f/" + std::to_string(i), std::string(100, 'x')});
  entries.push_back({"same.txt", "last"});
  TempDir dir;
  const std::wstring zip = dir.path + L"\\a.zip";
  ASSERT_TRUE(bc::WriteText(zip, zip_writer::Build(entries)));
  for (const zr::ZipFlush flush :
       {zr::ZipFlush::kEachFile, zr::ZipFlush::kWriteThrough, zr::ZipFlush::kNone}) {
    TempDir dest;
    zr::ZipOptions options;
    options.flush = flush;
    ASSERT_TRUE(zr::ExtractZip(zip, dest.path, nullptr, options));
    EXPECT_EQ(bc::ReadText(dest.path + L"\\same.txt"), "last");
    EXPECT_EQ(bc::ReadText(dest.path + L"\\f\\299"), std::string(100, 'x'));
  }
}

TEST(ExtractZip, ArchiveThatCannotBeOpened) {
  TempDir dest;
  EXPECT_FALSE(zr::ExtractZip(dest.path + L"\\missing.zip", dest.path));
  EXPECT_FALSE(zr::ExtractZip(dest.path, dest.path));  // a folder
  ASSERT_TRUE(bc::WriteText(dest.path + L"\\empty.zip", ""));
  EXPECT_FALSE(zr::ExtractZip(dest.path + L"\\empty.zip", dest.path));
}

// Each cause of a failure, with the line a caller logs for it.
TEST(ExtractZip, EveryFailureCarriesItsCause) {
  TempDir dir;
  const std::wstring missing = dir.path + L"\\missing.zip", empty = dir.path + L"\\empty.zip";
  ASSERT_TRUE(bc::WriteText(empty, ""));
  const std::wstring method12 = WinPath(kMade + "method_12.zip");
  const std::wstring broken = WinPath(kMade + "deflate_stream_broken.zip");
  const std::wstring cut = WinPath(kMade + "truncated_before_end_record.zip");
  struct Case {
    std::wstring archive;
    const wchar_t* entry;
    bool unreadable;  // the archive is the file the system refused
    DWORD error;
    bool damaged;
    std::wstring line;
  } cases[] = {
      {method12, L"d/second.txt", false, ERROR_NOT_SUPPORTED, false,
       L"  cannot unpack d/second.txt from the pack archive " + method12 + L": "},
      {broken, L"bad.txt", false, ERROR_INVALID_DATA, true,
       L"  cannot unpack bad.txt from the pack archive " + broken + L": "},
      {cut, L"", false, ERROR_INVALID_DATA, true,
       L"  cannot unpack the pack archive " + cut + L": "},
      {empty, L"", false, ERROR_INVALID_DATA, true,
       L"  cannot unpack the pack archive " + empty + L": "},
      {missing, L"", true, ERROR_FILE_NOT_FOUND, false,
       L"  cannot read the pack archive " + missing + L": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bc::N(c.archive));
    TempDir dest;
    zr::ZipFailure failure;
    EXPECT_FALSE(zr::ExtractZip(c.archive, dest.path, &failure));
    EXPECT_EQ(failure.archive, c.archive);
    EXPECT_EQ(failure.entry, c.entry);
    EXPECT_EQ(failure.path, c.unreadable ? c.archive : L"");
    EXPECT_EQ(failure.error, c.error);
    EXPECT_EQ(zr::ZipArchiveDamaged(failure), c.damaged);
    EXPECT_EQ(zr::ZipFailureLine(L"the pack", failure), c.line + bc::ErrorText(c.error) + L"\n");
  }
}

// Whichever thread meets the failure, the caller gets its cause (the entry, the file the
// system refused, the error, also as its last error), and the files of exactly the entries
// before it stay. Repeated where several workers run: which of them writes the failing
// entry is then a matter of chance.
TEST(ExtractZip, AFailureMidwayReachesTheCaller) {
  Tree before;  // the first 400 entries
  for (const auto& [path, content] : ListTree(WinPath(kMade + "expect/broken_after_many_runs")))
    before["dest/" + path] = content;
  struct Case {
    const char* archive;
    bool blocked;  // entry 400's file is kept from being written by a folder in its place
    const wchar_t* entry;
    DWORD error;
  } cases[] = {
      {"many_runs.zip", true, L"d1/f400.txt", ERROR_ACCESS_DENIED},
      {"broken_after_many_runs.zip", false, L"d1/bad.txt", ERROR_INVALID_DATA},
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
      zr::ZipFailure failure;
      EXPECT_FALSE(zr::ExtractZip(WinPath(kMade + c.archive), dest, &failure));
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(failure.archive, WinPath(kMade + c.archive));
      EXPECT_EQ(failure.entry, c.entry);
      EXPECT_EQ(failure.path, c.blocked ? dest + L"\\d1\\f400.txt" : L"");
      EXPECT_EQ(failure.error, c.error);
      EXPECT_EQ(zr::ZipArchiveDamaged(failure), !c.blocked);
      EXPECT_TRUE(ListTree(root.path) == expected);
    }
  }
}

// Memory that runs out on any thread, a worker's included, comes back to the caller as a
// failure with ERROR_NOT_ENOUGH_MEMORY, never as damage; the process goes on. The failing
// allocation moves through the whole extraction.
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
    zr::ZipFailure failure;
    failing_allocator::FailAt(nth);
    const bool result = zr::ExtractZip(archive, dest.path, &failure);
    if (failing_allocator::Disarm()) {
      EXPECT_FALSE(result);
      EXPECT_EQ(failure.error, DWORD{ERROR_NOT_ENOUGH_MEMORY});
      EXPECT_EQ(failure.archive, archive);
      EXPECT_TRUE(failure.path.empty());
      EXPECT_FALSE(zr::ZipArchiveDamaged(failure));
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

// The file's Unix name under Wine; empty elsewhere.
std::string UnixName(const std::wstring& path) {
  using UnixNameFn = char*(CDECL*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = unixName ? unixName(path.c_str()) : nullptr;
  const std::string narrow = name ? name : "";
  if (name) HeapFree(GetProcessHeap(), 0, name);
  return narrow;
}

uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return UINT64_MAX;
  return uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

// Cuts the file short from outside this process, as a network share that drops or media
// that are pulled take pages from a mapped archive: Wine refuses to cut a mapped file
// itself, the Unix `truncate` does it. True once the cut shows.
bool CutFromOutside(const std::wstring& path, uint64_t size) {
  std::wstring command =
      L"truncate -s " + std::to_wstring(size) + L" \"" + bc::W(UnixName(path)) + L"\"";
  STARTUPINFOW startup = {sizeof(startup)};
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(L"Z:\\usr\\bin\\truncate", command.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &started))
    return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  // Wine gives no handle to wait on for a Unix program: the cut shows when it is done.
  for (int i = 0; i < 3000 && FileSize(path) != size; ++i) Sleep(10);
  return FileSize(path) == size;
}

// An archive cut short while it is mapped faults on the pages it lost, on whichever thread
// reads them: the extraction ends in a failure that names the archive and the entry, and
// the process goes on. The cut comes once the directory has been read and falls on a page
// boundary inside an entry's data, so that its first part is still there: a deflated entry
// meets it in its decoder (on a worker, where there are several), a stored one in the write
// of its file straight from the mapping. The entries before it are whole.
TEST(ExtractZip, AnArchiveCutShortWhileMappedIsAFailure) {
  if (UnixName(L"C:\\").empty()) GTEST_SKIP() << "cuts the archive with Wine's Unix side";
  const std::vector<uint8_t> bytes = ReadBytes(HostPath(kMade + "many_runs.zip"));
  struct Placed {
    std::string name;
    uint16_t method;
    uint64_t at, size;  // the data
  };
  std::vector<Placed> placed;
  zr::ZipDirectory directory;
  ASSERT_TRUE(zr::FindZipDirectory(bytes.data(), bytes.size(), directory));
  for (uint64_t i = 0; i < directory.count; ++i) {
    zr::ZipEntry e;
    uint64_t at;
    ASSERT_TRUE(zr::NextZipEntry(bytes.data(), bytes.size(), directory, e));
    ASSERT_TRUE(zr::ZipEntryData(bytes.data(), bytes.size(), e, at));
    placed.push_back({std::string(e.name), e.method, at, e.compressedSize});
  }
  constexpr uint64_t kPage = 4096;
  for (const uint16_t method : {8, 0}) {
    SCOPED_TRACE("method " + std::to_string(method));
    size_t k = placed.size() / 2;
    uint64_t cut = 0;
    for (; k < placed.size(); ++k) {
      cut = (placed[k].at / kPage + 1) * kPage;
      if (placed[k].method == method && cut < placed[k].at + placed[k].size) break;
    }
    ASSERT_LT(k, placed.size());
    TempDir dir;
    const std::wstring archive = dir.path + L"\\archive.zip", dest = dir.path + L"\\dest";
    ASSERT_TRUE(bc::WriteText(archive, std::string(bytes.begin(), bytes.end())));
    ASSERT_TRUE(CreateDirectoryW(dest.c_str(), nullptr));
    zr::ZipFailure failure;
    bool wasCut = false;
    zr::ZipOptions options;
    options.directoryRead = [&] { wasCut = CutFromOutside(archive, cut); };
    EXPECT_FALSE(zr::ExtractZip(archive, dest, &failure, options));
    ASSERT_TRUE(wasCut);
    const std::wstring entry = bc::W(placed[k].name);
    EXPECT_EQ(failure.archive, archive);
    EXPECT_EQ(failure.path, archive);
    EXPECT_EQ(failure.entry, entry);
    EXPECT_EQ(failure.error, DWORD{ERROR_READ_FAULT});
    EXPECT_FALSE(zr::ZipArchiveDamaged(failure));
    EXPECT_EQ(zr::ZipFailureLine(L"the pack", failure),
              L"  cannot read " + entry + L" from the pack archive " + archive + L": " +
                  bc::ErrorText(ERROR_READ_FAULT) + L"\n");
    for (size_t i = k - 3; i < k; ++i) {
      std::wstring name = bc::W(placed[i].name);
      std::replace(name.begin(), name.end(), L'/', L'\\');
      EXPECT_EQ(bc::ReadText(dest + L"\\" + name),
                bc::ReadText(WinPath(kMade + "expect/many_runs/") + name))
          << placed[i].name;
    }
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
