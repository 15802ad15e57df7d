// The game stage against a real wizard window: the folder route, the package route and
// its skip on a second installation, and every failure with its reason in the log.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "backend/layout.h"
#include "platform/disk.h"
#include "platform/text.h"
#include "readers/stfs.h"
#include "setup/setup.h"
#include "tests/support/fault_child.h"
#include "tests/support/holder.h"
#include "tests/support/setup_state.h"
#include "tests/support/stfs_fixtures.h"
#include "tests/support/testutil.h"

namespace {

const std::string kStatus = "\n== Reading your game\n";

std::string Stopped(const std::string& reason) {
  return "\n== Stopped: " + reason + "\n\nSetup stopped: " + reason +
         "\nThe full log is in setup_log.txt in the install folder.\n";
}

bool FolderIsEmpty(const std::wstring& dir) {
  bool empty = true;
  return file_tree::WalkTree(dir, [&](const file_tree::Entry&) { empty = false; }) && empty;
}

// SHA-1 of the module in a fixture package, from its listing.
std::string ModuleDigest(const std::string& fixture) {
  const std::string tree = ExpectedTree(fixture);
  return tree.substr(tree.rfind('\t') + 1, 40);
}

// What the stage logs when it refuses a "game" folder that is not the setup's.
std::string ForeignFolderLines(const std::wstring& game) {
  const std::string reason = "the install folder already has a folder " + bc::N(game) +
                             " that setup did not make - move or rename it, or choose another "
                             "install folder";
  return "The folder " + bc::N(game) +
         " was not made by this setup, which needs that place for the game it unpacks. Setup "
         "has left it as it is. Move or rename that folder, or choose another install folder.\n" +
         Stopped(reason);
}

// A record of the setup's own that names `folder` as it stands, unpacked from `package`.
bool WriteRecordOf(const std::wstring& path, const std::string& package,
                   const std::wstring& folder) {
  GameRecord record;
  record.package = package;
  return bc::FolderIdentity(folder, record.folder) && WriteGameRecord(path, record);
}

class GameStageTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(CreateWizard(GetModuleHandleW(nullptr)), nullptr);
    // The log lives apart from the install folder, so that "nothing written" can be seen.
    logPath = logDir.path + L"\\setup_log.txt";
    g_logFile = _wfopen(logPath.c_str(), L"wb");
    ASSERT_NE(g_logFile, nullptr);
  }
  void TearDown() override {
    PumpMessages();
    CloseLog();
    DestroyWizard();
    g_game.clear();
  }
  bool Run(const std::wstring& game) {
    g_game = game;
    const bool ok = GameStage(install.path, gameDir);
    PumpMessages();
    return ok;
  }
  std::string LogText() { return bc::ReadText(logPath); }
  int BarPos() { return static_cast<int>(SendMessageW(g_bar, PBM_GETPOS, 0, 0)); }
  // A folder that holds the test build's game module and one more file.
  void MakeGameFolder(const std::wstring& dir) {
    ASSERT_TRUE(
        CopyFileW(StfsFixture("Dravelgame.dll").c_str(), (dir + bc::kModule).c_str(), TRUE));
    ASSERT_TRUE(bc::WriteText(dir + L"\\default.xex", "XEX2"));
  }

  TempDir logDir, install;
  std::wstring logPath, gameDir;
};

TEST_F(GameStageTest, FolderRouteWritesNothing) {
  TempDir folder;
  MakeGameFolder(folder.path);
  const std::string before = TreeListing(folder.path);
  ASSERT_TRUE(Run(folder.path));
  EXPECT_EQ(gameDir, folder.path);
  EXPECT_EQ(TreeListing(folder.path), before);
  EXPECT_TRUE(FolderIsEmpty(install.path));
  EXPECT_EQ(LogText(), kStatus);
  EXPECT_EQ(WindowText(g_status), L"Reading your game");
  EXPECT_EQ(BarPos(), 5);
}

TEST_F(GameStageTest, PackageRouteUnpacksOnce) {
  ASSERT_TRUE(Run(StfsFixture("live_s1.stfs")));
  EXPECT_EQ(gameDir, install.path + L"\\game");
  EXPECT_EQ(TreeListing(gameDir), ExpectedTree("live_s1.stfs"));
  std::string log = LogText();
  EXPECT_EQ(log.substr(0, kStatus.size()), kStatus);
  EXPECT_NE(log.find("\n  extracting Dravelgame.dll (96 KB)\n"), std::string::npos);
  EXPECT_EQ(BarPos(), 5);

  // A second installation into the same folder unpacks nothing, even from another package.
  ASSERT_TRUE(Run(StfsFixture("game_other.stfs")));
  EXPECT_EQ(LogText(), log + kStatus);
  EXPECT_EQ(TreeListing(gameDir), ExpectedTree("live_s1.stfs"));
}

TEST_F(GameStageTest, FailuresGiveTheirReasons) {
  const std::string notFound = "Dravelgame.dll was not found in your game files";
  TempDir emptyFolder;
  struct Case {
    std::wstring game;
    std::string detail;  // what the package reader logs first
    std::string reason;
    bool moduleUnpacked;
  } cases[] = {
      {StfsFixture("not_a_package.bin"), "That file is not an Xbox 360 package (LIVE/PIRS/CON).\n",
       "could not unpack your game package", false},
      {StfsFixture("game_none.stfs"), "  extracting media\\readme.txt (0 KB)\n", notFound, false},
      // Cut off inside its last file: incomplete, which is not the same as not a package.
      {StfsFixture("small_cut.stfs"),
       "  extracting media\\a.bin (4 KB)\n  extracting media\\b.txt (0 KB)\n"
       "  extracting Dravelgame.dll (12 KB)\n  extracting z_last.bin (24 KB)\n"
       "  the package stops before the end of z_last.bin: it is incomplete "
       "(was its copy cut off?). Copy the whole package again.\n",
       "could not unpack your game package", true},
      {emptyFolder.path, "", notFound, false},
      {emptyFolder.path + L"\\deleted_since", "", notFound, false},  // missing: folder route
      {StfsFixture("game_other.stfs"), "  extracting Dravelgame.dll (96 KB)\n",
       "this copy of the game is a different version (Dravelgame.dll " +
           ModuleDigest("game_other.stfs") + ")",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TempDir fresh;
    const std::wstring installDir = fresh.path;
    fclose(g_logFile);
    g_logFile = _wfopen(logPath.c_str(), L"wb");
    g_game = c.game;
    EXPECT_FALSE(GameStage(installDir, gameDir));
    PumpMessages();
    EXPECT_EQ(LogText(), kStatus + c.detail + Stopped(c.reason));
    EXPECT_EQ(WindowText(g_status), L"Stopped: " + bc::W(c.reason));
    EXPECT_EQ(BarPos(), 0);
    EXPECT_EQ(bc::IsFile(installDir + bc::kGameDir + bc::kModule), c.moduleUnpacked);
  }
  EXPECT_EQ(ModuleDigest("game_other.stfs").size(), 40u);
}

// An unpacking that was cut off leaves its marker, which names the package; the next
// installation resumes it from that package only and starts over from any other, so that
// two games never mix. A resumed unpacking keeps what the cut left whole and writes again
// whatever it did not: a file under its final name may hold zeros after a power cut.
TEST_F(GameStageTest, AnUnfinishedUnpackingIsResumedFromItsOwnPackageOnly) {
  const std::wstring game = install.path + L"\\game";
  const std::wstring marker = install.path + bc::kGameUnpackingRecord;
  TempDir whole;
  ASSERT_TRUE(ExtractStfs(StfsFixture("live_s1.stfs"), whole.path, [](const std::wstring&) {}));
  const std::string module = bc::ReadText(whole.path + bc::kModule);
  const std::string cross = bc::ReadText(whole.path + L"\\cross170.bin");
  EXPECT_NE(GamePackageIdentity(StfsFixture("live_s1.stfs")),
            GamePackageIdentity(StfsFixture("game_other.stfs")));
  struct Case {
    const char* cutOff;  // the package whose unpacking was cut off
    bool resumed;
  } cases[] = {{"live_s1.stfs", true}, {"game_other.stfs", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cutOff);
    TempDir::RemoveAll(game);
    CreateDirectoryW((install.path + bc::kCacheDir).c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryW(game.c_str(), nullptr));
    const std::string identity = *c.cutOff ? GamePackageIdentity(StfsFixture(c.cutOff)) : "";
    ASSERT_TRUE(WriteRecordOf(marker, identity, game));
    // What the cut left: a module cut short, a file of its right size but zeros, and a
    // file that reached the disk whole.
    ASSERT_TRUE(bc::WriteText(game + bc::kModule, module.substr(0, module.size() / 2)));
    ASSERT_TRUE(bc::WriteText(game + L"\\cross170.bin", std::string(cross.size(), '\0')));
    ASSERT_TRUE(CopyFileW((whole.path + L"\\frag170.bin").c_str(),
                          (game + L"\\frag170.bin").c_str(), FALSE));
    fclose(g_logFile);
    g_logFile = _wfopen(logPath.c_str(), L"wb");

    ASSERT_TRUE(Run(StfsFixture("live_s1.stfs"))) << LogText();
    EXPECT_FALSE(bc::IsFile(marker));
    const std::string log = LogText();
    EXPECT_NE(log.find("\n  extracting Dravelgame.dll (96 KB)\n"), std::string::npos);
    EXPECT_NE(log.find("\n  extracting cross170.bin "), std::string::npos);
    // A resumed unpacking keeps what was whole; a fresh one writes every file.
    EXPECT_EQ(log.find("\n  extracting frag170.bin ") == std::string::npos, c.resumed);
    EXPECT_EQ(TreeListing(game), ExpectedTree("live_s1.stfs"));
  }
}

// A game that an unpacking finished, then a power cut or something else damaged: its record
// lists every file with its size and digest. After a run that was cut off (g_checkFiles)
// every file is checked and only what is damaged is unpacked again; any other run checks the
// sizes and the module alone, so the zeros a cut leaves in a file of its right size are not
// looked for there. A damaged game whose package is not the one chosen is unpacked anew
// from the chosen one, as another version is.
TEST_F(GameStageTest, ADamagedGameIsMendedFileByFile) {
  const std::wstring game = install.path + L"\\game";
  const std::string checking =
      "  The last installation did not finish: checking every game file.\n";
  enum Damage { kZeros, kDeleted };
  struct Case {
    const char* name;
    bool checkFiles;
    const wchar_t* file;
    Damage damage;
    const char* chosen;
    std::string log;  // after the status line: the whole log, or how it begins when it fails
    bool ok;
  } cases[] = {
      {"after a cut, zeros in a file", true, L"frag170.bin", kZeros, "live_s1.stfs",
       checking + "  frag170.bin is damaged.\n  extracting frag170.bin (160 KB)\n", true},
      {"after a cut, a folder's file gone", true, L"media\\deep\\x\\y\\frag.bin", kDeleted,
       "live_s1.stfs",
       checking + "  media\\deep\\x\\y\\frag.bin is missing from your game files.\n"
                  "  extracting media\\deep\\x\\y\\frag.bin (80 KB)\n",
       true},
      {"after a clean run, zeros at the right size stay unseen", false, L"frag170.bin", kZeros,
       "live_s1.stfs", "", true},
      {"after a clean run, a file gone", false, L"media\\b.txt", kDeleted, "live_s1.stfs",
       "  media\\b.txt is missing from your game files.\n  extracting media\\b.txt (0 KB)\n", true},
      {"after a clean run, zeros in the module", false, L"Dravelgame.dll", kZeros, "live_s1.stfs",
       "  Dravelgame.dll is damaged.\n  extracting Dravelgame.dll (96 KB)\n", true},
      {"another package chosen", true, L"frag170.bin", kZeros, "game_other.stfs",
       checking + "  frag170.bin is damaged.\n  extracting ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir::RemoveAll(game);
    TempDir::RemoveAll(install.path + bc::kCacheDir);
    g_checkFiles = false;
    ASSERT_TRUE(Run(StfsFixture("live_s1.stfs"))) << LogText();
    const std::wstring path = game + L"\\" + c.file;
    if (c.damage == kZeros) {
      ASSERT_TRUE(bc::WriteText(path, std::string(bc::ReadText(path).size(), '\0')));
    } else {
      ASSERT_TRUE(DeleteFileW(path.c_str()));
    }
    const std::string damaged = TreeListing(game);
    fclose(g_logFile);
    g_logFile = _wfopen(logPath.c_str(), L"wb");

    g_checkFiles = c.checkFiles;
    EXPECT_EQ(Run(StfsFixture(c.chosen)), c.ok);
    g_checkFiles = false;
    const std::string log = LogText();
    if (c.ok) {
      EXPECT_EQ(log, kStatus + c.log);
    } else {
      EXPECT_EQ(log.substr(0, kStatus.size() + c.log.size()), kStatus + c.log);
    }
    EXPECT_EQ(TreeListing(game), c.log.empty() ? damaged : ExpectedTree(c.chosen));
  }
}

// A later run whose game is whole needs nothing from the package, which another program
// may hold without read sharing by then: the run ends as before, with every file checked or
// not, and nothing unpacked. The package is read once a file is to be mended from it.
TEST_F(GameStageTest, AWholeGameNeedsNothingFromItsPackage) {
  const std::wstring game = install.path + L"\\game";
  TempDir copy;
  const std::wstring package = copy.path + L"\\live_s1.stfs";
  ASSERT_TRUE(CopyFileW(StfsFixture("live_s1.stfs").c_str(), package.c_str(), TRUE));
  ASSERT_TRUE(Run(package)) << LogText();
  struct Case {
    const char* name;
    bool checkFiles;
    bool fileGone;
    std::string log;  // after the status line
  } cases[] = {
      {"after a clean run", false, false, ""},
      {"after a cut", true, false,
       "  The last installation did not finish: checking every game file.\n"},
      {"a file gone", false, true,
       "  media\\b.txt is missing from your game files.\n" +
           bc::N(bc::FailureLine(L"cannot read", package, ERROR_SHARING_VIOLATION)) +
           Stopped("could not unpack your game package")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fileGone) {
      ASSERT_TRUE(DeleteFileW((game + L"\\media\\b.txt").c_str()));
    }
    const std::string before = TreeListing(install.path);
    fclose(g_logFile);
    g_logFile = _wfopen(logPath.c_str(), L"wb");
    HANDLE held = CreateFileW(package.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    g_checkFiles = c.checkFiles;
    EXPECT_EQ(Run(package), !c.fileGone);
    g_checkFiles = false;
    CloseHandle(held);
    EXPECT_EQ(LogText(), kStatus + c.log);
    EXPECT_EQ(TreeListing(install.path), before);
  }
}

// A game that an earlier version of this setup unpacked has a record of one line, the
// package's identity, and lists no file: it is checked against that package once, when that
// is the package chosen, and its record then names the folder and lists the files. With
// another package it is taken as it stands, as before.
TEST_F(GameStageTest, AGameOfAnEarlierSetupIsCheckedOnceAgainstItsPackage) {
  const std::wstring game = install.path + L"\\game";
  const std::wstring unpacked = install.path + bc::kGameUnpackedRecord;
  const std::string identity = GamePackageIdentity(StfsFixture("live_s1.stfs"));
  for (const char* chosen : {"game_other.stfs", "live_s1.stfs"}) {
    SCOPED_TRACE(chosen);
    TempDir::RemoveAll(game);
    TempDir::RemoveAll(install.path + bc::kCacheDir);
    ASSERT_TRUE(Run(StfsFixture("live_s1.stfs"))) << LogText();
    ASSERT_TRUE(bc::WriteText(unpacked, identity + "\r\n"));
    ASSERT_TRUE(bc::WriteText(game + L"\\cross170.bin", std::string(122873, '\0')));
    const std::string before = TreeListing(game);
    fclose(g_logFile);
    g_logFile = _wfopen(logPath.c_str(), L"wb");

    ASSERT_TRUE(Run(StfsFixture(chosen))) << LogText();
    if (std::string(chosen) == "game_other.stfs") {
      EXPECT_EQ(LogText(), kStatus);
      EXPECT_EQ(TreeListing(game), before);
      EXPECT_EQ(bc::ReadText(unpacked), identity + "\r\n");
      continue;
    }
    EXPECT_EQ(LogText(), kStatus +
                             "  Checking your game files against the package, once.\n"
                             "  extracting cross170.bin (119 KB)\n");
    EXPECT_EQ(TreeListing(game), ExpectedTree("live_s1.stfs"));
    GameRecord record;
    ASSERT_EQ(ReadGameRecord(unpacked, record), bc::Answer::kYes);
    EXPECT_EQ(record.package, identity);
    std::string folder;
    ASSERT_TRUE(bc::FolderIdentity(game, folder));
    EXPECT_EQ(record.folder, folder);
    const std::string tree = ExpectedTree("live_s1.stfs");
    EXPECT_EQ(record.fileLines.size(),
              static_cast<size_t>(std::count(tree.begin(), tree.end(), '\n')));
  }
}

// A package of another version, unpacked once, does not stay: choosing the right package
// afterwards replaces it, and the stage then succeeds.
TEST_F(GameStageTest, AnotherVersionIsReplacedByTheChosenPackage) {
  EXPECT_FALSE(Run(StfsFixture("game_other.stfs")));
  const std::string wrong = LogText();
  EXPECT_NE(wrong.find("this copy of the game is a different version"), std::string::npos);

  ASSERT_TRUE(Run(StfsFixture("live_s1.stfs"))) << LogText();
  EXPECT_EQ(TreeListing(install.path + L"\\game"), ExpectedTree("live_s1.stfs"));
  EXPECT_NE(LogText().find("\n  extracting Dravelgame.dll (96 KB)\n", wrong.size()),
            std::string::npos);
}

// The setup clears "game" only where its own records show that it made it. A folder that
// the user made there, even one with a module in it, stops the stage before anything is
// touched, with the folder named; so does a package chosen inside "game" (the Your game
// page invites a copy there), by whatever spelling of its path, even in a folder that
// the setup made: unpacking clears or writes into the package's own folder.
TEST_F(GameStageTest, WhatIsNotOursInTheGameFolderSurvives) {
  const std::wstring game = install.path + L"\\game";
  const std::wstring inside = game + L"\\Quorrel package";
  const auto insideLines = [&](const std::wstring& chosen) {
    return "The game package " + bc::N(chosen) + " is inside " + bc::N(game) +
           ", the folder that setup unpacks it into and clears first. Move the package to a "
           "folder outside the install folder, then choose it there.\n" +
           Stopped("your game package is inside " + bc::N(game) +
                   " - move it elsewhere and choose it again");
  };
  enum Record { kNone, kUnpacked, kUnpacking };
  struct Case {
    const char* name;
    bool gameIsFile;     // "game" is a file of the user's
    bool packageInside;  // the package lies at `inside`, chosen by `spelling` of its path
    std::wstring (*spelling)(const std::wstring&);
    Record record;
  };
  const auto same = [](const std::wstring& p) { return p; };
  const auto upper = [](const std::wstring& p) {
    std::wstring u = p;
    CharUpperBuffW(u.data(), static_cast<DWORD>(u.size()));
    return u;
  };
  const auto shortName = [](const std::wstring& p) { return bc::ShortPathName(p); };
  const auto dotted = [](const std::wstring& p) {
    const size_t slash = p.rfind(L'\\');
    return p.substr(0, slash) + L"\\.\\..\\game\\" + p.substr(slash + 1);
  };
  const Case cases[] = {
      {"the user's own game folder", false, false, same, kNone},
      {"a file named game", true, false, same, kNone},
      {"package in game", false, true, same, kNone},
      {"package in game, in capitals", false, true, upper, kNone},
      {"package in game, by its short name", false, true, shortName, kNone},
      {"package in game, by a dotted path", false, true, dotted, kNone},
      {"package in the game the setup unpacked", false, true, same, kUnpacked},
      {"package in an unfinished unpacking", false, true, same, kUnpacking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir::RemoveAll(game);
    DeleteFileW(game.c_str());
    TempDir::RemoveAll(install.path + L"\\_cache");
    CreateDirectoryW(install.path.c_str(), nullptr);
    std::wstring chosen = StfsFixture("live_s1.stfs");
    if (c.gameIsFile) {
      ASSERT_TRUE(bc::WriteText(game, "the user's notes"));
    } else {
      ASSERT_TRUE(CreateDirectoryW(game.c_str(), nullptr));
      ASSERT_TRUE(bc::WriteText(game + L"\\Dravelgame.dll", "another version"));
      ASSERT_TRUE(bc::WriteText(game + L"\\saves.txt", "the user's saves"));
    }
    if (c.packageInside) {
      ASSERT_TRUE(CopyFileW(chosen.c_str(), inside.c_str(), TRUE));
      chosen = c.spelling(inside);
      if (c.spelling != same) {
        ASSERT_NE(chosen, inside);
      }
    }
    if (c.record != kNone) {
      CreateDirectoryW((install.path + L"\\_cache").c_str(), nullptr);
      ASSERT_TRUE(bc::WriteText(
          install.path +
              (c.record == kUnpacked ? L"\\_cache\\game_unpacked" : L"\\_cache\\game_unpacking"),
          GamePackageIdentity(inside)));
    }
    const std::string before = TreeListing(install.path);
    fclose(g_logFile);
    g_logFile = _wfopen(logPath.c_str(), L"wb");

    EXPECT_FALSE(Run(chosen));
    EXPECT_EQ(LogText(),
              kStatus + (c.packageInside ? insideLines(chosen) : ForeignFolderLines(game)));
    EXPECT_EQ(TreeListing(install.path), before);
    EXPECT_EQ(BarPos(), 0);
  }
}

// What the records say and what an earlier version of this setup, which kept none, left:
// a finished unpacking is recorded with its package and its unfinished mark goes; a game
// without a record is used as it is while its module is the supported one; an empty
// "game" folder holds nothing to lose and is unpacked into.
TEST_F(GameStageTest, RecordsOfTheUnpacking) {
  const std::wstring game = install.path + L"\\game";
  const std::wstring unpacked = install.path + L"\\_cache\\game_unpacked";
  ASSERT_TRUE(Run(StfsFixture("live_s1.stfs"))) << LogText();
  GameRecord record;
  ASSERT_EQ(ReadGameRecord(unpacked, record), bc::Answer::kYes);
  EXPECT_EQ(record.package, GamePackageIdentity(StfsFixture("live_s1.stfs")));
  std::string identity;
  ASSERT_TRUE(bc::FolderIdentity(game, identity));
  EXPECT_EQ(record.folder, identity);
  EXPECT_FALSE(bc::IsFile(install.path + L"\\_cache\\game_unpacking"));

  ASSERT_TRUE(DeleteFileW(unpacked.c_str()));
  const std::string log = LogText();
  ASSERT_TRUE(Run(StfsFixture("game_other.stfs"))) << LogText();
  EXPECT_EQ(LogText(), log + kStatus);
  EXPECT_EQ(TreeListing(game), ExpectedTree("live_s1.stfs"));

  TempDir::RemoveAll(game);
  ASSERT_TRUE(CreateDirectoryW(game.c_str(), nullptr));
  ASSERT_TRUE(Run(StfsFixture("live_s1.stfs"))) << LogText();
  EXPECT_EQ(TreeListing(game), ExpectedTree("live_s1.stfs"));
}

// A record makes "game" the setup's own only for the folder it names: a folder of the user's
// put in the place of the setup's after that one was deleted, a record of an older setup,
// which names no folder, and the record of a cut-off unpacking into another folder all leave
// the folder as it is, even with a module of another version in it.
TEST_F(GameStageTest, ARecordCountsOnlyForTheFolderItNames) {
  const std::wstring game = install.path + L"\\game";
  const std::wstring unpacked = install.path + bc::kGameUnpackedRecord;
  const std::wstring unpacking = install.path + bc::kGameUnpackingRecord;
  const std::string package = GamePackageIdentity(StfsFixture("live_s1.stfs"));
  TempDir elsewhere;
  struct Case {
    const char* name;
    void (*record)(const std::wstring& unpacked, const std::wstring& unpacking,
                   const std::string& package, const std::wstring& elsewhere);
  } cases[] = {
      {"the setup's record of the folder deleted since",
       [](const std::wstring&, const std::wstring&, const std::string&, const std::wstring&) {}},
      {"a record of an older setup",
       [](const std::wstring& done, const std::wstring&, const std::string& p,
          const std::wstring&) { ASSERT_TRUE(bc::WriteText(done, p)); }},
      {"a cut-off unpacking into another folder",
       [](const std::wstring& done, const std::wstring& cut, const std::string& p,
          const std::wstring& other) {
         ASSERT_TRUE(DeleteFileW(done.c_str()));
         ASSERT_TRUE(WriteRecordOf(cut, p, other));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir::RemoveAll(game);
    TempDir::RemoveAll(install.path + bc::kCacheDir);
    fclose(g_logFile);
    g_logFile = _wfopen(logPath.c_str(), L"wb");
    ASSERT_TRUE(Run(StfsFixture("live_s1.stfs"))) << LogText();
    ASSERT_TRUE(bc::IsFile(unpacked));
    // The user takes the setup's game away and puts a folder of their own there. Moved
    // aside rather than deleted, so that the new folder cannot get the old one's number:
    // under Wine a file ID is the inode number, which Linux hands out again (NTFS keeps a
    // sequence number in it for that).
    const std::wstring away = elsewhere.path + L"\\taken away";
    ASSERT_TRUE(MoveFileW(game.c_str(), away.c_str()));
    ASSERT_TRUE(CreateDirectoryW(game.c_str(), nullptr));
    ASSERT_TRUE(bc::WriteText(game + bc::kModule, "another version"));
    ASSERT_TRUE(bc::WriteText(game + L"\\saves.txt", "the user's saves"));
    c.record(unpacked, unpacking, package, elsewhere.path);
    const std::string before = TreeListing(install.path);
    fclose(g_logFile);
    g_logFile = _wfopen(logPath.c_str(), L"wb");

    EXPECT_FALSE(Run(StfsFixture("live_s1.stfs")));
    EXPECT_EQ(LogText(), kStatus + ForeignFolderLines(game));
    EXPECT_EQ(TreeListing(install.path), before);
    TempDir::RemoveAll(away);
  }
}

// Run in a child process of its own by the test below, so that the fault seam reads the plan
// that the environment holds: the game stage once, on the install folder, package and log
// that the environment names.
TEST(GameStageChild, DISABLED_Run) {
  ASSERT_NE(CreateWizard(GetModuleHandleW(nullptr)), nullptr);
  g_logFile = _wfopen(fault_child::Variable(L"VELMORA_TEST_LOG").c_str(), L"wb");
  ASSERT_NE(g_logFile, nullptr);
  g_game = fault_child::Variable(L"VELMORA_TEST_GAME");
  std::wstring gameDir;
  GameStage(fault_child::Variable(L"VELMORA_TEST_INSTALL"), gameDir);
  PumpMessages();
  CloseLog();
  DestroyWizard();
}

// A listing of a "game" folder that fails says nothing of what it holds: the stage stops
// with the folder and the system's words, deletes nothing, and leaves no record that would
// have the next installation take the folder for its own; that one, with the listing back,
// refuses the folder as the user's.
TEST_F(GameStageTest, AFolderThatCannotBeListedIsNotTakenForEmpty) {
  const std::wstring game = install.path + L"\\game";
  ASSERT_TRUE(CreateDirectoryW(game.c_str(), nullptr));
  ASSERT_TRUE(bc::WriteText(game + L"\\my_notes.txt", "the user's notes"));
  const std::wstring childLog = logDir.path + L"\\child_log.txt";
  const std::wstring report = logDir.path + L"\\faults.txt";
  fault_child::Variables variables = {{L"VELMORA_TEST_INSTALL", install.path},
                                      {L"VELMORA_TEST_GAME", StfsFixture("live_s1.stfs")},
                                      {L"VELMORA_TEST_LOG", childLog},
                                      {L"VELMORA_FAULT_REPORT", report}};
  const std::string before = TreeListing(install.path);
  ASSERT_EQ(fault_child::Run(L"GameStageChild.DISABLED_Run", variables), 0);
  EXPECT_EQ(bc::ReadText(childLog), kStatus + ForeignFolderLines(game));
  const std::string listing = fault_child::UsedSite(report, "FindFirstFileW@platform/paths.cpp:");
  ASSERT_FALSE(listing.empty());

  variables.push_back({L"VELMORA_FAULT", bc::W(listing) + L"#1=5"});
  ASSERT_EQ(fault_child::Run(L"GameStageChild.DISABLED_Run", variables), 0);
  EXPECT_EQ(bc::ReadText(childLog),
            kStatus + bc::N(bc::FailureLine(L"cannot list the folder", game, ERROR_ACCESS_DENIED)) +
                Stopped("setup cannot tell what is in " + bc::N(game) +
                        " - see the log, then try again"));
  EXPECT_EQ(TreeListing(install.path), before);
  EXPECT_EQ(bc::WhatStandsAt(install.path + bc::kGameUnpackingRecord), bc::Standing::kNothing);

  variables.pop_back();
  ASSERT_EQ(fault_child::Run(L"GameStageChild.DISABLED_Run", variables), 0);
  EXPECT_EQ(bc::ReadText(childLog), kStatus + ForeignFolderLines(game));
  EXPECT_EQ(TreeListing(install.path), before);
}

// A module that cannot be read says nothing of its version: the log says why it could not be.
TEST_F(GameStageTest, AnUnreadableModuleIsNotAnotherVersion) {
  TempDir folder;
  MakeGameFolder(folder.path);
  // Held open without sharing: it exists as a file but cannot be read.
  HANDLE held = CreateFileW((folder.path + bc::kModule).c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Run(folder.path));
  CloseHandle(held);
  EXPECT_EQ(LogText(), kStatus +
                           bc::N(bc::FailureLine(L"cannot read", folder.path + bc::kModule,
                                                 ERROR_SHARING_VIOLATION)) +
                           Stopped("could not read your game files - see the log"));
}

// The part file of an unpacking that was cut off, held by another program (a virus scanner)
// when it is written anew: a hold of a moment is waited out; one that does not end stops
// the stage with the file named, keeps what was unpacked, and the next installation, once
// it has ended, finishes the unpacking.
TEST_F(GameStageTest, HeldPartFile) {
  const std::wstring game = install.path + L"\\game";
  const std::wstring part = game + L"\\frag170.bin.part";
  for (int ms : {2000, -1}) {
    SCOPED_TRACE(ms);
    TempDir::RemoveAll(game);
    CreateDirectoryW((install.path + bc::kCacheDir).c_str(), nullptr);
    CreateDirectoryW(game.c_str(), nullptr);
    ASSERT_TRUE(WriteRecordOf(install.path + bc::kGameUnpackingRecord,
                              GamePackageIdentity(StfsFixture("live_s1.stfs")), game));
    ASSERT_TRUE(bc::WriteText(part, "half written"));
    fclose(g_logFile);
    g_logFile = _wfopen(logPath.c_str(), L"wb");
    Holder holder(part, ms);
    ASSERT_TRUE(holder.Holding());
    const bool ok = Run(StfsFixture("live_s1.stfs"));
    holder.Release();
    if (ms > 0) {
      EXPECT_TRUE(ok) << LogText();
      EXPECT_EQ(TreeListing(game), ExpectedTree("live_s1.stfs"));
      continue;
    }
    EXPECT_FALSE(ok);
    const std::string log = LogText();
    // The next file is on its way by the time the held one is to get its name.
    EXPECT_NE(log.find("\n  extracting frag170.bin (160 KB)\n  extracting "), std::string::npos);
    EXPECT_NE(
        log.find("\n  still in use by another program: " + bc::N(part) +
                 "\n  cannot write frag170.bin\n" + Stopped("could not unpack your game package")),
        std::string::npos)
        << log;
    EXPECT_TRUE(bc::IsFile(game + bc::kModule));
    EXPECT_TRUE(Run(StfsFixture("live_s1.stfs"))) << LogText();
    EXPECT_EQ(TreeListing(game), ExpectedTree("live_s1.stfs"));
  }
}

// The record of an unpacking under way, held by another program as the unpacking finishes:
// a hold of a moment is waited out, and the record goes, or the next installation would
// take the game for half unpacked; a hold that does not end stops the stage with the file
// named, and the next installation, once it has ended, clears the record.
TEST_F(GameStageTest, HeldUnpackingRecord) {
  const std::wstring game = install.path + L"\\game";
  const std::wstring record = install.path + bc::kGameUnpackingRecord;
  ASSERT_TRUE(Run(StfsFixture("live_s1.stfs"))) << LogText();
  for (int ms : {3000, -1}) {
    SCOPED_TRACE(ms);
    // Cut off after the last file: the next installation resumes, from the same package.
    ASSERT_TRUE(WriteRecordOf(record, GamePackageIdentity(StfsFixture("live_s1.stfs")), game));
    fclose(g_logFile);
    g_logFile = _wfopen(logPath.c_str(), L"wb");
    Holder holder(record, ms);
    ASSERT_TRUE(holder.Holding());
    const bool ok = Run(StfsFixture("live_s1.stfs"));
    holder.Release();
    if (ms > 0) {
      EXPECT_TRUE(ok) << LogText();
      EXPECT_FALSE(bc::IsFile(record));
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(LogText().find("\n  still in use by another program: " + bc::N(record) + "\n" +
                             Stopped("could not unpack your game package")),
              std::string::npos)
        << LogText();
    EXPECT_TRUE(Run(StfsFixture("live_s1.stfs"))) << LogText();
    EXPECT_FALSE(bc::IsFile(record));
  }
  EXPECT_EQ(TreeListing(game), ExpectedTree("live_s1.stfs"));
}

}  // namespace
