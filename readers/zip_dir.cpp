// ZIP records as they lie in the archive; all numbers are little-endian. Only the fields
// extraction needs are read, and the CRC-32 for the callers' records of what was
// extracted: flags, times and the directory size are not.
#include "readers/zip_dir.h"

#include <array>

#include "readers/reserved_names.h"

namespace zr {
namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;

constexpr uint64_t kEndSize = 22;           // without the archive comment
constexpr uint64_t kEndReach = 65536;       // offsets searched: room for a 65 535-byte comment
constexpr uint64_t kZip64LocatorSize = 20;  // just before the end record
constexpr uint64_t kZip64EndSize = 56;
constexpr uint64_t kCentralSize = 46;  // then name, extra field, comment
constexpr uint64_t kLocalSize = 30;    // then name, extra field, data
constexpr uint16_t kZip64ExtraId = 1;
constexpr uint32_t kNoValue32 = 0xFFFFFFFF;  // the value is in the ZIP64 records

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Read32(const uint8_t* p) { return Read16(p) | static_cast<uint32_t>(Read16(p + 2)) << 16; }
uint64_t Read64(const uint8_t* p) { return Read32(p) | static_cast<uint64_t>(Read32(p + 4)) << 32; }

// Overflow-safe: do `n` bytes at `off` lie inside `size`?
bool Inside(uint64_t off, uint64_t n, uint64_t size) { return !(off > size || n > size - off); }

// The ZIP64 extra block (id 1) holds 8-byte values for the fields whose 32-bit value is
// 0xFFFFFFFF, in this order: uncompressed size, compressed size, local header offset.
bool ApplyZip64Extra(const uint8_t* extra, uint64_t size, ZipEntry& e) {
  uint64_t at = 0;
  while (size - at >= 4) {
    const uint16_t id = Read16(extra + at);
    const uint64_t blockSize = Read16(extra + at + 2);
    at += 4;
    if (blockSize > size - at) {
      // A block running past the extra field: fatal only if it is the one we would read.
      return id != kZip64ExtraId;
    }
    if (id == kZip64ExtraId) {
      const uint8_t* p = extra + at;
      uint64_t left = blockSize;
      for (uint64_t* field : {&e.uncompressedSize, &e.compressedSize, &e.localOffset}) {
        if (*field != kNoValue32) continue;
        if (left < 8) return false;
        *field = Read64(p);
        p += 8;
        left -= 8;
      }
      return true;
    }
    at += blockSize;
  }
  return true;
}

// Slicing by eight: table[k][b] is the CRC of byte b followed by k zero bytes, so eight
// bytes fold in with eight lookups and no dependency between them.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    t[0][b] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  const CrcTables& t = kCrcTables;
  uint32_t c = ~crc;
  for (; size >= 8; data += 8, size -= 8) {
    const uint32_t lo = c ^ Read32(data);
    const uint32_t hi = Read32(data + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; size > 0; ++data, --size) c = (c >> 8) ^ t[0][(c ^ *data) & 0xFF];
  return ~c;
}

bool FindZipDirectory(const uint8_t* data, uint64_t size, ZipDirectory& dir) {
  if (size < kEndSize) return false;
  const uint64_t highest = size - kEndSize;
  const uint64_t lowest = highest >= kEndReach - 1 ? highest - (kEndReach - 1) : 0;
  uint64_t end = highest;
  while (Read32(data + end) != kEndSignature) {
    if (end == lowest) return false;
    --end;
  }
  dir.count = Read16(data + end + 10);
  dir.offset = Read32(data + end + 16);
  if ((dir.count == 0xFFFF || dir.offset == kNoValue32) && end >= kZip64LocatorSize) {
    const uint8_t* locator = data + end - kZip64LocatorSize;
    if (Read32(locator) == kZip64LocatorSignature) {
      const uint64_t at = Read64(locator + 8);
      if (Inside(at, kZip64EndSize, size) && Read32(data + at) == kZip64EndSignature) {
        dir.count = Read64(data + at + 32);
        dir.offset = Read64(data + at + 48);
      }
    }
  }
  return true;
}

bool NextZipEntry(const uint8_t* data, uint64_t size, ZipDirectory& dir, ZipEntry& entry) {
  const uint64_t off = dir.offset;
  if (!Inside(off, kCentralSize, size)) return false;
  const uint8_t* p = data + off;
  if (Read32(p) != kCentralSignature) return false;
  const uint64_t nameSize = Read16(p + 28);
  const uint64_t extraSize = Read16(p + 30);
  const uint64_t commentSize = Read16(p + 32);
  const uint64_t recordSize = kCentralSize + nameSize + extraSize + commentSize;
  if (!Inside(off, recordSize, size)) return false;
  entry.method = Read16(p + 10);
  entry.crc = Read32(p + 16);
  entry.compressedSize = Read32(p + 20);
  entry.uncompressedSize = Read32(p + 24);
  entry.localOffset = Read32(p + 42);
  entry.name = std::string_view(reinterpret_cast<const char*>(p + kCentralSize), nameSize);
  if (!ApplyZip64Extra(p + kCentralSize + nameSize, extraSize, entry)) return false;
  dir.offset = off + recordSize;
  return true;
}

bool ZipNameSkipped(std::string_view name) {
  return name.empty() || name.find("..") != std::string_view::npos || name[0] == '/' ||
         name[0] == '\\' || name.find(':') != std::string_view::npos || HasReservedComponent(name);
}

bool ZipEntryData(const uint8_t* data, uint64_t size, const ZipEntry& entry, uint64_t& offset) {
  const uint64_t off = entry.localOffset;
  if (!Inside(off, kLocalSize, size) || Read32(data + off) != kLocalSignature) return false;
  const uint64_t start = off + kLocalSize + Read16(data + off + 26) + Read16(data + off + 28);
  if (!Inside(start, entry.compressedSize, size)) return false;
  offset = start;
  return true;
}

}  // namespace zr
