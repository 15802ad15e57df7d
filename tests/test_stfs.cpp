// ExtractStfs on packages from our own writer (tests/fixtures/stfs_writer.py): the trees
// of every kind and table stride, the log lines, runs after an interrupted one, damaged
// and hostile packages.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "backend/layout.h"
#include "platform/disk.h"
#include "platform/text.h"
#include "readers/stfs.h"
#include "tests/support/fault_child.h"
#include "tests/support/stfs_fixtures.h"
#include "tests/support/testutil.h"

namespace {

const std::wstring kNotAPackage = L"That file is not an Xbox 360 package (LIVE/PIRS/CON).\n";

struct Extraction {
  bool ok;
  std::wstring log;
};

Extraction Extract(const std::wstring& package, const std::wstring& dest) {
  Extraction out;
  out.ok = ExtractStfs(package, dest, [&out](const std::wstring& text) { out.log += text; });
  return out;
}

size_t Lines(const std::wstring& text) { return std::count(text.begin(), text.end(), L'\n'); }

using file_tree::Exists;

// Whole packages: the tree below dest is exactly the writer's listing (so hostile names
// and parents are skipped or rooted as they must be), nothing lands beside dest, and
// every file is logged once.
TEST(ExtractStfs, TreesOfEveryKindAndStride) {
  const char* packages[] = {
      "live_s1.stfs",       // header size not a multiple of 4096, files across block 170
      "con_s2.stfs",        // header size a multiple of 4096, two-block hash tables
      "pirs_s2.stfs",       //
      "pirs_s1_span.stfs",  // files across block 28 900, consecutive and fragmented
      "con_s2_span.stfs",   //
      "names.stfs",         // "..", slash, backslash, colon, empty, zero inside a name,
                            // device names, trailing dots and spaces
      "parents.stfs",       // a parent cycle, parents out of range, 40 nested folders
      "zero_ends.stfs",     // a zero entry ends the table; entries after it are not read
      "empty_count0.stfs",  // no file-table block
      "empty_zero_entry.stfs",
      "ends_in_last_block.stfs",  // the file ends inside its last block, after its last byte
  };
  for (const char* name : packages) {
    SCOPED_TRACE(name);
    TempDir root;
    const Extraction got = Extract(StfsFixture(name), root.path + L"\\dest");
    EXPECT_TRUE(got.ok) << bc::N(got.log);
    const std::string expected = ExpectedTree(name, "dest\\");
    EXPECT_EQ(TreeListing(root.path), expected);
    EXPECT_EQ(Lines(got.log),
              static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n')));
    EXPECT_TRUE(Exists(root.path + L"\\dest"));
  }
}

TEST(ExtractStfs, LogLinesAndASecondRun) {
  TempDir root;
  const std::wstring dest = root.path + L"\\game";
  Extraction got = Extract(StfsFixture("small.stfs"), dest);
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.log,
            L"  extracting media\\a.bin (4 KB)\n"  // 5000 bytes
            L"  extracting media\\b.txt (0 KB)\n"  // 500 bytes
            L"  extracting Dravelgame.dll (12 KB)\n"
            L"  extracting z_last.bin (24 KB)\n");
  // Folder entries make no folders of their own.
  got = Extract(StfsFixture("live_s1.stfs"), root.path + L"\\live");
  EXPECT_TRUE(got.ok);
  EXPECT_FALSE(Exists(root.path + L"\\live\\emptydir"));
  EXPECT_NE(got.log.find(L"  extracting m\u00e9dia\\\u00fcn\u00ef.txt (0 KB)\n"),
            std::wstring::npos);
}

// A file that stands at its target is compared with the package: kept, unlogged, when it
// is the same; written again when a power cut or anything else changed it (zeros at its
// size, other bytes, another size, read-only as a copy from a CD leaves it), and only it.
TEST(ExtractStfs, WhatStandsThereIsComparedWithThePackage) {
  TempDir root;
  const std::wstring dest = root.path + L"\\game";
  ASSERT_TRUE(Extract(StfsFixture("small.stfs"), dest).ok);
  const auto zeros = [](const std::string& bytes) { return std::string(bytes.size(), '\0'); };
  const auto lastByteFlipped = [](const std::string& bytes) {
    std::string s = bytes;
    s.back() ^= 1;
    return s;
  };
  const auto shorter = [](const std::string& bytes) { return bytes.substr(0, 100); };
  struct Case {
    const wchar_t* file;  // below dest; null for none
    std::string (*damage)(const std::string&);
    bool readOnly;
    std::wstring log;
  } cases[] = {
      {nullptr, nullptr, false, L""},
      {L"media\\a.bin", zeros, false, L"  extracting media\\a.bin (4 KB)\n"},
      {L"z_last.bin", lastByteFlipped, false, L"  extracting z_last.bin (24 KB)\n"},
      {L"Dravelgame.dll", shorter, false, L"  extracting Dravelgame.dll (12 KB)\n"},
      {L"media\\b.txt", zeros, true, L"  extracting media\\b.txt (0 KB)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    if (c.file) {
      const std::wstring path = dest + L"\\" + c.file;
      ASSERT_TRUE(bc::WriteText(path, c.damage(bc::ReadText(path))));
      if (c.readOnly) {
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
      }
    }
    const Extraction got = Extract(StfsFixture("small.stfs"), dest);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.log, c.log);
    EXPECT_EQ(TreeListing(dest), ExpectedTree("small.stfs"));
  }
}

// What the unpacking tells of the files it leaves (kept or written): each once, with its
// size and the digest that CheckStfsFile finds again; a choice that writes one file and
// skips the rest touches only that one. CheckStfsFile tells a damaged file (zeros, cut
// short), a missing one and one that cannot be read apart.
TEST(ExtractStfs, TheFilesItLeavesAndTheirCheck) {
  TempDir root;
  const std::wstring dest = root.path + L"\\game";
  std::vector<StfsFile> done;
  const auto silent = [](const std::wstring&) {};
  ASSERT_TRUE(ExtractStfs(StfsFixture("live_s1.stfs"), dest, silent, {}, &done));
  const std::string tree = ExpectedTree("live_s1.stfs");
  ASSERT_EQ(done.size(), static_cast<size_t>(std::count(tree.begin(), tree.end(), '\n')));
  for (const StfsFile& f : done) {
    SCOPED_TRACE(bc::N(f.relative));
    EXPECT_NE(tree.find(bc::N(f.relative) + "\t" + std::to_string(f.size) + "\t"),
              std::string::npos);
    EXPECT_EQ(CheckStfsFile(dest + L"\\" + f.relative, f.size, f.digest), StfsFileState::kWhole);
  }
  std::vector<StfsFile> again;
  ASSERT_TRUE(ExtractStfs(StfsFixture("live_s1.stfs"), dest, silent, {}, &again));
  ASSERT_EQ(again.size(), done.size());
  for (size_t i = 0; i < done.size(); ++i) {
    EXPECT_EQ(again[i].relative, done[i].relative);
    EXPECT_EQ(again[i].digest, done[i].digest);
  }

  const auto byName = [&done](const wchar_t* name) {
    return *std::find_if(done.begin(), done.end(),
                         [name](const StfsFile& f) { return f.relative == name; });
  };
  const StfsFile module = byName(L"Dravelgame.dll");
  const StfsFile other = byName(L"frag170.bin");
  const std::wstring modulePath = dest + L"\\" + module.relative;
  const std::wstring otherPath = dest + L"\\" + other.relative;
  ASSERT_TRUE(bc::WriteText(modulePath, std::string(module.size, '\0')));
  ASSERT_TRUE(bc::WriteText(otherPath, std::string(other.size, '\0')));
  EXPECT_EQ(CheckStfsFile(modulePath, module.size, module.digest), StfsFileState::kDamaged);
  std::vector<StfsFile> mended;
  EXPECT_TRUE(ExtractStfs(
      StfsFixture("live_s1.stfs"), dest, silent,
      [&](const std::wstring& relative) {
        return relative == module.relative ? StfsAction::kWrite : StfsAction::kSkip;
      },
      &mended));
  ASSERT_EQ(mended.size(), 1u);
  EXPECT_EQ(mended[0].digest, module.digest);
  EXPECT_EQ(CheckStfsFile(modulePath, module.size, module.digest), StfsFileState::kWhole);
  EXPECT_EQ(CheckStfsFile(otherPath, other.size, other.digest), StfsFileState::kDamaged);

  ASSERT_TRUE(bc::WriteText(otherPath, "cut"));
  EXPECT_EQ(CheckStfsFile(otherPath, other.size, other.digest), StfsFileState::kDamaged);
  ASSERT_TRUE(DeleteFileW(otherPath.c_str()));
  EXPECT_EQ(CheckStfsFile(otherPath, other.size, other.digest), StfsFileState::kMissing);
  EXPECT_EQ(CheckStfsFile(dest + L"\\gone\\x.bin", 1, 0), StfsFileState::kMissing);
  HANDLE held =
      CreateFileW(modulePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CheckStfsFile(modulePath, module.size, module.digest), StfsFileState::kUnreadable);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(held);
}

// The second of two entries with one name (a damaged table) is skipped as a present file
// is, even while the first is still being written.
TEST(ExtractStfs, ANameThatComesTwiceIsWrittenOnce) {
  TempDir root;
  const Extraction got = Extract(StfsFixture("twice.stfs"), root.path);
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.log, L"  extracting a.bin (8 KB)\n  extracting b.bin (0 KB)\n");
  EXPECT_EQ(bc::ReadText(root.path + L"\\a.bin").size(), 8192u);
  EXPECT_FALSE(Exists(root.path + L"\\a.bin.part"));
}

TEST(ExtractStfs, AnInterruptedRunIsFinishedByTheNext) {
  TempDir root;
  const std::wstring dest = root.path + L"\\game";
  // The package ends inside z_last.bin: the files before it are whole, z_last.bin stays
  // under its .part name.
  Extraction got = Extract(StfsFixture("small_cut.stfs"), dest);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.log,
            L"  extracting media\\a.bin (4 KB)\n"
            L"  extracting media\\b.txt (0 KB)\n"
            L"  extracting Dravelgame.dll (12 KB)\n"
            L"  extracting z_last.bin (24 KB)\n"
            L"  the package stops before the end of z_last.bin: it is incomplete "
            L"(was its copy cut off?). Copy the whole package again.\n");
  EXPECT_FALSE(Exists(dest + L"\\z_last.bin"));
  EXPECT_TRUE(Exists(dest + L"\\z_last.bin.part"));
  // A part longer than the whole file: the next run empties it before writing.
  ASSERT_TRUE(bc::WriteText(dest + L"\\z_last.bin.part", std::string(64 * 1024, '\xEE')));

  got = Extract(StfsFixture("small.stfs"), dest);
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.log, L"  extracting z_last.bin (24 KB)\n");
  EXPECT_EQ(TreeListing(dest), ExpectedTree("small.stfs"));  // the .part is gone too
}

TEST(ExtractStfs, DamagedPackagesStopWithAReason) {
  struct Case {
    const char* package;
    std::wstring log;
    const wchar_t* left;  // what stays in dest, "" for nothing
  } cases[] = {
      {"missing.stfs",
       L"  cannot open the package file " + StfsFixture("missing.stfs") + L": " +
           bc::ErrorText(ERROR_FILE_NOT_FOUND) + L"\n",
       L""},
      {"tiny.stfs", kNotAPackage, L""},  // 1023 bytes: shorter than the header
      {"not_a_package.bin", kNotAPackage, L""},
      {"table_past_end.stfs", kNotAPackage, L""},
      // Five blocks to read, a block count that allows four.
      {"short_chain.stfs", L"  extracting short_chain.bin (20 KB)\n  cannot read short_chain.bin\n",
       L"short_chain.bin.part"},
      // A next-block chain that ends after two of five blocks.
      {"chain_ended.stfs", L"  extracting ended.bin (20 KB)\n  cannot read ended.bin\n",
       L"ended.bin.part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    TempDir root;
    const Extraction got = Extract(StfsFixture(c.package), root.path + L"\\dest");
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.log, c.log);
    const std::string listing = TreeListing(root.path);
    if (*c.left) {
      EXPECT_EQ(listing.substr(0, listing.find('\t')), "dest\\" + bc::N(c.left));
      EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1);
    } else {
      EXPECT_EQ(listing, "");
      EXPECT_FALSE(Exists(root.path + L"\\dest"));
    }
  }
}

TEST(ExtractStfs, APartFileThatCannotBeMadeStops) {
  TempDir root;
  const std::wstring dest = root.path + L"\\game";
  ASSERT_TRUE(CreateDirectoryW(dest.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((dest + L"\\media").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((dest + L"\\media\\b.txt.part").c_str(), nullptr));
  const Extraction got = Extract(StfsFixture("small.stfs"), dest);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.log,
            L"  extracting media\\a.bin (4 KB)\n  extracting media\\b.txt (0 KB)\n"
            L"  cannot write " +
                dest + L"\\media\\b.txt\n  The system's reason: " +
                bc::ErrorText(ERROR_ACCESS_DENIED) + L"\n");
  EXPECT_TRUE(bc::IsFile(dest + L"\\media\\a.bin"));  // files before it stay
  EXPECT_FALSE(Exists(dest + bc::kModule));
}

// A folder that cannot be made is named with the system's words, not taken for a file that
// cannot be written; nothing is tried in it.
TEST(ExtractStfs, AFolderThatCannotBeMadeStops) {
  TempDir root;
  const std::wstring dest = root.path + L"\\missing\\game";
  const Extraction got = Extract(StfsFixture("small.stfs"), dest);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.log, L"  cannot create the folder " + dest + L": " +
                         bc::ErrorText(ERROR_PATH_NOT_FOUND) + L"\n");
  EXPECT_EQ(TreeListing(root.path), "");
}

// ExtractStfs of the package VELMORA_TEST_PACKAGE into VELMORA_TEST_DEST, its log into
// VELMORA_TEST_LOG, in a child with a fault plan of its own.
TEST(ExtractStfsChild, DISABLED_Run) {
  std::wstring log;
  ExtractStfs(fault_child::Variable(L"VELMORA_TEST_PACKAGE"),
              fault_child::Variable(L"VELMORA_TEST_DEST"),
              [&log](const std::wstring& text) { log += text; });
  ASSERT_TRUE(bc::WriteText(fault_child::Variable(L"VELMORA_TEST_LOG"), bc::N(log)));
}

// Under Wine a flush shows nothing on the disk; the seam's report shows that every file with
// bytes in it is flushed, once. A flush that fails (the disk full) is a write that failed:
// the file is named with the system's words, no part file stays, and the file gets no name
// that would pass it for whole.
TEST(ExtractStfs, EveryFileIsFlushedBeforeItIsNamed) {
  TempDir root;
  const std::wstring dest = root.path + L"\\game", childLog = root.path + L"\\log.txt",
                     report = root.path + L"\\faults.txt";
  fault_child::Variables variables = {{L"VELMORA_TEST_PACKAGE", StfsFixture("small.stfs")},
                                      {L"VELMORA_TEST_DEST", dest},
                                      {L"VELMORA_TEST_LOG", childLog},
                                      {L"VELMORA_FAULT_REPORT", report}};
  ASSERT_EQ(fault_child::Run(L"ExtractStfsChild.DISABLED_Run", variables), 0);
  EXPECT_EQ(TreeListing(dest), ExpectedTree("small.stfs"));
  const std::string flush = fault_child::UsedSite(report, "FlushFileBuffers@readers/stfs.cpp:");
  ASSERT_FALSE(flush.empty());
  EXPECT_NE(bc::ReadText(report).find("\n" + flush + " flush 4\n"), std::string::npos)
      << "one flush for each of the package's 4 files";

  TempDir::RemoveAll(dest);
  variables.push_back({L"VELMORA_FAULT", bc::W(flush) + L"#1=112"});
  ASSERT_EQ(fault_child::Run(L"ExtractStfsChild.DISABLED_Run", variables), 0);
  const std::string log = bc::ReadText(childLog);
  const size_t line = log.find("  cannot write " + bc::N(dest) + "\\");
  ASSERT_NE(line, std::string::npos) << log;
  const std::string target = log.substr(line + 15, log.find('\n', line) - line - 15);
  EXPECT_EQ(log.substr(line), "  cannot write " + target + "\n  The system's reason: " +
                                  bc::N(bc::ErrorText(ERROR_DISK_FULL)) + "\n" +
                                  bc::N(bc::DiskFullLine(bc::W(target))));
  EXPECT_FALSE(Exists(bc::W(target)));
  EXPECT_EQ(TreeListing(dest).find(".part\t"), std::string::npos);
}

}  // namespace
