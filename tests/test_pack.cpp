// Pack installation on real folders: InstallPack with real archives (staging, acceptance,
// the swap), ApplyPackFiles (launcher by digest) and CopyPackMods (the user's files
// survive).
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "backend/layout.h"
#include "backend/pack.h"
#include "platform/disk.h"
#include "platform/text.h"
#include "tests/fixtures/zip_writer.h"
#include "tests/support/file_tree.h"
#include "tests/support/holder.h"
#include "tests/support/testutil.h"

#define VELMORA_FAULT_PLANS
#include "platform/faults.h"

namespace {

using file_tree::Exists;
using file_tree::Put;
using file_tree::Tree;

std::string Zip(const std::vector<zip_writer::Entry>& entries) {
  return zip_writer::Build(entries);
}

class InstallPackTest : public testing::Test {
 protected:
  void SetUp() override {
    install = dir.path + L"\\Velmora";
    pack = install + bc::kPackDir;
    staging = install + bc::kPackNewDir;
    zip = dir.path + L"\\pack.zip";
  }
  // An earlier installation's pack.
  void PutOldPack() {
    ASSERT_TRUE(Put(pack, L"lib\\libtarvo_host.a", "old library"));
    ASSERT_TRUE(Put(pack, L"old_only.txt", "only in the old pack"));
    ASSERT_TRUE(Put(pack, L"mods\\a.txt", "old mod"));
    oldPack = file_tree::Read(pack);
  }

  bc::LogFn Log() {
    return [this](const std::wstring& text) { log += text; };
  }

  TempDir dir;
  std::wstring install, pack, staging, zip, log;
  Tree oldPack;
};

TEST_F(InstallPackTest, AcceptedPackReplacesThePreviousOneWhole) {
  PutOldPack();
  ASSERT_TRUE(Put(staging, L"leftover.txt", "from an attempt whose rename failed"));
  ASSERT_TRUE(bc::WriteText(zip, Zip({{"lib/", ""},
                                      {"lib/libtarvo_host.a", "new library"},
                                      {"app/Velmora.exe", "launcher"},
                                      {"mods/.keep", ""},
                                      {"version.txt", "1.0.18\n"}})));
  EXPECT_TRUE(bc::InstallPack(install, zip, Log()));
  const Tree want = {{L"lib\\", ""},
                     {L"lib\\libtarvo_host.a", "new library"},
                     {L"app\\", ""},
                     {L"app\\Velmora.exe", "launcher"},
                     {L"mods\\", ""},
                     {L"mods\\.keep", ""},
                     {L"version.txt", "1.0.18\n"}};
  EXPECT_EQ(file_tree::Read(pack), want);
  EXPECT_FALSE(Exists(staging));
  EXPECT_FALSE(Exists(install + bc::kPackOldDir));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(bc::ReadText(zip).size() > 0, true);  // the archive is the caller's to delete
}

TEST_F(InstallPackTest, FirstPackIntoAFolderWithoutCache) {
  install = dir.path + L"\\new\\nested\\Velmora";  // _cache and its parents are created
  pack = install + bc::kPackDir;
  ASSERT_TRUE(bc::WriteText(zip, Zip({{"lib/libtarvo_host.a", "lib"}})));
  EXPECT_TRUE(bc::InstallPack(install, zip, Log()));
  EXPECT_EQ(file_tree::Read(pack), (Tree{{L"lib\\", ""}, {L"lib\\libtarvo_host.a", "lib"}}));
}

// A pack that does not unpack or lacks the host library leaves the current pack exactly as
// it was and no staging folder behind.
TEST_F(InstallPackTest, RejectedPacksLeaveThePackInPlaceAlone) {
  const std::string good = Zip({{"lib/libtarvo_host.a", "new library"}, {"x.txt", "x"}});
  struct Case {
    const char* name;
    std::string archive;  // empty: no archive file at all
  } cases[] = {
      {"no host library", Zip({{"lib/other.a", "x"}, {"version.txt", "2"}})},
      {"host library is a folder",
       Zip({{"lib/libtarvo_host.a/", ""}, {"lib/libtarvo_host.a/inner.o", "x"}})},
      {"library in the wrong folder", Zip({{"libtarvo_host.a", "x"}})},
      {"not an archive", "This is not a ZIP archive, just some text."},
      {"truncated archive", good.substr(0, good.size() / 2)},
      {"no archive", ""},
      // Names that climb out of the staging folder into the pack in place.
      {"entries escaping into the pack", Zip({{"../pack/lib/libtarvo_host.a", "evil"},
                                              {"../pack/evil.txt", "evil"},
                                              {"..\\pack\\evil2.txt", "evil"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutOldPack();
    DeleteFileW(zip.c_str());
    if (!c.archive.empty()) {
      ASSERT_TRUE(bc::WriteText(zip, c.archive));
    }
    EXPECT_FALSE(bc::InstallPack(install, zip, Log()));
    EXPECT_EQ(file_tree::Read(pack), oldPack);
    EXPECT_FALSE(Exists(staging));
    EXPECT_FALSE(Exists(install + L"\\_cache\\evil.txt"));
  }
}

// A file this computer cannot write (a name longer than a folder entry may be), an archive
// it cannot read, or an entry that cannot be unpacked (damaged, or by a method not known
// here) is named with the system's reason, and the error is left for the stage to tell a
// local cause or an archive that cannot be unpacked from a refused archive.
TEST_F(InstallPackTest, CausesAreNamed) {
  const std::wstring longName(300, L'n');
  const std::string library = "library";
  struct Case {
    const char* name;
    std::string archive;  // empty: no archive
    std::wstring what, path;
    DWORD error;  // 0: whatever the system says
  } cases[] = {
      {"a name too long", Zip({{"lib/libtarvo_host.a", library}, {"lib/" + bc::N(longName), "x"}}),
       L"cannot unpack the program files to", staging + L"\\lib\\" + longName, 0},
      {"no archive", "", L"cannot read the program files archive", zip, ERROR_FILE_NOT_FOUND},
      {"a damaged entry",
       Zip({{"lib/libtarvo_host.a", library, 8, zip_writer::DeflateStored(library + "!")}}),
       L"cannot unpack lib/libtarvo_host.a from the program files archive", zip,
       ERROR_INVALID_DATA},
      {"an unknown method", Zip({{"lib/libtarvo_host.a", library, 14, library}}),
       L"cannot unpack lib/libtarvo_host.a from the program files archive", zip,
       ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutOldPack();
    DeleteFileW(zip.c_str());
    if (!c.archive.empty()) {
      ASSERT_TRUE(bc::WriteText(zip, c.archive));
    }
    log.clear();
    EXPECT_FALSE(bc::InstallPack(install, zip, Log()));
    const DWORD error = GetLastError();
    EXPECT_NE(error, DWORD{ERROR_SUCCESS});
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
    const std::wstring start = L"  " + c.what + L" " + c.path + L": ";
    EXPECT_EQ(log, start + bc::ErrorText(error) + L"\n");
    EXPECT_EQ(file_tree::Read(pack), oldPack);
    EXPECT_FALSE(Exists(staging));
  }
}

// A pack in place that cannot be looked at (a drive that does not answer) is not taken for
// none: the stop names it and its reason, and the pack stays.
TEST_F(InstallPackTest, APackInPlaceThatCannotBeLookedAtIsNamed) {
  PutOldPack();
  ASSERT_TRUE(bc::WriteText(zip, Zip({{"lib/libtarvo_host.a", "new library"}})));
  // The first question is about the new pack's library, the second about the pack in place.
  bc::faults::PlanFault("GetFileAttributesW@platform/paths.cpp", 2, ERROR_NOT_READY);
  EXPECT_FALSE(bc::InstallPack(install, zip, Log()));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_READY});
  EXPECT_EQ(log, bc::FailureLine(L"cannot look at", pack, ERROR_NOT_READY));
  EXPECT_EQ(file_tree::Read(pack), oldPack);
  EXPECT_TRUE(bc::InstallPack(install, zip, Log()));
  EXPECT_EQ(bc::ReadText(pack + L"\\lib\\libtarvo_host.a"), "new library");
}

// A staging leftover that cannot be removed (its library is held open) must not be mixed
// into the new pack: the leftover library would pass the acceptance test for an archive
// that has none.
TEST_F(InstallPackTest, StagingLeftoverThatCannotBeRemoved) {
  PutOldPack();
  const std::wstring leftover = staging + L"\\lib\\libtarvo_host.a";
  ASSERT_TRUE(Put(staging, L"lib\\libtarvo_host.a", "leftover library"));
  HANDLE held = CreateFileW(leftover.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(bc::WriteText(zip, Zip({{"version.txt", "no library here"}})));
  EXPECT_FALSE(bc::InstallPack(install, zip, Log()));
  CloseHandle(held);
  EXPECT_EQ(file_tree::Read(pack), oldPack);
  EXPECT_EQ(log, L"  still in use by another program: " + leftover + L"\n");
}

// Another program (a virus scanner, the search indexer) holds a file or folder of the swap
// for a moment, or for good. Wine, unlike Windows, renames a folder with a held file in
// it, so there the old pack's held library meets only the removal of the set-aside pack.
TEST_F(InstallPackTest, HeldFilesOfTheSwap) {
  const std::string archive = Zip({{"lib/libtarvo_host.a", "new library"}});
  const Tree newPack = {{L"lib\\", ""}, {L"lib\\libtarvo_host.a", "new library"}};
  struct Case {
    const wchar_t* held;  // relative to _cache
    int ms;               // -1: until the stage has ended
    bool installed;
  } cases[] = {
      {L"pack\\lib\\libtarvo_host.a", 2000, true},
      {L"pack", 2000, true},
      {L"pack", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bc::N(c.held) + " for " + std::to_string(c.ms) + " ms");
    TempDir::RemoveAll(install);
    log.clear();
    PutOldPack();
    ASSERT_TRUE(bc::WriteText(zip, archive));
    const std::wstring held = install + L"\\_cache\\" + c.held;
    Holder holder(held, c.ms);
    ASSERT_TRUE(holder.Holding());
    int waits = 0;
    EXPECT_EQ(bc::InstallPack(install, zip, Log(), [&] { ++waits; }), c.installed);
    holder.Release();
    // The wait for a folder's rename is shown once; a brief hold may end before the rename.
    EXPECT_LE(waits, 1);
    if (c.ms < 0) {
      EXPECT_EQ(waits, 1);
    }
    if (c.installed) {
      EXPECT_EQ(file_tree::Read(pack), newPack);
      EXPECT_TRUE(log.empty()) << bc::N(log);
      EXPECT_FALSE(Exists(install + bc::kPackOldDir));
      continue;
    }
    // Nothing of the earlier pack is lost, the log names what was held, and once it is let
    // go the next installation puts the new pack in.
    EXPECT_EQ(file_tree::Read(pack), oldPack);
    EXPECT_EQ(log, L"  still in use by another program: " + held + L"\n");
    EXPECT_TRUE(bc::InstallPack(install, zip, Log()));
    EXPECT_EQ(file_tree::Read(pack), newPack);
    EXPECT_FALSE(Exists(staging));
  }
}

class ApplyPackFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    install = dir.path + L"\\Velmora";
    pack = install + bc::kPackDir;
    launcher = install + L"\\Velmora.exe";
  }
  TempDir dir;
  std::wstring install, pack, launcher;
};

TEST_F(ApplyPackFilesTest, LauncherIsReplacedOnlyWhenItDiffers) {
  struct Case {
    const char* name;
    const char* packed;     // the pack's app\Velmora.exe; null: none
    const char* installed;  // the installed Velmora.exe; null: none
    bool running;           // runningExe names the installed launcher (in other letter case)
    const char* want;       // Velmora.exe afterwards; null: none
    bool rewritten;         // its write time changed
    const char* old;        // Velmora.exe.old afterwards; null: none
  } cases[] = {
      {"no launcher in the pack", nullptr, "mine", false, "mine", false, nullptr},
      {"identical launcher", "v2", "v2", false, "v2", false, nullptr},
      {"different launcher", "v2", "v1", false, "v2", true, nullptr},
      {"first launcher", "v2", nullptr, false, "v2", true, nullptr},
      {"running launcher is moved aside", "v2", "v1", true, "v2", true, "v1"},
      {"running but identical", "v2", "v2", true, "v2", false, "older"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir::RemoveAll(install);
    if (c.packed) {
      ASSERT_TRUE(Put(pack, L"app\\Velmora.exe", c.packed));
    }
    ASSERT_TRUE(Put(pack, L"mods\\m.txt", "mod"));
    if (c.installed) {
      ASSERT_TRUE(Put(install, L"Velmora.exe", c.installed));
      ASSERT_TRUE(file_tree::SetOldWriteTime(launcher));
    }
    ASSERT_TRUE(Put(install, L"Velmora.exe.old", "older"));
    const FILETIME before = file_tree::WriteTime(launcher);

    bc::ApplyPackFiles(install, c.running ? install + L"\\VELMORA.exe" : L"");

    if (c.want) {
      EXPECT_EQ(bc::ReadText(launcher), c.want);
      EXPECT_EQ(!file_tree::SameTime(before, file_tree::WriteTime(launcher)), c.rewritten);
    } else {
      EXPECT_FALSE(Exists(launcher));
    }
    EXPECT_EQ(bc::ReadText(launcher + L".old"), c.old ? c.old : "older");
    EXPECT_EQ(bc::ReadText(install + L"\\mods\\m.txt"), "mod");  // the mods go along always
  }
}

// A launcher that cannot be copied (a folder in the way of the copy beside it stands for an
// antivirus or a denied write): an earlier one stays and the installation goes on; without
// an earlier one the install folder has none, which ends it with the file and the reason.
TEST_F(ApplyPackFilesTest, ALauncherThatCannotBePutInPlace) {
  const std::wstring packed = pack + L"\\app\\Velmora.exe";
  struct Case {
    const char* name;
    bool inPack;            // the pack brings "v2"
    const char* installed;  // the installed Velmora.exe; null: none
    bool running;
    bool ok;              // the result
    const wchar_t* what;  // the log line's start, before the path
    const std::wstring& path;
  } cases[] = {
      {"first launcher", true, nullptr, false, false, L"cannot put the launcher in place at",
       launcher},
      {"none in the pack either", false, nullptr, false, false, L"cannot find the pack's launcher",
       packed},
      {"earlier launcher", true, "v1", false, true, L"cannot update the launcher", launcher},
      {"earlier launcher, running", true, "v1", true, true, L"cannot update the launcher",
       launcher},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir::RemoveAll(install);
    if (c.inPack) {
      ASSERT_TRUE(Put(pack, L"app\\Velmora.exe", "v2"));
    }
    ASSERT_TRUE(Put(pack, L"mods\\m.txt", "mod"));
    if (c.installed) {
      ASSERT_TRUE(Put(install, L"Velmora.exe", c.installed));
    }
    ASSERT_TRUE(CreateDirectoryW((launcher + L".new").c_str(), nullptr));
    std::wstring log;

    const bool ok = bc::ApplyPackFiles(install, c.running ? launcher : L"",
                                       [&](const std::wstring& text) { log += text; });
    const DWORD error = GetLastError();

    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(bc::ReadText(launcher), c.installed ? c.installed : "");
    EXPECT_EQ(Exists(launcher), c.installed != nullptr);
    if (!ok) {
      EXPECT_NE(error, 0u);
      EXPECT_EQ(log, bc::FailureLine(c.what, c.path, error));
    } else {
      EXPECT_EQ(log.rfind(L"  " + std::wstring(c.what) + L" " + c.path + L": ", 0), 0u)
          << bc::N(log);
    }
    // The mods go along only with an installation that goes on.
    EXPECT_EQ(Exists(install + L"\\mods\\m.txt"), c.ok);
  }
}

TEST_F(ApplyPackFilesTest, ModsAreCopiedWithoutLosingTheUsersFiles) {
  // The pack's mods.
  ASSERT_TRUE(Put(pack, L"mods\\a.txt", "pack a"));
  ASSERT_TRUE(Put(pack, L"mods\\same.txt", "same"));
  ASSERT_TRUE(Put(pack, L"mods\\rosters\\2027\\roster.tsv", "roster"));
  ASSERT_TRUE(Put(pack, L"mods\\.keep", ""));
  ASSERT_TRUE(Put(pack, L"mods\\.hidden\\x.txt", "x"));
  ASSERT_TRUE(Put(pack, L"mods\\rosters\\.keep", ""));
  ASSERT_TRUE(CreateDirectoryW((pack + L"\\mods\\empty").c_str(), nullptr));
  // What the user has: a changed pack file, an unchanged one, and files of their own.
  ASSERT_TRUE(Put(install, L"mods\\a.txt", "changed by the user"));
  ASSERT_TRUE(Put(install, L"mods\\same.txt", "same"));
  ASSERT_TRUE(Put(install, L"mods\\mine.txt", "my own"));
  ASSERT_TRUE(Put(install, L"mods\\rosters\\mine\\r.tsv", "my roster"));
  ASSERT_TRUE(file_tree::SetOldWriteTime(install + L"\\mods\\same.txt"));
  const FILETIME sameBefore = file_tree::WriteTime(install + L"\\mods\\same.txt");

  bc::CopyPackMods(install);

  const Tree want = {{L"a.txt", "pack a"},
                     {L"same.txt", "same"},
                     {L"mine.txt", "my own"},
                     {L"empty\\", ""},
                     {L"rosters\\", ""},
                     {L"rosters\\2027\\", ""},
                     {L"rosters\\2027\\roster.tsv", "roster"},
                     {L"rosters\\mine\\", ""},
                     {L"rosters\\mine\\r.tsv", "my roster"}};
  EXPECT_EQ(file_tree::Read(install + L"\\mods"), want);
  EXPECT_TRUE(file_tree::SameTime(sameBefore, file_tree::WriteTime(install + L"\\mods\\same.txt")));
}

// A listing of the pack's mods cut short (a share that dropped) is named, and what it did
// not reach waits for the next installation; nothing of the user's goes.
TEST_F(ApplyPackFilesTest, ModsListingCutShortIsNamed) {
  ASSERT_TRUE(Put(pack, L"mods\\a.txt", "pack a"));
  ASSERT_TRUE(Put(pack, L"mods\\b.txt", "pack b"));
  ASSERT_TRUE(Put(install, L"mods\\mine.txt", "my own"));
  std::wstring log;
  bc::faults::PlanFault("FindNextFileW@backend/pack.cpp", 1, ERROR_NETNAME_DELETED);
  EXPECT_TRUE(bc::CopyPackMods(install, [&](const std::wstring& text) { log += text; }));
  EXPECT_EQ(log, bc::FailureLine(L"cannot list the pack's folder", pack + L"\\mods",
                                 ERROR_NETNAME_DELETED));
  EXPECT_EQ(bc::ReadText(install + L"\\mods\\mine.txt"), "my own");
  log.clear();
  EXPECT_TRUE(bc::CopyPackMods(install, [&](const std::wstring& text) { log += text; }));
  EXPECT_EQ(log, L"");
  EXPECT_EQ(file_tree::Read(install + L"\\mods"),
            (Tree{{L"a.txt", "pack a"}, {L"b.txt", "pack b"}, {L"mine.txt", "my own"}}));
}

TEST_F(ApplyPackFilesTest, PackWithoutModsCreatesNoModsFolder) {
  ASSERT_TRUE(Put(pack, L"lib\\libtarvo_host.a", "lib"));
  bc::ApplyPackFiles(install, L"");
  EXPECT_FALSE(Exists(install + L"\\mods"));
  EXPECT_FALSE(Exists(install + L"\\Velmora.exe"));
}

}  // namespace
