// The program files stage against the loopback server playing the build's settings hosts:
// a pack that arrives and is installed, and each way the stage fails, seen in the log
// file, the window, the install folder and the temporary folder.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include "backend/digest.h"
#include "backend/layout.h"
#include "backend/settings.h"
#include "platform/disk.h"
#include "platform/text.h"
#include "setup/setup.h"
#include "tests/fixtures/zip_writer.h"
#include "tests/support/file_tree.h"
#include "tests/support/http_fixture.h"
#include "tests/support/setup_state.h"
#include "tests/support/testutil.h"

#define VELMORA_FAULT_PLANS
#include "platform/faults.h"

namespace {

using file_tree::Exists;
using file_tree::Put;
using file_tree::Tree;
using http_fixture::StatePath;

constexpr char kReason[] =
    "could not download the program files - check your internet connection and try again";
constexpr char kNotThere[] =
    "  Downloading from localhost failed: the server answered with status 404. Run setup again "
    "later.\n";

std::string FailLines(const char* reason = kReason) {
  return std::string("\n== Stopped: ") + reason + "\n\nSetup stopped: " + reason +
         "\nThe full log is in setup_log.txt in the install folder.\n";
}

std::wstring TempManifest() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, buf);
  return std::wstring(buf, n) + L"velmora_setup_manifest_" +
         std::to_wstring(GetCurrentProcessId()) + L".txt";
}

class ProgramFiles : public testing::Test {
 protected:
  void SetUp() override {
    auto ports = http_fixture::Ports();
    if (!ports.count("api") || !ports.count("raw"))
      GTEST_SKIP() << "the server does not play this build's settings hosts";
    ASSERT_EQ(std::wstring(bc::kRawBase),
              http_fixture::Url(L"https", ports["raw"], L"/velmora-test/velmora/main/"));
    ASSERT_NE(CreateWizard(GetModuleHandleW(nullptr)), nullptr);
    install = dir.path + L"\\Velmora";
    pack = install + bc::kPackDir;
    packZip = install + bc::kPackZip;
    SHCreateDirectoryExW(nullptr, install.c_str(), nullptr);
    g_logFile = _wfopen((install + L"\\setup_log.txt").c_str(), L"wb");
    ASSERT_NE(g_logFile, nullptr);
    // An earlier installation's pack, which only a successful stage may replace.
    ASSERT_TRUE(Put(pack, L"lib\\libtarvo_host.a", "old library"));
    ASSERT_TRUE(Put(pack, L"version.txt", "1.0.17"));
    oldPack = file_tree::Read(pack);
  }
  void TearDown() override {
    DestroyWizard();
    CloseLog();
    TempDir::RemoveAll(StatePath("repo"));
    CreateDirectoryW(StatePath("repo").c_str(), nullptr);
  }

  // Publishes a pack under repo/packs/<name> and returns its SHA-256.
  std::string Publish(const std::string& name, const std::string& archive) {
    const std::wstring path = StatePath("repo/packs/" + name);
    EXPECT_TRUE(Put(StatePath("repo"), L"packs\\" + bc::W(name), archive));
    return bc::HashFile(path, L"SHA256");
  }
  void PublishManifest(const std::string& text) {
    ASSERT_TRUE(Put(StatePath("repo"), L"update\\manifest.txt", text));
  }
  bool Run() {
    bc::Sink sink = MakeInstallSink();
    const bool ok = ProgramFilesStage(install, sink);
    fflush(g_logFile);
    PumpMessages();
    return ok;
  }
  std::string LogText() { return bc::ReadText(install + L"\\setup_log.txt"); }
  int Bar() { return static_cast<int>(SendMessageW(g_bar, PBM_GETPOS, 0, 0)); }

  TempDir dir;
  std::wstring install, pack, packZip;
  Tree oldPack;
};

TEST_F(ProgramFiles, NewestPackIsDownloadedCheckedAndInstalled) {
  const std::string version = "1.0.18 \xC3\xA9t\xC3\xA9";  // UTF-8 in the version text
  const std::string digest = Publish(
      "velmora-1.0.18.zip",
      zip_writer::Build({{"lib/libtarvo_host.a", "new library"}, {"version.txt", "1.0.18\n"}}));
  PublishManifest("# newest\r\nversion=" + version + "\r\npack=packs/velmora-1.0.18.zip\r\n" +
                  "sha256=" + digest + "\r\nrebuild=1\r\n");
  const size_t mark = http_fixture::Mark();

  EXPECT_TRUE(Run());

  EXPECT_EQ(file_tree::Read(pack), (Tree{{L"lib\\", ""},
                                         {L"lib\\libtarvo_host.a", "new library"},
                                         {L"version.txt", "1.0.18\n"}}));
  EXPECT_FALSE(Exists(packZip));
  EXPECT_FALSE(Exists(install + bc::kPackNewDir));
  EXPECT_FALSE(Exists(TempManifest()));
  EXPECT_EQ(LogText(),
            "\n== Unpacking Velmora files\n"
            "\n== Downloading the newest version (" +
                version +
                ")\n"
                "Installing the newest version, " +
                version + ".\n");
  EXPECT_EQ(WindowText(g_status), L"Downloading the newest version 0 / 0 MB");
  EXPECT_EQ(Bar(), 4);
  const auto requests = http_fixture::RequestsSince(mark);
  ASSERT_EQ(requests.size(), 2u);  // the contents API answered; the pack from the raw host
  EXPECT_EQ(requests[0].listener, "api");
  EXPECT_EQ(requests[1].listener, "raw");
  EXPECT_EQ(requests[1].target.rfind("/velmora-test/velmora/main/packs/velmora-1.0.18.zip?t=", 0),
            0u);

  // The next installation fetches the pack again and replaces the folder once more.
  const std::string digest2 =
      Publish("velmora-1.0.19.zip", zip_writer::Build({{"lib/libtarvo_host.a", "newer"}}));
  PublishManifest("version=1.0.19\npack=packs/velmora-1.0.19.zip\nsha256=" + digest2 + "\n");
  EXPECT_TRUE(Run());
  EXPECT_EQ(file_tree::Read(pack), (Tree{{L"lib\\", ""}, {L"lib\\libtarvo_host.a", "newer"}}));
  EXPECT_FALSE(Exists(packZip));
}

// Every failure that may be the connection's ends with its one reason; the temporary
// manifest is gone, the pack in place is untouched, and pack.zip stays only when it had
// arrived.
TEST_F(ProgramFiles, EveryFailureGivesTheOneReason) {
  const std::string goodZip = zip_writer::Build({{"lib/libtarvo_host.a", "new library"}});
  const std::string noLibZip = zip_writer::Build({{"version.txt", "no library"}});
  struct Case {
    const char* name;
    std::string manifest;  // empty: none on either host
    bool downloading;      // the stage got as far as the pack download
    bool packZipLeft;
    const char* line;  // what the log says before the stop
  } cases[] = {
      {"no manifest anywhere", "", false, false, kNotThere},
      {"manifest without version", "pack=packs/good.zip\nsha256=" + std::string(64, 'a'), false,
       false, ""},
      {"digest of 63 characters", "version=2\npack=packs/good.zip\nsha256=" + std::string(63, 'a'),
       false, false, ""},
      {"pack not on the server",
       "version=2\npack=packs/missing.zip\nsha256=" + std::string(64, 'a'), true, false, kNotThere},
      {"pack without the host library", "version=2\npack=packs/nolib.zip\nsha256=@NOLIB@", true,
       true, ""},
  };
  Publish("good.zip", goodZip);
  const std::string noLibDigest = Publish("nolib.zip", noLibZip);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    bc::Replace(c.manifest, "@NOLIB@", noLibDigest);
    DeleteFileW(StatePath("repo/update/manifest.txt").c_str());
    if (!c.manifest.empty()) PublishManifest(c.manifest);
    DeleteFileW(packZip.c_str());
    fclose(g_logFile);
    g_logFile = _wfopen((install + L"\\setup_log.txt").c_str(), L"wb");

    EXPECT_FALSE(Run());

    EXPECT_EQ(LogText(),
              "\n== Unpacking Velmora files\n" +
                  std::string(c.downloading ? "\n== Downloading the newest version (2)\n" : "") +
                  c.line + FailLines());
    EXPECT_EQ(WindowText(g_status), L"Stopped: " + bc::W(kReason));
    EXPECT_EQ(Bar(), 0);
    EXPECT_FALSE(Exists(TempManifest()));
    EXPECT_EQ(file_tree::Read(pack), oldPack);
    EXPECT_FALSE(Exists(install + bc::kPackNewDir));
    EXPECT_EQ(Exists(packZip), c.packZipLeft);
  }
}

// A pack that arrived whole (the server's length met) and whose digest is not the
// manifest's is a mismatch on the server or damage on this computer: the log says both
// digests, and the stop does not send the user to the connection. It is not fetched again.
TEST_F(ProgramFiles, AWholePackOfAnotherDigestIsNotBlamedOnTheConnection) {
  const std::string zip = zip_writer::Build({{"lib/libtarvo_host.a", "new library"}});
  const std::string digest = Publish("good.zip", zip);
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  for (const std::string& expected : {std::string(64, 'a'), upper}) {
    SCOPED_TRACE(expected);
    PublishManifest("version=2\npack=packs/good.zip\nsha256=" + expected + "\n");
    fclose(g_logFile);
    g_logFile = _wfopen((install + L"\\setup_log.txt").c_str(), L"wb");
    const size_t mark = http_fixture::Mark();

    EXPECT_FALSE(Run());
    EXPECT_EQ(LogText(),
              "\n== Unpacking Velmora files\n\n== Downloading the newest version (2)\n"
              "  The program files archive " +
                  bc::N(packZip) + " arrived whole (" + std::to_string(zip.size()) +
                  " bytes), but its SHA-256 is " + digest + ", not " + expected +
                  " as the update manifest says: the server's manifest and pack do not match, "
                  "or something on this computer changed the file.\n" +
                  FailLines("the downloaded program files do not match the update manifest - "
                            "see the log"));
    EXPECT_EQ(http_fixture::RequestsSince(mark).size(), 2u);  // the manifest, the pack once
    EXPECT_EQ(file_tree::Read(pack), oldPack);
    EXPECT_TRUE(Exists(packZip));
  }
}

// A pack download that an ended setup kept, whose kept part a power cut zeroed, fails its
// digest once continued: it is fetched again from its start in the same run, before
// anything is said, and the stage goes through.
TEST_F(ProgramFiles, AResumedPackThatFailsItsDigestIsFetchedAfresh) {
  const std::string zip = zip_writer::Build({{"lib/libtarvo_host.a", std::string(300000, 'L')}});
  const std::string digest = Publish("velmora-2.zip", zip);
  PublishManifest("version=2\npack=packs/velmora-2.zip\nsha256=" + digest + "\n");
  const size_t have = zip.size() / 2;
  ASSERT_TRUE(bc::WriteText(packZip + L".partial",
                            std::string(have / 2, '\0') + zip.substr(have / 2, have - have / 2)));
  ASSERT_TRUE(bc::WriteText(packZip + L".partial.info",
                            "url=" + bc::N(bc::kRawBase) + "packs/velmora-2.zip\nvalidator=\"" +
                                std::to_string(zip.size()) +
                                "\"\nlength=" + std::to_string(zip.size()) +
                                "\nhave=" + std::to_string(have) + "\n"));
  const size_t mark = http_fixture::Mark();

  EXPECT_TRUE(Run());
  EXPECT_EQ(LogText(),
            "\n== Unpacking Velmora files\n\n== Downloading the newest version (2)\n"
            "Installing the newest version, 2.\n");
  std::vector<std::string> ranges;
  for (const auto& r : http_fixture::RequestsSince(mark))
    if (r.listener == "raw") ranges.push_back(r.Header("Range"));
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=" + std::to_string(have) + "-", ""}));
  EXPECT_EQ(bc::ReadText(pack + L"\\lib\\libtarvo_host.a"), std::string(300000, 'L'));
  EXPECT_FALSE(Exists(packZip));
  EXPECT_FALSE(Exists(packZip + L".partial"));
  EXPECT_FALSE(Exists(packZip + L".partial.info"));
}

// A pack file that cannot be written is this computer's matter: the log names the file and
// the system's reason, and the stop does not send the user to the connection.
TEST_F(ProgramFiles, APackThatCannotBeWrittenIsNotBlamedOnTheNetwork) {
  const std::string digest =
      Publish("good.zip", zip_writer::Build({{"lib/libtarvo_host.a", "new library"}}));
  PublishManifest("version=2\npack=packs/good.zip\nsha256=" + digest + "\n");
  // _cache is a file, so nothing can be made inside it: the stage stops before it downloads.
  TempDir::RemoveAll(install + bc::kCacheDir);
  ASSERT_TRUE(bc::WriteText(install + bc::kCacheDir, "not a folder"));

  EXPECT_FALSE(Run());
  EXPECT_EQ(LogText(), "\n== Unpacking Velmora files\n" +
                           bc::N(bc::FailureLine(L"cannot create the folder",
                                                 install + bc::kCacheDir, ERROR_ALREADY_EXISTS)) +
                           FailLines("could not write the program files - see the log"));
  EXPECT_FALSE(Exists(TempManifest()));
}

// Without the temporary folder the manifest's name would be relative: the stage stops before
// it downloads anything into the current folder, which may be the user's.
TEST_F(ProgramFiles, NoTemporaryFolderStopsBeforeTheDownload) {
  const std::string digest =
      Publish("good.zip", zip_writer::Build({{"lib/libtarvo_host.a", "new library"}}));
  PublishManifest("version=2\npack=packs/good.zip\nsha256=" + digest + "\n");
  TempDir current;
  wchar_t before[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryW(current.path.c_str()));
  bc::faults::PlanFault("GetTempPathW@setup/program_files.cpp", 1, ERROR_NOT_ENOUGH_MEMORY);
  const bool ran = Run();
  SetCurrentDirectoryW(before);

  EXPECT_FALSE(ran);
  EXPECT_EQ(LogText(),
            "\n== Unpacking Velmora files\n  cannot find the temporary folder for the "
            "update manifest: " +
                bc::N(bc::ErrorText(ERROR_NOT_ENOUGH_MEMORY)) + "\n" +
                FailLines("could not write the program files - see the log"));
  EXPECT_TRUE(file_tree::Read(current.path).empty());
  EXPECT_EQ(file_tree::Read(pack), oldPack);
}

// A pack that arrived whole, its digest right, and still does not unpack (an entry damaged
// after all, or compressed by a method not known here) would fail the same way after any
// new download: the log names the entry and the system's reason, and the stop says to look
// there instead of at the connection.
TEST_F(ProgramFiles, APackThatCannotBeUnpackedIsNotBlamedOnTheNetwork) {
  const std::string library = "new library";
  struct Case {
    const char* name;
    zip_writer::Entry entry;
    DWORD error;
  } cases[] = {
      {"a damaged entry",
       {"lib/libtarvo_host.a", library, 8, zip_writer::DeflateStored(library + "!")},
       ERROR_INVALID_DATA},
      {"an unknown method", {"lib/libtarvo_host.a", library, 12, library}, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string digest = Publish("pack.zip", zip_writer::Build({c.entry}));
    PublishManifest("version=2\npack=packs/pack.zip\nsha256=" + digest + "\n");
    fclose(g_logFile);
    g_logFile = _wfopen((install + L"\\setup_log.txt").c_str(), L"wb");

    EXPECT_FALSE(Run());
    EXPECT_EQ(LogText(),
              "\n== Unpacking Velmora files\n\n== Downloading the newest version (2)\n"
              "  cannot unpack lib/libtarvo_host.a from the program files archive " +
                  bc::N(packZip) + ": " + bc::N(bc::ErrorText(c.error)) + "\n" +
                  FailLines("could not unpack the program files - see the log"));
    EXPECT_EQ(file_tree::Read(pack), oldPack);
    EXPECT_TRUE(Exists(packZip));
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new http_fixture::Environment);
  return RUN_ALL_TESTS();
}
