// Whole installations run as children for the sandbox's campaigns: install_once.exe started
// with a chosen environment, the tree a clean installation leaves, and what differs from it.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/digest.h"
#include "backend/layout.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "tests/sandbox/release_paths.h"
#include "tests/support/file_tree.h"

namespace install_runs {

using Tree = std::map<std::wstring, std::string>;

// Text files whose bytes name the install folder: compared with each mention of the folder
// made one word.
inline bool MentionsTheFolder(const std::wstring& path) {
  return path == L"_cache\\link.rsp" || path == L"launcher.ini";
}

// Files whose bytes name the install folder in ways of their own (the linked game, objects),
// or a folder's identity (the records): compared by presence only.
inline bool NamesTheFolder(const std::wstring& path) {
  return path == L"tarvo_host.exe" || path.rfind(L"_cache\\obj\\", 0) == 0 ||
         path == bc::kGameUnpackedRecord + 1 || path == bc::kGameUnpackingRecord + 1 ||
         path == bc::kInstallationRecord + 1;
}

// The bytes of `path` with each mention of `folder` (in UTF-8 with either slash, or in
// UTF-16) made one word.
inline std::string FolderNeutral(const std::wstring& path, const std::wstring& folder) {
  std::string bytes = bc::ReadText(path);
  std::string narrow = bc::N(folder);
  const std::string wide(reinterpret_cast<const char*>(folder.data()),
                         folder.size() * sizeof(wchar_t));
  bc::Replace(bytes, wide, "<folder>");
  bc::Replace(bytes, narrow, "<folder>");
  std::replace(narrow.begin(), narrow.end(), '\\', '/');
  bc::Replace(bytes, narrow, "<folder>");
  return bytes;
}

// Relative path -> SHA-256 of every file under `dir` ("/" for folders), or for a file that
// mentions the folder, its bytes made independent of it.
inline Tree TreeOf(const std::wstring& dir) {
  Tree t;
  file_tree::WalkTree(dir, [&](const file_tree::Entry& e) {
    t[e.rel] = e.folder                   ? "/"
               : MentionsTheFolder(e.rel) ? FolderNeutral(e.path, dir)
                                          : bc::HashFile(e.path, L"SHA256");
  });
  return t;
}

// Empty when `tree` is a clean installation's; else what differs.
inline std::string TreeDifference(Tree tree, const Tree& clean) {
  tree.erase(L"setup_log.txt");
  std::string diff;
  for (const auto& [path, digest] : clean) {
    auto it = tree.find(path);
    if (it == tree.end())
      diff += " missing " + bc::N(path);
    else if (!NamesTheFolder(path) && it->second != digest)
      diff += " differs " + bc::N(path);
  }
  for (const auto& [path, digest] : tree)
    if (!clean.count(path)) diff += " extra " + bc::N(path);
  return diff;
}

inline std::wstring Desktop() {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, path);
  return path;
}

inline std::string Env(const char* name) {
  char value[1024];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
  return n > 0 && n < sizeof(value) ? std::string(value) : std::string();
}

// The fault seam's report of one run (platform/faults.h): the sites used and how often, and
// whether the planned fault struck.
struct SiteUse {
  std::string site;
  std::string kind;
  long uses = 0;
};

struct Report {
  bool struck = false;
  std::vector<SiteUse> sites;
};

inline Report ReadReport(const std::wstring& path) {
  Report r;
  std::istringstream in(bc::ReadText(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("struck ", 0) == 0) {
      r.struck = true;
      continue;
    }
    // "<site> <kind> <uses>"; the site holds no blank.
    const size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string::npos || a == b) continue;
    r.sites.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), atol(line.c_str() + b)});
  }
  return r;
}

constexpr DWORD kHung = 0xFFFF0001;
constexpr DWORD kNotStarted = 0xFFFF0002;

// `program` (beside this one) with `arguments`, in `currentDir`, with this process's
// environment less the seam's variables, plus `settings` ("NAME=value" each), what it prints
// into `output`. It runs in a job of its own, which is ended with it: nothing it started
// outlives it. Its exit code, or kHung after four minutes.
inline DWORD RunChild(const wchar_t* program, const std::wstring& arguments,
                      const std::wstring& currentDir, const std::vector<std::wstring>& settings,
                      const std::wstring& output) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring exe = self;
  exe = exe.substr(0, exe.rfind(L'\\') + 1) + program;
  std::wstring cmd = L"\"" + exe + L"\" " + arguments;
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
    const std::wstring entry = p;
    if (entry.rfind(L"VELMORA_FAULT", 0) != 0 && entry.rfind(L"VELMORA_CUT", 0) != 0)
      block += entry + L'\0';
  }
  FreeEnvironmentStringsW(env);
  for (const std::wstring& s : settings) block += s + L'\0';
  block += L'\0';
  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  bc::UniqueHandle out(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                   CREATE_ALWAYS, 0, nullptr));
  if (!out) return kNotStarted;
  STARTUPINFOEXW si = {};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = out.h;
  // The child inherits its own output only: the installations that run beside it must not
  // hold this one's file open.
  bc::AttributeList attributes;
  if (!attributes.Init(1) ||
      !UpdateProcThreadAttribute(attributes.list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &out.h,
                                 sizeof(out.h), nullptr, nullptr))
    return kNotStarted;
  si.lpAttributeList = attributes.list;
  const bc::UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job ||
      !SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
    return kNotStarted;
  PROCESS_INFORMATION pi = {};
  // Under Wine on a busy machine a start can fail once and work a moment later.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                       block.data(), currentDir.c_str(), &si.StartupInfo, &pi))
      break;
    Sleep(1000);
  }
  if (!pi.hProcess) return kNotStarted;
  const bc::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  if (!AssignProcessToJobObject(job.h, process.h)) {
    TerminateProcess(process.h, kNotStarted);
    return kNotStarted;
  }
  ResumeThread(thread.h);
  DWORD code = kHung;
  if (WaitForSingleObject(process.h, 240000) == WAIT_TIMEOUT) {
    TerminateJobObject(job.h, 9);
    WaitForSingleObject(process.h, 60000);
  } else {
    GetExitCodeProcess(process.h, &code);
  }
  // What it started and left running goes with it, before anyone looks at the folder.
  TerminateJobObject(job.h, 9);
  for (int wait = 0; wait < 500; ++wait) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!QueryInformationJobObject(job.h, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof(accounting), nullptr) ||
        accounting.ActiveProcesses == 0)
      break;
    Sleep(20);
  }
  return code;
}

// install_once.exe on `install` and `game` (the sandbox's game package unless told), as
// RunChild runs it.
inline DWORD RunInstall(const std::wstring& install, const std::wstring& currentDir,
                        const std::vector<std::wstring>& settings, const std::wstring& output,
                        const std::wstring& game = sandbox::kPackage) {
  return RunChild(L"install_once.exe", L"\"" + install + L"\" \"" + game + L"\"", currentDir,
                  settings, output);
}

// A clean installation into `folder` that reports its uses of the seam's sites into
// `report`: its tree, the log left out. False when it does not end "Done"; its log is then
// in `log`.
inline bool CleanInstall(const std::wstring& folder, const std::wstring& currentDir,
                         const std::wstring& report, Tree& tree, std::string& log) {
  if (RunInstall(folder, currentDir, {L"VELMORA_FAULT_REPORT=" + report}, folder + L".out") != 0) {
    log = bc::ReadText(folder + L"\\setup_log.txt");
    return false;
  }
  tree = TreeOf(folder);
  tree.erase(L"setup_log.txt");
  return true;
}

// Calls `each` with every case number below `count`, several at a time: as many as the
// setting `jobsVariable` says, else half the processors, 2 to 8.
inline void RunCases(size_t count, const char* jobsVariable,
                     const std::function<void(size_t)>& each) {
  const std::string jobsText = Env(jobsVariable);
  const unsigned jobs = !jobsText.empty()
                            ? std::max(1ul, strtoul(jobsText.c_str(), nullptr, 10))
                            : std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j)
    workers.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < count;) each(i);
    });
  for (auto& w : workers) w.join();
}

}  // namespace install_runs
