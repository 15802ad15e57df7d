// A power cut at any moment of an installation, and the next installation is whole.
// install_once.exe of the sandbox build runs a first installation and is cut short at a
// chosen use of a call site of the fault seam (or as it exits): the seam writes its journal
// of what was not yet flushed (platform/faults.h) and the process ends at once, with
// everything it started. The folder is then put into a state that a power cut leaves, where
// the file system keeps names, sizes and renames but the data written since a file's last
// flush is lost; each cut runs four times, once for each way of losing it: zeros at the file's full
// size, the file cut short, random bytes at full size (the sandbox's files hold many zeros, so
// zeros alone prove little), and a seeded mix that keeps some files intact. Files that child
// processes wrote (objects, the linked game, the recompiler's sources) are unknown to the seam and
// count as wholly unflushed. The next installation must end "Done" with a clean
// installation's tree, or stop with a reason and be followed by one that does; the user's
// files beside the folder stay as they were.
//
// Under Wine a flush shows nothing on the disk: what the cut loses is what the journal says,
// and the damage is done here, by the rules a file system keeps at a power cut.
//
// The cuts are drawn, seeded, from a clean installation's report of the seam: the sites that
// write, move, delete, open files or start programs, every site once before any twice. The
// cuts found before (kFoundCuts) run besides every time, and a cut as the run ends.
// Settings (environment):
//   VELMORA_CUT_SEED   the sample's seed (default 38)
//   VELMORA_CUT_CASES  the sample's size (default 12; "all" for every site at its first,
//                      last and one middle use)
//   VELMORA_CUT_JOBS   installations at a time (default: half the processors, 2 to 8)
//   VELMORA_CUT_ONLY   one cut, "<site>#<N>" or "end", run alone (a failure prints it)
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "platform/faults.h"  // kCutExitCode
#include "platform/owners.h"
#include "platform/text.h"
#include "tests/sandbox/install_runs.h"
#include "tests/sandbox/release_paths.h"
#include "tests/support/file_tree.h"
#include "tests/support/testutil.h"

namespace {

using install_runs::Env;
using install_runs::kHung;
using install_runs::RunInstall;
using install_runs::SiteUse;
using install_runs::Tree;
using install_runs::TreeDifference;
using install_runs::TreeOf;

// Cuts that once left a folder the next installation did not make whole, run every time:
// a plan each, as a failure prints it. A plan names its call site by line: one that moves
// must be named anew, which the check that each cut comes tells.
const char* const kFoundCuts[] = {
    // Nothing flushed at all: the compiler driver zero-filled, kept because it exists, and
    // every later run stopped with "Bad EXE format (error 193)".
    "end",
    // The game unpacked and its record written, the build tools downloading: game files
    // zero-filled under their final names, vouched for by _cache\game_unpacked and never
    // looked at again ("Done" with a broken game).
    "MoveFileExW@backend/download.cpp:459#3",
    // A cut before the roster choice's file was written again: a zero-filled roster.txt
    // kept as the user's choice.
    "_wfopen@platform/text_win.cpp:69#14",
    // The game unpacked, the build under way: the records that name the game folder's
    // identity zero-filled, and every later run refused the folder as one the setup did
    // not make.
    "CopyFileW@backend/rebuild.cpp:198#1",
    // The write probe written, not yet deleted: its name held this run's process number, so
    // the next run left it in the folder for good.
    "WriteFile@platform/disk.cpp:34#1",
    "DeleteFileW@platform/held.cpp:86#1",
};

// The ways a power cut loses what was not flushed.
enum class Way { kZeros, kShort, kRandom, kMix };
constexpr Way kWays[] = {Way::kZeros, Way::kShort, Way::kRandom, Way::kMix};

const char* WayName(Way way) {
  switch (way) {
    case Way::kZeros:
      return "zeros at full size";
    case Way::kShort:
      return "cut short";
    case Way::kRandom:
      return "random bytes at full size";
    case Way::kMix:
      return "a mix, some files intact";
  }
  return "";
}

// The sites whose use a cut can precede to some purpose: those that change files or start
// the programs that write them.
bool Cuttable(const SiteUse& s) {
  return s.kind == "write" || s.kind == "flush" || s.kind == "move" || s.kind == "delete" ||
         s.kind == "process" || s.site.rfind("CreateFileW@", 0) == 0 ||
         s.site.rfind("_wfopen@", 0) == 0;
}

// Every cuttable site at its first, last and one middle use, or a sample of `size` by
// `seed` that holds every site once before any site twice.
std::vector<std::string> Draw(const std::vector<SiteUse>& sites, unsigned seed, size_t size) {
  std::mt19937 random(seed);
  std::vector<std::vector<std::string>> bySite;
  for (const SiteUse& s : sites) {
    if (!Cuttable(s) || s.uses < 1) continue;
    std::vector<long> uses = {1};
    if (s.uses > 1) uses.push_back(s.uses);
    if (s.uses > 2) uses.push_back(2 + random() % (s.uses - 1));
    std::vector<std::string> plans;
    for (long u : uses) plans.push_back(s.site + "#" + std::to_string(u));
    std::shuffle(plans.begin(), plans.end(), random);
    bySite.push_back(plans);
  }
  std::shuffle(bySite.begin(), bySite.end(), random);
  std::vector<std::string> drawn;
  for (size_t round = 0; drawn.size() < size; ++round) {
    bool any = false;
    for (const auto& plans : bySite)
      if (round < plans.size() && drawn.size() < size) {
        drawn.push_back(plans[round]);
        any = true;
      }
    if (!any) break;
  }
  return drawn;
}

std::wstring Folded(std::wstring path) {
  for (wchar_t& c : path) c = static_cast<wchar_t>(towlower(c));
  return path;
}

// The seam's journal: each file's durable size by its relative path (folded to lower case,
// as the file system finds names). False when it is missing or says the seam lost count.
bool ReadJournal(const std::wstring& path, std::map<std::wstring, uint64_t>& durable) {
  if (!bc::IsFile(path)) return false;
  std::istringstream in(bc::ReadText(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line == "overflow") return false;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    durable[Folded(bc::W(line.substr(blank + 1)))] = strtoull(line.c_str(), nullptr, 10);
  }
  return true;
}

uint64_t Mix(uint64_t h, const std::string& text) {
  for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

bool Overwrite(const std::wstring& path, uint64_t from, uint64_t size, std::mt19937_64* random) {
  const bc::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(from);
  if (!file || !SetFilePointerEx(file.h, at, nullptr, FILE_BEGIN)) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(size - from, 1 << 20)));
  for (uint64_t left = size - from; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, bytes.size()));
    if (random)
      for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((*random)());
    if (!bc::WriteAll(file.h, bytes.data(), n)) return false;
    left -= n;
  }
  return true;
}

bool Shorten(const std::wstring& path, uint64_t to) {
  const bc::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(to);
  return file && SetFilePointerEx(file.h, at, nullptr, FILE_BEGIN) && SetEndOfFile(file.h);
}

// Loses, in `way`, the data of every file under `install` past its durable size. The folder
// was empty before the run, so a file that the journal does not know was written by a child
// process and none of it is durable. How many files lost data goes into `damaged`.
bool Damage(const std::wstring& install, const std::map<std::wstring, uint64_t>& durable, Way way,
            uint64_t seed, size_t& damaged) {
  std::mt19937_64 random(seed);
  std::vector<file_tree::Entry> files;
  file_tree::WalkTree(install, [&](const file_tree::Entry& e) {
    if (!e.folder) files.push_back(e);
  });
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return Folded(a.rel) < Folded(b.rel); });
  bool done = true;
  damaged = 0;
  for (const file_tree::Entry& f : files) {
    const auto known = durable.find(Folded(f.rel));
    const uint64_t kept = known == durable.end() ? 0 : std::min(known->second, f.size);
    if (kept >= f.size) continue;
    Way how = way;
    if (way == Way::kMix) {
      const uint64_t pick = random() % 4;
      if (pick == 3) continue;  // this one reached the disk after all
      how = kWays[pick];
    }
    SetFileAttributesW(f.path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ++damaged;
    if (how == Way::kShort)
      done = Shorten(f.path, kept) && done;
    else
      done = Overwrite(f.path, kept, f.size, how == Way::kRandom ? &random : nullptr) && done;
  }
  return done;
}

std::string Tail(const std::string& log, size_t n) {
  return log.size() <= n ? log : "..." + log.substr(log.size() - n);
}

// The stop reason a log ends with, or that it has none.
std::string StopLine(const std::string& log) {
  const size_t stop = log.rfind("\nSetup stopped: ");
  return stop == std::string::npos
             ? " (no reason)"
             : " " + log.substr(stop + 1, log.find('\n', stop + 1) - stop - 1);
}

struct Snapshot {
  std::wstring folder;
  Tree tree;
};

// The journal keeps, for each file written below its folder, what reached the disk: one file
// per rule, written by journal_child.exe, and the journal it leaves as it ends.
TEST(PowerCut, TheJournalKeepsWhatReachedTheDisk) {
  TempDir dir;
  const std::wstring root = dir.path + L"\\root", outside = dir.path + L"\\outside";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr) &&
              CreateDirectoryW(outside.c_str(), nullptr));
  const std::wstring journal = dir.path + L"\\journal.txt";
  const DWORD code = install_runs::RunChild(
      L"journal_child.exe", L"\"" + root + L"\" \"" + outside + L"\"", dir.path,
      {L"VELMORA_CUT=end", L"VELMORA_CUT_ROOT=" + root, L"VELMORA_CUT_JOURNAL=" + journal},
      dir.path + L"\\out.txt");
  ASSERT_EQ(code, bc::faults::kCutExitCode) << bc::ReadText(dir.path + L"\\out.txt");
  std::map<std::wstring, uint64_t> durable;
  ASSERT_TRUE(ReadJournal(journal, durable)) << bc::ReadText(journal);
  const std::map<std::wstring, uint64_t> expected = {
      {L"created.bin", 0},      {L"flushed.bin", 100},   {L"grown.bin", 100},
      {L"rewritten.bin", 40},   {L"overlapped.bin", 30}, {L"appended.bin", 100},
      {L"shortened.bin", 20},   {L"through.bin", 100},   {L"moved.bin", 100},
      {L"dir_new\\a.bin", 100}, {L"dir_new\\b.bin", 0},  {L"replaced.bin", 0},
      {L"by_handle.bin", 100},  {L"profile.ini", 0},     {L"copied.bin", 0},
      {L"stream_w.txt", 0},     {L"stream_a.txt", 100},  {L"read.bin", 100},
  };
  EXPECT_EQ(durable, expected) << bc::ReadText(journal);
}

// The installation's record is on the disk before the run goes on: one that a cut left as
// zeros would have the next start take the folder for none of the setup's, and propose a
// new folder beside it. The cut comes as the log is opened, right after the record.
TEST(PowerCut, TheInstallationRecordReachesTheDiskAsItIsWritten) {
  TempDir dir;
  const std::wstring install = dir.path + L"\\Velmora", journal = dir.path + L"\\journal.txt";
  const std::wstring output = dir.path + L"\\out.txt";
  const DWORD code = RunInstall(install, dir.path,
                                {L"VELMORA_CUT=_wfopen@setup/install.cpp:259#1",
                                 L"VELMORA_CUT_ROOT=" + install, L"VELMORA_CUT_JOURNAL=" + journal},
                                output);
  ASSERT_EQ(code, bc::faults::kCutExitCode) << bc::ReadText(output);
  std::map<std::wstring, uint64_t> durable;
  ASSERT_TRUE(ReadJournal(journal, durable)) << bc::ReadText(journal);
  const uint64_t size = bc::FileBytes(install + bc::kInstallationRecord);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(durable[Folded(bc::kInstallationRecord + 1)], size) << bc::ReadText(journal);
}

TEST(PowerCut, TheNextInstallationAfterACutIsWhole) {
  TempDir dir;
  const std::wstring user = dir.path + L"\\user";
  ASSERT_TRUE(file_tree::Put(user, L"notes.txt", "mine\n"));
  const std::vector<std::wstring> shared = {user, install_runs::Desktop(),
                                            sandbox::kRelease + L"\\game"};
  std::vector<Snapshot> untouched;
  for (const std::wstring& folder : shared) untouched.push_back({folder, TreeOf(folder)});

  const std::wstring cleanDir = dir.path + L"\\clean";
  const std::wstring cleanReport = dir.path + L"\\clean.report";
  Tree clean;
  std::string cleanLog;
  ASSERT_TRUE(install_runs::CleanInstall(cleanDir, user, cleanReport, clean, cleanLog)) << cleanLog;
  const install_runs::Report counted = install_runs::ReadReport(cleanReport);
  ASSERT_FALSE(counted.sites.empty()) << "the clean installation counted no call sites";
  bc::RemoveTree(cleanDir);

  struct Case {
    std::string plan;
    bool found = false;  // one of the cuts found before: it must come
  };
  std::vector<Case> cases;
  const std::string only = Env("VELMORA_CUT_ONLY");
  if (!only.empty()) {
    cases.push_back({only, true});
  } else {
    const std::string seedText = Env("VELMORA_CUT_SEED"), sizeText = Env("VELMORA_CUT_CASES");
    const unsigned seed = seedText.empty() ? 38 : strtoul(seedText.c_str(), nullptr, 10);
    const size_t size = sizeText == "all"  ? SIZE_MAX
                        : sizeText.empty() ? 12
                                           : strtoul(sizeText.c_str(), nullptr, 10);
    for (const std::string& plan : Draw(counted.sites, seed, size)) cases.push_back({plan});
    const size_t drawn = cases.size();
    for (const char* plan : kFoundCuts) cases.push_back({plan, true});
    printf("power cuts: %zu call sites counted, %zu cuts drawn (seed %u), %zu found before\n",
           counted.sites.size(), drawn, seed, cases.size() - drawn);
  }

  std::mutex lock;
  std::vector<std::string> failures;
  std::set<std::string> cutSites;
  size_t cuts = 0, unreached = 0;
  install_runs::RunCases(cases.size(), "VELMORA_CUT_JOBS", [&](size_t i) {
    const Case& c = cases[i];
    // The installation and, beside it, files of the user's.
    const std::wstring home = dir.path + L"\\case" + std::to_wstring(i);
    const std::wstring install = home + L"\\Velmora";
    const std::wstring journal = home + L"\\journal.txt", output = home + L"\\out.txt";
    file_tree::Put(home, L"notes.txt", "the user's\n");
    file_tree::Put(home, L"Velmora saves\\slot1.sav", std::string(3000, '\x5a'));
    const Tree mine = TreeOf(home);
    const auto Fail = [&](const std::string& what) {
      const std::lock_guard<std::mutex> hold(lock);
      failures.push_back("power cut at " + c.plan + what + "\n  rerun alone: VELMORA_CUT_ONLY='" +
                         c.plan + "' ctest --preset powercuts\n");
    };
    // Each way has a cut of its own: a copy of the folder would not do, since the records
    // name the folders they describe by their identity, which a copy does not keep.
    for (const Way way : kWays) {
      const std::string how = std::string(", ") + WayName(way) + ": ";
      const DWORD code =
          RunInstall(install, user,
                     {L"VELMORA_CUT=" + bc::W(c.plan), L"VELMORA_CUT_ROOT=" + install,
                      L"VELMORA_CUT_JOURNAL=" + journal},
                     output);
      std::map<std::wstring, uint64_t> durable;
      size_t damaged = 0;
      if (code != bc::faults::kCutExitCode) {
        // A use that a clean installation reached but this one did not (the download's
        // writes follow the network's pieces): nothing to judge.
        if (c.found)
          Fail(how + "the cut did not come (exit " + std::to_string(code) +
               "): has its call moved?\n" + Tail(bc::ReadText(output), 2000));
        const std::lock_guard<std::mutex> hold(lock);
        ++unreached;
        bc::RemoveTree(install);
        continue;
      }
      if (!ReadJournal(journal, durable)) {
        Fail(how + "the journal is missing or lost count");
        break;
      }
      if (!Damage(install, durable, way, Mix(0xCBF29CE484222325ull, c.plan + how), damaged)) {
        Fail(how + "cannot damage the folder");
        break;
      }
      {
        const std::lock_guard<std::mutex> hold(lock);
        ++cuts;
        cutSites.insert(c.plan.substr(0, c.plan.rfind('#')));
      }
      std::string wrong;
      const DWORD again = RunInstall(install, user, {}, output);
      std::string log = bc::ReadText(install + L"\\setup_log.txt");
      if (again == kHung) {
        wrong = "the next installation did not end in four minutes";
      } else if (again == 1 && log.find("\nSetup stopped: ") == std::string::npos) {
        wrong = "the next installation stopped without a reason";
      } else if (again == 1) {
        const DWORD third = RunInstall(install, user, {}, output);
        const std::string first = log;
        log = bc::ReadText(install + L"\\setup_log.txt");
        if (third != 0)
          wrong = "the next two installations failed (exit " + std::to_string(third) +
                  "); the first said:" + StopLine(first);
      } else if (again != 0) {
        wrong = "the next installation crashed (exit " + std::to_string(again) + ")";
      }
      if (wrong.empty()) {
        const std::string diff = TreeDifference(TreeOf(install), clean);
        if (!diff.empty()) wrong = "\"Done\", but unlike a clean installation:" + diff;
      }
      Tree now = TreeOf(home);
      for (auto it = now.begin(); it != now.end();)
        it = it->first.rfind(L"Velmora\\", 0) == 0 || it->first == L"Velmora" ||
                     it->first == L"journal.txt" || it->first == L"out.txt"
                 ? now.erase(it)
                 : std::next(it);
      if (wrong.empty() && now != mine) wrong = "the user's files beside it changed";
      for (const Snapshot& s : untouched)
        if (wrong.empty() && TreeOf(s.folder) != s.tree) wrong = "changed " + bc::N(s.folder);
      if (!wrong.empty())
        Fail(how + std::to_string(damaged) + " files lost data; " + wrong + "\n  log:\n" +
             Tail(log, 3000));
      bc::RemoveTree(install);
    }
    bc::RemoveTree(home);
  });

  for (const std::string& f : failures) ADD_FAILURE() << f;
  // A drawn use that a clean installation reached and this one did not (the download's
  // writes follow the network's pieces) has nothing to judge.
  if (unreached > 0) printf("power cuts: %zu drawn uses not reached, left out\n", unreached);
  if (failures.empty())
    printf(
        "power cuts: %zu cuts at %zu call sites, %zu ways of losing unflushed data, every next "
        "installation whole\n",
        cuts, cutSites.size(), std::size(kWays));
  else
    printf("power cuts: %zu of %zu cuts did not hold\n", failures.size(), cuts);
}

}  // namespace
