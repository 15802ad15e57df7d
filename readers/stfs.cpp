// ExtractStfs on Win32: the package is read with absolute seeks, never sequentially past
// the header; each file goes to "<target>.part" and is moved to its name only when whole,
// so an interrupted or damaged run never leaves a short file under a final name, and the
// next run (which skips existing targets) finishes the rest. Memory stays at two gather
// buffers, one hash block, the read window and the file table, whatever the package size.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "backend/disk.h"
#include "backend/handles.h"
#include "backend/held.h"
#include "backend/text.h"
#include "readers/stfs.h"
#include "readers/stfs_format.h"

namespace {

// Reads up to `n` bytes at `offset` and returns how many it read; `endMet` is set when
// the file ended before `n`. The file pointer is moved first rather than the offset given
// in an OVERLAPPED: under Wine a read with an OVERLAPPED costs a round trip to the server
// (to post a completion), a seek does not.
size_t ReadAt(HANDLE file, uint64_t offset, uint8_t* out, size_t n, bool& endMet) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) return 0;
  size_t done = 0;
  while (done < n) {
    DWORD got = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
    if (!ReadFile(file, out + done, piece, &got, nullptr)) break;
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
                   bool& endMet) {
  if (n >= ReadWindow::kSize) return ReadAt(file, offset, out, n, endMet);
  if (offset < w.start || offset + n > w.start + w.filled) {
    w.start = offset - offset % ReadWindow::kSize;
    if (offset + n > w.start + ReadWindow::kSize) w.start = offset;
    w.endMet = false;
    w.filled = ReadAt(file, w.start, w.bytes.data(), ReadWindow::kSize, w.endMet);
  }
  const uint64_t available = offset < w.start + w.filled ? w.start + w.filled - offset : 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(n, available));
  if (count != 0) std::memcpy(out, w.bytes.data() + (offset - w.start), count);
  if (count < n && w.endMet) endMet = true;
  return count;
}

// Writes gathered buffers to the part file on a second thread while the calling thread
// reads the next one, so that the two copies (package to buffer, buffer to file) run side
// by side. One buffer at a time is in flight; the calling thread keeps every decision.
// Slim locks and condition variables: under Wine they wait without the server.
struct WriteBehind {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  HANDLE file = nullptr;
  const uint8_t* data = nullptr;  // the buffer being written; null when the writer is idle
  size_t size = 0;
  bool quit = false;
  bool ok = true;  // no write failed since the part file was opened
  DWORD error = ERROR_SUCCESS;
};

DWORD WINAPI WriteBehindMain(void* param) {
  WriteBehind& w = *static_cast<WriteBehind*>(param);
  AcquireSRWLockExclusive(&w.lock);
  for (;;) {
    while (!w.data && !w.quit) SleepConditionVariableSRW(&w.changed, &w.lock, INFINITE, 0);
    if (!w.data) break;
    const HANDLE file = w.file;
    const uint8_t* data = w.data;
    const size_t size = w.size;
    ReleaseSRWLockExclusive(&w.lock);
    const bool ok = bc::WriteAll(file, data, size);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    AcquireSRWLockExclusive(&w.lock);
    if (!ok && w.ok) {
      w.ok = false;
      w.error = error;
    }
    w.data = nullptr;
    WakeAllConditionVariable(&w.changed);
  }
  ReleaseSRWLockExclusive(&w.lock);
  return 0;
}

// Waits until the writer is idle. False when a write failed since the part was opened.
bool WaitWritten(WriteBehind& w) {
  bc::LockHold hold(w.lock);
  while (w.data) SleepConditionVariableSRW(&w.changed, &w.lock, INFINITE, 0);
  return w.ok;
}

// The writer thread, stopped and waited for on every way out. Without it (one processor,
// or no thread to be had) the buffers are written on the calling thread.
struct WriteBehindThread {
  WriteBehind state;
  bc::UniqueHandle thread;

  WriteBehindThread() {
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

// Waits, as it goes, until the writer is done with the part file, so that the part (declared
// before it) is never closed under a write, whatever way the copy ends.
struct WrittenBeforeClose {
  WriteBehind& w;
  explicit WrittenBeforeClose(WriteBehind& writer) : w(writer) {}
  WrittenBeforeClose(const WrittenBeforeClose&) = delete;
  WrittenBeforeClose& operator=(const WrittenBeforeClose&) = delete;
  ~WrittenBeforeClose() { WaitWritten(w); }
};

// Points the idle writer at a freshly opened part file.
void WriteBehindOpen(WriteBehind& w, HANDLE file) {
  bc::LockHold hold(w.lock);
  w.file = file;
  w.ok = true;
  w.error = ERROR_SUCCESS;
}

// Hands `size` bytes of `data` to the writer once the buffer before it is written, or
// writes them here without a writer thread. False when a write failed.
bool WriteBehindSubmit(WriteBehindThread& w, const uint8_t* data, size_t size) {
  if (!WaitWritten(w.state)) return false;
  if (!w.thread) {
    if (bc::WriteAll(w.state.file, data, size)) return true;
    w.state.ok = false;
    w.state.error = GetLastError();
    return false;
  }
  bc::LockHold hold(w.state.lock);
  w.state.data = data;
  w.state.size = size;
  WakeAllConditionVariable(&w.state.changed);
  return true;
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

// Creates every folder on the way to `target` below `destDir` (results ignored: a folder
// that cannot be made shows when the file cannot be written).
void CreateFolders(const std::wstring& target, size_t destLength) {
  for (size_t pos = target.find(L'\\', destLength + 1); pos != std::wstring::npos;
       pos = target.find(L'\\', pos + 1))
    CreateDirectoryW(target.substr(0, pos).c_str(), nullptr);
}

}  // namespace

bool ExtractStfs(const std::wstring& packagePath, const std::wstring& destDir, const StfsLog& log) {
  bc::UniqueHandle package(CreateFileW(packagePath.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!package) {
    log(L"Cannot open the package file.\n");
    return false;
  }
  uint8_t head[kStfsHeaderBytes];
  bool headEnd = false;
  const size_t got = ReadAt(package.h, 0, head, sizeof(head), headEnd);
  StfsHeader header;
  if (!ParseStfsHeader(head, got, header)) {
    log(kNotAPackage);
    return false;
  }

  // Whether a read met the end of the file: a package whose copy was cut off has a whole
  // header and file table, and then ends before the data of its later files.
  bool endMet = false;
  ReadWindow window;
  const StfsRead read = [&package, &window, &endMet](uint64_t offset, uint8_t* out, size_t n) {
    return ReadThrough(package.h, window, offset, out, n, endMet);
  };
  // Two gather buffers: one filled while the other is written.
  std::vector<uint8_t> buffers(2 * kStfsRunBytes), hashBlock(kStfsBlockSize);
  std::vector<StfsEntry> entries;
  // A table that runs past the end of the file: the package is damaged, not empty.
  if (!ReadStfsTable(header, read, buffers.data(), entries)) {
    log(kNotAPackage);
    return false;
  }
  WriteBehindThread writer;
  CreateDirectoryW(destDir.c_str(), nullptr);

  std::vector<size_t> chain;
  for (size_t i = 0; i < entries.size(); ++i) {
    const StfsEntry& entry = entries[i];
    if (entry.isDir) continue;
    const std::wstring relative = RelativePath(entries, i, chain);
    if (relative.empty()) continue;
    const std::wstring target = destDir + L"\\" + relative;
    CreateFolders(target, destDir.size());
    if (bc::IsFile(target)) continue;
    log(L"  extracting " + relative + L" (" + std::to_wstring(entry.size / 1024) + L" KB)\n");

    // Says which file could not be written and why: that the disk is full, when the
    // volume had no room, or else the system's own words. Always false.
    const auto cannotWrite = [&log, &target](DWORD error) {
      log(L"  cannot write " + target + L"\n");
      log(bc::IsDiskFull(error) ? bc::DiskFullLine(target)
                                : L"  The system's reason: " + bc::ErrorText(error) + L"\n");
      return false;
    };
    const std::wstring partPath = target + L".part";
    // Shared for reading and writing, as the C runtime opens files: a program that merely
    // looks at the part file (a virus scanner) does not stop the writing. Created new
    // where it can be: a file emptied on opening is written back to the disk as it is
    // closed (ext4 under Wine), which the copy would wait for; a part left by an earlier
    // run is emptied.
    const auto openPart = [&partPath](DWORD disposition) {
      return bc::UniqueHandle(CreateFileW(partPath.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    bc::UniqueHandle part = openPart(CREATE_NEW);
    if (!part && GetLastError() == ERROR_FILE_EXISTS) part = openPart(CREATE_ALWAYS);
    if (!part) return cannotWrite(GetLastError());
    WriteBehindOpen(writer.state, part.h);
    const WrittenBeforeClose writtenBeforeClose(writer.state);
    // The pieces gather in a buffer and go out in one write when it is full, so a
    // fragmented file costs one read per run but far fewer writes.
    uint8_t* buffer = buffers.data();
    size_t filled = 0;
    const auto flush = [&] {
      if (filled == 0) return true;
      const bool handed = WriteBehindSubmit(writer, buffer, std::exchange(filled, 0));
      buffer = buffer == buffers.data() ? buffers.data() + kStfsRunBytes : buffers.data();
      return handed;
    };
    const StfsPiece piece = [&](uint64_t offset, size_t n) {
      if (n > kStfsRunBytes - filled && !flush()) return false;
      if (read(offset, buffer + filled, n) < n) {
        flush();
        return false;
      }
      filled += n;
      return true;
    };
    endMet = false;
    const bool whole = CopyStfsFile(header, entry, read, piece, hashBlock.data());
    flush();  // what came before a failure stays in the part file
    const bool written = WaitWritten(writer.state);
    const DWORD writeError = writer.state.error;
    // A damaged file keeps its .part name: moved into place, it would be taken as whole by
    // every later run.
    const bool closed = CloseHandle(std::exchange(part.h, nullptr)) != 0;
    if (!closed || !written) {
      // The part is written anew by the next run; removed now, it gives back the room that
      // the log's last lines need on a full disk.
      const DWORD error = written ? GetLastError() : writeError;
      DeleteFileW(partPath.c_str());
      return cannotWrite(error);
    }
    if (!whole) {
      log(endMet ? L"  the package stops before the end of " + relative + kIncomplete
                 : L"  cannot read " + relative + L"\n");
      return false;
    }
    // Left as .part, the file would be missing from a game reported whole.
    if (!bc::MoveRetrying(partPath, target, 0, log)) {
      log(L"  cannot write " + relative + L"\n");
      return false;
    }
  }
  return true;
}
