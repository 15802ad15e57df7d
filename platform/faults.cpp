// The fault seam's plan and record (platform/faults.h); built in the test and sandbox
// flavours only. Nothing here allocates: operator new of the fault campaign's program counts
// its uses through Strike as well. The wrapped calls made here are written `(::WriteFile)(...)`,
// which the seam's macros leave alone.
#include "platform/faults.h"

#include <io.h>

#include <cstdint>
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

void ReadCutPlan();
bool CutHere(const Site& site, long use);
[[noreturn]] void CutNow();
void JournalStream(FILE* stream, const wchar_t* path, const wchar_t* mode);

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
  ReadCutPlan();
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
  if (!PlanRead()) return 0;
  if (CutHere(site, use)) CutNow();
  if (g_plan.use == 0) return 0;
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
  FILE* stream = (::_wfopen)(path, mode);
  if (stream) JournalStream(stream, path, mode);
  return stream;
}

}  // namespace bc::faults

// The power-cut journal (platform/faults.h). It lives in fixed tables, as the rest of the seam
// allocates nothing: the paths, relative to the journalled folder, in one arena that only
// grows (a rename writes the new name anew), the files in one table searched from its end,
// and the open handles of those files in another. A run writes a few thousand files at most.
namespace bc::faults {

namespace {

constexpr size_t kJournalFiles = 16384;
constexpr size_t kJournalChars = size_t{1} << 22;
constexpr size_t kJournalHandles = 1024;
// No opinion: a file the run opened but has not yet written, truncated or flushed. It is left
// out of the journal, and the runner judges it by whether the run touched it.
constexpr int64_t kUnknown = INT64_MAX;

struct JournalFile {
  uint32_t path = 0;    // offset of its relative path in g_chars
  uint32_t length = 0;  // of that path, in characters
  int64_t durable = kUnknown;
  bool live = false;  // false once deleted, renamed away or moved out of the folder
};

struct JournalHandle {
  HANDLE h = nullptr;  // null: a free slot
  int file = -1;       // in g_files
  bool append = false;
  bool writeThrough = false;
};

struct CutPlan {
  char op[128] = {};
  char where[384] = {};
  long use = 0;  // 0: no cut at a site
  bool atEnd = false;
  wchar_t journal[1024] = {};
  wchar_t root[1024] = {};  // no trailing backslash; empty: no journal
  size_t rootLength = 0;
};

constinit CutPlan g_cut;
constinit JournalFile g_files[kJournalFiles];
constinit size_t g_fileCount = 0;
constinit wchar_t g_chars[kJournalChars] = {};
constinit size_t g_charCount = 0;
constinit JournalHandle g_handles[kJournalHandles];
// The tables filled up: the journal would lie, so it says so instead.
constinit bool g_overflow = false;
constinit std::atomic_flag g_journalLock = ATOMIC_FLAG_INIT;

struct JournalHold {
  JournalHold() {
    while (g_journalLock.test_and_set(std::memory_order_acquire)) ::SwitchToThread();
  }
  ~JournalHold() { g_journalLock.clear(std::memory_order_release); }
  JournalHold(const JournalHold&) = delete;
  JournalHold& operator=(const JournalHold&) = delete;
};

bool Journalling() {
  return g_planState.load(std::memory_order_acquire) == 2 && g_cut.root[0] != 0;
}

wchar_t Folded(wchar_t c) {
  if (c == L'/') return L'\\';
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameText(const wchar_t* a, const wchar_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (Folded(a[i]) != Folded(b[i])) return false;
  return true;
}

// The part of `path` below the journalled folder, or null; its length in `length`. A verbatim
// prefix ("\\?\") is looked past, as the recursive delete adds one.
const wchar_t* Relative(const wchar_t* path, size_t& length) {
  if (!path) return nullptr;
  if (wcsncmp(path, L"\\\\?\\", 4) == 0) path += 4;
  const size_t n = wcslen(path);
  const size_t root = g_cut.rootLength;
  if (n <= root + 1 || !SameText(path, g_cut.root, root) || Folded(path[root]) != L'\\')
    return nullptr;
  length = n - root - 1;
  return path + root + 1;
}

int FindFile(const wchar_t* rel, size_t length) {
  for (size_t i = g_fileCount; i-- > 0;) {
    const JournalFile& f = g_files[i];
    if (f.live && f.length == length && SameText(g_chars + f.path, rel, length))
      return static_cast<int>(i);
  }
  return -1;
}

// The live entry of `rel`, made with no opinion where there is none; -1 when full.
int FileOf(const wchar_t* rel, size_t length) {
  const int found = FindFile(rel, length);
  if (found >= 0) return found;
  if (g_fileCount == kJournalFiles || length > kJournalChars - g_charCount) {
    g_overflow = true;
    return -1;
  }
  JournalFile& f = g_files[g_fileCount];
  f.path = static_cast<uint32_t>(g_charCount);
  f.length = static_cast<uint32_t>(length);
  f.durable = kUnknown;
  f.live = true;
  memcpy(g_chars + g_charCount, rel, length * sizeof(wchar_t));
  g_charCount += length;
  return static_cast<int>(g_fileCount++);
}

int FileOfPath(const wchar_t* path) {
  size_t length = 0;
  const wchar_t* rel = Relative(path, length);
  return rel ? FileOf(rel, length) : -1;
}

void Lower(int file, int64_t to) {
  if (file >= 0 && to < g_files[file].durable) g_files[file].durable = to;
}

JournalHandle* HandleSlot(HANDLE h) {
  for (JournalHandle& slot : g_handles)
    if (slot.h == h) return &slot;
  return nullptr;
}

// A handle the system hands out again was closed: whatever a slot says of it is stale.
void Track(HANDLE h, int file, bool append, bool writeThrough) {
  if (JournalHandle* stale = HandleSlot(h)) *stale = JournalHandle{};
  if (file < 0) return;
  JournalHandle* slot = HandleSlot(nullptr);
  if (!slot) {
    // Closes go unseen: free the slots of handles closed since, or now of another kind.
    for (JournalHandle& s : g_handles) {
      DWORD flags = 0;
      if (!::GetHandleInformation(s.h, &flags) || ::GetFileType(s.h) != FILE_TYPE_DISK)
        s = JournalHandle{};
    }
    slot = HandleSlot(nullptr);
  }
  if (!slot) {
    g_overflow = true;
    return;
  }
  *slot = {h, file, append, writeThrough};
}

int64_t SizeOf(HANDLE h) {
  LARGE_INTEGER size;
  return (::GetFileSizeEx)(h, &size) ? size.QuadPart : 0;
}

// Where the next write through `slot` lands.
int64_t NextOffset(const JournalHandle& slot, const OVERLAPPED* overlapped) {
  if (overlapped && !(overlapped->Offset == 0xFFFFFFFF && overlapped->OffsetHigh == 0xFFFFFFFF))
    return static_cast<int64_t>(uint64_t{overlapped->OffsetHigh} << 32 | overlapped->Offset);
  if (slot.append || overlapped) return SizeOf(slot.h);
  LARGE_INTEGER zero = {}, at = {};
  return (::SetFilePointerEx)(slot.h, zero, &at, FILE_CURRENT) ? at.QuadPart : 0;
}

// Gives the live entries at `fromRel` (a file, or everything below a folder of that name) the
// name at `to`, or drops them where `to` lies outside the folder. What lay at `to` is replaced.
void Rename(const wchar_t* fromRel, size_t fromLength, const wchar_t* to) {
  size_t toLength = 0;
  const wchar_t* toRel = Relative(to, toLength);
  if (toRel) {
    for (size_t i = 0; i < g_fileCount; ++i) {
      JournalFile& f = g_files[i];
      if (f.live && f.length >= toLength && SameText(g_chars + f.path, toRel, toLength) &&
          (f.length == toLength || g_chars[f.path + toLength] == L'\\'))
        f.live = false;
    }
  }
  if (!fromRel) return;
  const size_t count = g_fileCount;
  for (size_t i = 0; i < count; ++i) {
    JournalFile& f = g_files[i];
    if (!f.live || f.length < fromLength || !SameText(g_chars + f.path, fromRel, fromLength) ||
        (f.length != fromLength && g_chars[f.path + fromLength] != L'\\'))
      continue;
    f.live = false;
    if (!toRel) continue;
    const size_t rest = f.length - fromLength;
    if (g_fileCount == kJournalFiles || toLength + rest > kJournalChars - g_charCount) {
      g_overflow = true;
      return;
    }
    JournalFile& moved = g_files[g_fileCount++];
    moved = {static_cast<uint32_t>(g_charCount), static_cast<uint32_t>(toLength + rest), f.durable,
             true};
    memcpy(g_chars + g_charCount, toRel, toLength * sizeof(wchar_t));
    memcpy(g_chars + g_charCount + toLength, g_chars + f.path + fromLength, rest * sizeof(wchar_t));
    g_charCount += toLength + rest;
    for (JournalHandle& slot : g_handles)
      if (slot.h && slot.file == static_cast<int>(i))
        slot.file = static_cast<int>(&moved - g_files);
  }
}

void RenamePath(const wchar_t* from, const wchar_t* to) {
  size_t fromLength = 0;
  const wchar_t* fromRel = Relative(from, fromLength);
  Rename(fromRel, fromLength, to);
}

void ReadCutPlan() {
  char text[700] = {};
  const DWORD n = ::GetEnvironmentVariableA("VELMORA_CUT", text, sizeof(text));
  if (n > 0 && n < sizeof(text)) {
    if (strcmp(text, "end") == 0) {
      g_cut.atEnd = true;
    } else if (char* hash = strrchr(text, '#')) {
      *hash = 0;
      char* at = strchr(text, '@');
      if (at) *at = 0;
      if (strlen(text) < sizeof(g_cut.op) && (!at || strlen(at + 1) < sizeof(g_cut.where))) {
        strcpy(g_cut.op, text);
        if (at) strcpy(g_cut.where, at + 1);
        g_cut.use = strtol(hash + 1, nullptr, 10);
      }
    }
  }
  const DWORD j = ::GetEnvironmentVariableW(L"VELMORA_CUT_JOURNAL", g_cut.journal,
                                            sizeof(g_cut.journal) / sizeof(wchar_t));
  const DWORD r = ::GetEnvironmentVariableW(L"VELMORA_CUT_ROOT", g_cut.root,
                                            sizeof(g_cut.root) / sizeof(wchar_t));
  if (j == 0 || j >= sizeof(g_cut.journal) / sizeof(wchar_t) || r == 0 ||
      r >= sizeof(g_cut.root) / sizeof(wchar_t)) {
    g_cut = CutPlan{};
    return;
  }
  g_cut.rootLength = r;
  while (g_cut.rootLength > 0 && Folded(g_cut.root[g_cut.rootLength - 1]) == L'\\')
    g_cut.root[--g_cut.rootLength] = 0;
  if (g_cut.atEnd) atexit([] { CutNow(); });
}

bool CutHere(const Site& site, long use) {
  return g_cut.use != 0 && use == g_cut.use && g_cut.root[0] && strcmp(site.op, g_cut.op) == 0 &&
         strcmp(site.where, g_cut.where) == 0;
}

// Writes the journal and ends the process where it stands: no destructor, no flush, no other
// thread runs on. The journal's lock is kept, so no entry changes meanwhile.
void CutNow() {
  while (g_journalLock.test_and_set(std::memory_order_acquire)) ::SwitchToThread();
  HANDLE file = (::CreateFileW)(g_cut.journal, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    if (g_overflow) WriteLine(file, "overflow\n");
    char line[4200];
    for (size_t i = 0; i < g_fileCount; ++i) {
      const JournalFile& f = g_files[i];
      if (!f.live || f.durable == kUnknown) continue;
      int n = snprintf(line, sizeof(line), "%lld ", static_cast<long long>(f.durable));
      const int path =
          ::WideCharToMultiByte(CP_UTF8, 0, g_chars + f.path, static_cast<int>(f.length), line + n,
                                static_cast<int>(sizeof(line)) - n - 2, nullptr, nullptr);
      if (path <= 0) {
        // A path that does not fit the line: the journal would leave the file out.
        WriteLine(file, "overflow\n");
        continue;
      }
      n += path;
      line[n++] = '\n';
      line[n] = 0;
      WriteLine(file, line);
    }
    ::CloseHandle(file);
  }
  ::TerminateProcess(::GetCurrentProcess(), kCutExitCode);
  for (;;) ::Sleep(INFINITE);
}

void JournalStream(FILE* stream, const wchar_t* path, const wchar_t* mode) {
  if (!Journalling()) return;
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  const JournalHold hold;
  const int file = FileOfPath(path);
  const bool append = wcschr(mode, L'a') != nullptr;
  if (file >= 0) {
    // Whatever the C runtime writes stays unseen: a file written through a stream is as
    // durable as its state at the open, or at the last flush of its handle.
    if (wcschr(mode, L'w') || wcschr(mode, L'+')) Lower(file, 0);
    if (append) Lower(file, SizeOf(h));
  }
  Track(h, file, append, false);
}

}  // namespace

HANDLE JournalCreateFileW(Site& site, LPCWSTR path, DWORD access, DWORD share,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                          HANDLE templateFile) {
  if (Strike(site)) return INVALID_HANDLE_VALUE;
  const HANDLE h = (::CreateFileW)(path, access, share, security, disposition, flags, templateFile);
  if (h == INVALID_HANDLE_VALUE || !Journalling()) return h;
  const DWORD error = ::GetLastError();  // ERROR_ALREADY_EXISTS tells an open from a create
  const JournalHold hold;
  const int file = FileOfPath(path);
  // Emptied or new: nothing of it is on the disk yet.
  if (disposition == CREATE_NEW || disposition == CREATE_ALWAYS ||
      disposition == TRUNCATE_EXISTING ||
      (disposition == OPEN_ALWAYS && error != ERROR_ALREADY_EXISTS))
    Lower(file, 0);
  const bool append = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) == 0 &&
                      (access & FILE_APPEND_DATA) != 0;
  Track(h, file, append, (flags & FILE_FLAG_WRITE_THROUGH) != 0);
  ::SetLastError(error);
  return h;
}

BOOL JournalWriteFile(Site& site, HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  if (Strike(site)) return FALSE;
  int64_t offset = 0;
  bool through = false;
  int entry = -1;
  if (Journalling()) {
    const JournalHold hold;
    if (const JournalHandle* slot = HandleSlot(file); slot && slot->file >= 0) {
      entry = slot->file;
      through = slot->writeThrough;
      offset = NextOffset(*slot, overlapped);
      // Lowered before the write: a cut while it runs finds it counted.
      if (!through) Lower(entry, offset);
    }
  }
  const BOOL done = (::WriteFile)(file, bytes, size, written, overlapped);
  if (done && through && entry >= 0) {
    const DWORD error = ::GetLastError();
    const JournalHold hold;
    JournalFile& f = g_files[entry];
    const int64_t end = offset + static_cast<int64_t>(written ? *written : size);
    if (f.durable != kUnknown && offset <= f.durable && end > f.durable) f.durable = end;
    if (f.durable == kUnknown && offset == 0) f.durable = end;
    ::SetLastError(error);
  }
  return done;
}

BOOL JournalSetEndOfFile(Site& site, HANDLE file) {
  if (Strike(site)) return FALSE;
  if (Journalling()) {
    const JournalHold hold;
    if (const JournalHandle* slot = HandleSlot(file); slot && slot->file >= 0)
      Lower(slot->file, NextOffset(*slot, nullptr));
  }
  return (::SetEndOfFile)(file);
}

BOOL JournalFlushFileBuffers(Site& site, HANDLE file) {
  if (Strike(site)) return FALSE;
  const BOOL done = (::FlushFileBuffers)(file);
  if (done && Journalling()) {
    const JournalHold hold;
    if (const JournalHandle* slot = HandleSlot(file); slot && slot->file >= 0)
      g_files[slot->file].durable = SizeOf(file);
  }
  return done;
}

BOOL JournalSetFileInformationByHandle(Site& site, HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                       LPVOID info, DWORD size) {
  if (Strike(site)) return FALSE;
  const BOOL done = (::SetFileInformationByHandle)(file, kind, info, size);
  if (!done || kind != FileRenameInfo || !Journalling()) return done;
  const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
  // The new name, ended: FileName need not be.
  wchar_t to[1200];
  const size_t length = rename->FileNameLength / sizeof(wchar_t);
  const JournalHold hold;
  // A rename that the journal cannot follow would leave it naming the file where it was.
  if (rename->RootDirectory || length >= sizeof(to) / sizeof(wchar_t)) {
    g_overflow = true;
    return done;
  }
  memcpy(to, rename->FileName, length * sizeof(wchar_t));
  to[length] = 0;
  const JournalHandle* slot = HandleSlot(file);
  if (slot && slot->file >= 0) {
    const JournalFile& f = g_files[slot->file];
    // Copied out: the rename appends to the arena it points into.
    wchar_t from[1200];
    if (f.length < sizeof(from) / sizeof(wchar_t)) {
      memcpy(from, g_chars + f.path, f.length * sizeof(wchar_t));
      Rename(from, f.length, to);
    } else {
      g_overflow = true;
    }
  } else {
    Rename(nullptr, 0, to);
  }
  return done;
}

BOOL JournalMoveFileExW(Site& site, LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (Strike(site)) return FALSE;
  const BOOL done = (::MoveFileExW)(from, to, flags);
  if (done && to && Journalling()) {
    const JournalHold hold;
    RenamePath(from, to);
  }
  return done;
}

BOOL JournalCopyFileW(Site& site, LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  if (Strike(site)) return FALSE;
  const BOOL done = (::CopyFileW)(from, to, failIfExists);
  if (done && Journalling()) {
    const JournalHold hold;
    Rename(nullptr, 0, to);
    Lower(FileOfPath(to), 0);
  }
  return done;
}

BOOL JournalDeleteFileW(Site& site, LPCWSTR path) {
  if (Strike(site)) return FALSE;
  const BOOL done = (::DeleteFileW)(path);
  if (done && Journalling()) {
    const JournalHold hold;
    Rename(nullptr, 0, path);
  }
  return done;
}

BOOL JournalWritePrivateProfileStringW(Site& site, LPCWSTR section, LPCWSTR key, LPCWSTR value,
                                       LPCWSTR file) {
  if (Strike(site)) return FALSE;
  const BOOL done = (::WritePrivateProfileStringW)(section, key, value, file);
  // With nothing to write, the call only asks for the cache to be written out, which Windows
  // keeps none of for a file of its own.
  if (Journalling() && (section || key || value)) {
    // Even a failed write may have rewritten the file.
    const JournalHold hold;
    Lower(FileOfPath(file), 0);
  }
  return done;
}

}  // namespace bc::faults
