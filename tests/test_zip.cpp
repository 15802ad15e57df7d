// zr::ExtractZip over archives made by tests/make_zip_fixtures.py (Python's zipfile, the
// `zip` command, and raw records for what tools do not make) and over real archives from
// public test suites: the result, and exactly the files and folders left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "backend/text.h"
#include "readers/zip.h"
#include "tests/fixture_path.h"
#include "tests/sha256.h"
#include "tests/testutil.h"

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

TEST(ExtractZip, ArchiveThatCannotBeOpened) {
  TempDir dest;
  EXPECT_FALSE(zr::ExtractZip(dest.path + L"\\missing.zip", dest.path));
  EXPECT_FALSE(zr::ExtractZip(dest.path, dest.path));  // a folder
  ASSERT_TRUE(bc::WriteText(dest.path + L"\\empty.zip", ""));
  EXPECT_FALSE(zr::ExtractZip(dest.path + L"\\empty.zip", dest.path));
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
