// zr::ExtractZip: the Win32 edge of the ZIP reader. The archive is mapped read-only as a
// whole; stored entries are written straight from the mapping, deflated ones are decoded
// into one reused vector. The directory walk itself is readers/zip_dir.
#include <windows.h>

#include "readers/zip.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "readers/inflate_internal.h"
#include "readers/reserved_names.h"
#include "readers/zip_dir.h"

namespace zr {
namespace {

struct FileHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit FileHandle(HANDLE handle) : h(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

struct MappingHandle {
  HANDLE h = nullptr;
  explicit MappingHandle(HANDLE handle) : h(handle) {}
  MappingHandle(const MappingHandle&) = delete;
  MappingHandle& operator=(const MappingHandle&) = delete;
  ~MappingHandle() {
    if (h) CloseHandle(h);
  }
};

struct MappedView {
  const uint8_t* p = nullptr;
  explicit MappedView(void* view) : p(static_cast<const uint8_t*>(view)) {}
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  ~MappedView() {
    if (p) UnmapViewOfFile(p);
  }
};

// Names are UTF-8 whatever the entry's flags say; a name the converter turns into nothing
// is widened byte by byte.
std::wstring WideName(std::string_view name) {
  const int n = static_cast<int>(name.size());  // at most 65 535
  std::wstring wide(static_cast<size_t>(n), L'\0');
  const int got = MultiByteToWideChar(CP_UTF8, 0, name.data(), n, wide.data(), n);
  if (got > 0) {
    wide.resize(static_cast<size_t>(got));
  } else {
    for (int i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  }
  return wide;
}

// Creates the folder named by every prefix of `path` that ends at a backslash after
// `from` (the destination folder and its backslash). Results are ignored: a folder that
// cannot be made shows when the file in it cannot be created.
void CreateFolders(const std::wstring& path, size_t from) {
  for (size_t i = from; i < path.size(); ++i)
    if (path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
}

bool WriteWholeFile(const std::wstring& path, const uint8_t* bytes, uint64_t size) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.h == INVALID_HANDLE_VALUE) return false;
  constexpr uint64_t kPiece = 0x40000000;  // 1 GiB per WriteFile
  while (size > 0) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min(size, kPiece));
    if (!WriteFile(file.h, bytes, piece, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

// Most a DEFLATE stream can produce per input byte: a match of 258 bytes costs at least
// two bits (a one-bit length code and a one-bit distance code).
constexpr uint64_t kMaxInflateRatio = 4 * 258;

// Decodes a deflated entry into `out`, which must come out at exactly the recorded size.
// The recorded size is not trusted for the reservation beyond what the data could
// produce, decoding stops as soon as the output passes it, and an allocation that fails
// fails the entry instead of the process.
bool Inflate(const uint8_t* data, const ZipEntry& e, std::vector<uint8_t>& out) {
  const uint64_t reachable = e.compressedSize > UINT64_MAX / kMaxInflateRatio
                                 ? UINT64_MAX
                                 : e.compressedSize * kMaxInflateRatio;
  try {
    out.clear();
    out.reserve(static_cast<size_t>(std::min<uint64_t>(
        {e.uncompressedSize, reachable, static_cast<uint64_t>(out.max_size())})));
    InflateOptions options;
    options.outLimit = e.uncompressedSize;
    return InflateRaw(data, e.compressedSize, out, options) && out.size() == e.uncompressedSize;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace

bool ExtractZip(const std::wstring& zipPath, const std::wstring& destDir) {
  FileHandle file(CreateFileW(zipPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER fileSize;
  if (!GetFileSizeEx(file.h, &fileSize) || fileSize.QuadPart <= 0) return false;
  const uint64_t size = static_cast<uint64_t>(fileSize.QuadPart);
  MappingHandle mapping(CreateFileMappingW(file.h, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.h) return false;
  MappedView view(MapViewOfFile(mapping.h, FILE_MAP_READ, 0, 0, 0));
  if (!view.p) return false;
  const uint8_t* data = view.p;

  ZipDirectory dir;
  if (!FindZipDirectory(data, size, dir)) return false;
  std::vector<uint8_t> decoded;  // reused by every deflated entry
  for (uint64_t i = 0; i < dir.count; ++i) {
    ZipEntry entry;
    if (!NextZipEntry(data, size, dir, entry)) return false;
    if (ZipNameSkipped(entry.name)) continue;
    std::wstring target = WideName(entry.name);
    // Checked again as wide text, which is what the path is made of.
    if (HasReservedComponent(std::wstring_view(target))) continue;
    std::replace(target.begin(), target.end(), L'/', L'\\');
    target = destDir + L"\\" + target;
    CreateFolders(target, destDir.size() + 1);
    if (entry.name.back() == '/') {
      CreateDirectoryW(target.c_str(), nullptr);
      continue;
    }
    uint64_t at;
    if (!ZipEntryData(data, size, entry, at)) return false;
    const uint8_t* bytes = data + at;
    uint64_t length = entry.compressedSize;  // a stored entry's recorded size is not compared
    if (entry.method == 8) {
      if (!Inflate(bytes, entry, decoded)) return false;
      bytes = decoded.data();
      length = decoded.size();
    } else if (entry.method != 0) {
      return false;
    }
    if (!WriteWholeFile(target, bytes, length)) return false;
  }
  return true;
}

}  // namespace zr
