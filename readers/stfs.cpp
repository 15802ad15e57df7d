// ExtractStfs on Win32: the package is read with absolute seeks, never sequentially past
// the header; each file goes to "<target>.part" and is moved to its name only when whole,
// so an interrupted or damaged run never leaves a short file under a final name, and the
// next run (which skips existing targets) finishes the rest. Memory stays at one run buffer,
// one hash block and the file table, whatever the package size.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "backend/disk.h"
#include "backend/held.h"
#include "backend/text.h"
#include "readers/stfs.h"
#include "readers/stfs_format.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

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
  FilePtr package(_wfopen(packagePath.c_str(), L"rb"));
  if (!package) {
    log(L"Cannot open the package file.\n");
    return false;
  }
  uint8_t head[kStfsHeaderBytes];
  const size_t got = fread(head, 1, sizeof(head), package.get());
  StfsHeader header;
  if (!ParseStfsHeader(head, got, header)) {
    log(kNotAPackage);
    return false;
  }

  // Whether a read met the end of the file: a package whose copy was cut off has a whole
  // header and file table, and then ends before the data of its later files.
  bool endMet = false;
  const StfsRead read = [&package, &endMet](uint64_t offset, uint8_t* out, size_t n) {
    size_t count = 0;
    if (_fseeki64(package.get(), static_cast<__int64>(offset), SEEK_SET) == 0)
      count = fread(out, 1, n, package.get());
    if (count < n && feof(package.get())) endMet = true;
    return count;
  };
  std::vector<uint8_t> buffer(kStfsRunBytes), hashBlock(kStfsBlockSize);
  std::vector<StfsEntry> entries;
  // A table that runs past the end of the file: the package is damaged, not empty.
  if (!ReadStfsTable(header, read, buffer.data(), entries)) {
    log(kNotAPackage);
    return false;
  }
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

    // Says which file could not be written and, when the volume had no room, that the disk
    // is full. Always false.
    const auto cannotWrite = [&log, &target](DWORD error) {
      log(L"  cannot write " + target + L"\n");
      if (bc::IsDiskFull(error)) log(bc::DiskFullLine(target));
      return false;
    };
    const std::wstring partPath = target + L".part";
    FilePtr part(_wfopen(partPath.c_str(), L"wb"));
    if (!part) return cannotWrite(GetLastError());
    const StfsWrite write = [&part](const uint8_t* data, size_t n) {
      fwrite(data, 1, n, part.get());
    };
    endMet = false;
    const bool whole = CopyStfsFile(header, entry, read, write, buffer.data(), hashBlock.data());
    const bool written = ferror(part.get()) == 0;
    // A damaged file keeps its .part name: moved into place, it would be taken as whole by
    // every later run.
    if (fclose(part.release()) != 0 || !written) {
      // The part is written anew by the next run; removed now, it gives back the room that
      // the log's last lines need on a full disk.
      const DWORD error = GetLastError();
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
