// bc::EnsureToolchain against the loopback server playing the release host, which serves
// the test toolchain archive (tests/fixtures/make_toolchain.py; its SHA-256 is the test
// build's toolchain digest) or a damaged copy of it.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/settings.h"
#include "backend/text.h"
#include "backend/toolchain.h"
#include "tests/http_fixture.h"
#include "tests/standin_util.h"
#include "tests/testutil.h"

namespace {

constexpr wchar_t kArchiveName[] = L"llvm-mingw-20261117-ucrt-x86_64.zip";
constexpr char kDriverPayload[] = "MZ stand-in compiler driver of the test toolchain\n";

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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
  ASSERT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26)) << bc::N(rec.AllLogs());
  EXPECT_TRUE(rec.logs.empty());
  EXPECT_EQ(Downloads(mark), 1u);
  EXPECT_EQ(bc::ReadText(driver), kDriverPayload);
  EXPECT_TRUE(Exists(bc::ToolDir(installDir) + L"\\LICENSE.TXT"));
  EXPECT_FALSE(Exists(archive)) << "the archive is deleted after unpacking";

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
  EXPECT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26));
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
  EXPECT_TRUE(bc::EnsureToolchain(installDir, sink, 8, 26)) << bc::N(rec.AllLogs());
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
  EXPECT_TRUE(bc::EnsureToolchain(otherInstall, sink, 8, 26));
  EXPECT_EQ(Downloads(mark), 1u);
  EXPECT_TRUE(rec.logs.empty());
  EXPECT_EQ(bc::ReadText(otherDriver), kDriverPayload);
  EXPECT_FALSE(Exists(otherInstall + L"\\_tools\\toolchain.zip"));
  EXPECT_FALSE(Exists(otherInstall + L"\\_tools\\unpacking"));
}

TEST_F(Toolchain, DamagedDownloadIsDeletedAndNothingUnpacked) {
  std::string bytes = bc::ReadText(released);
  ASSERT_GT(bytes.size(), 200u);
  bytes[bytes.size() / 2] ^= 0x01;  // still a readable archive, with a different digest
  Publish(bytes);
  EXPECT_FALSE(bc::EnsureToolchain(installDir, sink, 8, 26));
  EXPECT_EQ(rec.logs, std::vector<std::wstring>{L"The build tools download was damaged.\n"});
  EXPECT_FALSE(Exists(archive));
  EXPECT_FALSE(Exists(bc::ToolDir(installDir)));
  EXPECT_EQ(rec.statuses.back(), std::make_pair(std::wstring(L"Checking the download"), 21));
}

TEST_F(Toolchain, FailedDownloadLeavesNothing) {
  DeleteFileW(released.c_str());  // the release host answers 404
  EXPECT_FALSE(bc::EnsureToolchain(installDir, sink, 8, 26));
  EXPECT_EQ(rec.logs,
            std::vector<std::wstring>{L"Download failed - check your internet connection.\n"});
  EXPECT_FALSE(Exists(archive));
  EXPECT_FALSE(Exists(bc::ToolDir(installDir)));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new http_fixture::Environment);
  return RUN_ALL_TESTS();
}
