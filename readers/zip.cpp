// zr::ExtractZip: the Win32 edge of the ZIP reader. The archive is mapped read-only as a
// whole; stored entries are written straight from the mapping, deflated ones are decoded
// by a few worker threads ahead of the writing, each into a buffer of its own, while the
// folders and files appear one entry after the other in archive order. Whichever thread
// meets a failure, the calling thread gets it as a ZipFailure (or the exception, thrown
// again). Every read of the mapping goes through ReadMapped, so that an archive that
// cannot be read fails the extraction rather than ends the process. The directory walk
// itself is readers/zip_dir.
//
// The callers rename the extracted tree into place, and a later run trusts what stands
// there: every file's data must be on the disk before true is returned, or a power cut
// leaves files of the right size full of zeros under their final names. Each file is
// flushed before its handle is closed, by the worker that wrote it, after it has passed
// the turn on: the flushes of several runs wait on the disk side by side while the next
// run is written. That costs least of the ways measured (docs/performance.md).
#include <windows.h>

#include "readers/zip.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/disk.h"
#include "platform/owners.h"
#include "readers/inflate_internal.h"
#include "readers/mapped_read.h"
#include "readers/reserved_names.h"
#include "readers/zip_dir.h"

namespace zr {
namespace {

// Names are UTF-8 whatever the entry's flags say; a name the converter turns into nothing
// is widened byte by byte. Into storage of the caller's, as it reads the mapping.
void WideName(std::string_view name, std::wstring& wide) {
  const int n = static_cast<int>(name.size());  // at most 65 535
  wide.resize(static_cast<size_t>(n));
  const int got = MultiByteToWideChar(CP_UTF8, 0, name.data(), n, wide.data(), n);
  if (got > 0) {
    wide.resize(static_cast<size_t>(got));
  } else {
    for (int i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  }
}

// Touches every page of [bytes, bytes + size), for ReadMapped to tell whether they can be
// read.
void TouchPages(const uint8_t* bytes, uint64_t size) {
  const volatile uint8_t* p = bytes;
  for (uint64_t at = 0; at < size; at += 4096) p[at];
  if (size > 0) p[size - 1];
}

// Creates `path` with `bytes`; the open handle stays in `file`, for its flush. Shared for
// writing: an archive that holds a name twice writes it again while the first handle may
// still wait for its flush on another thread.
bool WriteWholeFile(const std::wstring& path, const uint8_t* bytes, uint64_t size, ZipFlush flush,
                    bc::UniqueHandle& file) {
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | (flush == ZipFlush::kWriteThrough ? FILE_FLAG_WRITE_THROUGH : 0);
  file =
      bc::UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, CREATE_ALWAYS, flags, nullptr));
  return file && bc::WriteAll(file.h, bytes, size);
}

// A file of a run, written and still open until its data are flushed.
struct Written {
  bc::UniqueHandle file;
  size_t item;  // its entry
  std::wstring target;
};

// Most a DEFLATE stream can produce per input byte: a match of 258 bytes costs at least
// two bits (a one-bit length code and a one-bit distance code).
constexpr uint64_t kMaxInflateRatio = 4 * 258;

// Decode storage of all workers together: the buffers of the runs being decoded or waiting
// to be written, and the buffers kept for the next run, all counted. A run that would pass
// it waits until the others have let theirs go; one entry larger than the whole budget is
// decoded only when nobody else holds any, so the extraction's decode storage never passes
// max(kDecodeBudget, its largest deflated entry). With several workers a buffer is kept
// for the next run only up to kKeptBytes; a lone worker keeps it whatever its size, as
// fresh memory for every large entry costs more than it saves.
constexpr uint64_t kDecodeBudget = uint64_t{64} << 20;
constexpr uint64_t kKeptBytes = uint64_t{32} << 20;
constexpr unsigned kMaxWorkers = 8;
// Below this many logical processors the extraction runs on the calling thread alone: on
// two, a decoding thread takes the processor the writing and Wine's server need, and the
// extraction measured slower with two threads than with one (also with hand-overs that
// cost no server call).
constexpr unsigned kFewestForWorkers = 4;
// Entries are handed to a worker in runs of consecutive ones, up to this many entries or
// this much decoded storage (a single larger entry makes a run of its own): most entries of
// an installer's archive are small, and every hand-over between threads costs a wake-up.
constexpr size_t kBatchEntries = 64;
constexpr uint64_t kBatchBytes = uint64_t{4} << 20;

// One directory entry that is not skipped, in archive order. Its names are copies: the
// directory they come from may be unreadable by the time the entry is written.
struct Item {
  ZipEntry entry;      // its `name` is not read after the directory walk
  std::wstring name;   // as wide text, with the stored '/'
  std::string stored;  // the stored name, kept only for ZipOptions::files
  bool folder;         // the stored name ends in '/'
  bool dataFound;      // ZipEntryData: the local header and the data lie inside the archive
  uint64_t at;         // where the data starts
};

// Storage for decoded bytes that is not initialised first: every byte the decoder hands
// back was written by it.
struct DecodeBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t capacity = 0;
};

// What has to hold for the entry's decoded bytes: the recorded size, and no more than the
// data could produce (the recorded size is not trusted for the allocation).
uint64_t DecodeCapacity(const ZipEntry& e) {
  const uint64_t reachable = e.compressedSize > UINT64_MAX / kMaxInflateRatio
                                 ? UINT64_MAX
                                 : e.compressedSize * kMaxInflateRatio;
  return std::min(e.uncompressedSize, reachable);
}

uint64_t Claim(const Item& item) {
  return item.entry.method == 8 && item.dataFound ? DecodeCapacity(item.entry) : 0;
}

// Makes room for `need` bytes; storage that cannot be had fails the entries instead of the
// process.
bool Reserve(DecodeBuffer& buffer, uint64_t need) {
  if (buffer.bytes && need <= buffer.capacity) return true;
  buffer.bytes.reset();
  buffer.capacity = 0;
  if (need > SIZE_MAX) return false;
  buffer.bytes.reset(new (std::nothrow) uint8_t[need == 0 ? 1 : static_cast<size_t>(need)]);
  if (!buffer.bytes) return false;
  buffer.capacity = need;
  return true;
}

// Decodes a deflated entry into `out` (room for DecodeCapacity bytes); it must come out at
// exactly the recorded size, and decoding stops as soon as the output would pass it.
bool Decode(const uint8_t* data, const ZipEntry& e, uint8_t* out, uint64_t& length) {
  InflateOptions options;
  options.outLimit = e.uncompressedSize;
  length = 0;
  return InflateInto(data, e.compressedSize, out, DecodeCapacity(e), length, options) &&
         length == e.uncompressedSize;
}

// The extraction's shared state. Runs of entries are decoded by several workers, ahead of
// each other, but their effects on disk (folders, files) happen strictly in archive order,
// one entry at a time, by whichever worker holds the run whose turn it is; the first
// failure stops every later entry before it touches the disk, so what is left after a
// failure is what one entry after the other would leave.
struct Extraction {
  const uint8_t* data;
  uint64_t size;
  HANDLE file;  // the mapped archive's
  const std::wstring& zipPath;
  const std::wstring& destDir;
  const std::vector<Item>& items;
  unsigned workers;
  const ZipOptions& options;

  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  size_t nextClaim = 0;  // first item no worker has taken yet
  size_t turn = 0;       // item whose effects come next
  uint64_t held = 0;     // decode storage counted against kDecodeBudget, of every worker
  bool failed = false;
  // The first failure's, for the calling thread: the worker that met it may be another.
  ZipFailure failure;
  std::exception_ptr thrown;
  // Folders made (or found) by this extraction; used by the holder of the turn only.
  std::unordered_set<std::wstring> folders;
};

// Stops every worker at its next look. Only the first failure is kept: the others follow it.
void StopAll(Extraction& x, ZipFailure failure, std::exception_ptr thrown = nullptr) {
  {
    bc::LockHold hold(x.lock);
    if (!x.failed) {
      x.failed = true;
      x.failure = std::move(failure);
      x.thrown = std::move(thrown);
    }
  }
  WakeAllConditionVariable(&x.changed);
}

// Creates `folder` unless one stands there already. On false, `failure` names the folder
// and the system's error: the file that would go in it is not tried, as its error would
// hide the cause.
bool CreateFolder(const std::wstring& folder, ZipFailure& failure) {
  if (CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
    return true;
  failure.error = GetLastError();
  failure.path = folder;
  return false;
}

// Creates the folder named by every prefix of `path` that ends at a backslash after
// `from` (the destination folder and its backslash), once per extraction.
bool CreateFolders(Extraction& x, const std::wstring& path, size_t from, ZipFailure& failure) {
  for (size_t i = from; i < path.size(); ++i) {
    if (path[i] != L'\\') continue;
    std::wstring folder = path.substr(0, i);
    if (x.folders.count(folder)) continue;
    if (!CreateFolder(folder, failure)) return false;
    x.folders.insert(std::move(folder));
  }
  return true;
}

std::wstring TargetPath(const std::wstring& destDir, const std::wstring& name) {
  std::wstring target = destDir + L"\\" + name;
  std::replace(target.begin() + static_cast<ptrdiff_t>(destDir.size()), target.end(), L'/', L'\\');
  return target;
}

// One entry of a run after decoding.
struct Decoded {
  bool ok = false;
  // When not ok: ERROR_NOT_ENOUGH_MEMORY (no storage), a read error of the archive (with
  // `unreadable`), or nothing the system said.
  DWORD error = ERROR_SUCCESS;
  bool unreadable = false;
  uint64_t offset = 0;  // where its bytes start in the worker's buffer
  uint64_t length = 0;
};

// The effects of one entry, in the order a single pass over the archive has them; a file
// written is added to `written`, still open. On false, `failure` says why (all but the
// archive, which the caller knows).
bool Commit(Extraction& x, size_t index, const Decoded& decoded, const uint8_t* bytes,
            std::vector<Written>& written, ZipFailure& failure) {
  const Item& item = x.items[index];
  std::wstring target = TargetPath(x.destDir, item.name);
  failure.entry = item.name;
  if (!CreateFolders(x, target, x.destDir.size() + 1, failure)) return false;
  if (item.folder) return CreateFolder(target, failure);
  uint64_t length = decoded.length;
  const bool stored = item.entry.method == 0 && item.dataFound;
  if (stored) {
    bytes = x.data + item.at;
    length = item.entry.compressedSize;  // a stored entry's recorded size is not compared
  } else if (item.entry.method != 0 && item.entry.method != 8) {
    failure.error = ERROR_NOT_SUPPORTED;
    return false;
  } else if (!item.dataFound || !decoded.ok) {
    failure.error = decoded.error == ERROR_SUCCESS ? DWORD{ERROR_INVALID_DATA} : decoded.error;
    if (decoded.unreadable) failure.path = x.zipPath;
    return false;
  }
  bc::UniqueHandle file;
  if (WriteWholeFile(target, bytes, length, x.options.flush, file)) {
    if (x.options.files) x.options.files->push_back(ZipFile{item.stored, length, item.entry.crc});
    written.push_back(Written{std::move(file), index, std::move(target)});
    return true;
  }
  failure.error = GetLastError();
  failure.path = target;
  // Written straight from the mapping, a stored entry whose pages cannot be read fails the
  // write rather than faults: then it is the archive that failed, not the target.
  DWORD readError = ERROR_SUCCESS;
  if (stored && !ReadMapped(
                    x.data, x.size, x.file, [&] { TouchPages(bytes, length); }, readError)) {
    failure.error = readError;
    failure.path = x.zipPath;
  }
  return false;
}

// Whether a run needing `need` bytes of storage may start, for a worker that has `own`
// counted: it keeps its buffer when that is large enough and replaces it otherwise.
bool Fits(const Extraction& x, uint64_t own, uint64_t need) {
  const uint64_t others = x.held - own;
  return others == 0 || others + std::max(own, need) <= kDecodeBudget;
}

// A worker's decode buffer and the storage that x.held counts for it (more than the buffer
// for a run whose storage could not be had). Leaves the count on every way out.
struct WorkerStorage {
  Extraction& x;
  DecodeBuffer buffer;
  uint64_t counted = 0;

  explicit WorkerStorage(Extraction& extraction) : x(extraction) {}
  WorkerStorage(const WorkerStorage&) = delete;
  WorkerStorage& operator=(const WorkerStorage&) = delete;
  ~WorkerStorage() {
    if (counted == 0) return;
    {
      bc::LockHold hold(x.lock);
      x.held -= counted;
    }
    WakeAllConditionVariable(&x.changed);
  }
  // Lets the buffer go; x.lock held.
  void Drop() {
    buffer.bytes.reset();
    buffer.capacity = 0;
    x.held -= counted;
    counted = 0;
  }
};

void Work(Extraction& x) {
  WorkerStorage storage(x);
  DecodeBuffer& buffer = storage.buffer;
  std::vector<Decoded> decoded;
  std::vector<Written> written;
  for (;;) {
    size_t first, end;
    uint64_t claim = 0;
    {
      bc::LockHold hold(x.lock);
      // Runs are taken in order; one whose storage would pass the budget waits until the
      // others have let theirs go. A waiting worker lets its own buffer go first: the
      // workers that could free the room may be waiting too.
      for (;;) {
        if (x.failed || x.nextClaim == x.items.size()) return;
        claim = Claim(x.items[x.nextClaim]);
        if (Fits(x, storage.counted, claim)) break;
        if (storage.counted != 0) {
          storage.Drop();
          WakeAllConditionVariable(&x.changed);
          continue;
        }
        SleepConditionVariableSRW(&x.changed, &x.lock, INFINITE, 0);
      }
      first = x.nextClaim;
      end = first + 1;
      while (end < x.items.size() && end - first < kBatchEntries) {
        const uint64_t more = Claim(x.items[end]);
        if (claim + more > kBatchBytes || !Fits(x, storage.counted, claim + more)) break;
        claim += more;
        ++end;
      }
      x.nextClaim = end;
      if (claim > storage.counted) {
        x.held += claim - storage.counted;
        storage.counted = claim;
      }
    }
    decoded.assign(end - first, Decoded{});
    const bool room = Reserve(buffer, claim);
    // The entry being decoded, for when its data cannot be read. The entries after it in
    // the run are never written: the extraction stops at it.
    volatile size_t decoding = first;
    DWORD readError = ERROR_SUCCESS;
    const bool read = ReadMapped(
        x.data, x.size, x.file,
        [&] {
          uint64_t offset = 0;
          for (size_t i = first; i < end; ++i) {
            const Item& item = x.items[i];
            if (item.entry.method != 8 || !item.dataFound) continue;
            decoding = i;
            Decoded& d = decoded[i - first];
            d.offset = offset;
            d.ok =
                room && Decode(x.data + item.at, item.entry, buffer.bytes.get() + offset, d.length);
            if (!room) d.error = ERROR_NOT_ENOUGH_MEMORY;
            offset += DecodeCapacity(item.entry);
          }
        },
        readError);
    if (!read) {
      Decoded& d = decoded[decoding - first];
      d.ok = false;
      d.error = readError;
      d.unreadable = true;
    }
    {
      bc::LockHold hold(x.lock);
      while (!x.failed && x.turn != first)
        SleepConditionVariableSRW(&x.changed, &x.lock, INFINITE, 0);
      if (x.failed) return;
    }
    // The holder of the turn commits unlocked: nobody else touches the disk meanwhile.
    bool ok = true;
    ZipFailure failure;
    written.clear();
    for (size_t i = first; ok && i < end; ++i) {
      const Decoded& d = decoded[i - first];
      ok = Commit(x, i, d, buffer.bytes.get() + d.offset, written, failure);
    }
    if (!ok) {
      StopAll(x, std::move(failure));
      return;
    }
    const bool keep = x.workers == 1 || buffer.capacity <= kKeptBytes;
    {
      bc::LockHold hold(x.lock);
      if (keep) {
        x.held -= storage.counted - buffer.capacity;
        storage.counted = buffer.capacity;
      } else {
        storage.Drop();
      }
      x.turn = end;
    }
    WakeAllConditionVariable(&x.changed);
    // The run's files, flushed while the next run is written.
    for (Written& w : written) {
      if (x.options.flush == ZipFlush::kEachFile && !FlushFileBuffers(w.file.h)) {
        failure.error = GetLastError();
        failure.entry = x.items[w.item].name;
        failure.path = w.target;
        StopAll(x, std::move(failure));
        return;
      }
      w.file.Close();
    }
  }
}

// An exception must not leave a worker thread (that ends the process with no word): it
// stops the others and goes back to the calling thread, where the installation turns it
// into its failure report.
void WorkCaught(Extraction& x) {
  try {
    Work(x);
  } catch (...) {
    StopAll(x, {}, std::current_exception());
  }
}

// Extracts the mapped archive; on false, `failure` says why.
bool ExtractMapped(const uint8_t* data, uint64_t size, HANDLE file, const std::wstring& zipPath,
                   const std::wstring& destDir, const ZipOptions& options, ZipFailure& failure) {
  const auto unreadable = [&](DWORD error) {
    failure.error = error;
    failure.path = zipPath;
    return false;
  };
  ZipDirectory dir;
  bool found = false;
  DWORD readError = ERROR_SUCCESS;
  if (!ReadMapped(
          data, size, file, [&] { found = FindZipDirectory(data, size, dir); }, readError))
    return unreadable(readError);
  if (!found) {
    failure.error = ERROR_INVALID_DATA;
    return false;
  }
  // The directory is read first (it touches nothing on disk); a header that cannot be read
  // ends the list, and the extraction fails once every entry before it is done.
  std::vector<Item> items;
  bool walkFailed = false;
  std::wstring wide;
  std::string stored;
  const bool named = options.wanted || options.files;
  for (uint64_t i = 0; i < dir.count; ++i) {
    ZipEntry entry{};
    bool listed = false, skipped = false, folder = false, dataFound = false;
    uint64_t at = 0;
    if (!ReadMapped(
            data, size, file,
            [&] {
              listed = NextZipEntry(data, size, dir, entry);
              if (!listed) return;
              skipped = ZipNameSkipped(entry.name);
              if (skipped) return;
              WideName(entry.name, wide);
              if (named) stored.assign(entry.name);
              folder = entry.name.back() == '/';
              dataFound = !folder && ZipEntryData(data, size, entry, at);
            },
            readError))
      return unreadable(readError);
    if (!listed) {
      walkFailed = true;
      break;
    }
    // Checked again as wide text, which is what the path is made of.
    if (skipped || HasReservedComponent(std::wstring_view(wide))) continue;
    if (options.wanted && !options.wanted(stored)) continue;
    items.push_back(
        Item{entry, wide, options.files ? stored : std::string(), folder, dataFound, at});
  }
  if (options.directoryRead) options.directoryRead();

  const unsigned reported = std::thread::hardware_concurrency();
  const unsigned workers = reported < kFewestForWorkers
                               ? 1
                               : static_cast<unsigned>(std::min<size_t>(
                                     {reported, kMaxWorkers, std::max<size_t>(items.size(), 1)}));
  Extraction x{data, size, file, zipPath, destDir, items, workers, options};
  std::vector<std::thread> threads;
  try {
    threads.reserve(workers - 1);
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back(WorkCaught, std::ref(x));
  } catch (const std::system_error&) {
    // Fewer workers: the calling thread alone still does everything.
  } catch (...) {
    StopAll(x, {}, std::current_exception());
  }
  WorkCaught(x);
  for (std::thread& t : threads) t.join();
  if (x.thrown) std::rethrow_exception(x.thrown);
  if (x.failed) {
    failure = std::move(x.failure);
    return false;
  }
  if (walkFailed) {
    failure.error = ERROR_INVALID_DATA;
    return false;
  }
  return true;
}

// Opens and maps the archive and extracts it; on false, `failure` says why.
bool ExtractFile(const std::wstring& zipPath, const std::wstring& destDir,
                 const ZipOptions& options, ZipFailure& failure) {
  const auto unreadable = [&] {
    failure.error = GetLastError();
    failure.path = zipPath;
    return false;
  };
  bc::UniqueHandle file(CreateFileW(zipPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER fileSize;
  if (!file || !GetFileSizeEx(file.h, &fileSize)) return unreadable();
  if (fileSize.QuadPart < 22) {
    failure.error = ERROR_INVALID_DATA;
    return false;
  }
  const bc::UniqueHandle mapping(CreateFileMappingW(file.h, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return unreadable();
  const bc::MappedView view(MapViewOfFile(mapping.h, FILE_MAP_READ, 0, 0, 0));
  if (!view.p) return unreadable();
  return ExtractMapped(view.p, static_cast<uint64_t>(fileSize.QuadPart), file.h, zipPath, destDir,
                       options, failure);
}

}  // namespace

bool ExtractZip(const std::wstring& zipPath, const std::wstring& destDir, ZipFailure* failure) {
  return ExtractZip(zipPath, destDir, failure, ZipOptions{});
}

bool ExtractZip(const std::wstring& zipPath, const std::wstring& destDir, ZipFailure* failure,
                const ZipOptions& options) {
  ZipFailure why;
  bool ok;
  try {
    ok = ExtractFile(zipPath, destDir, options, why);
  } catch (const std::bad_alloc&) {
    // Everything the extraction held is let go by now.
    why = {};
    why.error = ERROR_NOT_ENOUGH_MEMORY;
    ok = false;
  }
  if (ok) return true;
  why.archive = zipPath;
  const DWORD error = why.error;
  if (failure) *failure = std::move(why);
  // Set once the archive is let go: its release may change the thread's last error.
  SetLastError(error);
  return false;
}

bool ZipArchiveDamaged(const ZipFailure& failure) {
  return failure.path.empty() && failure.error == ERROR_INVALID_DATA;
}

std::wstring ZipFailureLine(const std::wstring& what, const ZipFailure& failure) {
  if (!failure.path.empty() && failure.path != failure.archive)
    return bc::FailureLine(L"cannot unpack " + what + L" to", failure.path, failure.error);
  const std::wstring verb = failure.path.empty() ? L"cannot unpack " : L"cannot read ";
  const std::wstring archive = what + L" archive";
  return bc::FailureLine(
      failure.entry.empty() ? verb + archive : verb + failure.entry + L" from " + archive,
      failure.archive, failure.error);
}

}  // namespace zr
