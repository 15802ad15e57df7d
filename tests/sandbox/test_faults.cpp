// Every failure the machine can hand an installation, tried: install_once.exe of the sandbox
// build runs once clean and counts the uses of every call site of the fault seam
// (platform/faults.h), then once per fault (one site, one use, one error that fits the call),
// several at a time, each in an install folder of its own. Every run must end, "Done" or
// stopped with a log line that names what failed, where, and the system's words, never
// blaming the connection for a local fault; it must leave the user's folders as they were;
// and the next installation, with no fault, must end "Done" with a clean installation's tree.
//
// The whole set is larger than the test command allows: a sample is drawn, seeded, that
// holds every site at least once; the faults found before (the kFound tables) run besides it
// every time. A run that ends "Done" but unlike a clean one gets the next installation too.
// Settings (environment):
//   VELMORA_FAULT_SEED   the sample's seed (default 34)
//   VELMORA_FAULT_CASES  the sample's size (default 150; "all" for the whole set)
//   VELMORA_FAULT_JOBS   installations at a time (default: half the processors, 2 to 8)
//   VELMORA_FAULT_ONLY   one plan, "<site>#<N>=<error>", run alone (a failure prints it)
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "platform/text.h"
#include "tests/sandbox/install_runs.h"
#include "tests/sandbox/release_paths.h"
#include "tests/support/file_tree.h"
#include "tests/support/testutil.h"

namespace {

using sandbox::kRelease;

using install_runs::Env;
using install_runs::kHung;
using install_runs::ReadReport;
using install_runs::Report;
using install_runs::SiteUse;
using install_runs::Tree;
using install_runs::TreeDifference;
using install_runs::TreeOf;

// The errors that fit each kind of call: what users meet on such a call.
struct KindErrors {
  const char* kind;
  std::vector<DWORD> errors;
};
const KindErrors kErrors[] = {
    // An open does not tell here whether it creates: a full disk is left to the writes.
    {"open", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_PATH_NOT_FOUND}},
    {"folder", {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_DISK_FULL}},
    {"list", {ERROR_ACCESS_DENIED}},
    {"read", {ERROR_ACCESS_DENIED}},
    {"write", {ERROR_DISK_FULL, ERROR_ACCESS_DENIED}},
    {"move", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}},
    {"delete", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}},
    {"attributes", {ERROR_ACCESS_DENIED}},
    // Whether something is there, and what: a drive waking up, a share that dropped, a
    // filter driver, no resources.
    {"query",
     {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_NOT_READY, ERROR_NETNAME_DELETED,
      ERROR_NOT_ENOUGH_MEMORY}},
    // A listing cut short.
    {"next", {ERROR_NETNAME_DELETED, ERROR_ACCESS_DENIED}},
    {"space", {ERROR_ACCESS_DENIED, ERROR_NOT_READY, ERROR_NETNAME_DELETED}},
    // Data the cache held that the disk would not take.
    {"flush", {ERROR_DISK_FULL, ERROR_IO_DEVICE}},
    // A temporary folder's name too long, or no memory to tell it.
    {"temp", {ERROR_FILENAME_EXCED_RANGE, ERROR_NOT_ENOUGH_MEMORY}},
    {"mapping", {ERROR_NOT_ENOUGH_MEMORY, ERROR_ACCESS_DENIED}},
    {"process", {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY}},
    {"pipe", {ERROR_NOT_ENOUGH_MEMORY}},
    {"http", {ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_TIMEOUT, ERROR_WINHTTP_CONNECTION_ERROR}},
    {"hash", {0xC0000017 /* STATUS_NO_MEMORY */}},
    {"thread", {ERROR_NOT_ENOUGH_MEMORY}},
    {"memory", {ERROR_NOT_ENOUGH_MEMORY}},
};

// Errors of a fitting kind that mean something else at one site, where the setup's answer is
// not a fault's.
struct SiteError {
  const char* site;
  DWORD error;
};
const SiteError kUnfitting[] = {
    // The install folder's lock is opened unshared on purpose: a sharing violation there is
    // another setup holding it, and "another setup is installing" is the truth.
    {"CreateFileW@setup/install.cpp:105", ERROR_SHARING_VIOLATION},
};

std::vector<DWORD> ErrorsOf(const std::string& site, const std::string& kind) {
  std::vector<DWORD> errors;
  for (const auto& k : kErrors)
    if (kind == k.kind) errors = k.errors;
  for (const SiteError& u : kUnfitting)
    if (site == u.site)
      errors.erase(std::remove(errors.begin(), errors.end(), u.error), errors.end());
  return errors;
}

bool IsNetworkError(DWORD error) { return error >= 12000 && error < 12200; }

// Faults the campaign found, each mended, run on every pass besides the sample: the pack's
// files, the finishing stage's files and what a finished run leaves behind it.
const char* const kFoundFinish[] = {
    "CopyFileW@platform/disk.cpp:77#1=0x70",    // the launcher's copy on a full disk, named
    "CopyFileW@platform/disk.cpp:77#3=0x5",     // a mod not copied: the next run copies it
    "MoveFileExW@platform/disk.cpp:78#3=0x70",  // and its roster choice waits for it
    "FindFirstFileW@backend/pack.cpp:43#1=0x5",
    "SHCreateDirectoryExW@backend/pack.cpp:50#2=0x5",
    "SHCreateDirectoryExW@backend/pack.cpp:50#4=0x70",
    "WritePrivateProfileStringW@setup/finish.cpp:118#1=0x5",
    "WritePrivateProfileStringW@setup/finish.cpp:118#3=0x5",  // the next run keeps the order
    "WritePrivateProfileStringW@setup/finish.cpp:118#3=0x70",
    "_wfopen@platform/text_win.cpp:38#6=0x5",   // the recompiler's settings template, named
    "_wfopen@platform/text_win.cpp:38#7=0x20",  // the pack's version unread: not ""
    "_wfopen@platform/text_win.cpp:65#14=0x5",
    "DeleteFileW@backend/download.cpp:421#3=0x5",     // the toolchain's download record
    "DeleteFileW@setup/program_files.cpp:116#1=0x5",  // the downloaded pack
    "std::thread#1=0x8",  // the setup's own first thread, not the one install_once runs it on
};

struct Case {
  std::string site;
  std::string kind;
  long use = 0;
  DWORD error = 0;
  bool found = false;  // one of the faults found before: it must strike
  std::string Plan() const {
    char e[16];
    snprintf(e, sizeof(e), "0x%lx", error);
    return site + "#" + std::to_string(use) + "=" + e;
  }
};

// Faults found by earlier campaigns and mended, run every time beside the sample: a plan
// each, as a failure prints it. The readers: an open, a read or a folder that failed was
// told without its path or the system's words, or as a damaged package, or hidden behind
// the later failure to write a file in the folder.
const char* const kFoundReaders[] = {
    "CreateFileW@readers/stfs.cpp:258#1=0x20",       // the package, held
    "CreateFileW@readers/stfs.cpp:258#1=0x3",        // the package, gone
    "SetFilePointerEx@readers/stfs.cpp:32#1=0x5",    // its header
    "SetFilePointerEx@readers/stfs.cpp:32#2=0x5",    // its file table
    "SetFilePointerEx@readers/stfs.cpp:32#5=0x5",    // a file's data
    "ReadFile@readers/stfs.cpp:40#1=0x5",            // its header
    "ReadFile@readers/stfs.cpp:40#3=0x5",            // a file's data
    "CreateDirectoryW@readers/stfs.cpp:224#1=0x70",  // the game folder
    "CreateDirectoryW@readers/stfs.cpp:224#2=0x5",   // the first folder in it
    "CreateDirectoryW@readers/stfs.cpp:224#7=0x70",  // a later one
    "CreateDirectoryW@readers/zip.cpp:183#1=0x70",   // the program files' first folder
    "CreateDirectoryW@readers/zip.cpp:183#10=0x5",   // a deeper one
    "CreateDirectoryW@readers/zip.cpp:183#16=0x5",   // one of the build tools'
};

// "<site>#<N>=<error>", as a failure prints it, into `c`; its kind is the one the clean
// installation counted for the site.
bool ParsePlan(const std::string& plan, const std::vector<SiteUse>& sites, Case& c) {
  const size_t hash = plan.rfind('#'), equals = plan.rfind('=');
  if (hash == std::string::npos || equals == std::string::npos || equals < hash) return false;
  c = {plan.substr(0, hash), "", atol(plan.c_str() + hash + 1),
       static_cast<DWORD>(strtoul(plan.c_str() + equals + 1, nullptr, 0))};
  for (const SiteUse& s : sites)
    if (s.site == c.site) c.kind = s.kind;
  return true;
}

// Faults that once did not hold in building the game, setting up the build tools and
// hashing, run every time beside the sample. A plan names its call site by line: one that
// moves must be named anew here, which the check that a clean installation reaches each
// plan's use of its site tells.
const char* const kFoundBuild[] = {
    // Folders that could not be made, copies and listings that failed: each said nothing,
    // and a later step failed for another reason.
    "SHCreateDirectoryExW@backend/rebuild.cpp:56#1=0x3",
    "SHCreateDirectoryExW@backend/rebuild.cpp:56#1=0x5",
    "SHCreateDirectoryExW@backend/rebuild.cpp:56#1=0x70",
    "SHCreateDirectoryExW@backend/rebuild.cpp:187#1=0x5",
    "SHCreateDirectoryExW@backend/rebuild.cpp:187#1=0x70",
    "CopyFileW@backend/rebuild.cpp:192#1=0x70",
    "CopyFileW@backend/rebuild.cpp:215#1=0x5",
    "CopyFileW@backend/rebuild.cpp:215#1=0x20",
    "CopyFileW@backend/rebuild.cpp:215#1=0x70",
    "FindFirstFileW@backend/rebuild.cpp:237#1=0x5",
    "FindFirstFileW@backend/link.cpp:56#1=0x5",
    "SHCreateDirectoryExW@backend/toolchain.cpp:121#1=0x5",
    "SHCreateDirectoryExW@backend/toolchain.cpp:121#1=0x70",
    "SHCreateDirectoryExW@setup/program_files.cpp:97#1=0x5",
    "SHCreateDirectoryExW@setup/program_files.cpp:97#1=0x70",
    // The game module that could not be hashed or opened: told as another version.
    "BCryptCreateHash@backend/digest.cpp:38#5=0xc0000017",
    "BCryptFinishHash@backend/digest.cpp:57#2=0xc0000017",
    "_wfopen@backend/digest.cpp:42#3=0x3",
    "_wfopen@backend/digest.cpp:42#3=0x5",
    "_wfopen@backend/digest.cpp:42#3=0x20",
    // A full disk while the program files and the build tools unpack: the disk-full line
    // without the write that failed.
    "WriteFile@platform/disk.cpp:31#14=0x70",
    "WriteFile@platform/disk.cpp:31#47=0x70",
};

// Every table of faults found before.
const std::vector<std::vector<const char*>> kFound = {
    {std::begin(kFoundReaders), std::end(kFoundReaders)},
    {std::begin(kFoundBuild), std::end(kFoundBuild)},
    {std::begin(kFoundFinish), std::end(kFoundFinish)},
};

// install_once.exe on `install`, in `currentDir`, with the fault seam's plan and report as
// given (empty: unset), what it prints into `output`. Its exit code, or kHung after four
// minutes.
DWORD RunInstall(const std::wstring& install, const std::wstring& currentDir,
                 const std::string& plan, const std::wstring& report, const std::wstring& output) {
  std::vector<std::wstring> settings;
  if (!plan.empty()) settings.push_back(L"VELMORA_FAULT=" + bc::W(plan));
  if (!report.empty()) settings.push_back(L"VELMORA_FAULT_REPORT=" + report);
  return install_runs::RunInstall(install, currentDir, settings, output);
}

// How the log names an injected error: every reason the setup gives ends in the error's
// number ("Access denied. (error 5)", bc::ErrorText; WinHTTP's in words of the setup's own).
std::string ErrorMark(DWORD error) {
  // The hashing provider's failures are told as no memory (backend/digest.h).
  if (error == 0xC0000017) error = ERROR_NOT_ENOUGH_MEMORY;
  return "(error " + std::to_string(error) + ")";
}

// Empty when a stopped installation's log says truthfully why; else what is wrong with it.
std::string JudgeStop(const Case& c, const std::string& log) {
  const size_t stop = log.find("\nSetup stopped: ");
  if (stop == std::string::npos) return "no \"Setup stopped\" line in the log";
  const std::string reason = log.substr(stop + 16, log.find('\n', stop + 16) - stop - 16);
  if (c.kind == "memory") {
    return reason.find("out of memory") != std::string::npos ? "" : "reason: " + reason;
  }
  if (!IsNetworkError(c.error) && reason.find("internet") != std::string::npos)
    return "a local fault blamed on the connection: " + reason;
  const std::string mark = ErrorMark(c.error);
  const size_t at = log.find(mark);
  if (at == std::string::npos) return "the log does not name the error " + mark;
  // The line names a path (a backslash) or a host, or the line before it does, of a reason
  // told in two lines.
  const size_t begin = log.rfind('\n', at) + 1;
  const size_t before = begin >= 2 ? log.rfind('\n', begin - 2) + 1 : begin;
  const std::string lines = log.substr(before, log.find('\n', at) - before);
  if (lines.find('\\') == std::string::npos && lines.find("localhost") == std::string::npos)
    return "no path or host beside the error: " + lines;
  return "";
}

struct Snapshot {
  std::wstring folder;
  Tree tree;
};

// The whole set of faults, or a sample of `size` by `seed` that holds every site once
// before any site twice.
std::vector<Case> Draw(const std::vector<SiteUse>& sites, unsigned seed, size_t size) {
  std::mt19937 random(seed);
  std::vector<std::vector<Case>> bySite;
  for (const SiteUse& s : sites) {
    std::vector<Case> cases;
    std::vector<long> uses = {1};
    if (s.kind == "memory") {
      uses.clear();
      for (int i = 0; i < 12; ++i) uses.push_back(1 + random() % s.uses);
    } else if (s.uses > 1) {
      uses.push_back(s.uses);
      if (s.uses > 2) uses.push_back(2 + random() % (s.uses - 1));
    }
    for (DWORD e : ErrorsOf(s.site, s.kind))
      for (long u : uses) cases.push_back({s.site, s.kind, u, e});
    std::shuffle(cases.begin(), cases.end(), random);
    if (!cases.empty()) bySite.push_back(cases);
  }
  std::shuffle(bySite.begin(), bySite.end(), random);
  std::vector<Case> drawn;
  for (size_t round = 0; drawn.size() < size; ++round) {
    bool any = false;
    for (const auto& cases : bySite)
      if (round < cases.size() && drawn.size() < size) {
        drawn.push_back(cases[round]);
        any = true;
      }
    if (!any) break;
  }
  return drawn;
}

TEST(Faults, EveryInjectedFaultEndsCleanlyAndTheNextInstallationMendsIt) {
  TempDir dir;
  // A folder of the user's, the current folder of every installation.
  const std::wstring user = dir.path + L"\\user";
  ASSERT_TRUE(file_tree::Put(user, L"notes.txt", "mine\n"));
  ASSERT_TRUE(file_tree::Put(user, L"Velmora\\keep.txt", "mine too\n"));
  std::vector<Snapshot> untouched = {
      {user, {}}, {install_runs::Desktop(), {}}, {kRelease + L"\\game", {}}};
  for (auto& s : untouched) s.tree = TreeOf(s.folder);

  const std::wstring cleanDir = dir.path + L"\\clean";
  const std::wstring cleanReport = dir.path + L"\\clean.report";
  Tree clean;
  std::string cleanLog;
  ASSERT_TRUE(install_runs::CleanInstall(cleanDir, user, cleanReport, clean, cleanLog)) << cleanLog;
  const Report counted = ReadReport(cleanReport);
  ASSERT_FALSE(counted.sites.empty()) << "the clean installation counted no call sites";

  std::vector<Case> cases;
  const std::string only = Env("VELMORA_FAULT_ONLY");
  if (!only.empty()) {
    Case c;
    ASSERT_TRUE(ParsePlan(only, counted.sites, c)) << only;
    cases.push_back(c);
  } else {
    const std::string seedText = Env("VELMORA_FAULT_SEED"), sizeText = Env("VELMORA_FAULT_CASES");
    const unsigned seed = seedText.empty() ? 34 : strtoul(seedText.c_str(), nullptr, 10);
    const size_t size = sizeText == "all"  ? SIZE_MAX
                        : sizeText.empty() ? 150
                                           : strtoul(sizeText.c_str(), nullptr, 10);
    cases = Draw(counted.sites, seed, size);
    const size_t drawn = cases.size();
    // The faults found before: each must still be reached by a clean installation (a plan
    // names its site by line, so a call that moved must be named anew), and must strike.
    for (const auto& table : kFound) {
      for (const char* plan : table) {
        Case c;
        ASSERT_TRUE(ParsePlan(plan, counted.sites, c)) << plan;
        c.found = true;
        long uses = 0;
        for (const SiteUse& site : counted.sites)
          if (site.site == c.site) uses = site.uses;
        EXPECT_GE(uses, c.use) << "a clean installation does not reach " << plan;
        if (uses >= c.use) cases.push_back(c);
      }
    }
    printf("fault campaign: %zu call sites counted, %zu faults drawn (seed %u), %zu found before\n",
           counted.sites.size(), drawn, seed, cases.size() - drawn);
  }

  std::mutex lock;
  std::vector<std::string> failures;
  std::set<std::string> struckSites;
  size_t struck = 0;
  install_runs::RunCases(cases.size(), "VELMORA_FAULT_JOBS", [&](size_t i) {
    const Case& c = cases[i];
    const std::wstring install = dir.path + L"\\case" + std::to_wstring(i);
    const std::wstring report = install + L".report";
    const std::wstring output = install + L".out";
    const DWORD code = RunInstall(install, user, c.Plan(), report, output);
    const bool hit = ReadReport(report).struck;
    // Without an install folder there is no log file: the window's log is all there is.
    const std::wstring logFile = install + L"\\setup_log.txt";
    const std::string log = bc::ReadText(bc::IsFile(logFile) ? logFile : output);
    std::string wrong;
    if (c.found && !hit)
      wrong = "a fault found before did not strike: has its call moved?";
    else if (code == kHung)
      wrong = "the installation did not end in four minutes";
    else if (code != 0 && code != 1)
      wrong = "the installation crashed (exit " + std::to_string(code) + ")";
    else if (code == 1 && hit)
      wrong = JudgeStop(c, log);
    else if (code == 1)
      wrong = "stopped without the fault having struck";
    if (wrong.empty()) {
      for (const Snapshot& s : untouched)
        if (TreeOf(s.folder) != s.tree) wrong = "changed " + bc::N(s.folder);
    }
    if (wrong.empty()) {
      // A run that ended "Done" with a file it could not write or delete left behind gets
      // the next installation too, which must mend it.
      std::string diff = code == 0 ? TreeDifference(TreeOf(install), clean) : "";
      if (code != 0 || !diff.empty()) {
        const DWORD again = RunInstall(install, user, "", {}, output);
        diff = again != 0 ? "the next installation failed too (exit " + std::to_string(again) +
                                "):\n" + bc::ReadText(install + L"\\setup_log.txt")
                          : TreeDifference(TreeOf(install), clean);
      }
      if (!diff.empty()) wrong = "the next installation did not mend it:" + diff;
    }
    const std::lock_guard<std::mutex> hold(lock);
    if (hit) {
      ++struck;
      struckSites.insert(c.site);
    }
    if (!wrong.empty()) {
      failures.push_back("fault at " + c.site + " (use " + std::to_string(c.use) + ", error " +
                         std::to_string(c.error) + "): " + wrong + "\n  log:\n" + log +
                         "\n  rerun alone: VELMORA_FAULT_ONLY='" + c.Plan() +
                         "' ctest --preset faults\n");
    }
    bc::RemoveTree(install);
    DeleteFileW(report.c_str());
    DeleteFileW(output.c_str());
  });

  for (const std::string& f : failures) ADD_FAILURE() << f;
  if (failures.empty())
    printf("fault injection: %zu faults injected at %zu call sites, all held\n", struck,
           struckSites.size());
  else
    printf("fault injection: %zu of %zu faults did not hold\n", failures.size(), cases.size());
}

}  // namespace
