// Every failure the machine can hand an installation, tried: install_once.exe of the sandbox
// build runs once clean over each install folder below and counts the uses of every call
// site of the fault seam (platform/faults.h), then once per fault (one site, one use, one
// error that fits the call, one folder), several at a time, each in an install folder of
// its own seeded as its folder says. Every run must end, "Done" or stopped with a log line
// that names what failed, where, and the system's words, never blaming the connection for a
// local fault; it must leave the user's folders and every file of the user's as they were,
// byte for byte; and the next installation, with no fault, must end as the clean one did
// over that folder ("Done" with a clean installation's tree, or the same refusal).
//
// The folders (kFolders): an empty one; one with a "game" folder of the user's own, which
// the setup must refuse and leave alone; an earlier installation with the user's saves and
// mods beside it; one given the game as a folder outside it; one with the user's files in it.
//
// The whole set is larger than the test command allows: a sample is drawn, seeded, that
// holds every site at least once, over one of the folders that reach it, and spreads over
// the folders; the faults found before (the kFound tables) run besides it every time. A run
// that ends "Done" but unlike a clean one gets the next installation too.
// Settings (environment):
//   VELMORA_FAULT_SEED   the sample's seed (default 34)
//   VELMORA_FAULT_CASES  the sample's size (default kDefaultCases; "all" for the whole set)
//   VELMORA_FAULT_JOBS   installations at a time (default: half the processors, 2 to 8)
//   VELMORA_FAULT_ONLY   one plan, "[<folder>:]<site>#<N>=<error>", run alone (a failure
//                        prints it)
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backend/digest.h"
#include "backend/layout.h"
#include "platform/disk.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "tests/sandbox/install_runs.h"
#include "tests/sandbox/release_paths.h"
#include "tests/support/file_tree.h"
#include "tests/support/testutil.h"

namespace {

using sandbox::kPackage;
using sandbox::kRelease;

using install_runs::Desktop;
using install_runs::Env;
using install_runs::kHung;
using install_runs::ReadReport;
using install_runs::Report;
using install_runs::RunCases;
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
    {"CreateFileW@setup/install.cpp:110", ERROR_SHARING_VIOLATION},
};

// Calls whose answer is fixed where the install folder is there before the run: the shell
// answers "already exists" for a folder that stands, and fails for nothing else. Named by
// their call and file.
const char* const kFixedWhereTheFolderStands[] = {
    "SHCreateDirectoryExW@setup/install.cpp",  // the install folder itself
};

// `site` is `name`, or the site of the call and file `name` gives.
bool SiteIs(const std::string& site, const std::string& name) {
  return site == name || (site.rfind(name + ":", 0) == 0 && name.find('@') != std::string::npos);
}

std::vector<DWORD> ErrorsOf(const std::string& site, const std::string& kind, bool folderStands) {
  std::vector<DWORD> errors;
  for (const auto& k : kErrors)
    if (kind == k.kind) errors = k.errors;
  for (const SiteError& u : kUnfitting)
    if (site == u.site)
      errors.erase(std::remove(errors.begin(), errors.end(), u.error), errors.end());
  if (folderStands)
    for (const char* fixed : kFixedWhereTheFolderStands)
      if (SiteIs(site, fixed)) errors.clear();
  return errors;
}

bool IsNetworkError(DWORD error) { return error >= 12000 && error < 12200; }

// Faults the campaign found, each mended, run on every pass besides the sample: the pack's
// files, the finishing stage's files and what a finished run leaves behind it.
const char* const kFoundFinish[] = {
    "CopyFileW@platform/disk.cpp:105#1=0x70",    // the launcher's copy on a full disk, named
    "CopyFileW@platform/disk.cpp:105#3=0x5",     // a mod not copied: the next run copies it
    "MoveFileExW@platform/disk.cpp:108#3=0x70",  // and its roster choice waits for it
    "FindFirstFileW@backend/pack.cpp:43#1=0x5",
    "SHCreateDirectoryExW@backend/pack.cpp:50#2=0x5",
    "SHCreateDirectoryExW@backend/pack.cpp:50#4=0x70",
    "WritePrivateProfileStringW@setup/finish.cpp:134#1=0x5",
    "WritePrivateProfileStringW@setup/finish.cpp:268#2=0x5",  // the next run keeps the order
    "WritePrivateProfileStringW@setup/finish.cpp:268#2=0x70",
    "_wfopen@platform/text_win.cpp:40#6=0x5",         // the recompiler's settings template, named
    "_wfopen@platform/text_win.cpp:40#9=0x20",        // the pack's version unread: not ""
    "_wfopen@platform/text_win.cpp:69#30=0x5",        // version.txt
    "DeleteFileW@backend/download.cpp:458#3=0x5",     // the toolchain's download record
    "DeleteFileW@setup/program_files.cpp:165#1=0x5",  // the downloaded pack
    "std::thread#1=0x8",  // the setup's own first thread, not the one install_once runs it on
};

// The install folders the cases run over, each as a user's machine may hold it before the
// setup runs. A case names its folder by the name, before its plan: "earlier:<plan>".
enum class Seed {
  Empty,        // nothing there yet
  ForeignGame,  // a "game" folder of the user's own, with their files: refused, untouched
  Earlier,      // an earlier installation, every record in place, the user's saves beside
  GameFolder,   // the game chosen as a folder of the user's, outside the install folder
  UserFile,     // an install folder with the user's files in it and nothing of the setup's
};
struct Folder {
  const char* name;
  Seed seed;
  bool stands;  // the install folder is there before the run
};
const Folder kFolders[] = {
    {"empty", Seed::Empty, false},       {"foreign-game", Seed::ForeignGame, true},
    {"earlier", Seed::Earlier, true},    {"game-folder", Seed::GameFolder, false},
    {"user-file", Seed::UserFile, true},
};
constexpr size_t kFolderCount = std::size(kFolders);

struct Case {
  std::string site;
  std::string kind;
  long use = 0;
  DWORD error = 0;
  bool found = false;  // one of the faults found before: it must strike
  size_t folder = 0;   // into kFolders
  std::string Plan() const {
    char e[16];
    snprintf(e, sizeof(e), "0x%lx", error);
    return site + "#" + std::to_string(use) + "=" + e;
  }
  // The plan as VELMORA_FAULT_ONLY and the tables take it.
  std::string Named() const {
    return (folder == 0 ? std::string() : std::string(kFolders[folder].name) + ":") + Plan();
  }
};

// The sample's size when none is asked for.
constexpr size_t kDefaultCases = 200;

// Faults found by earlier campaigns and mended, run every time beside the sample: a plan
// each, as a failure prints it. The readers: an open, a read or a folder that failed was
// told without its path or the system's words, or as a damaged package, or hidden behind
// the later failure to write a file in the folder.
const char* const kFoundReaders[] = {
    "CreateFileW@readers/stfs.cpp:384#1=0x20",       // the package, held
    "CreateFileW@readers/stfs.cpp:384#1=0x3",        // the package, gone
    "SetFilePointerEx@readers/stfs.cpp:37#1=0x5",    // its header
    "SetFilePointerEx@readers/stfs.cpp:37#2=0x5",    // its file table
    "SetFilePointerEx@readers/stfs.cpp:37#5=0x5",    // a file's data
    "ReadFile@readers/stfs.cpp:45#1=0x5",            // its header
    "ReadFile@readers/stfs.cpp:45#3=0x5",            // a file's data
    "CreateDirectoryW@readers/stfs.cpp:344#1=0x70",  // the game folder
    "CreateDirectoryW@readers/stfs.cpp:344#2=0x5",   // the first folder in it
    "CreateDirectoryW@readers/stfs.cpp:344#7=0x70",  // a later one
    // A flush of a whole game file that found the disk full, told without the error's number.
    "user-file:FlushFileBuffers@readers/stfs.cpp:228#4=0x70",
    "CreateDirectoryW@readers/zip.cpp:206#1=0x70",  // the program files' first folder
    "CreateDirectoryW@readers/zip.cpp:206#10=0x5",  // a deeper one
    "CreateDirectoryW@readers/zip.cpp:206#16=0x5",  // one of the build tools'
};

// "[<folder>:]<site>#<N>=<error>", as a failure prints it, into `c` (no folder: the empty
// one); its kind is the one the clean installation of that folder counted for the site.
bool ParsePlan(std::string plan, const std::vector<SiteUse> (&sites)[kFolderCount], Case& c) {
  size_t folder = 0;
  for (size_t f = 1; f < kFolderCount; ++f) {
    const std::string prefix = std::string(kFolders[f].name) + ":";
    if (plan.rfind(prefix, 0) == 0) {
      folder = f;
      plan = plan.substr(prefix.size());
    }
  }
  const size_t hash = plan.rfind('#'), equals = plan.rfind('=');
  if (hash == std::string::npos || equals == std::string::npos || equals < hash) return false;
  c = {plan.substr(0, hash), "", atol(plan.c_str() + hash + 1),
       static_cast<DWORD>(strtoul(plan.c_str() + equals + 1, nullptr, 0))};
  c.folder = folder;
  for (const SiteUse& s : sites[folder])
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
    "SHCreateDirectoryExW@backend/rebuild.cpp:193#1=0x5",
    "SHCreateDirectoryExW@backend/rebuild.cpp:193#1=0x70",
    "CopyFileW@backend/rebuild.cpp:198#1=0x70",
    "CopyFileW@backend/rebuild.cpp:222#1=0x5",
    "CopyFileW@backend/rebuild.cpp:222#1=0x20",
    "CopyFileW@backend/rebuild.cpp:222#1=0x70",
    "FindFirstFileW@backend/rebuild.cpp:258#1=0x5",
    "FindFirstFileW@backend/link.cpp:61#1=0x5",
    "SHCreateDirectoryExW@backend/toolchain.cpp:418#1=0x5",
    "SHCreateDirectoryExW@backend/toolchain.cpp:418#1=0x70",
    "SHCreateDirectoryExW@setup/program_files.cpp:134#1=0x5",
    "SHCreateDirectoryExW@setup/program_files.cpp:134#1=0x70",
    // The game module that could not be hashed or opened: told as another version.
    "BCryptCreateHash@backend/digest.cpp:40#5=0xc0000017",
    "BCryptFinishHash@backend/digest.cpp:59#2=0xc0000017",
    "_wfopen@backend/digest.cpp:44#3=0x3",
    "_wfopen@backend/digest.cpp:44#3=0x5",
    "_wfopen@backend/digest.cpp:44#3=0x20",
    // A full disk while the program files and the build tools unpack: the disk-full line
    // without the write that failed.
    "WriteFile@platform/disk.cpp:34#14=0x70",
    "WriteFile@platform/disk.cpp:34#47=0x70",
};

// Faults found once the listings' ends and the questions of what stands where came into the
// seam: a listing cut short was taken for the whole folder, a query that could not tell for
// a missing entry.
const char* const kFoundQueries[] = {
    "FindNextFileW@backend/rebuild.cpp:266#6=0x40",       // the translated sources: a part built
    "FindNextFileW@backend/link.cpp:70#1=0x40",           // the objects: told as missing
    "FindNextFileW@backend/pack.cpp:74#1=0x40",           // the pack's mods: a part copied
    "FindNextFileW@platform/remove_tree.cpp:100#1=0x40",  // a folder to clear: "not empty"
    // The game module, before the translation: told as missing (a clean installation's
    // 17th question of what stands where).
    "GetFileAttributesW@platform/paths.cpp:74#17=0x15",
    // No temporary folder: the manifest went into the current folder, the user's.
    "GetTempPathW@setup/program_files.cpp:36#1=0x8",
};

// Faults found over the seeded folders, where a question about what stands there guards a
// delete or a claim: each answered "nothing there" when it could not tell.
const char* const kFoundSeeded[] = {
    // The user's game folder listed as empty, claimed and cleared with their files.
    "foreign-game:FindFirstFileW@platform/paths.cpp:85#1=0x5",
    "foreign-game:FindNextFileW@platform/paths.cpp:90#1=0x40",
    // The identity of an earlier installation's folder, unread: not taken for another's.
    "earlier:GetFileInformationByHandle@platform/paths.cpp:105#1=0x15",
    // The cache folder for the marker of the run under way, unmade: told as the file in it
    // that could not be written, without the folder's own error.
    "foreign-game:CreateDirectoryW@setup/install.cpp:149#1=0x70",
    // The unpacked build tools' compiler, unseen: counted toward the archive's deletion as a
    // damaged archive, and told without the system's words.
    "user-file:GetFileAttributesW@platform/paths.cpp:74#15=0x8",
};

// Every table of faults found before.
const std::vector<std::vector<const char*>> kFound = {
    {std::begin(kFoundReaders), std::end(kFoundReaders)},
    {std::begin(kFoundBuild), std::end(kFoundBuild)},
    {std::begin(kFoundFinish), std::end(kFoundFinish)},
    {std::begin(kFoundQueries), std::end(kFoundQueries)},
    {std::begin(kFoundSeeded), std::end(kFoundSeeded)},
};

// install_once.exe on `install` and `game`, in `currentDir`, with the fault seam's variables
// set as given (empty: unset), what it prints into `output`. Its exit code, or kHung after
// four minutes.
DWORD RunInstall(const std::wstring& install, const std::wstring& currentDir,
                 const std::string& plan, const std::wstring& report, const std::wstring& output,
                 const std::wstring& game = kPackage) {
  std::vector<std::wstring> settings;
  if (!plan.empty()) settings.push_back(L"VELMORA_FAULT=" + bc::W(plan));
  if (!report.empty()) settings.push_back(L"VELMORA_FAULT_REPORT=" + report);
  return install_runs::RunInstall(install, currentDir, settings, output, game);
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
  // The line names a path (a backslash), a host or the temporary folder, or the line before it
  // does, of a reason told in two lines.
  const size_t begin = log.rfind('\n', at) + 1;
  const size_t before = begin >= 2 ? log.rfind('\n', begin - 2) + 1 : begin;
  const std::string lines = log.substr(before, log.find('\n', at) - before);
  if (lines.find('\\') == std::string::npos && lines.find("localhost") == std::string::npos &&
      lines.find("temporary folder") == std::string::npos)
    return "no path or host beside the error: " + lines;
  return "";
}

struct Snapshot {
  std::wstring folder;
  Tree tree;
};

// The user's files, by full path: their SHA-256, "/" for a folder.
using Files = std::map<std::wstring, std::string>;

void AddFiles(const std::wstring& root, Files& files) {
  files[root] = "/";
  for (const auto& [rel, digest] : TreeOf(root)) files[root + L"\\" + rel] = digest;
}

// Empty when every file of `files` is still there with its bytes; else what is not.
std::string Lost(const Files& files) {
  std::string lost;
  for (const auto& [path, digest] : files) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool there = attributes != INVALID_FILE_ATTRIBUTES &&
                       (digest == "/") == ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    if (!there)
      lost += " lost " + bc::N(path);
    else if (digest != "/" && bc::HashFile(path, L"SHA256") != digest)
      lost += " changed " + bc::N(path);
  }
  return lost;
}

// One case's folders as its seed has them before the run: the game the run is given and
// the user's files there, each to be kept byte for byte whatever the run does.
struct Seeded {
  std::wstring game = kPackage;
  Files mine;
};

// Seeds `install` (and `install`.game for a game folder) as `seed` says. An earlier
// installation is made by a whole installation there, so that its records describe the
// folder they stand in.
bool SeedFolders(Seed seed, const std::wstring& install, const std::wstring& user, Seeded& seeded,
                 std::string& error) {
  seeded = {};
  switch (seed) {
    case Seed::Empty:
      return true;
    case Seed::ForeignGame: {
      const std::wstring game = install + bc::kGameDir;
      if (!file_tree::Put(game, L"my_notes.txt", "the user's notes\r\n") ||
          !file_tree::Put(game, L"backup\\slot1.sav", std::string("\0\x01save\xff", 7)))
        return (error = "cannot seed " + bc::N(game)), false;
      AddFiles(game, seeded.mine);
      return true;
    }
    case Seed::Earlier: {
      const DWORD code = RunInstall(install, user, "", {}, install + L".seed.out");
      DeleteFileW((install + L".seed.out").c_str());
      if (code != 0)
        return (error =
                    "the earlier installation failed:\n" + bc::ReadText(install + bc::kLogFile)),
               false;
      const std::wstring saves = install + L"\\saves", mod = install + bc::kModsDir + L"\\my_kits";
      if (!file_tree::Put(saves, L"slot1.sav", std::string("\0\x02slot\xfe", 7)) ||
          !file_tree::Put(mod, L"kits.tsv", "home\taway\n") ||
          !file_tree::Put(install + bc::kModsDir, L"my_notes.txt", "which mods I like\n"))
        return (error = "cannot seed " + bc::N(install)), false;
      AddFiles(saves, seeded.mine);
      AddFiles(mod, seeded.mine);
      seeded.mine[install + bc::kModsDir + L"\\my_notes.txt"] =
          bc::HashFile(install + bc::kModsDir + L"\\my_notes.txt", L"SHA256");
      return true;
    }
    case Seed::GameFolder:
      seeded.game = install + L".game";
      if (!file_tree::Copy(kRelease + L"\\game\\extracted", seeded.game))
        return (error = "cannot copy the game to " + bc::N(seeded.game)), false;
      AddFiles(seeded.game, seeded.mine);
      return true;
    case Seed::UserFile:
      if (!file_tree::Put(install, L"my_notes.txt", "the user's notes\r\n") ||
          !file_tree::Put(install, L"photos\\cup.jpg", std::string("\xff\xd8\xff\0jpeg", 8)))
        return (error = "cannot seed " + bc::N(install)), false;
      seeded.mine[install + L"\\my_notes.txt"] =
          bc::HashFile(install + L"\\my_notes.txt", L"SHA256");
      AddFiles(install + L"\\photos", seeded.mine);
      return true;
  }
  return false;
}

void RemoveCase(const std::wstring& install) {
  bc::RemoveTree(install);
  bc::RemoveTree(install + L".game");
}

// The reason of a stopped installation's log ("" when it holds none), with the install
// folder's path put as "<install>" so that two folders' reasons compare.
std::string StopReason(const std::string& log, const std::wstring& install) {
  const size_t stop = log.find("\nSetup stopped: ");
  if (stop == std::string::npos) return {};
  // install_once's output ends its lines in CR LF.
  std::string reason = bc::Trim(log.substr(stop + 16, log.find('\n', stop + 16) - stop - 16));
  bc::Replace(reason, bc::N(install), "<install>");
  return reason;
}

// What a clean installation over one seeded folder ends with: the outcome every case over
// that folder is judged against, and the call sites it counted.
struct Clean {
  DWORD code = 0;
  std::string stop;  // the reason when it stops (the refused foreign folder)
  Tree tree;         // the install folder after it, without the log
  std::vector<SiteUse> sites;
};

// The whole set of faults over every folder, or a sample of `size` by `seed`: every call
// site once (over one of the folders that reach it, drawn) before any folder's site twice,
// and each folder's site once before any twice.
std::vector<Case> Draw(const std::vector<SiteUse> (&sites)[kFolderCount], unsigned seed,
                       size_t size) {
  std::mt19937 random(seed);
  std::vector<std::vector<Case>> groups;  // the cases of one site over one folder
  std::map<std::string, std::vector<size_t>> groupsOfSite;
  for (size_t f = 0; f < kFolderCount; ++f) {
    for (const SiteUse& s : sites[f]) {
      std::vector<Case> cases;
      std::vector<long> uses = {1};
      if (s.kind == "memory") {
        uses.clear();
        for (int i = 0; i < 12; ++i) uses.push_back(1 + random() % s.uses);
      } else if (s.uses > 1) {
        uses.push_back(s.uses);
        if (s.uses > 2) uses.push_back(2 + random() % (s.uses - 1));
      }
      for (DWORD e : ErrorsOf(s.site, s.kind, kFolders[f].stands))
        for (long u : uses) cases.push_back({s.site, s.kind, u, e, false, f});
      std::shuffle(cases.begin(), cases.end(), random);
      if (cases.empty()) continue;
      groupsOfSite[s.site].push_back(groups.size());
      groups.push_back(cases);
    }
  }
  std::vector<size_t> taken(groups.size(), 0);
  std::vector<Case> drawn;
  std::vector<std::string> names;
  for (const auto& [site, of] : groupsOfSite) names.push_back(site);
  std::shuffle(names.begin(), names.end(), random);
  for (const std::string& site : names) {
    if (drawn.size() >= size) break;
    const std::vector<size_t>& of = groupsOfSite[site];
    const size_t g = of[random() % of.size()];
    drawn.push_back(groups[g][taken[g]++]);
  }
  std::vector<size_t> order(groups.size());
  for (size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::shuffle(order.begin(), order.end(), random);
  for (size_t round = 0; drawn.size() < size; ++round) {
    bool any = false;
    for (size_t g : order) {
      if (round >= groups[g].size()) continue;
      any = true;
      if (taken[g] == round && drawn.size() < size) drawn.push_back(groups[g][taken[g]++]);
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
  std::vector<Snapshot> untouched = {{user, {}}, {Desktop(), {}}, {kRelease + L"\\game", {}}};
  for (auto& s : untouched) s.tree = TreeOf(s.folder);

  // A clean installation over each seeded folder, as many side by side as the cases run.
  Clean clean[kFolderCount];
  std::string cleanFailures[kFolderCount];
  RunCases(kFolderCount, "VELMORA_FAULT_JOBS", [&](size_t f) {
    const std::wstring install = dir.path + L"\\clean-" + bc::W(kFolders[f].name);
    const std::wstring report = install + L".report";
    Seeded seeded;
    std::string& failure = cleanFailures[f];
    if (!SeedFolders(kFolders[f].seed, install, user, seeded, failure)) return;
    Clean& c = clean[f];
    c.code = RunInstall(install, user, "", report, install + L".out", seeded.game);
    const std::string log = bc::ReadText(install + bc::kLogFile);
    c.stop = StopReason(log, install);
    c.tree = TreeOf(install);
    c.tree.erase(L"setup_log.txt");
    c.sites = ReadReport(report).sites;
    // Only the foreign folder stops, and there for that folder.
    const bool refusal = kFolders[f].seed == Seed::ForeignGame;
    if (c.code != (refusal ? 1u : 0u) ||
        (refusal && c.stop.find("did not make") == std::string::npos))
      failure = "the clean installation ended " + std::to_string(c.code) + ":\n" + log;
    else if (c.sites.empty())
      failure = "the clean installation counted no call sites";
    else if (const std::string lost = Lost(seeded.mine); !lost.empty())
      failure = "the clean installation did not keep the user's files:" + lost;
  });
  for (size_t f = 0; f < kFolderCount; ++f)
    ASSERT_TRUE(cleanFailures[f].empty()) << kFolders[f].name << ": " << cleanFailures[f];
  std::vector<SiteUse> sites[kFolderCount];
  for (size_t f = 0; f < kFolderCount; ++f) sites[f] = clean[f].sites;

  std::vector<Case> cases;
  const std::string only = Env("VELMORA_FAULT_ONLY");
  if (!only.empty()) {
    Case c;
    ASSERT_TRUE(ParsePlan(only, sites, c)) << only;
    cases.push_back(c);
  } else {
    const std::string seedText = Env("VELMORA_FAULT_SEED"), sizeText = Env("VELMORA_FAULT_CASES");
    const unsigned seed = seedText.empty() ? 34 : strtoul(seedText.c_str(), nullptr, 10);
    const size_t size = sizeText == "all"  ? SIZE_MAX
                        : sizeText.empty() ? kDefaultCases
                                           : strtoul(sizeText.c_str(), nullptr, 10);
    cases = Draw(sites, seed, size);
    const size_t drawn = cases.size();
    // The faults found before: each must still be reached by a clean installation (a plan
    // names its site by line, so a call that moved must be named anew), and must strike.
    for (const auto& table : kFound) {
      for (const char* plan : table) {
        Case c;
        ASSERT_TRUE(ParsePlan(plan, sites, c)) << plan;
        c.found = true;
        long uses = 0;
        for (const SiteUse& site : sites[c.folder])
          if (site.site == c.site) uses = site.uses;
        EXPECT_GE(uses, c.use) << "a clean installation does not reach " << plan;
        if (uses >= c.use) cases.push_back(c);
      }
    }
    std::set<std::string> counted;
    for (const auto& of : sites)
      for (const SiteUse& s : of) counted.insert(s.site);
    printf(
        "fault campaign: %zu call sites counted over %zu install folders, %zu faults drawn "
        "(seed %u), %zu found before\n",
        counted.size(), kFolderCount, drawn, seed, cases.size() - drawn);
  }

  std::mutex lock;
  std::vector<std::string> failures;
  std::set<std::string> struckSites;
  std::set<size_t> struckFolders;
  size_t struck = 0;
  RunCases(cases.size(), "VELMORA_FAULT_JOBS", [&](size_t i) {
    const Case& c = cases[i];
    const Clean& ref = clean[c.folder];
    const std::wstring install = dir.path + L"\\case" + std::to_wstring(i);
    const std::wstring report = install + L".report";
    const std::wstring output = install + L".out";
    Seeded seeded;
    std::string wrong, log;
    bool hit = false;
    if (SeedFolders(kFolders[c.folder].seed, install, user, seeded, wrong)) {
      const std::wstring logFile = install + bc::kLogFile;
      const std::string earlierLog = bc::ReadText(logFile);
      const DWORD code = RunInstall(install, user, c.Plan(), report, output, seeded.game);
      hit = ReadReport(report).struck;
      // Without an install folder, or where the log could not be opened, the log file is
      // missing or an earlier run's: the window's log is all there is.
      log = bc::ReadText(logFile);
      if (log.empty() || log == earlierLog) log = bc::ReadText(output);
      // A foreign folder's refusal, as the clean installation has it, is the right end
      // whatever struck before it.
      const bool refused = code == 1 && ref.code == 1 && StopReason(log, install) == ref.stop;
      if (c.found && !hit)
        wrong = "a fault found before did not strike: has its call moved?";
      else if (code == kHung)
        wrong = "the installation did not end in four minutes";
      else if (code != 0 && code != 1)
        wrong = "the installation crashed (exit " + std::to_string(code) + ")";
      else if (code == 0 && ref.code != 0)
        wrong = "ended \"Done\" where a clean installation stops: " + ref.stop;
      else if (code == 1 && hit && !refused)
        wrong = JudgeStop(c, log);
      else if (code == 1 && !refused)
        wrong = "stopped without the fault having struck";
      if (const std::string lost = Lost(seeded.mine); !lost.empty())
        wrong += (wrong.empty() ? "" : "; ") + std::string("the user's files:") + lost;
      if (wrong.empty()) {
        for (const Snapshot& s : untouched)
          if (TreeOf(s.folder) != s.tree) wrong = "changed " + bc::N(s.folder);
      }
      if (wrong.empty()) {
        // A run that ended unlike the clean one, or "Done" with a file it could not write
        // or delete left behind, gets the next installation too, which must end as the
        // clean one did and keep the user's files.
        std::string diff = code == 0 ? TreeDifference(TreeOf(install), ref.tree) : "";
        if (code != 0 || !diff.empty()) {
          const DWORD again = RunInstall(install, user, "", {}, output, seeded.game);
          const std::string againLog = bc::ReadText(install + bc::kLogFile);
          diff = again != ref.code || StopReason(againLog, install) != ref.stop
                     ? "the next installation ended unlike the clean one (exit " +
                           std::to_string(again) + "):\n" + againLog
                     : TreeDifference(TreeOf(install), ref.tree);
          diff += Lost(seeded.mine);
        }
        if (!diff.empty()) wrong = "the next installation did not mend it:" + diff;
      }
    }
    const std::lock_guard<std::mutex> hold(lock);
    if (hit) {
      ++struck;
      struckSites.insert(c.site);
      struckFolders.insert(c.folder);
    }
    if (!wrong.empty()) {
      failures.push_back("fault at " + c.site + " (use " + std::to_string(c.use) + ", error " +
                         std::to_string(c.error) + ", " + kFolders[c.folder].name +
                         " install folder): " + wrong + "\n  log:\n" + log +
                         "\n  rerun alone: VELMORA_FAULT_ONLY='" + c.Named() +
                         "' ctest --preset faults\n");
    }
    RemoveCase(install);
    DeleteFileW(report.c_str());
    DeleteFileW(output.c_str());
  });

  for (const std::string& f : failures) ADD_FAILURE() << f;
  if (failures.empty())
    printf(
        "fault injection: %zu faults injected at %zu call sites over %zu install folders, all "
        "held\n",
        struck, struckSites.size(), struckFolders.size());
  else
    printf("fault injection: %zu of %zu faults did not hold\n", failures.size(), cases.size());
}

}  // namespace
