// STFS format facts, as far as unpacking needs them. A package is a header, then a data
// area of 4096-byte blocks in which hash tables are interleaved with the data: a table
// before every group of 170 data blocks, another from the second group on (the level
// above, one per 28,900 blocks) and a third from block 28,900 on. A table takes one block,
// or two when the package keeps a spare copy of each (bit 0 of the block separation byte
// clear); only the first copy is read. Every table entry of the lowest level holds, in its
// last three bytes, the number of the next block of the same file.
#include "readers/stfs_format.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | Be24(p + 1); }
uint32_t Le16(const uint8_t* p) { return uint32_t{p[1]} << 8 | p[0]; }
uint32_t Le24(const uint8_t* p) { return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }

// Header offsets.
constexpr size_t kHeaderSizeField = 0x340;   // 4, big-endian
constexpr size_t kBlockSeparation = 0x37B;   // bit 0: one block per hash table
constexpr size_t kTableBlocksField = 0x37C;  // 2, little-endian
constexpr size_t kTableStartField = 0x37E;   // 3, little-endian
// File-table entry offsets.
constexpr size_t kEntryFlags = 0x28;       // bits 0-5 name length, 6 contiguous, 7 folder
constexpr size_t kEntryBlockCount = 0x29;  // 3, little-endian
constexpr size_t kEntryStartBlock = 0x2F;  // 3, little-endian
constexpr size_t kEntryParent = 0x32;      // 2, big-endian, signed
constexpr size_t kEntrySize = 0x34;        // 4, big-endian
// Hash-table entry: bytes 21-23 hold the next block, big-endian.
constexpr size_t kNextBlockField = 21;

static_assert(kTableStartField + 3 <= kStfsHeaderBytes);
static_assert(kEntrySize + 4 <= kStfsEntrySize);

}  // namespace

bool ParseStfsHeader(const uint8_t* bytes, size_t size, StfsHeader& header) {
  if (size < kStfsHeaderBytes) return false;
  if (memcmp(bytes, "CON ", 4) != 0 && memcmp(bytes, "LIVE", 4) != 0 &&
      memcmp(bytes, "PIRS", 4) != 0)
    return false;
  header.dataBase = (Be32(bytes + kHeaderSizeField) + 0xFFFu) & ~0xFFFu;  // wraps in 32 bits
  header.stride = (bytes[kBlockSeparation] & 1) ? 1 : 2;
  header.tableBlocks = Le16(bytes + kTableBlocksField);
  header.tableStart = Le24(bytes + kTableStartField);
  return true;
}

uint32_t StfsBackingBlock(uint32_t block, uint32_t stride) {
  uint32_t backing = block + (block / kStfsGroupBlocks + 1) * stride;
  if (block >= kStfsGroupBlocks) backing += (block / kStfsSpanBlocks + 1) * stride;
  if (block >= kStfsSpanBlocks) backing += stride;
  return backing;
}

uint32_t StfsHashBlock(uint32_t block, uint32_t stride) {
  // The table stands right before the first data block of its group.
  const uint32_t first = block / kStfsGroupBlocks * kStfsGroupBlocks;
  return StfsBackingBlock(first, stride) - stride;
}

uint64_t StfsBlockOffset(const StfsHeader& header, uint32_t block) {
  return header.dataBase + uint64_t{StfsBackingBlock(block, header.stride)} * kStfsBlockSize;
}

bool ParseStfsTableBlock(const uint8_t* block, std::vector<StfsEntry>& entries) {
  for (size_t i = 0; i < kStfsEntriesPerBlock; ++i) {
    const uint8_t* e = block + i * kStfsEntrySize;
    if (e[0] == 0) return false;
    StfsEntry entry;
    // A length above 40 runs into the fields after the name; it stays inside the entry.
    entry.name.assign(reinterpret_cast<const char*>(e), e[kEntryFlags] & 0x3F);
    entry.isDir = (e[kEntryFlags] & 0x80) != 0;
    entry.contiguous = (e[kEntryFlags] & 0x40) != 0;
    entry.blockCount = Le24(e + kEntryBlockCount);
    entry.startBlock = Le24(e + kEntryStartBlock);
    entry.parent = static_cast<int16_t>(Be16(e + kEntryParent));
    entry.size = Be32(e + kEntrySize);
    entries.push_back(std::move(entry));
  }
  return true;
}

bool ReadStfsTable(const StfsHeader& header, const StfsRead& read, uint8_t* block,
                   std::vector<StfsEntry>& entries) {
  // The table is taken to occupy consecutive block numbers.
  for (uint32_t i = 0; i < header.tableBlocks; ++i) {
    if (read(StfsBlockOffset(header, header.tableStart + i), block, kStfsBlockSize) !=
        kStfsBlockSize)
      return false;
    if (!ParseStfsTableBlock(block, entries)) break;
  }
  return true;
}

std::string_view StfsPathName(const StfsEntry& entry) {
  const std::string_view name = entry.name;
  return name.substr(0, std::min(name.size(), name.find('\0')));
}

bool StfsPathChain(const std::vector<StfsEntry>& entries, size_t index,
                   std::vector<size_t>& chain) {
  chain.assign(1, index);
  int32_t p = entries[index].parent;
  while (p >= 0 && static_cast<size_t>(p) < entries.size() && chain.size() <= kStfsMaxParents) {
    chain.push_back(static_cast<size_t>(p));
    p = entries[static_cast<size_t>(p)].parent;
  }
  std::reverse(chain.begin(), chain.end());
  for (size_t i : chain)
    if (!StfsNameIsSafe(StfsPathName(entries[i]))) return false;
  return true;
}

bool CopyStfsFile(const StfsHeader& header, const StfsEntry& entry, const StfsRead& read,
                  const StfsPiece& piece, uint8_t* hashBlock) {
  // The hash table last read: the blocks of a group share one.
  bool haveHash = false;
  uint32_t hashNumber = 0;
  auto nextOf = [&](uint32_t block, uint32_t& next) {
    const uint32_t number = StfsHashBlock(block, header.stride);
    if (!haveHash || number != hashNumber) {
      haveHash = false;
      if (read(header.dataBase + uint64_t{number} * kStfsBlockSize, hashBlock, kStfsBlockSize) !=
          kStfsBlockSize)
        return false;
      haveHash = true;
      hashNumber = number;
    }
    next = Be24(hashBlock + block % kStfsGroupBlocks * kStfsHashEntrySize + kNextBlockField);
    return true;
  };

  uint32_t remaining = entry.size;
  uint32_t block = entry.startBlock;
  uint64_t counter = 0;
  const uint64_t limit = uint64_t{entry.blockCount} + 1;  // blocks that may be read
  while (remaining > 0 && counter < limit && block != kStfsChainEnd) {
    // A run of chain blocks that also lie in a row in the data area (one group) is one
    // piece; it never holds more blocks than the size and the block count allow.
    const uint64_t wanted = (uint64_t{remaining} + kStfsBlockSize - 1) / kStfsBlockSize;
    const uint64_t groupEnd = (uint64_t{block} / kStfsGroupBlocks + 1) * kStfsGroupBlocks;
    const auto most = static_cast<uint32_t>(std::min({wanted, limit - counter, groupEnd - block}));
    uint32_t run = 1, next = 0;
    if (entry.contiguous) {
      run = most;
      next = block + run;
    } else {
      uint32_t last = block;
      for (;;) {
        if (!nextOf(last, next)) return false;
        if (run == most || next != last + 1) break;
        last = next;
        ++run;
      }
    }
    // The package may end inside a file's last block, after the bytes the file needs.
    const auto n =
        static_cast<uint32_t>(std::min<uint64_t>(remaining, uint64_t{run} * kStfsBlockSize));
    if (!piece(StfsBlockOffset(header, block), n)) return false;
    remaining -= n;
    counter += run;
    block = next;
  }
  return remaining == 0;
}

namespace {

// The CRC-32C table of the reflected polynomial 0x82F63B78, one entry per byte value.
struct Crc32cTable {
  uint32_t entries[256];
  constexpr Crc32cTable() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? c >> 1 ^ 0x82F63B78u : c >> 1;
      entries[i] = c;
    }
  }
};
constexpr Crc32cTable kCrc32cTable;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// SSE 4.2's crc32 instruction computes this very CRC, eight bytes a step: about twenty
// times the table's rate, so that the digest costs the unpacking next to nothing.
__attribute__((target("sse4.2"))) uint32_t Crc32cBySse42(uint32_t crc, const uint8_t* bytes,
                                                         size_t size) {
  uint64_t c = ~crc;
  for (; size >= 8; size -= 8, bytes += 8) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    c = __builtin_ia32_crc32di(c, word);
  }
  for (; size != 0; --size) c = __builtin_ia32_crc32qi(static_cast<uint32_t>(c), *bytes++);
  return ~static_cast<uint32_t>(c);
}
#define VELMORA_CRC32C_SSE42 1
#endif

}  // namespace

uint32_t Crc32cByTable(uint32_t crc, const uint8_t* bytes, size_t size) {
  uint32_t c = ~crc;
  for (size_t i = 0; i < size; ++i) c = kCrc32cTable.entries[(c ^ bytes[i]) & 0xFF] ^ c >> 8;
  return ~c;
}

uint32_t Crc32c(uint32_t crc, const uint8_t* bytes, size_t size) {
#ifdef VELMORA_CRC32C_SSE42
  static const bool kHasSse42 = __builtin_cpu_supports("sse4.2");
  if (kHasSse42) return Crc32cBySse42(crc, bytes, size);
#endif
  return Crc32cByTable(crc, bytes, size);
}
