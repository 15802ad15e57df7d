// The ZIP directory over the bytes of a whole archive: the end record (with the ZIP64
// replacement of its count and offset), the central directory headers one at a time, the
// names that are skipped, and where an entry's data lies. Pure code over a byte span:
// every read stays inside the span and inside the entry's extra field; a record that would
// reach past either makes the call return false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zr {

struct ZipDirectory {
  uint64_t count;   // entries announced by the end record (or the ZIP64 end record)
  uint64_t offset;  // offset of the next central directory header
};

struct ZipEntry {
  uint16_t method;  // 0 stored, 8 deflated; others are not supported
  uint64_t compressedSize;
  uint64_t uncompressedSize;
  uint64_t localOffset;   // offset of the local file header
  std::string_view name;  // the stored name bytes, inside the archive
  uint32_t crc = 0;       // CRC-32 of the uncompressed data, as recorded
};

// Finds the end record nearest the end of the archive (within reach of a 65 535-byte
// comment) and reads the entry count and directory offset from it.
bool FindZipDirectory(const uint8_t* data, uint64_t size, ZipDirectory& dir);

// Reads the central directory header at dir.offset into `entry` and moves dir.offset to
// the next one.
bool NextZipEntry(const uint8_t* data, uint64_t size, ZipDirectory& dir, ZipEntry& entry);

// Names that are never extracted: empty, containing "..", starting with a slash or a
// backslash, containing a colon, or with a component that Windows reserves (a device
// name, a trailing dot or space: see readers/reserved_names.h).
bool ZipNameSkipped(std::string_view name);

// Offset of the entry's data behind its local header; false unless the header and all
// compressedSize bytes of data lie inside the archive.
bool ZipEntryData(const uint8_t* data, uint64_t size, const ZipEntry& entry, uint64_t& offset);

// The CRC-32 that ZIP records (polynomial 0xEDB88320, bits reflected), continued from
// `crc` (0 to start) over `size` bytes.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace zr
