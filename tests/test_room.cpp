// The room an installation still needs before any download, the drive's free room, and
// sizes as the user reads them.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>

#include "backend/layout.h"
#include "backend/room.h"
#include "backend/settings.h"
#include "backend/toolchain.h"
#include "platform/text.h"
#include "readers/zip.h"
#include "tests/support/standin_util.h"
#include "tests/support/testutil.h"

namespace {

constexpr uint64_t kMB = 1ull << 20;
constexpr uint64_t kGB = 1ull << 30;

const std::wstring kTestArchive = BuildFile(L"fixtures\\llvm-mingw-20261117-ucrt-x86_64.zip");

// The bytes the files under `folder` take in whole 4 KiB clusters.
uint64_t RoomOfFiles(const std::wstring& folder) {
  uint64_t room = 0;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      room += RoomOfFiles(folder + L"\\" + name);
    else
      room += (bc::FileBytes(folder + L"\\" + name) + 4095) / 4096 * 4096;
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return room;
}

// The build settings keep the test archive's figures: a changed fixture with stale ones
// would make every count below pass for the wrong archive.
TEST(Room, TheToolchainSettingsAreTheTestArchivesFigures) {
  EXPECT_EQ(bc::FileBytes(kTestArchive), bc::kToolchainArchiveBytes);
  TempDir dir;
  ASSERT_TRUE(zr::ExtractZip(kTestArchive, dir.path));
  EXPECT_EQ(RoomOfFiles(dir.path), bc::kToolchainUnpackedBytes);
}

// A kept archive counts as a download to come unless its digest holds, which is read only
// where the drive is short of that download: a damaged one of the full size would be
// downloaded again beside itself.
TEST(Room, CountsWhatIsNotInPlaceYet) {
  const uint64_t archive = bc::kToolchainArchiveBytes;
  const uint64_t unpacked = bc::kToolchainUnpackedBytes;
  const uint64_t working = bc::kWorkingRoomBytes;
  const uint64_t package = 5000;
  const uint64_t roomy = 1ull << 50;
  const uint64_t tight = working + unpacked;  // room for all but a download of the archive
  const struct {
    const char* name;
    const char* kept;  // a toolchain archive kept in _tools: "" none, "whole", "damaged", "part"
    bool inPlace;      // the compiler driver and the record of the files stand in place
    bool withPackage;  // a game package is still to be unpacked
    uint64_t free;     // the drive's free room
    bc::RoomNeeded expected;
  } cases[] = {
      {"a first installation from a folder", "", false, false, 0, {archive, unpacked, 0, working}},
      {"a first installation by package",
       "",
       false,
       true,
       0,
       {archive, unpacked, package, working}},
      {"the build tools in place", "", true, true, 0, {0, 0, package, working}},
      {"the build tools in place, an archive beside", "whole", true, false, 0, {0, 0, 0, working}},
      {"an archive kept whole, a tight drive",
       "whole",
       false,
       false,
       tight,
       {0, unpacked, 0, working}},
      {"an archive kept whole, unread on a roomy drive",
       "whole",
       false,
       false,
       roomy,
       {archive, unpacked, 0, working}},
      {"a damaged archive of the full size, a tight drive",
       "damaged",
       false,
       false,
       tight,
       {archive, unpacked, 0, working}},
      {"an archive cut short", "part", false, false, 0, {archive, unpacked, 0, working}},
  };
  const std::string archiveBytes = bc::ReadText(kTestArchive);
  std::string damaged = archiveBytes;
  damaged[damaged.size() / 2] ^= 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring tools = dir.path + L"\\_tools";
    CreateDirectoryW(tools.c_str(), nullptr);
    const std::string kept = c.kept;
    if (!kept.empty())
      ASSERT_TRUE(bc::WriteText(tools + L"\\toolchain.zip", kept == "whole" ? archiveBytes
                                                            : kept == "damaged"
                                                                ? damaged
                                                                : archiveBytes.substr(0, 100)));
    if (c.inPlace) {
      const std::wstring bin = bc::ToolDir(dir.path) + L"\\bin";
      ASSERT_EQ(SHCreateDirectoryExW(nullptr, bin.c_str(), nullptr), ERROR_SUCCESS);
      ASSERT_TRUE(bc::WriteText(bin + L"\\x86_64-w64-mingw32-clang++.exe", "MZ"));
      ASSERT_TRUE(bc::WriteText(dir.path + bc::kToolchainFiles, "end 0\n"));
    }
    const std::wstring packageFile = dir.path + L"\\Quorrel";
    ASSERT_TRUE(bc::WriteText(packageFile, std::string(package, 'p')));
    const bc::RoomNeeded room =
        bc::RoomStillNeeded(dir.path, c.withPackage ? packageFile : std::wstring(), c.free);
    EXPECT_EQ(room.toolsArchive, c.expected.toolsArchive);
    EXPECT_EQ(room.toolsUnpacked, c.expected.toolsUnpacked);
    EXPECT_EQ(room.game, c.expected.game);
    EXPECT_EQ(room.working, c.expected.working);
    EXPECT_EQ(room.Total(), c.expected.Total());
  }
}

TEST(Room, FreeRoomNamesTheFoldersDrive) {
  TempDir dir;
  uint64_t free = 0;
  std::wstring drive;
  ASSERT_TRUE(bc::FreeRoom(dir.path, free, drive));
  EXPECT_GT(free, 0u);
  ASSERT_FALSE(drive.empty());
  EXPECT_EQ(drive.back(), L'\\') << bc::N(drive);
  EXPECT_EQ(_wcsnicmp(dir.path.c_str(), drive.c_str(), drive.size() - 1), 0)
      << bc::N(drive) << " for " << bc::N(dir.path);
}

TEST(Room, ReadableSizes) {
  const struct {
    uint64_t bytes;
    const wchar_t* up;    // as a size needed
    const wchar_t* down;  // as a size free
  } cases[] = {
      {0, L"0 MB", L"0 MB"},
      {1, L"1 MB", L"0 MB"},
      {190 * kMB, L"190 MB", L"190 MB"},
      {190 * kMB + 1, L"191 MB", L"190 MB"},
      {1023 * kMB + kMB / 2, L"1.0 GB", L"1023 MB"},
      {kGB, L"1.0 GB", L"1.0 GB"},
      {kGB + kGB / 4, L"1.3 GB", L"1.2 GB"},
      {40 * kGB + 1, L"40.1 GB", L"40.0 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(bc::ReadableSize(c.bytes, true), c.up);
    EXPECT_EQ(bc::ReadableSize(c.bytes, false), c.down);
  }
}

}  // namespace
