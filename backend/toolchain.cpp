// The compiler toolchain: one fixed llvm-mingw release, downloaded once into _tools,
// checked against its known SHA-256 and unpacked there. Later installations into the same
// folder find it in place and skip all of it. The archive is deleted only once its
// tree stands in place, and an archive kept that way is not downloaded again, unless it
// has failed to unpack twice for a fault of its own bytes: then it goes, and the next
// installation downloads it afresh.
//
// In place means the compiler driver and the record of the tree's files (kToolchainFiles:
// each file's size and CRC-32, as the archive's directory gives them), written once the
// flushed tree has been renamed into place. A tree without the record (an older setup's,
// or one whose record a power cut took) is unpacked again. Every later installation
// compares the files' sizes with the record, which costs a look at each file; after a run
// that did not end cleanly it reads them all and compares their CRC-32s too. A file that
// differs is unpacked again from the archive alone, which is downloaded again for it.
#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "backend/digest.h"
#include "backend/download.h"
#include "backend/layout.h"
#include "backend/settings.h"
#include "backend/toolchain.h"
#include "platform/disk.h"
#include "platform/held.h"
#include "platform/text.h"
#include "readers/zip.h"

namespace bc {

namespace {

std::wstring CompilerDriver(const std::wstring& installDir) {
  return ToolDir(installDir) + kCompilerDriver;
}

std::wstring Archive(const std::wstring& installDir) { return installDir + kToolchainZip; }

// The archive's names of the tree's files begin with its top folder, the one ToolDir names.
std::string TopPrefix() { return N(std::wstring(kToolDir + wcslen(kToolsDir) + 1)) + "/"; }

// Where a file of the archive stands once its tree is in place.
std::wstring PlacedPath(const std::wstring& installDir, const std::string& name) {
  std::wstring path = W(name);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return installDir + kToolsDir + L"\\" + path;
}

// The record: a line "<CRC-32 as 8 hex digits> <size> <name>" per file of the tree (the name
// as the archive stores it, top folder included), then "end <count>". Of a name that the
// archive holds twice, the later entry is the one on disk. The record needs no flush: lost
// or damaged, it reads as none, and the tree is unpacked again. A record that is there but
// cannot be read says nothing either way.
void WriteRecord(const std::wstring& installDir, const std::vector<zr::ZipFile>& written) {
  const std::string top = TopPrefix();
  std::unordered_set<std::string> seen;
  std::vector<const zr::ZipFile*> files;
  for (auto f = written.rbegin(); f != written.rend(); ++f)
    if (f->name.rfind(top, 0) == 0 && f->name.find_first_of("\r\n") == std::string::npos &&
        seen.insert(f->name).second)
      files.push_back(&*f);
  std::string text;
  for (auto f = files.rbegin(); f != files.rend(); ++f) {
    char numbers[40];
    snprintf(numbers, sizeof(numbers), "%08x %llu ", (*f)->crc,
             static_cast<unsigned long long>((*f)->size));
    text += numbers + (*f)->name + "\n";
  }
  WriteText(installDir + kToolchainFiles, text + "end " + std::to_string(files.size()) + "\n");
}

// The record's files; kNo when there is none, or it is cut short or damaged, kCannotTell,
// with the error in GetLastError(), when it cannot be read.
Answer ReadRecord(const std::wstring& installDir, std::vector<zr::ZipFile>& files) {
  files.clear();
  std::string text;
  if (!ReadFileText(installDir + kToolchainFiles, text))
    return NothingFound(GetLastError()) ? Answer::kNo : Answer::kCannotTell;
  const std::string top = TopPrefix();
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("end ", 0) == 0)
      return at == text.size() && line == "end " + std::to_string(files.size()) ? Answer::kYes
                                                                                : Answer::kNo;
    unsigned crc = 0;
    unsigned long long size = 0;
    int name = 0;
    if (sscanf(line.c_str(), "%8x %llu %n", &crc, &size, &name) != 2 || name == 0 ||
        line.compare(static_cast<size_t>(name), top.size(), top) != 0)
      break;
    files.push_back(zr::ZipFile{line.substr(static_cast<size_t>(name)), size, crc});
  }
  files.clear();
  return Answer::kNo;
}

// Whether the tree stands in place: its driver and its record. kCannotTell when the driver
// cannot be looked at or the record cannot be read, which one line through `log` (if any)
// names with the system's words: such a tree is neither kept nor unpacked over.
Answer InPlace(const std::wstring& installDir, std::vector<zr::ZipFile>& files, const LogFn& log) {
  files.clear();
  const std::wstring driver = CompilerDriver(installDir);
  switch (WhatStandsAt(driver)) {
    case Standing::kCannotTell:
      if (log) log(FailureLine(L"cannot look at", driver, GetLastError()));
      return Answer::kCannotTell;
    case Standing::kFile:
      break;
    default:
      return Answer::kNo;
  }
  const Answer record = ReadRecord(installDir, files);
  if (record == Answer::kCannotTell && log)
    log(FailureLine(L"cannot read", installDir + kToolchainFiles, GetLastError()));
  return record;
}

// Whether the compiler driver stands at `driver`; otherwise one line through `log` says it
// is missing, or names it with the system's words when it cannot be looked at.
bool DriverStands(const std::wstring& driver, const LogFn& log) {
  const Standing stands = WhatStandsAt(driver);
  if (stands == Standing::kFile) return true;
  log(stands == Standing::kCannotTell
          ? FailureLine(L"cannot look at", driver, GetLastError())
          : L"  The build tools' compiler " + driver + L" is missing.\n");
  return false;
}

// Whether the archive kept at `archive` is the release, by its digest: kNo sends for a new
// download, which replaces it. An archive that cannot be looked at or read is named with
// the system's words and gives kCannotTell: the caller stops and keeps it, as no download
// would mend this computer's fault.
Answer ArchiveKept(const std::wstring& archive, const LogFn& log) {
  const Standing stands = WhatStandsAt(archive);
  if (stands == Standing::kCannotTell) {
    log(FailureLine(L"cannot look at", archive, GetLastError()));
    return Answer::kCannotTell;
  }
  if (stands != Standing::kFile) return Answer::kNo;
  const std::string digest = HashFile(archive, L"SHA256");
  if (digest.empty()) {
    log(FailureLine(L"cannot read", archive, GetLastError()));
    return Answer::kCannotTell;
  }
  return digest == kToolchainSha256 ? Answer::kYes : Answer::kNo;
}

// How a file of the record stands against it.
enum class FileState : char {
  kIntact,      // there, of its size, and, when its contents were read, of its CRC-32
  kDamaged,     // missing, a folder, of another size or of another CRC-32
  kCannotTell,  // it could not be looked at or read: `error` says why
};

// How the file at `path` stands against its entry `f` of the record, its bytes read with
// `contents`.
FileState CheckFile(const std::wstring& path, const zr::ZipFile& f, bool contents,
                    std::vector<uint8_t>& buffer, DWORD& error) {
  uint64_t size = 0;
  uint32_t crc = f.crc;
  bool read = false;
  if (contents) {
    read = FileCrc32(path, buffer, crc, size);
  } else {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    read = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    if (read && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return FileState::kDamaged;
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  if (!read) {
    error = GetLastError();
    return NothingFound(error) ? FileState::kDamaged : FileState::kCannotTell;
  }
  return size == f.size && crc == f.crc ? FileState::kIntact : FileState::kDamaged;
}

// Threads that read the files side by side: each file's open and close costs a round trip
// or more to the system, which on one thread outweighs the reading itself.
constexpr unsigned kMostReaders = 8;

// Into `damaged`, the record's files that are not what it says: missing, of another size,
// or, with `contents`, of another CRC-32. Each is logged, in the record's order. False, with
// one line that names the first file in that order that could not be looked at or read and
// says why, when the check has to stop: nothing is known about that file.
bool DamagedFiles(const std::wstring& installDir, const std::vector<zr::ZipFile>& files,
                  bool contents, const LogFn& log, std::vector<std::string>& damaged) {
  damaged.clear();
  std::vector<FileState> states(files.size(), FileState::kIntact);
  std::vector<DWORD> errors(files.size(), ERROR_SUCCESS);
  std::atomic<size_t> next{0};
  std::atomic<bool> untold{false};
  std::exception_ptr thrown;
  std::mutex thrownLock;
  const auto work = [&] {
    try {
      std::vector<uint8_t> buffer;
      for (size_t i; (i = next.fetch_add(1)) < files.size();) {
        states[i] =
            CheckFile(PlacedPath(installDir, files[i].name), files[i], contents, buffer, errors[i]);
        // The run stops on it: the files after it need not be read.
        if (states[i] == FileState::kCannotTell) {
          untold = true;
          next = files.size();
        }
      }
    } catch (...) {
      const std::lock_guard<std::mutex> hold(thrownLock);
      if (!thrown) thrown = std::current_exception();
      next = files.size();
    }
  };
  std::vector<std::thread> readers;
  const unsigned wanted =
      contents ? std::min(std::thread::hardware_concurrency(), kMostReaders) : 1;
  try {
    for (unsigned i = 1; i < wanted; ++i) readers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer readers: the calling thread alone still gets through them all.
  }
  work();
  for (std::thread& t : readers) t.join();
  if (thrown) std::rethrow_exception(thrown);
  for (size_t i = 0; untold && i < files.size(); ++i) {
    if (states[i] != FileState::kCannotTell) continue;
    log(FailureLine(contents ? L"cannot read" : L"cannot look at",
                    PlacedPath(installDir, files[i].name), errors[i]));
    return false;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (states[i] == FileState::kIntact) continue;
    log(L"  The build tools' file " + PlacedPath(installDir, files[i].name) +
        L" is missing or damaged; it is unpacked again.\n");
    damaged.push_back(files[i].name);
  }
  return true;
}

// Downloads the archive into _tools\toolchain.zip and checks its digest. A body continued
// from an earlier setup's kept part may hold bytes that a power cut turned to zeros: when its
// digest fails, it is downloaded once more from its start before anything is said.
bool FetchArchive(const std::wstring& installDir, Sink& sink, int from, int to,
                  bool* downloadFailed) {
  const std::wstring archive = Archive(installDir);
  const auto download = [&](DownloadDone& done) {
    sink.status(L"Downloading build tools (about 190 MB, one time)", from);
    DownloadFailure failure;
    if (Download(kToolchainUrl, archive, sink, L"Downloading build tools", from, to, nullptr,
                 &failure, &done))
      return true;
    sink.log(failure.line);
    // A file that could not be written is no matter of the connection.
    if (downloadFailed) *downloadFailed = !failure.local;
    if (failure.local) {
      if (IsDiskFull(failure.error)) sink.log(DiskFullLine(archive));
    } else {
      sink.log(L"Download failed - check your internet connection.\n");
    }
    return false;
  };
  const auto digest = [&](std::string& text) {
    sink.status(L"Checking the download", to);
    text = HashFile(archive, L"SHA256");
    // An archive that cannot be read here is no fault of the download.
    if (!text.empty()) return true;
    sink.log(FailureLine(L"cannot read", archive, GetLastError()));
    if (downloadFailed) *downloadFailed = false;
    return false;
  };
  DownloadDone done;
  std::string text;
  if (!download(done) || !digest(text)) return false;
  if (text != kToolchainSha256 && done.resumed && (!download(done) || !digest(text))) return false;
  if (text != kToolchainSha256) {
    DeleteRetrying(archive, {});
    // The body came whole and still differs: the server's file is another, or this
    // computer changed it after it arrived. Fetching it again would not help.
    if (done.whole) {
      if (downloadFailed) *downloadFailed = false;
      sink.log(L"  The build tools archive from " + std::wstring(kToolchainUrl) +
               L" arrived whole (" + std::to_wstring(done.length) +
               L" bytes), but its SHA-256 is " + W(text) + L", not " + W(kToolchainSha256) +
               L": the release on the server is not the one this setup was made for, or "
               L"something on this computer changed the file.\n");
      return false;
    }
    if (downloadFailed) *downloadFailed = true;
    sink.log(L"The build tools download was damaged.\n");
    return false;
  }
  // A new archive starts with a clean record.
  DeleteRetrying(installDir + kToolchainFailedMarker, {});
  return true;
}

// Unpacks again, from the archive (kept, or downloaded for it), the damaged files alone: aside
// in the unpacking folder, flushed, then each moved over the damaged one.
bool MendFiles(const std::wstring& installDir, Sink& sink, const std::vector<std::string>& damaged,
               int from, int downloadEnd, int unpackStart, bool* downloadFailed) {
  const std::wstring archive = Archive(installDir);
  const std::wstring staging = installDir + kToolsUnpackingDir;
  const Answer kept = ArchiveKept(archive, sink.log);
  if (kept == Answer::kCannotTell ||
      (kept == Answer::kNo && !FetchArchive(installDir, sink, from, downloadEnd, downloadFailed)))
    return false;
  sink.status(L"Unpacking build tools", unpackStart);
  if (!RemoveTree(staging, sink.log) ||
      !FolderMade(SHCreateDirectoryExW(nullptr, staging.c_str(), nullptr), staging, sink.log))
    return false;
  const std::unordered_set<std::string> wanted(damaged.begin(), damaged.end());
  zr::ZipOptions options;
  options.wanted = [&](std::string_view name) { return wanted.count(std::string(name)) != 0; };
  zr::ZipFailure failure;
  if (!zr::ExtractZip(archive, staging, &failure, options)) {
    sink.log(zr::ZipFailureLine(L"the build tools", failure));
    if (IsDiskFull(failure.error)) sink.log(DiskFullLine(installDir + kToolsDir));
    RemoveTree(staging);
    return false;
  }
  const std::wstring stagingPrefix = staging + L"\\";
  const std::wstring placedPrefix = installDir + kToolsDir + L"\\";
  for (const std::string& name : damaged) {
    const std::wstring placed = PlacedPath(installDir, name);
    const std::wstring staged = stagingPrefix + placed.substr(placedPrefix.size());
    const std::wstring folder = placed.substr(0, placed.rfind(L'\\'));
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (!MoveRetrying(staged, placed, MOVEFILE_REPLACE_EXISTING, sink.log)) return false;
  }
  RemoveTree(staging);
  DeleteRetrying(archive, {});
  return true;
}

}  // namespace

std::wstring ToolDir(const std::wstring& installDir) { return installDir + kToolDir; }

bool EnsureToolchain(const std::wstring& installDir, Sink& sink, int from, int to, bool checkFiles,
                     bool* downloadFailed) {
  const std::wstring toolsDir = installDir + kToolsDir;
  const std::wstring archive = Archive(installDir);
  if (downloadFailed) *downloadFailed = false;
  const int downloadEnd = from + ((to - from) * 3) / 4;
  const int unpackStart = from + ((to - from) * 7) / 8;
  std::vector<zr::ZipFile> files;
  const Answer inPlace = InPlace(installDir, files, sink.log);
  if (inPlace == Answer::kCannotTell) return false;
  if (inPlace == Answer::kYes) {
    if (checkFiles) sink.status(L"Checking the build tools", from);
    std::vector<std::string> damaged;
    if (!DamagedFiles(installDir, files, checkFiles, sink.log, damaged)) return false;
    if (!damaged.empty() &&
        !MendFiles(installDir, sink, damaged, from, downloadEnd, unpackStart, downloadFailed))
      return false;
    // Left by a setup ended right after the tree went into place, or by a failed delete.
    RemoveTree(installDir + kToolsUnpackingDir);
    DeleteRetrying(archive, {});
    DiscardKept(archive);
    DeleteRetrying(installDir + kToolchainFailedMarker, {});
    return DriverStands(CompilerDriver(installDir), sink.log);
  }

  // Where the folder cannot be made (a file of its name, a path too long, no right to
  // write), the download would fail for a reason that is not the connection's.
  if (!FolderMade(SHCreateDirectoryExW(nullptr, toolsDir.c_str(), nullptr), toolsDir, sink.log))
    return false;

  // An archive kept by an installation that could not put its tree in place is used again.
  const Answer kept = ArchiveKept(archive, sink.log);
  if (kept == Answer::kCannotTell ||
      (kept == Answer::kNo && !FetchArchive(installDir, sink, from, downloadEnd, downloadFailed)))
    return false;

  sink.status(L"Unpacking build tools", unpackStart);
  return UnpackToolchain(installDir, sink, unpackStart);
}

void ToolchainRoomNeeded(const std::wstring& installDir, uint64_t& archive, uint64_t& unpacked) {
  archive = unpacked = 0;
  std::vector<zr::ZipFile> files;
  // A tree that cannot be looked at is counted as one to unpack: the toolchain stage stops
  // on it before anything is written.
  if (InPlace(installDir, files, {}) == Answer::kYes) return;
  unpacked = kToolchainUnpackedBytes;
  // A kept archive of the full size needs no download while its digest holds, which takes
  // a while to check for 190 MB: RoomStillNeeded checks it only where that decides.
  if (FileBytes(Archive(installDir)) != kToolchainArchiveBytes) archive = kToolchainArchiveBytes;
}

bool UnpackToolchain(const std::wstring& installDir, Sink& sink, int percent) {
  const std::wstring toolsDir = installDir + kToolsDir;
  const std::wstring staging = installDir + kToolsUnpackingDir;
  const std::wstring archive = installDir + kToolchainZip;
  const std::wstring failedOnce = installDir + kToolchainFailedMarker;
  const std::wstring toolDir = ToolDir(installDir);
  // The archive's top folder is the one ToolDir names.
  const std::wstring top = staging + toolDir.substr(toolsDir.size());
  const std::wstring driver = kCompilerDriver;

  // Unpacked aside and moved into place in one rename: the compiler driver is the only
  // thing a later installation looks at, so a half-unpacked tree (setup ended mid-way)
  // must never stand under the final name.
  if (!RemoveTree(staging, sink.log)) return false;
  if (!FolderMade(SHCreateDirectoryExW(nullptr, staging.c_str(), nullptr), staging, sink.log))
    return false;
  // Only a tree in place makes the archive expendable: whatever stops short of that keeps
  // it for the next installation.
  zr::ZipFailure failure;
  zr::ZipOptions options;
  std::vector<zr::ZipFile> files;
  options.files = &files;
  const bool unzipped = zr::ExtractZip(archive, staging, &failure, options);
  const Standing made = unzipped ? WhatStandsAt(top + driver) : Standing::kNothing;
  // A driver that cannot be looked at says nothing against the archive.
  if (made == Standing::kCannotTell) {
    sink.log(FailureLine(L"cannot look at", top + driver, GetLastError()));
    RemoveTree(staging);
    return false;
  }
  if (made != Standing::kFile) {
    RemoveTree(staging);
    // Only an archive whose own bytes fail (damaged, or a tree without the compiler) counts
    // toward its deletion. Memory, an unknown method or a file that could not be read or
    // written says nothing against a digest-checked archive: it stays, and a new download
    // of the same bytes would fail the same way.
    const bool extracted = failure.error == ERROR_SUCCESS;
    if (!extracted) sink.log(zr::ZipFailureLine(L"the build tools", failure));
    if (IsDiskFull(failure.error)) sink.log(DiskFullLine(toolsDir));
    if (!extracted && !zr::ZipArchiveDamaged(failure)) return false;
    sink.log(L"The build tools archive " + archive +
             L" could not be unpacked: it is damaged or holds no compiler. Run setup again.\n");
    // A second failure of the same archive is not the folder's passing state: the archive
    // itself may be what is wrong, whatever its digest said when it arrived.
    if (IsFile(failedOnce)) {
      DeleteRetrying(archive, sink.log);
      DeleteRetrying(failedOnce, {});
      sink.log(
          L"The build tools archive failed to unpack twice and was deleted; run setup "
          L"again to download it afresh.\n");
    } else {
      WriteText(failedOnce, "");
    }
    return false;
  }
  // A tree that cannot be put in place stays in staging for the next installation to clear
  // away: removing it now would meet the same hold. Scanners open the freshly written
  // programs of the tree, and the rename waits for them.
  const auto waiting = [&] {
    sink.status(L"Waiting for another program to release the build tools...", percent);
  };
  // The record goes first: it must never vouch for a tree being replaced.
  if (!DeleteRetrying(installDir + kToolchainFiles, sink.log) || !RemoveTree(toolDir, sink.log) ||
      !MoveRetrying(top, toolDir, 0, sink.log, waiting))
    return false;
  WriteRecord(installDir, files);
  RemoveTree(staging);
  DeleteRetrying(archive, {});
  DeleteRetrying(failedOnce, {});
  return DriverStands(toolDir + driver, sink.log);
}

size_t LongestInstallFolder() {
  // The deepest paths below the install folder, each led by its backslash: the toolchain's
  // deepest entry while it stands in the unpacking folder (the archive's names include its
  // top folder), and the deepest of the setup's own.
  size_t deepest = std::wstring(kToolsUnpackingDir).size() + 1 + kToolchainLongestPath;
  for (const std::wstring& own : {std::wstring(kPackNewDir) + kPackPpcContext,
                                  std::wstring(kPackNewDir) + kPackModsDir + kRoster2027,
                                  std::wstring(kWorkDir) + kWorkMappingSource})
    deepest = std::max(deepest, own.size());
  // Never wraps: cmake/settings.cmake refuses a longest path that would leave no room for
  // C:\Velmora.
  return MAX_PATH - 1 - deepest;
}

}  // namespace bc
