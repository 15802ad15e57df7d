// The Xbox 360 STFS package format as pure code over bytes: the header fields the reader
// needs, the file table, where a data block and its hash-table entry lie among the
// interleaved hash tables, the relative path of an entry with the checks that keep it
// inside the destination, and the walk over one file's blocks. No file system here: the
// package is read, and a file's content handed out as pieces of the package, through
// callbacks (readers/stfs.cpp on Win32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "readers/reserved_names.h"

constexpr uint32_t kStfsBlockSize = 4096;
constexpr size_t kStfsHeaderBytes = 1024;  // the reader takes only this much of the header
constexpr size_t kStfsEntrySize = 64;
constexpr size_t kStfsEntriesPerBlock = kStfsBlockSize / kStfsEntrySize;
constexpr uint32_t kStfsHashEntrySize = 24;
constexpr uint32_t kStfsGroupBlocks = 170;  // data blocks covered by one hash table
constexpr uint32_t kStfsSpanBlocks = kStfsGroupBlocks * kStfsGroupBlocks;
constexpr uint32_t kStfsMaxParents = 32;      // parent names put in front of a path at most
constexpr uint32_t kStfsChainEnd = 0xFFFFFF;  // next-block number of a file's last block
// The longest piece of a file's content: a whole group, whose blocks lie in a row.
constexpr size_t kStfsRunBytes = size_t{kStfsGroupBlocks} * kStfsBlockSize;

static_assert(kStfsEntriesPerBlock == 64);
static_assert(kStfsGroupBlocks * kStfsHashEntrySize <= kStfsBlockSize);

struct StfsHeader {
  uint32_t dataBase;     // file offset of the data area: header size rounded up to a block
  uint32_t stride;       // blocks per hash table: 1, or 2 when the table has a spare copy
  uint32_t tableBlocks;  // file-table blocks (16 bits in the package)
  uint32_t tableStart;   // first file-table block (24 bits)
};

// One file-table entry, fields in package order.
struct StfsEntry {
  std::string name;  // the first name-length bytes, zero bytes kept; ends at its first zero
  bool isDir;
  bool contiguous;      // the file's blocks follow each other
  uint32_t blockCount;  // blocks allocated
  uint32_t startBlock;
  uint32_t size;   // bytes
  int32_t parent;  // entry index of the folder, -1 for the root
};

// Reads up to `n` bytes at file offset `offset` into `out` and returns how many it read:
// fewer than n only where the package ends.
using StfsRead = std::function<size_t(uint64_t offset, uint8_t* out, size_t n)>;
// Takes the next piece of a file's content: the `n` bytes at package offset `offset`.
// False when the package does not hold them all or they could not be written; that ends
// the copy.
using StfsPiece = std::function<bool(uint64_t offset, size_t n)>;

// The fields of the first kStfsHeaderBytes of a package. False when fewer bytes are given
// or the kind at offset 0 is none of "CON ", "LIVE", "PIRS".
bool ParseStfsHeader(const uint8_t* bytes, size_t size, StfsHeader& header);

// Backing block (position in the data area, in blocks) of data block `block`, unsigned
// 32-bit with truncating division, as the package interleaves its hash tables.
uint32_t StfsBackingBlock(uint32_t block, uint32_t stride);
// Backing block of the hash table (its first copy) that holds `block`'s entry.
uint32_t StfsHashBlock(uint32_t block, uint32_t stride);
uint64_t StfsBlockOffset(const StfsHeader& header, uint32_t block);

// Appends the entries of one file-table block to `entries`. False when an entry with a
// zero first byte ended the table (nothing after it is taken).
bool ParseStfsTableBlock(const uint8_t* block, std::vector<StfsEntry>& entries);
// The whole file table, block by block through `read` into `block` (kStfsBlockSize
// bytes). False when a table block cannot be read whole.
bool ReadStfsTable(const StfsHeader& header, const StfsRead& read, uint8_t* block,
                   std::vector<StfsEntry>& entries);

// A name may stand in a path: not empty, no "..", '/', '\\' or ':', and not a name that
// Windows reserves (a device name, a trailing dot or space).
template <class Char>
bool StfsNameIsSafe(std::basic_string_view<Char> name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const Char c = name[i];
    if (c == Char('/') || c == Char('\\') || c == Char(':')) return false;
    if (c == Char('.') && i + 1 < name.size() && name[i + 1] == Char('.')) return false;
  }
  return !zr::IsReservedName(name);
}
// The entry's name as it is used in a path: up to its first zero byte.
std::string_view StfsPathName(const StfsEntry& entry);
// The entries whose names make up `index`'s relative path, outermost first, `index` last:
// parents are followed while they are inside the table, 32 at most (which also ends a
// cycle). False when one of the names fails StfsNameIsSafe.
bool StfsPathChain(const std::vector<StfsEntry>& entries, size_t index, std::vector<size_t>& chain);

// CRC-32C (Castagnoli, reflected, as iSCSI and ext4 use it) of `size` bytes, continued from
// `crc` (0 to begin): the digest that the unpacking keeps of every file it writes. It
// catches what a power cut or a failing disk leaves (zeros, old bytes, a torn write), not a
// forgery. The processor's own instruction where it has one, a table otherwise.
uint32_t Crc32c(uint32_t crc, const uint8_t* bytes, size_t size);
// The same by the table alone: the fallback, and the tests' reference.
uint32_t Crc32cByTable(uint32_t crc, const uint8_t* bytes, size_t size);

// Hands `entry`'s content to `piece` in order, one piece per run of blocks that lie in a
// row in the package (at most kStfsRunBytes): from its first block on, at most
// blockCount + 1 blocks, the next one being block + 1 for a contiguous file and the hash
// table's next-block number otherwise; the last block up to the size, and only that much
// of it need be in the package. Hash tables are read through `read` into `hashBlock`
// (kStfsBlockSize). False when a hash table cannot be read, `piece` fails, or the chain
// ends (block count spent, or the end-of-chain number) before the size is reached.
bool CopyStfsFile(const StfsHeader& header, const StfsEntry& entry, const StfsRead& read,
                  const StfsPiece& piece, uint8_t* hashBlock);
