// The fault seam's plan and record (platform/faults.h); built in the test and sandbox
// flavours only. Nothing here allocates: operator new of the fault campaign's program counts
// its uses through Strike as well. The wrapped calls made here are written `(::WriteFile)(...)`,
// which the seam's macros leave alone.
#include "platform/faults.h"

#include <cstdlib>
#include <cstring>

namespace bc::faults {

namespace {

struct Plan {
  char site[512] = {};  // "<op>@<file>:<line>" or "<op>"
  long use = 0;         // 0: no fault planned
  DWORD error = 0;
  bool fromNow = false;  // `use` counts the uses since PlanFault, not the site's
  char report[1024] = {};
};

constinit Plan g_plan;
constinit std::atomic<int> g_generation{0};  // of the plan, for Site::matched
constinit std::atomic<long> g_planUses{0};   // the plan's sites' uses since PlanFault
constinit std::atomic<int> g_planState{0};   // 0 unread, 1 being read, 2 read
constinit std::atomic<Site*> g_sites{nullptr};
constinit std::atomic<bool> g_struck{false};

// "<op>@<where>" into `out`.
void SiteName(const Site& site, char* out, size_t size) {
  if (site.where[0])
    snprintf(out, size, "%s@%s", site.op, site.where);
  else
    snprintf(out, size, "%s", site.op);
}

void WriteLine(HANDLE file, const char* text) {
  DWORD written = 0;
  (::WriteFile)(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

HANDLE OpenReport(DWORD disposition) {
  return ::CreateFileA(g_plan.report, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// At exit: one line per site that was used.
void WriteReport() {
  HANDLE file = OpenReport(OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return;
  char line[700];
  char name[600];
  for (Site* s = g_sites.load(); s; s = s->next) {
    SiteName(*s, name, sizeof(name));
    snprintf(line, sizeof(line), "%s %s %ld\n", name, KindName(s->kind), s->uses.load());
    WriteLine(file, line);
  }
  ::CloseHandle(file);
}

void ReadPlan() {
  char text[700] = {};
  const DWORD n = ::GetEnvironmentVariableA("VELMORA_FAULT", text, sizeof(text));
  if (n > 0 && n < sizeof(text)) {
    // <site>#<N>=<error>; the site itself holds no '#'.
    char* hash = strrchr(text, '#');
    char* equals = hash ? strchr(hash, '=') : nullptr;
    if (hash && equals && static_cast<size_t>(hash - text) < sizeof(g_plan.site)) {
      memcpy(g_plan.site, text, hash - text);
      g_plan.use = strtol(hash + 1, nullptr, 10);
      g_plan.error = static_cast<DWORD>(strtoul(equals + 1, nullptr, 0));
    }
  }
  const DWORD r =
      ::GetEnvironmentVariableA("VELMORA_FAULT_REPORT", g_plan.report, sizeof(g_plan.report));
  if (r == 0 || r >= sizeof(g_plan.report)) {
    g_plan.report[0] = 0;
  } else {
    // A fresh report per run; the sites follow at exit.
    HANDLE file = OpenReport(CREATE_ALWAYS);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    atexit(WriteReport);
  }
}

bool PlanRead() {
  int state = g_planState.load(std::memory_order_acquire);
  if (state == 2) return true;
  int expected = 0;
  if (g_planState.compare_exchange_strong(expected, 1)) {
    ReadPlan();
    g_planState.store(2, std::memory_order_release);
    return true;
  }
  // Another thread reads it (or this one, through an allocation while reading): go ahead
  // uncounted against the plan meanwhile.
  return g_planState.load(std::memory_order_acquire) == 2;
}

}  // namespace

const char* KindName(Kind kind) {
  static const char* const kNames[] = {"open",  "folder", "list",       "read",    "write",
                                       "move",  "delete", "attributes", "query",   "next",
                                       "space", "flush",  "temp",       "mapping", "process",
                                       "pipe",  "http",   "hash",       "thread",  "memory"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<int>(Kind::Memory) + 1);
  return kNames[static_cast<int>(kind)];
}

DWORD Strike(Site& site) {
  if (!site.listed.exchange(true)) {
    Site* head = g_sites.load();
    do site.next = head;
    while (!g_sites.compare_exchange_weak(head, &site));
  }
  const long use = site.uses.fetch_add(1) + 1;
  if (!PlanRead() || g_plan.use == 0) return 0;
  const int generation = g_generation.load(std::memory_order_relaxed);
  int matched = site.matched.load(std::memory_order_relaxed);
  if ((matched >> 1) != generation) {
    char name[600];
    SiteName(site, name, sizeof(name));
    // The whole site, its call alone, or its call in a file ("<op>@<file>", any line).
    const size_t n = strlen(g_plan.site);
    const bool named = strcmp(name, g_plan.site) == 0 || strcmp(site.op, g_plan.site) == 0 ||
                       (strncmp(name, g_plan.site, n) == 0 && strchr(g_plan.site, '@') &&
                        name[n] == ':' && !strchr(name + n + 1, ':'));
    matched = generation << 1 | (named ? 1 : 0);
    site.matched.store(matched, std::memory_order_relaxed);
  }
  if (!(matched & 1)) return 0;
  const long nth = g_plan.fromNow ? g_planUses.fetch_add(1) + 1 : use;
  if (nth != g_plan.use || g_struck.exchange(true)) return 0;
  if (g_plan.report[0]) {
    HANDLE file = OpenReport(OPEN_ALWAYS);
    if (file != INVALID_HANDLE_VALUE) {
      char line[700];
      snprintf(line, sizeof(line), "struck %s #%ld 0x%lx\n", g_plan.site, nth, g_plan.error);
      WriteLine(file, line);
      ::CloseHandle(file);
    }
  }
  ::SetLastError(g_plan.error);
  return g_plan.error;
}

void PlanFault(const char* site, long use, DWORD error) {
  PlanRead();  // the environment's plan, read later, would take this one's place
  snprintf(g_plan.site, sizeof(g_plan.site), "%s", site);
  g_plan.use = use;
  g_plan.error = error;
  g_plan.fromNow = true;
  g_planUses.store(0);
  g_struck.store(false);
  g_generation.fetch_add(1);
}

FILE* OpenFile(Site& site, const wchar_t* path, const wchar_t* mode) {
  if (const DWORD error = Strike(site)) {
    errno = error == ERROR_DISK_FULL ? ENOSPC : error == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    ::SetLastError(error);
    return nullptr;
  }
  return (::_wfopen)(path, mode);
}

}  // namespace bc::faults
