// ExtractStfs on Win32: the package is read with absolute seeks, never sequentially past
// the header; each file goes to "<target>.part", is flushed to the disk and only then moved
// to its name, so that neither an interrupted run nor a power cut leaves a short or
// zero-filled file under a final name that the package wrote whole. A file that stands at
// its target already (a run that was cut off, a game unpacked before) is compared with the
// package, which costs two reads and no write, and written again only when it differs.
// Memory stays at four gather buffers, one hash block, the read window and the file table
// (and two comparison buffers once a file is compared), whatever the package size.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "platform/disk.h"
#include "platform/held.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "readers/stfs.h"
#include "readers/stfs_format.h"

namespace {

// Reads up to `n` bytes at `offset` and returns how many it read; `endMet` is set when
// the file ended before `n`, `error` to the system's error when a call failed. The file
// pointer is moved first rather than the offset given in an OVERLAPPED: under Wine a read
// with an OVERLAPPED costs a round trip to the server (to post a completion), a seek does
// not.
size_t ReadAt(HANDLE file, uint64_t offset, uint8_t* out, size_t n, bool& endMet, DWORD& error) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) {
    error = GetLastError();
    return 0;
  }
  size_t done = 0;
  while (done < n) {
    DWORD got = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
    if (!ReadFile(file, out + done, piece, &got, nullptr)) {
      error = GetLastError();
      break;
    }
    if (got == 0) {
      endMet = true;
      break;
    }
    done += got;
  }
  return done;
}

// Short reads (a fragmented file's runs, hash tables, the file table) come out of one
// aligned window read in a piece: under Wine every read call costs a round trip to the
// server, which costs more than reading the whole window.
struct ReadWindow {
  static constexpr uint64_t kSize = 128 * 1024;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize);
  uint64_t start = 0;
  uint64_t filled = 0;  // valid bytes from `start`
  bool endMet = false;  // the file ends at start + filled
};

size_t ReadThrough(HANDLE file, ReadWindow& w, uint64_t offset, uint8_t* out, size_t n,
                   bool& endMet, DWORD& error) {
  if (n >= ReadWindow::kSize) return ReadAt(file, offset, out, n, endMet, error);
  if (offset < w.start || offset + n > w.start + w.filled) {
    w.start = offset - offset % ReadWindow::kSize;
    if (offset + n > w.start + ReadWindow::kSize) w.start = offset;
    w.endMet = false;
    w.filled = ReadAt(file, w.start, w.bytes.data(), ReadWindow::kSize, w.endMet, error);
  }
  const uint64_t available = offset < w.start + w.filled ? w.start + w.filled - offset : 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(n, available));
  if (count != 0) std::memcpy(out, w.bytes.data() + (offset - w.start), count);
  if (count < n && w.endMet) endMet = true;
  return count;
}

// Writes gathered buffers on a second thread while the calling thread reads the next ones.
// Reading the package costs far less than writing the files, so the calling thread also
// opens, renames and closes the files, digests their bytes, and keeps every decision: the
// writer only writes, buffer after buffer in the order they were handed over, each to the
// file it names.
// After a failed write it writes no more, and the calling thread stops at its next step.
// Slim locks and condition variables: under Wine they wait without the server.
constexpr size_t kWriteBuffers = 4;

struct WriteBehind {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  uint8_t* buffers = nullptr;  // kWriteBuffers of kStfsRunBytes; buffer n is n % kWriteBuffers
  HANDLE files[kWriteBuffers] = {};
  size_t sizes[kWriteBuffers] = {};
  uint64_t handed = 0;             // buffers handed over so far
  uint64_t written = 0;            // of them, the ones the writer is done with
  uint64_t failedAt = UINT64_MAX;  // the first buffer whose write failed
  DWORD error = ERROR_SUCCESS;
  bool quit = false;
};

// Writes buffer `n` (handed over, not yet written) and counts it done.
void WriteBuffer(WriteBehind& w, uint64_t n) {
  const size_t slot = static_cast<size_t>(n % kWriteBuffers);
  const bool skip = w.failedAt != UINT64_MAX;
  const bool ok =
      skip || bc::WriteAll(w.files[slot], w.buffers + slot * kStfsRunBytes, w.sizes[slot]);
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  bc::LockHold hold(w.lock);
  if (!ok) {
    w.failedAt = n;
    w.error = error;
  }
  ++w.written;
  WakeAllConditionVariable(&w.changed);
}

DWORD WINAPI WriteBehindMain(void* param) {
  WriteBehind& w = *static_cast<WriteBehind*>(param);
  for (;;) {
    uint64_t next;
    {
      bc::LockHold hold(w.lock);
      while (w.written == w.handed && !w.quit)
        SleepConditionVariableSRW(&w.changed, &w.lock, INFINITE, 0);
      if (w.written == w.handed) return 0;
      next = w.written;
    }
    WriteBuffer(w, next);
  }
}

// The writer thread, given all that was handed over and stopped on every way out. Without
// it (one processor, or no thread to be had) each buffer is written as it is handed over.
struct WriteBehindThread {
  WriteBehind state;
  bc::UniqueHandle thread;

  explicit WriteBehindThread(uint8_t* buffers) {
    state.buffers = buffers;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (system.dwNumberOfProcessors > 1)
      thread = bc::UniqueHandle(CreateThread(nullptr, 0, WriteBehindMain, &state, 0, nullptr));
  }
  WriteBehindThread(const WriteBehindThread&) = delete;
  WriteBehindThread& operator=(const WriteBehindThread&) = delete;
  ~WriteBehindThread() {
    if (!thread) return;
    {
      bc::LockHold hold(state.lock);
      state.quit = true;
      WakeAllConditionVariable(&state.changed);
    }
    WaitForSingleObject(thread.h, INFINITE);
  }
};

// The buffer to fill next, once the writer is done with what it held before.
uint8_t* NextBuffer(WriteBehind& w) {
  bc::LockHold hold(w.lock);
  while (w.handed - w.written >= kWriteBuffers)
    SleepConditionVariableSRW(&w.changed, &w.lock, INFINITE, 0);
  return w.buffers + (w.handed % kWriteBuffers) * kStfsRunBytes;
}

// Hands the first `size` bytes of the buffer from NextBuffer over, to be written to `file`.
// False, with nothing handed over, once a write has failed.
bool Hand(WriteBehindThread& w, HANDLE file, size_t size) {
  WriteBehind& s = w.state;
  uint64_t n;
  {
    bc::LockHold hold(s.lock);
    if (s.failedAt != UINT64_MAX) return false;
    const size_t slot = static_cast<size_t>(s.handed % kWriteBuffers);
    s.files[slot] = file;
    s.sizes[slot] = size;
    n = s.handed++;
    WakeAllConditionVariable(&s.changed);
  }
  if (w.thread) return true;
  WriteBuffer(s, n);
  return s.failedAt == UINT64_MAX;  // no other thread writes it
}

// Waits until the buffers before `through` are written. False, with the system's error
// code in `error`, when one of them failed.
bool WaitWritten(WriteBehind& w, uint64_t through, DWORD& error) {
  bc::LockHold hold(w.lock);
  while (w.written < through) SleepConditionVariableSRW(&w.changed, &w.lock, INFINITE, 0);
  error = w.error;
  return w.failedAt >= through;
}

// Puts whole files on the disk, several side by side, each once the writer is done with its
// buffers. A flush waits for the disk: several at once let the system serve them together
// (one journal commit for many under ext4, the drive's queue on Windows), where one after
// another would wait for each in turn, which for a game of small files costs more than
// writing them. The calling thread gives a file its name only once it is flushed.
constexpr size_t kFlushers = 4;
// Whole files that are being flushed or wait for their names, at most.
constexpr size_t kFilesInFlight = 16;

// One file to flush.
struct FlushJob {
  HANDLE file = nullptr;
  uint64_t through = 0;  // the writer's buffers handed over once the file's last one was
  bool done = false;
  DWORD error = ERROR_SUCCESS;  // why its last write, or its flush, failed
};

struct FlushPool {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  WriteBehind* writer = nullptr;
  std::deque<FlushJob*> queue;
  bool quit = false;
};

void RunFlush(FlushPool& pool, FlushJob& job) {
  DWORD error = ERROR_SUCCESS;
  if (WaitWritten(*pool.writer, job.through, error))
    error = FlushFileBuffers(job.file) ? ERROR_SUCCESS : GetLastError();
  bc::LockHold hold(pool.lock);
  job.error = error;
  job.done = true;
  WakeAllConditionVariable(&pool.changed);
}

DWORD WINAPI FlusherMain(void* param) {
  FlushPool& pool = *static_cast<FlushPool*>(param);
  for (;;) {
    FlushJob* job;
    {
      bc::LockHold hold(pool.lock);
      while (pool.queue.empty() && !pool.quit)
        SleepConditionVariableSRW(&pool.changed, &pool.lock, INFINITE, 0);
      if (pool.queue.empty()) return 0;
      job = pool.queue.front();
      pool.queue.pop_front();
    }
    RunFlush(pool, *job);
  }
}

// The flushing threads, done with every job handed to them on every way out. Without them
// (one processor, or no thread to be had) each file is flushed as it is handed over.
struct FlushThreads {
  FlushPool pool;
  bc::UniqueHandle threads[kFlushers];

  explicit FlushThreads(WriteBehindThread& writer) {
    pool.writer = &writer.state;
    if (!writer.thread) return;
    for (bc::UniqueHandle& thread : threads)
      thread = bc::UniqueHandle(CreateThread(nullptr, 0, FlusherMain, &pool, 0, nullptr));
  }
  FlushThreads(const FlushThreads&) = delete;
  FlushThreads& operator=(const FlushThreads&) = delete;
  ~FlushThreads() {
    {
      bc::LockHold hold(pool.lock);
      pool.quit = true;
      WakeAllConditionVariable(&pool.changed);
    }
    for (bc::UniqueHandle& thread : threads)
      if (thread) WaitForSingleObject(thread.h, INFINITE);
  }
  void Submit(FlushJob& job) {
    if (!threads[0]) {
      RunFlush(pool, job);
      return;
    }
    bc::LockHold hold(pool.lock);
    pool.queue.push_back(&job);
    WakeAllConditionVariable(&pool.changed);
  }
  void Wait(FlushJob& job) {
    bc::LockHold hold(pool.lock);
    while (!job.done) SleepConditionVariableSRW(&pool.changed, &pool.lock, INFINITE, 0);
  }
};

// A file on its way out: its part file, how many buffers had been handed over once its
// last one was, and its flush once it is whole.
struct PartFile {
  bc::UniqueHandle handle;
  std::wstring path, target, relative;
  uint64_t through = 0;
  bool renamable = false;  // opened with the right to rename it
  bool flushing = false;   // `flush` was handed to the flushing threads
  FlushJob flush;
};

// Reads `n` bytes from the file's position; false with the error in `error` (0 for a file
// that ended first).
bool ReadNext(HANDLE file, uint8_t* out, size_t n, DWORD& error) {
  while (n != 0) {
    DWORD got = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!ReadFile(file, out, piece, &got, nullptr)) {
      error = GetLastError();
      return false;
    }
    if (got == 0) return false;
    out += got;
    n -= got;
  }
  return true;
}

// A relative path as the file system compares names: one spelling per file.
std::wstring FoldCase(std::wstring path) {
  if (!path.empty()) CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  return path;
}

constexpr wchar_t kNotAPackage[] = L"That file is not an Xbox 360 package (LIVE/PIRS/CON).\n";
constexpr wchar_t kIncomplete[] =
    L": it is incomplete (was its copy cut off?). Copy the whole package again.\n";

// The relative path of entry `index`, or empty when a name may not stand in a path. The
// names are checked again as wide text: that is what the path is made of.
std::wstring RelativePath(const std::vector<StfsEntry>& entries, size_t index,
                          std::vector<size_t>& chain) {
  if (!StfsPathChain(entries, index, chain)) return {};
  std::wstring path;
  for (size_t i : chain) {
    const std::wstring name = bc::W(std::string(StfsPathName(entries[i])));
    if (!StfsNameIsSafe(std::wstring_view(name))) return {};
    if (!path.empty()) path += L'\\';
    path += name;
  }
  return path;
}

// Creates `folder` unless one stands there already; false with the error in GetLastError().
bool CreateFolder(const std::wstring& folder) {
  return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Creates every folder on the way to `target` below `destDir`. On false, `failed` is the
// folder that could not be made and GetLastError() the reason: the file is not tried then,
// as its own error would hide that cause.
bool CreateFolders(const std::wstring& target, size_t destLength, std::wstring& failed) {
  for (size_t pos = target.find(L'\\', destLength + 1); pos != std::wstring::npos;
       pos = target.find(L'\\', pos + 1)) {
    failed = target.substr(0, pos);
    if (!CreateFolder(failed)) return false;
  }
  return true;
}

// Gives the open file `file` the name `to`, in its folder, in place of any file that has
// it. One call, where a move by name opens the file again; false when it cannot, for
// instance while another program holds the file without letting it be renamed, or the file
// it replaces is read-only.
bool RenameOpenFile(HANDLE file, const std::wstring& to) {
  const size_t bytes = to.size() * sizeof(wchar_t);
  std::vector<uint8_t> storage(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, to.c_str(), bytes + sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, info,
                                    static_cast<DWORD>(storage.size())) != 0;
}

}  // namespace

bool ExtractStfs(const std::wstring& packagePath, const std::wstring& destDir,
                 const bc::LogFn& log) {
  return ExtractStfs(packagePath, destDir, log, {}, nullptr);
}

bool ExtractStfs(const std::wstring& packagePath, const std::wstring& destDir, const bc::LogFn& log,
                 const StfsChoose& choose, std::vector<StfsFile>* done) {
  bc::UniqueHandle package(CreateFileW(packagePath.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!package) {
    log(bc::FailureLine(L"cannot open the package file", packagePath, GetLastError()));
    return false;
  }
  // A read that the system refused is told as such, never as a package that is damaged.
  DWORD readError = ERROR_SUCCESS;
  const auto cannotRead = [&](const std::wstring& what) {
    log(bc::FailureLine(what, packagePath, readError));
    return false;
  };
  uint8_t head[kStfsHeaderBytes];
  bool headEnd = false;
  const size_t got = ReadAt(package.h, 0, head, sizeof(head), headEnd, readError);
  if (readError != ERROR_SUCCESS) return cannotRead(L"cannot read the package file");
  StfsHeader header;
  if (!ParseStfsHeader(head, got, header)) {
    log(kNotAPackage);
    return false;
  }

  // Whether a read met the end of the file: a package whose copy was cut off has a whole
  // header and file table, and then ends before the data of its later files.
  bool endMet = false;
  ReadWindow window;
  const StfsRead read = [&package, &window, &endMet, &readError](uint64_t offset, uint8_t* out,
                                                                 size_t n) {
    return ReadThrough(package.h, window, offset, out, n, endMet, readError);
  };
  // Why a file's content could not be had from the package, after CopyStfsFile failed for a
  // reason of the package's.
  const auto packageFailure = [&](const std::wstring& relative) {
    if (readError != ERROR_SUCCESS)
      return bc::FailureLine(L"cannot read " + relative + L" from", packagePath, readError);
    return endMet ? L"  the package stops before the end of " + relative + kIncomplete
                  : L"  cannot read " + relative + L"\n";
  };
  // The writer's buffers: some are filled while the others are written.
  std::vector<uint8_t> buffers(kWriteBuffers * kStfsRunBytes), hashBlock(kStfsBlockSize);
  std::vector<StfsEntry> entries;
  // A table that runs past the end of the file: the package is damaged, not empty.
  if (!ReadStfsTable(header, read, buffers.data(), entries)) {
    if (readError != ERROR_SUCCESS) return cannotRead(L"cannot read the package file");
    log(kNotAPackage);
    return false;
  }
  // Names the folder that could not be made, with the system's words. Always false.
  const auto cannotCreate = [&log](const std::wstring& folder, DWORD error) {
    log(bc::FailureLine(L"cannot create the folder", folder, error));
    if (bc::IsDiskFull(error)) log(bc::DiskFullLine(folder));
    return false;
  };
  if (!CreateFolder(destDir)) return cannotCreate(destDir, GetLastError());
  // The files before the one being read, whose last buffers or flushes may still be under
  // way, oldest first; and the file being read. Declared before the writer and the
  // flushing threads, which are done with them before they close.
  std::deque<PartFile> whole;
  PartFile current;
  WriteBehindThread writer(buffers.data());
  FlushThreads flushers(writer);

  // Says which file could not be written and why, in the system's own words, and that the
  // disk is full when the volume had no room. Always false.
  const auto cannotWrite = [&log](const std::wstring& target, DWORD error) {
    log(L"  cannot write " + target + L"\n");
    log(L"  The system's reason: " + bc::ErrorText(error) + L"\n");
    if (bc::IsDiskFull(error)) log(bc::DiskFullLine(target));
    return false;
  };
  // Waits until the part's buffers are written. When a write failed, the part is removed:
  // it is written anew by the next run, and the room it gives back lets the log's last
  // lines be written on a full disk.
  const auto written = [&](PartFile& part) {
    DWORD error = ERROR_SUCCESS;
    if (WaitWritten(writer.state, part.through, error)) return true;
    part.handle.Close();
    DeleteFileW(part.path.c_str());
    return cannotWrite(part.target, error);
  };
  // Gives a whole part, once written and flushed, its name, and closes it.
  const auto finish = [&](PartFile& part) {
    if (!part.handle) return true;
    if (!part.flushing) {
      if (!written(part)) return false;
    } else {
      flushers.Wait(part.flush);
      if (part.flush.error != ERROR_SUCCESS) {
        part.handle.Close();
        DeleteFileW(part.path.c_str());
        return cannotWrite(part.target, part.flush.error);
      }
    }
    const bool renamed = part.renamable && RenameOpenFile(part.handle.h, part.target);
    if (!CloseHandle(std::exchange(part.handle.h, nullptr))) {
      const DWORD error = GetLastError();
      DeleteFileW((renamed ? part.target : part.path).c_str());
      return cannotWrite(part.target, error);
    }
    // Left as .part, the file would be missing from a game reported whole.
    if (!renamed && !bc::MoveRetrying(part.path, part.target, MOVEFILE_REPLACE_EXISTING, log)) {
      log(L"  cannot write " + part.relative + L"\n");
      return false;
    }
    return true;
  };
  // Removes what was written of a part that failed, or whose file stays unnamed for a
  // failure of another's.
  const auto discard = [&](PartFile& part) {
    DWORD error;
    if (part.flushing)
      flushers.Wait(part.flush);
    else
      WaitWritten(writer.state, part.through, error);
    part.handle.Close();
    DeleteFileW(part.path.c_str());
  };
  // Names the whole files, oldest first, until at most `keep` are left; on a failure the
  // rest are discarded. False after the log line that says why.
  const auto finishWhole = [&](size_t keep) {
    while (whole.size() > keep) {
      const bool named = finish(whole.front());
      whole.pop_front();
      if (named) continue;
      for (PartFile& part : whole) discard(part);
      whole.clear();
      return false;
    }
    return true;
  };

  // Compares the file at `target` with `entry`'s content in the package: true with its
  // digest in `digest` when they are the same, false when they differ or no file stands
  // there. When the comparison itself fails, `failed` is set and `why` holds the line that
  // says why, to be logged once the file before is done.
  std::vector<uint8_t> theirs, ours;  // allocated for the first comparison
  std::wstring why;
  const auto same = [&](const StfsEntry& entry, const std::wstring& target,
                        const std::wstring& relative, uint32_t& digest, bool& failed) {
    bc::UniqueHandle file(CreateFileW(target.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    DWORD fileError = file ? ERROR_SUCCESS : GetLastError();
    LARGE_INTEGER size{};
    if (file && !GetFileSizeEx(file.h, &size)) fileError = GetLastError();
    // Only a file that is not there is one to write; one that cannot be looked at is not
    // taken for damaged, nor written over unseen.
    if (fileError != ERROR_SUCCESS) {
      failed = !bc::NothingFound(fileError);
      if (failed) why = bc::FailureLine(L"cannot read", target, fileError);
      return false;
    }
    if (static_cast<uint64_t>(size.QuadPart) != entry.size) return false;
    if (theirs.empty()) {
      theirs.resize(kStfsRunBytes);
      ours.resize(kStfsRunBytes);
    }
    bool differs = false;
    digest = 0;
    const StfsPiece compare = [&](uint64_t offset, size_t n) {
      if (read(offset, theirs.data(), n) < n) return false;
      if (!ReadNext(file.h, ours.data(), n, fileError) ||
          std::memcmp(theirs.data(), ours.data(), n) != 0) {
        differs = fileError == ERROR_SUCCESS;
        return false;
      }
      digest = Crc32c(digest, theirs.data(), n);
      return true;
    };
    endMet = false;
    readError = ERROR_SUCCESS;
    const bool whole = CopyStfsFile(header, entry, read, compare, hashBlock.data());
    if (whole || differs) return whole;
    failed = true;
    why = fileError != ERROR_SUCCESS ? bc::FailureLine(L"cannot read", target, fileError)
                                     : packageFailure(relative);
    return false;
  };

  std::vector<size_t> chain;
  std::wstring folder;
  // The files handled so far: a name that comes again (a damaged table) is the first
  // one's, written once and compared with no other entry's content.
  std::set<std::wstring> handled;
  for (size_t i = 0; i < entries.size(); ++i) {
    const StfsEntry& entry = entries[i];
    if (entry.isDir) continue;
    const std::wstring relative = RelativePath(entries, i, chain);
    if (relative.empty()) continue;
    const StfsAction action = choose ? choose(relative) : StfsAction::kCheck;
    if (action == StfsAction::kSkip || !handled.insert(FoldCase(relative)).second) continue;
    const std::wstring target = destDir + L"\\" + relative;
    if (!CreateFolders(target, destDir.size(), folder)) {
      const DWORD error = GetLastError();
      return finishWhole(0) && cannotCreate(folder, error);
    }
    uint32_t digest = 0;
    if (action == StfsAction::kCheck) {
      bool failed = false;
      if (same(entry, target, relative, digest, failed)) {
        if (done) done->push_back({relative, entry.size, digest});
        continue;
      }
      if (failed) {
        if (finishWhole(0)) log(why);
        return false;
      }
      digest = 0;
    }
    log(L"  extracting " + relative + L" (" + std::to_wstring(entry.size / 1024) + L" KB)\n");

    current.path = target + L".part";
    current.target = target;
    current.relative = relative;
    current.through = writer.state.handed;
    // Shared for reading and writing, as the C runtime opens files: a program that merely
    // looks at the part file (a virus scanner) does not stop the writing. Created new
    // where it can be: a file emptied on opening is written back to the disk as it is
    // closed (ext4 under Wine), which the copy would wait for; a part left by an earlier
    // run is emptied. Opened to be renamed too, which saves opening it again by name,
    // unless another program holds it without allowing that: it is then moved by name
    // once written, which waits for that program.
    const auto openPart = [&current](DWORD disposition) {
      for (const DWORD access : {DWORD{GENERIC_WRITE | DELETE}, DWORD{GENERIC_WRITE}}) {
        current.renamable = access & DELETE;
        bc::UniqueHandle part(CreateFileW(current.path.c_str(), access,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (part || GetLastError() != ERROR_SHARING_VIOLATION) return part;
      }
      return bc::UniqueHandle();
    };
    current.handle = openPart(CREATE_NEW);
    if (!current.handle && GetLastError() == ERROR_FILE_EXISTS)
      current.handle = openPart(CREATE_ALWAYS);
    if (!current.handle) {
      const DWORD error = GetLastError();
      return finishWhole(0) && cannotWrite(target, error);
    }
    // The pieces gather in a buffer and go out in one write when it is full, so a
    // fragmented file costs one read per run but far fewer writes. Their digest is taken
    // here, on the thread that waits less.
    uint8_t* buffer = nullptr;
    size_t filled = 0;
    bool handFailed = false;
    const auto handOver = [&] {
      if (filled == 0) return true;
      handFailed = !Hand(writer, current.handle.h, std::exchange(filled, 0));
      current.through = writer.state.handed;
      return !handFailed;
    };
    const StfsPiece piece = [&](uint64_t offset, size_t n) {
      if (n > kStfsRunBytes - filled && !handOver()) return false;
      if (filled == 0) buffer = NextBuffer(writer.state);
      if (read(offset, buffer + filled, n) < n) {
        handOver();
        return false;
      }
      digest = Crc32c(digest, buffer + filled, n);
      filled += n;
      return true;
    };
    endMet = false;
    readError = ERROR_SUCCESS;
    const bool copied = CopyStfsFile(header, entry, read, piece, hashBlock.data());
    handOver();  // what came before a failure stays in the part file
    if (handFailed || !copied) {
      if (!finishWhole(0)) {
        discard(current);
        return false;
      }
      if (handFailed) {
        written(current);  // the write that failed was this file's: those before are whole
        return false;
      }
      // A damaged file keeps its .part name: moved into place, it would be taken as whole
      // by every later run.
      if (!written(current)) return false;
      current.handle.Close();
      log(packageFailure(relative));
      return false;
    }
    if (done) done->push_back({relative, entry.size, digest});
    whole.push_back(std::move(current));
    current = PartFile();
    // Flushed before it gets its name; an empty file has nothing to lose.
    PartFile& part = whole.back();
    if (entry.size != 0) {
      part.flush.file = part.handle.h;
      part.flush.through = part.through;
      part.flushing = true;
      flushers.Submit(part.flush);
    }
    if (!finishWhole(kFilesInFlight)) return false;
  }
  return finishWhole(0);
}

StfsFileState CheckStfsFile(const std::wstring& path, uint64_t size, uint32_t digest) {
  bc::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    return bc::NothingFound(error) ? StfsFileState::kMissing : StfsFileState::kUnreadable;
  }
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file.h, &length)) return StfsFileState::kUnreadable;
  if (static_cast<uint64_t>(length.QuadPart) != size) return StfsFileState::kDamaged;
  std::vector<uint8_t> buffer(std::min<uint64_t>(size, kStfsRunBytes));
  uint32_t crc = 0;
  for (uint64_t left = size; left != 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    DWORD error = ERROR_SUCCESS;
    if (!ReadNext(file.h, buffer.data(), n, error)) {
      if (error == ERROR_SUCCESS) return StfsFileState::kDamaged;  // shorter than it said
      SetLastError(error);
      return StfsFileState::kUnreadable;
    }
    crc = Crc32c(crc, buffer.data(), n);
    left -= n;
  }
  return crc == digest ? StfsFileState::kWhole : StfsFileState::kDamaged;
}
