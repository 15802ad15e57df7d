// bc::EnsureToolchain against the loopback server playing the release host, which serves
// the test toolchain archive (tests/fixtures/make_toolchain.py; its SHA-256 is the test
// build's toolchain digest) or a damaged copy of it.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend/digest.h"
#include "backend/settings.h"
#include "backend/toolchain.h"
#include "platform/disk.h"
#include "platform/text.h"
#include "tests/fixtures/zip_writer.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/file_tree.h"
#include "tests/support/holder.h"
#include "tests/support/http_fixture.h"
#include "tests/support/standin_util.h"
#include "tests/support/testutil.h"

// The test's own calls go straight through the fault seam.
#define VELMORA_FAULT_PLANS
#include "platform/faults.h"

namespace {

constexpr wchar_t kArchiveName[] = L"llvm-mingw-20261117-ucrt-x86_64.zip";
constexpr char kDriverPayload[] = "MZ stand-in compiler driver of the test toolchain\n";

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The most characters of a path below `folder`, relative to it.
size_t LongestBelow(const std::wstring& folder, const std::wstring& rel = {}) {
  size_t longest = rel.size();
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\" + rel + L"*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return longest;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const size_t below = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY
                             ? LongestBelow(folder, rel + name + L"\\")
                             : (rel + name).size();
    longest = std::max(longest, below);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return longest;
}

class Toolchain : public testing::Test {
 protected:
  void SetUp() override {
    auto ports = http_fixture::Ports();
    if (!ports.count("web")) GTEST_SKIP() << "the server does not play this build's release host";
    installDir = dir.path + L"\\Velm\u00F6ra Games";
    driver = bc::ToolDir(installDir) + L"\\bin\\x86_64-w64-mingw32-clang++.exe";
    archive = installDir + L"\\_tools\\toolchain.zip";
    released = http_fixture::StatePath("releases") + L"\\" + kArchiveName;
    SHCreateDirectoryExW(nullptr, http_fixture::StatePath("releases").c_str(), nullptr);
    Publish(bc::ReadText(BuildFile(std::wstring(L"fixtures\\") + kArchiveName)));
  }
  void TearDown() override { DeleteFileW(released.c_str()); }

  void Publish(const std::string& bytes) { ASSERT_TRUE(bc::WriteText(released, bytes)); }

  // The release downloads the server saw since `mark`.
  size_t Downloads(size_t mark) {
    size_t n = 0;
    for (const auto& r : http_fixture::RequestsSince(mark))
      if (r.target.find("/llvm-mingw/releases/download/20261117/") != std::string::npos) ++n;
    return n;
  }

  TempDir dir;
  std::wstring installDir, driver, archive, released;
  Recorder rec;
  bc::Sink sink = rec.MakeSink();
};

TEST_F(Toolchain, DownloadsChecksAndUnpacksOnceThenReusesIt) {
  const std::string bytes = bc::ReadText(released);
  ASSERT_FALSE(bytes.empty()) << "the build makes the test archive";

  size_t mark = http_fixture::Mark();
  ASSERT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26, false)) << bc::N(rec.AllLogs());
  EXPECT_TRUE(rec.logs.empty());
  EXPECT_EQ(Downloads(mark), 1u);
  EXPECT_EQ(bc::ReadText(driver), kDriverPayload);
  EXPECT_TRUE(Exists(bc::ToolDir(installDir) + L"\\LICENSE.TXT"));
  EXPECT_FALSE(Exists(archive)) << "the archive is deleted after unpacking";
  // The build setting beside the digest is this archive's longest entry name.
  EXPECT_EQ(LongestBelow(installDir + L"\\_tools"), bc::kToolchainLongestPath);

  // The three reports of the step, with the download's own progress between the first two.
  ASSERT_GE(rec.statuses.size(), 3u);
  EXPECT_EQ(rec.statuses.front(),
            std::make_pair(std::wstring(L"Downloading build tools (about 190 MB, one time)"), 8));
  const size_t n = rec.statuses.size();
  EXPECT_EQ(rec.statuses[n - 2], std::make_pair(std::wstring(L"Checking the download"), 21));
  EXPECT_EQ(rec.statuses[n - 1], std::make_pair(std::wstring(L"Unpacking build tools"), 23));
  for (size_t k = 1; k + 2 < n; ++k) {
    EXPECT_EQ(rec.statuses[k].first.rfind(L"Downloading build tools", 0), 0u);
    EXPECT_GE(rec.statuses[k].second, 8);
    EXPECT_LE(rec.statuses[k].second, 21);
  }

  // Present now: nothing is fetched or reported again. A staging folder left by a setup
  // ended just after the move goes.
  const std::wstring staging = installDir + L"\\_tools\\unpacking";
  SHCreateDirectoryExW(nullptr, (staging + L"\\bin").c_str(), nullptr);
  rec.statuses.clear();
  mark = http_fixture::Mark();
  EXPECT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26, false));
  EXPECT_EQ(Downloads(mark), 0u);
  EXPECT_TRUE(rec.statuses.empty());
  EXPECT_TRUE(rec.logs.empty());
  EXPECT_FALSE(Exists(staging));
}

TEST_F(Toolchain, OnlyTheCompilerDriverCounts) {
  // A toolchain folder without the driver is fetched and unpacked over again.
  SHCreateDirectoryExW(nullptr, (bc::ToolDir(installDir) + L"\\bin").c_str(), nullptr);
  ASSERT_TRUE(bc::WriteText(bc::ToolDir(installDir) + L"\\LICENSE.TXT", "partial"));
  size_t mark = http_fixture::Mark();
  EXPECT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26, false)) << bc::N(rec.AllLogs());
  EXPECT_EQ(Downloads(mark), 1u);
  EXPECT_EQ(bc::ReadText(driver), kDriverPayload);

  // A folder where the driver belongs is no driver: fetched again, and the fresh tree
  // replaces the broken one whole.
  TempDir other;
  const std::wstring otherInstall = other.path + L"\\Velmora";
  const std::wstring otherDriver =
      bc::ToolDir(otherInstall) + L"\\bin\\x86_64-w64-mingw32-clang++.exe";
  SHCreateDirectoryExW(nullptr, otherDriver.c_str(), nullptr);
  mark = http_fixture::Mark();
  rec.logs.clear();
  EXPECT_TRUE(bc::EnsureToolchain(otherInstall, sink, 8, 26, false));
  EXPECT_EQ(Downloads(mark), 1u);
  EXPECT_TRUE(rec.logs.empty());
  EXPECT_EQ(bc::ReadText(otherDriver), kDriverPayload);
  EXPECT_FALSE(Exists(otherInstall + L"\\_tools\\toolchain.zip"));
  EXPECT_FALSE(Exists(otherInstall + L"\\_tools\\unpacking"));
}

// A body that arrived whole and still has another digest is the release's or this
// computer's matter, never the connection's: the log says both digests.
TEST_F(Toolchain, AWholeDownloadOfAnotherDigestIsNotBlamedOnTheConnection) {
  std::string bytes = bc::ReadText(released);
  ASSERT_GT(bytes.size(), 200u);
  bytes[bytes.size() / 2] ^= 0x01;  // still a readable archive, with a different digest
  Publish(bytes);
  bool downloadFailed = true;
  const size_t mark = http_fixture::Mark();
  EXPECT_FALSE(bc::EnsureToolchain(installDir, sink, 8, 26, false, &downloadFailed));
  EXPECT_FALSE(downloadFailed);
  EXPECT_EQ(Downloads(mark), 1u) << "a fresh download is not fetched again";
  ASSERT_EQ(rec.logs.size(), 1u);
  EXPECT_EQ(rec.logs[0], L"  The build tools archive from " + std::wstring(bc::kToolchainUrl) +
                             L" arrived whole (" + std::to_wstring(bytes.size()) +
                             L" bytes), but its SHA-256 is " +
                             bc::W(bc::HashFile(released, L"SHA256")) + L", not " +
                             bc::W(bc::kToolchainSha256) +
                             L": the release on the server is not the one this setup was made "
                             L"for, or something on this computer changed the file.\n");
  EXPECT_FALSE(Exists(archive));
  EXPECT_FALSE(Exists(bc::ToolDir(installDir)));
  EXPECT_EQ(rec.statuses.back(), std::make_pair(std::wstring(L"Checking the download"), 21));
}

// A download kept by an ended setup is continued; when the digest then fails (a power cut
// zeroed kept bytes that were never flushed), the archive is fetched once more from its
// start in the same call, before anything is said.
TEST_F(Toolchain, AResumedDownloadThatFailsItsDigestIsFetchedAfresh) {
  const std::string bytes = bc::ReadText(released);
  const size_t have = bytes.size() / 2;
  SHCreateDirectoryExW(nullptr, (installDir + L"\\_tools").c_str(), nullptr);
  ASSERT_TRUE(bc::WriteText(archive + L".partial",
                            std::string(have / 2, '\0') + bytes.substr(have / 2, have - have / 2)));
  ASSERT_TRUE(bc::WriteText(
      archive + L".partial.info",
      "url=" + bc::N(bc::kToolchainUrl) + "\nvalidator=\"" + std::to_string(bytes.size()) +
          "\"\nlength=" + std::to_string(bytes.size()) + "\nhave=" + std::to_string(have) + "\n"));
  const size_t mark = http_fixture::Mark();
  EXPECT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26, false)) << bc::N(rec.AllLogs());
  EXPECT_TRUE(rec.logs.empty()) << bc::N(rec.AllLogs());
  EXPECT_EQ(bc::ReadText(driver), kDriverPayload);
  // The rest, then the whole, each across the release host's redirect.
  std::vector<std::string> ranges;
  for (const auto& r : http_fixture::RequestsSince(mark)) ranges.push_back(r.Header("Range"));
  const std::string rest = "bytes=" + std::to_string(have) + "-";
  EXPECT_EQ(ranges, (std::vector<std::string>{rest, rest, "", ""}));
  for (const wchar_t* left : {L"", L".partial", L".partial.info"})
    EXPECT_FALSE(Exists(archive + left)) << bc::N(left);
}

TEST_F(Toolchain, FailedDownloadLeavesNothing) {
  DeleteFileW(released.c_str());  // the release host answers 404
  bool downloadFailed = false;
  EXPECT_FALSE(bc::EnsureToolchain(installDir, sink, 8, 26, false, &downloadFailed));
  EXPECT_TRUE(downloadFailed);
  EXPECT_EQ(rec.logs, (std::vector<std::wstring>{
                          L"  Downloading from localhost failed: the server answered with status "
                          L"404. Run setup again later.\n",
                          L"Download failed - check your internet connection.\n"}));
  EXPECT_FALSE(Exists(archive));
  EXPECT_FALSE(Exists(bc::ToolDir(installDir)));
}

// A _tools that cannot be made as a folder is this computer's cause, named before any
// download, and not the connection's.
TEST_F(Toolchain, AToolsFolderThatCannotBeMadeIsNamed) {
  const std::wstring toolsDir = installDir + L"\\_tools";
  SHCreateDirectoryExW(nullptr, installDir.c_str(), nullptr);
  ASSERT_TRUE(bc::WriteText(toolsDir, "a file where the folder belongs"));
  const size_t mark = http_fixture::Mark();
  bool downloadFailed = true;
  EXPECT_FALSE(bc::EnsureToolchain(installDir, sink, 8, 26, false, &downloadFailed));
  EXPECT_FALSE(downloadFailed);
  EXPECT_EQ(Downloads(mark), 0u);
  ASSERT_EQ(rec.logs.size(), 1u);
  const std::wstring start = L"  cannot create the folder " + toolsDir + L": ";
  EXPECT_EQ(rec.logs[0].substr(0, start.size()), start) << bc::N(rec.logs[0]);
  EXPECT_NE(rec.logs[0].find(L" (error "), std::wstring::npos) << bc::N(rec.logs[0]);
}

// A tree that cannot be put in place keeps its archive, and the next installation uses it
// again instead of downloading it anew.
TEST_F(Toolchain, AHeldTreeKeepsTheArchiveForTheRerun) {
  // An earlier tree without the driver, one of whose files another program holds for good.
  const std::wstring license = bc::ToolDir(installDir) + L"\\LICENSE.TXT";
  SHCreateDirectoryExW(nullptr, bc::ToolDir(installDir).c_str(), nullptr);
  ASSERT_TRUE(bc::WriteText(license, "partial"));
  Holder holder(license, -1);
  ASSERT_TRUE(holder.Holding());
  size_t mark = http_fixture::Mark();
  EXPECT_FALSE(bc::EnsureToolchain(installDir, sink, 8, 26, false));
  EXPECT_EQ(Downloads(mark), 1u);
  EXPECT_EQ(rec.logs,
            std::vector<std::wstring>{L"  still in use by another program: " + license + L"\n"});
  EXPECT_TRUE(bc::IsFile(archive));

  holder.Release();
  rec.logs.clear();
  rec.statuses.clear();
  mark = http_fixture::Mark();
  EXPECT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26, false)) << bc::N(rec.AllLogs());
  EXPECT_EQ(Downloads(mark), 0u);
  EXPECT_EQ(bc::ReadText(driver), kDriverPayload);
  EXPECT_FALSE(Exists(archive));
  EXPECT_FALSE(Exists(installDir + L"\\_tools\\unpacking"));
  EXPECT_EQ(rec.statuses,
            (std::vector<std::pair<std::wstring, int>>{{L"Unpacking build tools", 23}}));
}

// The test toolchain's files, relative to the install folder.
const wchar_t* const kToolFiles[] = {
    L"\\_tools\\llvm-mingw-20261117-ucrt-x86_64\\bin\\x86_64-w64-mingw32-clang++.exe",
    L"\\_tools\\llvm-mingw-20261117-ucrt-x86_64\\bin\\x86_64-w64-mingw32-clang.exe",
    L"\\_tools\\llvm-mingw-20261117-ucrt-x86_64\\LICENSE.TXT",
    L"\\_tools\\llvm-mingw-20261117-ucrt-x86_64\\x86_64-w64-mingw32\\include\\stdio.h",
};

// A look at a path that the system cannot answer (a drive that does not wake up) is never
// taken for a missing file: neither a kept archive nor a tree in place is deleted, counted
// against or downloaded again for it, and the run stops with the path and the system's
// words, never blaming the connection. Each question in turn fails; the last one, once the
// tree stands in place, finds the archive deleted as it may be then. A record or a file of
// the tree that cannot be looked at or read is kept the same way, and no file of it is
// called damaged.
TEST_F(Toolchain, WhatCannotBeLookedAtIsKept) {
  const std::string bytes = bc::ReadText(released);
  const std::wstring staged = installDir +
                              L"\\_tools\\unpacking\\llvm-mingw-20261117-ucrt-x86_64\\bin\\"
                              L"x86_64-w64-mingw32-clang++.exe";
  const std::wstring record = installDir + L"\\_tools\\toolchain_files";
  std::vector<std::wstring> tree;
  for (const wchar_t* f : kToolFiles) tree.push_back(installDir + f);
  const std::wstring damaged = L"could not be unpacked: it is damaged or holds no compiler";
  const std::wstring mended = L"is missing or damaged; it is unpacked again";
  struct Case {
    const char* what;
    bool treeInPlace;  // else only the archive, kept by an earlier installation
    bool checkFiles;
    const char* calls;  // the calls whose uses fail in turn
    DWORD error;
    const wchar_t* failure;           // how a stop names its path
    std::vector<std::wstring> asked;  // each named by a stop in some round
    bool eachStop;  // instead, each stop names one of them (the files are read side by side)
  } cases[] = {
      {"a kept archive",
       false,
       false,
       "GetFileAttributesW",
       ERROR_NOT_READY,
       L"cannot look at",
       {driver, archive, staged}},
      {"a tree in place",
       true,
       false,
       "GetFileAttributesW",
       ERROR_NOT_READY,
       L"cannot look at",
       {driver}},
      {"the tree's record",
       true,
       false,
       "_wfopen@platform/text_win.cpp",
       ERROR_SHARING_VIOLATION,
       L"cannot read",
       {record}},
      {"the sizes of the tree's files", true, false, "GetFileAttributesExW@backend/toolchain.cpp",
       ERROR_NOT_READY, L"cannot look at", tree},
      {"the tree's files opened to be read", true, true, "CreateFileW@backend/digest.cpp",
       ERROR_SHARING_VIOLATION, L"cannot read", tree, true},
      {"the tree's files read", true, true, "ReadFile@backend/digest.cpp", ERROR_IO_DEVICE,
       L"cannot read", tree, true},
  };
  constexpr long kMostQuestions = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::wstring> named;
    for (long use = 1; use <= kMostQuestions; ++use) {
      SCOPED_TRACE("question " + std::to_string(use));
      if (c.treeInPlace) {
        if (use == 1) {
          ASSERT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26, false));
        }
      } else {
        ASSERT_TRUE(bc::RemoveTree(installDir));
        SHCreateDirectoryExW(nullptr, (installDir + L"\\_tools").c_str(), nullptr);
        ASSERT_TRUE(bc::WriteText(archive, bytes));
      }
      rec.logs.clear();
      const size_t mark = http_fixture::Mark();
      bool downloadFailed = true;
      bc::faults::PlanFault(c.calls, use, c.error);
      const bool ended =
          bc::EnsureToolchain(installDir, sink, 8, 26, c.checkFiles, &downloadFailed);
      bc::faults::PlanFault(c.calls, 0, 0);
      const std::wstring logs = rec.AllLogs();
      EXPECT_EQ(Downloads(mark), 0u) << bc::N(logs);
      EXPECT_FALSE(downloadFailed);
      EXPECT_EQ(logs.find(damaged), std::wstring::npos) << bc::N(logs);
      EXPECT_EQ(logs.find(mended), std::wstring::npos) << bc::N(logs);
      EXPECT_FALSE(Exists(archive + L".failed"));
      if (ended) continue;
      EXPECT_NE(logs.find(bc::ErrorText(c.error)), std::wstring::npos) << bc::N(logs);
      // The archive goes only once its tree stands in place.
      EXPECT_TRUE(bc::ReadText(archive) == bytes || bc::ReadText(driver) == kDriverPayload)
          << bc::N(logs);
      const size_t before = named.size();
      for (const std::wstring& path : c.asked)
        if (logs.find(bc::FailureLine(c.failure, path, c.error)) != std::wstring::npos)
          named.push_back(path);
      if (c.eachStop) {
        EXPECT_GT(named.size(), before) << bc::N(logs);
      }
    }
    for (const std::wstring& path : c.asked)
      if (!c.eachStop) {
        EXPECT_NE(std::find(named.begin(), named.end(), path), named.end()) << bc::N(path);
      }
    if (c.eachStop) {
      EXPECT_FALSE(named.empty());
    }
  }
}

// A power cut leaves a file of the tree at its size with its data zeroed; another program
// may cut one short or delete it. The next installation unpacks those files again, and
// only those, from a fresh download. Zeros at full size are found when the files are read,
// after a run that did not end cleanly; every run compares the sizes.
TEST_F(Toolchain, DamagedFilesAreUnpackedAgainAlone) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, char>> damage;  // a file of kToolFiles: 'z'eroed, 's'hort,
                                                  // 'd'eleted
    bool checkFiles;
    bool mended;
  } cases[] = {
      {"driver and licence zero-filled, files read", {{0, 'z'}, {2, 'z'}}, true, true},
      {"driver and licence zero-filled, sizes only", {{0, 'z'}, {2, 'z'}}, false, false},
      {"a header cut short, sizes only", {{3, 's'}}, false, true},
      {"the C driver deleted, files read", {{1, 'd'}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir::RemoveAll(installDir);
    ASSERT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26, false)) << bc::N(rec.AllLogs());
    std::vector<std::string> contents;
    std::vector<FILETIME> old;
    for (const wchar_t* f : kToolFiles) {
      contents.push_back(bc::ReadText(installDir + f));
      ASSERT_TRUE(file_tree::SetOldWriteTime(installDir + f));
      old.push_back(file_tree::WriteTime(installDir + f));
    }
    std::vector<std::wstring> lines;
    std::vector<bool> damaged(std::size(kToolFiles));
    for (const auto& [i, how] : c.damage) {
      const std::wstring path = installDir + kToolFiles[i];
      damaged[i] = true;
      if (how == 'd') {
        ASSERT_TRUE(DeleteFileW(path.c_str()));
      }
      if (how != 'd') {
        ASSERT_TRUE(bc::WriteText(
            path, how == 'z' ? std::string(contents[i].size(), '\0') : contents[i].substr(1)));
      }
      lines.push_back(L"  The build tools' file " + path +
                      L" is missing or damaged; it is unpacked again.\n");
    }
    rec.logs.clear();
    const size_t mark = http_fixture::Mark();
    EXPECT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26, c.checkFiles)) << bc::N(rec.AllLogs());
    EXPECT_EQ(Downloads(mark), c.mended ? 1u : 0u);
    EXPECT_EQ(rec.logs, c.mended ? lines : std::vector<std::wstring>{});
    for (size_t i = 0; i < std::size(kToolFiles); ++i) {
      SCOPED_TRACE(bc::N(kToolFiles[i]));
      if (!damaged[i] || c.mended) {
        EXPECT_EQ(bc::ReadText(installDir + kToolFiles[i]), contents[i]);
      }
      // Nothing else is written again.
      if (!damaged[i]) {
        EXPECT_TRUE(file_tree::SameTime(file_tree::WriteTime(installDir + kToolFiles[i]), old[i]));
      }
    }
    EXPECT_FALSE(Exists(archive));
    EXPECT_FALSE(Exists(installDir + L"\\_tools\\unpacking"));
  }
}

// A tree without its record (an older setup's, or one whose record a power cut took) is not
// vouched for by its compiler driver: it is unpacked again, and gets its record.
TEST_F(Toolchain, ATreeWithoutItsRecordIsUnpackedAgain) {
  const std::wstring record = installDir + L"\\_tools\\toolchain_files";
  struct Case {
    const char* what;
    char damage;  // 'd'eleted, 'z'eroed at its size, 's'hort by its last line
  } cases[] = {{"no record", 'd'}, {"a zero-filled record", 'z'}, {"a record cut short", 's'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir::RemoveAll(installDir);
    ASSERT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26, false)) << bc::N(rec.AllLogs());
    const std::string written = bc::ReadText(record);
    ASSERT_FALSE(written.empty());
    ASSERT_TRUE(bc::WriteText(driver, std::string(sizeof(kDriverPayload) - 1, '\0')));
    if (c.damage == 'd') {
      ASSERT_TRUE(DeleteFileW(record.c_str()));
    }
    if (c.damage == 'z') {
      ASSERT_TRUE(bc::WriteText(record, std::string(written.size(), '\0')));
    }
    if (c.damage == 's') {
      ASSERT_TRUE(bc::WriteText(record, written.substr(0, written.rfind("end "))));
    }
    rec.logs.clear();
    const size_t mark = http_fixture::Mark();
    EXPECT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26, false)) << bc::N(rec.AllLogs());
    EXPECT_EQ(Downloads(mark), 1u);
    EXPECT_TRUE(rec.logs.empty());
    EXPECT_EQ(bc::ReadText(driver), kDriverPayload);
    EXPECT_EQ(bc::ReadText(record), written);
  }
}

// bc::UnpackToolchain on archives put in place by the test (no digest to match).
class UnpackToolchain : public testing::Test {
 protected:
  void SetUp() override {
    installDir = dir.path + L"\\Velmora";
    toolDir = bc::ToolDir(installDir);
    driver = toolDir + L"\\bin\\x86_64-w64-mingw32-clang++.exe";
    archive = installDir + L"\\_tools\\toolchain.zip";
    staging = installDir + L"\\_tools\\unpacking";
    // An earlier tree without its driver, as a setup that was ended might leave.
    SHCreateDirectoryExW(nullptr, (toolDir + L"\\bin").c_str(), nullptr);
    ASSERT_TRUE(bc::WriteText(toolDir + L"\\LICENSE.TXT", "partial"));
  }
  void PutArchive(const std::string& bytes) { ASSERT_TRUE(bc::WriteText(archive, bytes)); }

  TempDir dir;
  std::wstring installDir, toolDir, driver, archive, staging;
  Recorder rec;
  bc::Sink sink = rec.MakeSink();
};

constexpr char kTop[] = "llvm-mingw-20261117-ucrt-x86_64/";

// Archives that give no tree with the driver: the earlier tree stays as it was, the
// unpacked files go, and the log says why. The archive stays for the next installation; a
// second failure deletes it, so that the one after downloads it afresh.
TEST_F(UnpackToolchain, ArchivesWithoutAToolchain) {
  const std::string driverName = std::string(kTop) + "bin/x86_64-w64-mingw32-clang++.exe";
  const std::string good = zip_writer::Build({{driverName, kDriverPayload}});
  const std::wstring invalid = L": " + bc::ErrorText(ERROR_INVALID_DATA) + L"\n";
  const std::wstring unpackable = L"  cannot unpack the build tools archive " + archive + invalid;
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring cause;  // the extraction's line; empty where the extraction went through
  } cases[] = {
      {"not an archive", "This is not a ZIP archive.", unpackable},
      {"cut short", good.substr(0, good.size() - 30), unpackable},
      {"a damaged entry",
       zip_writer::Build({{driverName, kDriverPayload, 8,
                           zip_writer::DeflateStored(std::string(kDriverPayload) + "!")}}),
       L"  cannot unpack " + bc::W(driverName) + L" from the build tools archive " + archive +
           invalid},
      {"top folder of another name",
       zip_writer::Build({{"llvm-mingw-20250101-ucrt-x86_64/bin/x86_64-w64-mingw32-clang++.exe",
                           kDriverPayload}})},
      {"no compiler driver",
       zip_writer::Build({{std::string(kTop) + "bin/x86_64-w64-mingw32-clang.exe", "C driver"},
                          {std::string(kTop) + "LICENSE.TXT", "license"}})},
      {"driver is a folder", zip_writer::Build({{driverName + "/", ""}})},
  };
  const std::wstring damaged = L"The build tools archive " + archive +
                               L" could not be unpacked: it is damaged or holds no compiler. "
                               L"Run setup again.\n";
  const std::wstring deleted =
      L"The build tools archive failed to unpack twice and was deleted; run setup again to "
      L"download it afresh.\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PutArchive(c.bytes);
    std::vector<std::wstring> once = {damaged};
    if (!c.cause.empty()) once.insert(once.begin(), c.cause);
    rec.logs.clear();
    EXPECT_FALSE(bc::UnpackToolchain(installDir, sink, 23));
    EXPECT_EQ(rec.logs, once);
    EXPECT_EQ(bc::ReadText(toolDir + L"\\LICENSE.TXT"), "partial");
    EXPECT_FALSE(Exists(driver));
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(bc::ReadText(archive), c.bytes);

    rec.logs.clear();
    EXPECT_FALSE(bc::UnpackToolchain(installDir, sink, 23));
    once.push_back(deleted);
    EXPECT_EQ(rec.logs, once);
    EXPECT_FALSE(Exists(archive));
    EXPECT_FALSE(Exists(archive + L".failed"));
    EXPECT_EQ(bc::ReadText(toolDir + L"\\LICENSE.TXT"), "partial");
  }
}

// Causes that say nothing against the archive's bytes (memory that runs out, a compression
// method not known here, an archive another program keeps from being read) are logged each
// time and never delete it, however often they come.
TEST_F(UnpackToolchain, CausesOfThisComputerKeepTheArchive) {
  const std::string driverName = std::string(kTop) + "bin/x86_64-w64-mingw32-clang++.exe";
  const std::string large(1 << 20, 'x');  // its decode storage is what runs out
  const std::wstring atDriver = bc::W(driverName) + L" from the build tools archive " + archive;
  struct Case {
    const char* what;
    std::string bytes;
    bool noMemory;  // allocations of 512 KiB and more fail
    bool held;      // another program holds the archive, sharing nothing
    std::wstring line;
  } cases[] = {
      {"no memory", zip_writer::Build({{driverName, large, 8, zip_writer::DeflateStored(large)}}),
       true, false,
       L"  cannot unpack " + atDriver + L": " + bc::ErrorText(ERROR_NOT_ENOUGH_MEMORY) + L"\n"},
      {"an unknown method", zip_writer::Build({{driverName, kDriverPayload, 14, "lzma bytes"}}),
       false, false,
       L"  cannot unpack " + atDriver + L": " + bc::ErrorText(ERROR_NOT_SUPPORTED) + L"\n"},
      {"held by another program", zip_writer::Build({{driverName, kDriverPayload}}), false, true,
       L"  cannot read the build tools archive " + archive + L": " +
           bc::ErrorText(ERROR_SHARING_VIOLATION) + L"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PutArchive(c.bytes);
    for (int round = 0; round < 3; ++round) {
      rec.logs.clear();
      HANDLE held =
          c.held ? CreateFileW(archive.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                 : INVALID_HANDLE_VALUE;
      if (c.noMemory) failing_allocator::FailFrom(512 << 10);
      const bool unpacked = bc::UnpackToolchain(installDir, sink, 23);
      if (c.noMemory) {
        EXPECT_TRUE(failing_allocator::Disarm());
      }
      if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
      EXPECT_FALSE(unpacked);
      EXPECT_EQ(rec.logs, std::vector<std::wstring>{c.line});
      EXPECT_EQ(bc::ReadText(archive), c.bytes);
      EXPECT_FALSE(Exists(archive + L".failed"));
      EXPECT_FALSE(Exists(driver));
    }
  }
}

// A file of the archive that this computer cannot write (here a name longer than a folder
// entry may be) is named with the system's reason, not taken for a bad download.
TEST_F(UnpackToolchain, AFileThatCannotBeWrittenIsNamed) {
  const std::string longName(300, 'n');
  PutArchive(
      zip_writer::Build({{std::string(kTop) + "bin/x86_64-w64-mingw32-clang++.exe", kDriverPayload},
                         {std::string(kTop) + "lib/" + longName, "x"}}));
  EXPECT_FALSE(bc::UnpackToolchain(installDir, sink, 23));
  ASSERT_EQ(rec.logs.size(), 1u);
  const std::wstring start = L"  cannot unpack the build tools to " + staging +
                             L"\\llvm-mingw-20261117-ucrt-x86_64\\lib\\" + bc::W(longName) + L": ";
  EXPECT_EQ(rec.logs[0].substr(0, start.size()), start) << bc::N(rec.logs[0]);
  EXPECT_NE(rec.logs[0].find(L" (error "), std::wstring::npos) << bc::N(rec.logs[0]);
  EXPECT_TRUE(bc::IsFile(archive));
}

// Another program holds the earlier tree or the freshly unpacked top folder (a scanner
// opens it as it appears) for a moment, or for good: the move into place that it blocks.
TEST_F(UnpackToolchain, HeldTrees) {
  // Large enough that unpacking outlasts the holder's look for the top folder.
  const std::string archiveBytes =
      zip_writer::Build({{std::string(kTop) + "bin/x86_64-w64-mingw32-clang++.exe", kDriverPayload},
                         {std::string(kTop) + "lib/large.a", std::string(32 << 20, 'x')}});
  const std::wstring top = staging + L"\\llvm-mingw-20261117-ucrt-x86_64";
  struct Case {
    std::wstring held;
    int ms;  // -1: until the step has ended
    bool watch;
  } cases[] = {
      {toolDir + L"\\LICENSE.TXT", 2000, false},
      {top, 2000, true},
      // Longer than a single file's move waits: a folder's rename waits longer.
      {top, 8000, true},
      {toolDir + L"\\LICENSE.TXT", -1, false},
      {top, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bc::N(c.held) + " for " + std::to_string(c.ms) + " ms");
    TempDir::RemoveAll(installDir);
    SetUp();
    PutArchive(archiveBytes);
    rec.logs.clear();
    Holder holder(c.held, c.ms, c.watch);
    const bool unpacked = bc::UnpackToolchain(installDir, sink, 23);
    ASSERT_TRUE(holder.Holding()) << "the holder came too late to hold anything";
    holder.Release();
    // A wait for the top folder's rename is shown, once (a brief hold may have ended
    // before the rename).
    const std::pair<std::wstring, int> waiting{
        L"Waiting for another program to release the build tools...", 23};
    const auto waits = std::count(rec.statuses.begin(), rec.statuses.end(), waiting);
    EXPECT_EQ(waits, c.held == top && c.ms < 0 ? 1 : waits);
    EXPECT_LE(waits, c.held == top ? 1 : 0);
    rec.statuses.clear();
    if (c.ms > 0) {
      EXPECT_TRUE(unpacked);
      EXPECT_TRUE(rec.logs.empty()) << bc::N(rec.AllLogs());
      EXPECT_EQ(bc::ReadText(driver), kDriverPayload);
      EXPECT_FALSE(Exists(archive));
      EXPECT_FALSE(Exists(staging));
      continue;
    }
    EXPECT_FALSE(unpacked);
    EXPECT_EQ(rec.logs,
              std::vector<std::wstring>{L"  still in use by another program: " + c.held + L"\n"});
    EXPECT_FALSE(Exists(driver));
    EXPECT_EQ(bc::ReadText(archive), archiveBytes) << "kept for the next installation";
    // Once the hold has ended, the next attempt puts the tree in place.
    rec.logs.clear();
    EXPECT_TRUE(bc::UnpackToolchain(installDir, sink, 23)) << bc::N(rec.AllLogs());
    EXPECT_EQ(bc::ReadText(driver), kDriverPayload);
    EXPECT_FALSE(Exists(archive));
    EXPECT_FALSE(Exists(staging));
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new http_fixture::Environment);
  return RUN_ALL_TESTS();
}
