// The STFS format layer over bytes: block arithmetic, header and file-table fields, paths
// and their checks, and the walk over a file's blocks, against packages built in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "readers/stfs_format.h"

namespace {

std::string Numbered(const char* prefix, int n) {
  std::string name = prefix;
  name += std::to_string(n);
  return name;
}

TEST(StfsBlocks, BackingAndHashBlocks) {
  struct Case {
    uint32_t stride, block, backing, hash;
  } cases[] = {
      {1, 0, 1, 0},
      {1, 169, 170, 0},
      {1, 170, 173, 172},
      {1, 339, 342, 172},
      {1, 340, 344, 343},
      {1, 28899, 29070, 28900},
      {1, 28900, 29074, 29073},
      {2, 0, 2, 0},
      {2, 169, 171, 0},
      {2, 170, 176, 174},
      {2, 28899, 29241, 29070},
      {2, 28900, 29248, 29246},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StfsBackingBlock(c.block, c.stride), c.backing) << c.stride << " " << c.block;
    EXPECT_EQ(StfsHashBlock(c.block, c.stride), c.hash) << c.stride << " " << c.block;
  }
  const StfsHeader header{0xB000, 1, 1, 0};
  EXPECT_EQ(StfsBlockOffset(header, 170), 0xB000u + 173u * 4096u);
  // Offsets are 64-bit: the last 24-bit block lies beyond 4 GiB.
  EXPECT_EQ(StfsBlockOffset(header, 0xFFFFFF),
            0xB000u + uint64_t{StfsBackingBlock(0xFFFFFF, 1)} * 4096u);
}

// A 1024-byte header with its fields set.
std::vector<uint8_t> Header(const char* kind, uint32_t headerSize, uint8_t separation,
                            uint16_t tableBlocks, uint32_t tableStart) {
  std::vector<uint8_t> h(kStfsHeaderBytes);
  memcpy(h.data(), kind, 4);
  for (int i = 0; i < 4; ++i) h[0x340 + i] = static_cast<uint8_t>(headerSize >> (24 - 8 * i));
  h[0x37B] = separation;
  h[0x37C] = static_cast<uint8_t>(tableBlocks);  // little-endian
  h[0x37D] = static_cast<uint8_t>(tableBlocks >> 8);
  h[0x37E] = static_cast<uint8_t>(tableStart);  // little-endian, 24 bits
  h[0x37F] = static_cast<uint8_t>(tableStart >> 8);
  h[0x380] = static_cast<uint8_t>(tableStart >> 16);
  return h;
}

TEST(StfsHeader, Fields) {
  struct Case {
    const char* kind;
    uint32_t headerSize;
    uint8_t separation;
    bool ok;
    uint32_t dataBase, stride;
  } cases[] = {
      {"LIVE", 0xAD0E, 0x01, true, 0xB000, 1},  // rounded up to a block
      {"PIRS", 0xA000, 0x00, true, 0xA000, 2},  // a whole block stays
      {"CON ", 0x971A, 0x02, true, 0xA000, 2},  // only bit 0 counts
      {"CON ", 0, 0x03, true, 0, 1},
      {"LIVE", 0xFFFFF001, 1, true, 0, 1},  // 32-bit arithmetic wraps
      {"CON\0", 0xA000, 1, false, 0, 0},
      {"live", 0xA000, 1, false, 0, 0},
      {"XEX2", 0xA000, 1, false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto h = Header(c.kind, c.headerSize, c.separation, 0x0102, 0x030405);
    StfsHeader header{};
    ASSERT_EQ(ParseStfsHeader(h.data(), h.size(), header), c.ok) << c.kind;
    if (!c.ok) continue;
    EXPECT_EQ(header.dataBase, c.dataBase) << std::hex << c.headerSize;
    EXPECT_EQ(header.stride, c.stride) << int{c.separation};
    EXPECT_EQ(header.tableBlocks, 0x0102u);
    EXPECT_EQ(header.tableStart, 0x030405u);
  }
  const auto h = Header("LIVE", 0xAD0E, 1, 1, 0);
  StfsHeader header{};
  EXPECT_FALSE(ParseStfsHeader(h.data(), h.size() - 1, header));  // shorter than the header
}

// One 64-byte file-table entry.
struct EntryFields {
  std::string name;
  uint8_t flags;  // name length | 0x40 contiguous | 0x80 folder
  uint32_t blockCount, startBlock;
  uint16_t parent;
  uint32_t size;
};

void PutEntry(uint8_t* e, const EntryFields& f) {
  memset(e, 0, kStfsEntrySize);
  memcpy(e, f.name.data(), std::min<size_t>(f.name.size(), 40));
  e[0x28] = f.flags;
  for (int i = 0; i < 3; ++i) {
    e[0x29 + i] = static_cast<uint8_t>(f.blockCount >> (8 * i));  // little-endian
    e[0x2C + i] = e[0x29 + i];
    e[0x2F + i] = static_cast<uint8_t>(f.startBlock >> (8 * i));  // little-endian
  }
  e[0x32] = static_cast<uint8_t>(f.parent >> 8);  // big-endian
  e[0x33] = static_cast<uint8_t>(f.parent);
  for (int i = 0; i < 4; ++i) e[0x34 + i] = static_cast<uint8_t>(f.size >> (24 - 8 * i));
  e[0x38] = 0x5A;  // time stamps, not read
}

TEST(StfsTable, EntryFields) {
  std::vector<uint8_t> block(kStfsBlockSize);
  PutEntry(&block[0], {"default.xex", 11 | 0x40, 0x012345, 0x0A0B0C, 0xFFFF, 0x89ABCDEF});
  PutEntry(&block[64], {"media", 5 | 0x80, 0, 0, 0x8000, 0});
  PutEntry(&block[128], {"frag", 4, 3, 7, 0x0001, 9000});
  // Name length 45 takes five bytes of the following fields (flags, block count...).
  PutEntry(&block[192], {std::string(40, 'n'), 45, 0x000201, 0, 0x7FFF, 1});
  std::vector<StfsEntry> entries;
  EXPECT_FALSE(ParseStfsTableBlock(block.data(), entries));  // entry 4 is zero: the end
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "default.xex");
  EXPECT_TRUE(entries[0].contiguous);
  EXPECT_FALSE(entries[0].isDir);
  EXPECT_EQ(entries[0].blockCount, 0x012345u);
  EXPECT_EQ(entries[0].startBlock, 0x0A0B0Cu);
  EXPECT_EQ(entries[0].parent, -1);
  EXPECT_EQ(entries[0].size, 0x89ABCDEFu);
  EXPECT_TRUE(entries[1].isDir);
  EXPECT_FALSE(entries[1].contiguous);
  EXPECT_EQ(entries[1].parent, -32768);
  EXPECT_EQ(entries[2].parent, 1);
  EXPECT_FALSE(entries[2].contiguous);
  EXPECT_EQ(entries[3].name, std::string(40, 'n') + std::string("\x2D\x01\x02\x00\x01", 5));
  EXPECT_EQ(StfsPathName(entries[3]), std::string(40, 'n') + "\x2D\x01\x02");
  EXPECT_EQ(entries[3].parent, 0x7FFF);
}

// A package in memory: a 1024-byte header, then the data area (data base 4096 here).
struct MemoryPackage {
  std::vector<uint8_t> bytes;
  StfsHeader header;
  std::vector<std::pair<uint64_t, size_t>> reads;  // every read asked for

  MemoryPackage(uint32_t stride, uint32_t blocks) {
    header = {kStfsBlockSize, stride, 0, 0};
    bytes.resize(kStfsBlockSize +
                 (size_t{StfsBackingBlock(blocks - 1, stride)} + 1) * kStfsBlockSize);
  }
  uint8_t* Block(uint32_t b) { return &bytes[StfsBlockOffset(header, b)]; }
  // Fills data block b with a pattern that tells the block from any other.
  void Fill(uint32_t b) {
    for (uint32_t i = 0; i < kStfsBlockSize; ++i) Block(b)[i] = static_cast<uint8_t>(b * 7 + i);
  }
  // Next-block number of b in its group's hash table: entry bytes 21-23, big-endian.
  void SetNext(uint32_t b, uint32_t next) {
    uint8_t* e =
        &bytes[header.dataBase + uint64_t{StfsHashBlock(b, header.stride)} * kStfsBlockSize +
               b % kStfsGroupBlocks * kStfsHashEntrySize];
    e[21] = static_cast<uint8_t>(next >> 16);
    e[22] = static_cast<uint8_t>(next >> 8);
    e[23] = static_cast<uint8_t>(next);
  }
  StfsRead Reader() {
    return [this](uint64_t off, uint8_t* out, size_t n) -> size_t {
      reads.emplace_back(off, n);
      if (off > bytes.size()) return 0;
      n = std::min(n, static_cast<size_t>(bytes.size() - off));
      memcpy(out, &bytes[off], n);
      return n;
    };
  }
};

TEST(StfsTable, ReadBlockByBlockUntilAZeroEntry) {
  MemoryPackage pkg(1, 4);
  // The table: blocks 1 and 2 (three blocks claimed); block 1 full, block 2 ends early.
  pkg.header.tableStart = 1;
  pkg.header.tableBlocks = 3;
  for (int i = 0; i < 64; ++i)
    PutEntry(pkg.Block(1) + i * 64, {Numbered("f", i), 3, 0, 0, 0xFFFF, 0});
  PutEntry(pkg.Block(2), {"last", 4, 0, 0, 0xFFFF, 0});
  std::vector<uint8_t> block(kStfsBlockSize);
  std::vector<StfsEntry> entries;
  ASSERT_TRUE(ReadStfsTable(pkg.header, pkg.Reader(), block.data(), entries));
  ASSERT_EQ(entries.size(), 65u);
  EXPECT_EQ(entries[64].name, "last");
  EXPECT_EQ(pkg.reads.size(), 2u);  // the zero entry stops before block 3 is read

  // A block whose first entry is zero: the table ends before it.
  memset(pkg.Block(2), 0, kStfsEntrySize);
  entries.clear();
  ASSERT_TRUE(ReadStfsTable(pkg.header, pkg.Reader(), block.data(), entries));
  EXPECT_EQ(entries.size(), 64u);

  pkg.header.tableBlocks = 0;  // no table at all
  entries.clear();
  EXPECT_TRUE(ReadStfsTable(pkg.header, pkg.Reader(), block.data(), entries));
  EXPECT_TRUE(entries.empty());

  pkg.header.tableStart = 5000;  // past the end: damaged, not empty
  pkg.header.tableBlocks = 1;
  EXPECT_FALSE(ReadStfsTable(pkg.header, pkg.Reader(), block.data(), entries));

  // A package that ends inside a table block is damaged too, even where the entries
  // before the cut are whole.
  pkg.header.tableStart = 1;
  pkg.header.tableBlocks = 3;
  for (size_t keep : {size_t{kStfsBlockSize} - 1, size_t{64}}) {
    pkg.bytes.resize(StfsBlockOffset(pkg.header, 2) + keep);
    entries.clear();
    EXPECT_FALSE(ReadStfsTable(pkg.header, pkg.Reader(), block.data(), entries)) << keep;
  }
}

TEST(StfsPath, NameChecks) {
  using namespace std::literals;
  struct Case {
    std::string_view name;
    bool safe;
  } cases[] = {
      {"default.xex", true},
      {".", true},
      {"a.b.c", true},
      {"...", false},
      {"..", false},
      {"a..b", false},
      {"a/b", false},
      {"a\\b", false},
      {"c:", false},
      {"", false},
      {"\xC3\xA9t\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StfsNameIsSafe(c.name), c.safe) << c.name;
    const std::wstring wide(c.name.begin(), c.name.end());
    EXPECT_EQ(StfsNameIsSafe(std::wstring_view(wide)), c.safe) << c.name;
  }
  // The name ends at its first zero byte: what follows never reaches a path.
  StfsEntry entry{"half\0/../x"s, false, true, 0, 0, 0, -1};
  EXPECT_EQ(StfsPathName(entry), "half");
}

// The names Windows reserves, as the ZIP and the package reader share them. Narrow names
// are UTF-8; their wide form decodes the two-byte sequences used here.
TEST(ReservedNames, DevicesAndTrailingDotsOrSpaces) {
  struct Case {
    std::string_view name;
    bool reserved;
  } cases[] = {
      {"CON", true},
      {"con", true},
      {"Nul", true},
      {"aux.txt", true},
      {"prn.a.b", true},
      {"nul .txt", true},
      {"NUL  ", true},
      {"nul  .txt", true},  // several spaces, several dots before the extension
      {"COM1   .log", true},
      {"aux...txt", true},
      {"lpt2. .txt", true},
      {"nul  x.txt", false},
      {"COM0", true},
      {"com1", true},
      {"LPT9.bin", true},
      {"lpt1.bin", true},
      {"COM\xC2\xB9", true},
      {"lpt\xC2\xB2.dat", true},
      {"Com\xC2\xB3", true},
      {"CONIN$", true},
      {"conout$.log", true},
      {"a.", true},
      {"a ", true},
      {"...", true},
      {"CONx", false},
      {"console.txt", false},
      {"COM10", false},
      {"COM", false},
      {"LPT", false},
      {"COMA", false},
      {"COM\xC2\xB4", false},
      {"COM\xC2\xB9x", false},
      {" nul", false},
      {"nul_x.txt", false},
      {"conin", false},
      {".hidden", false},
      {"a.b", false},
      {".", false},
      {"..", false},
      {"", false},
      {"\xC3\xA9t\xC3\xA9", false},
  };
  auto widen = [](std::string_view s) {
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
        out += static_cast<wchar_t>((c & 0x1F) << 6 | (static_cast<unsigned char>(s[++i]) & 0x3F));
      } else {
        out += static_cast<wchar_t>(c);
      }
    }
    return out;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zr::IsReservedName(c.name), c.reserved) << c.name;
    const std::wstring wide = widen(c.name);
    EXPECT_EQ(zr::IsReservedName(std::wstring_view(wide)), c.reserved) << c.name;
    // A package name that Windows reserves is not safe; one that is safe is not reserved.
    if (c.reserved) {
      EXPECT_FALSE(StfsNameIsSafe(c.name)) << c.name;
    }
  }

  struct PathCase {
    std::string_view path;
    bool reserved;
  } paths[] = {
      {"x/nul", true},      {"a\\CON\\b.txt", true},
      {"dir./f.txt", true}, {"sp /f.txt", true},
      {"d/COM1/", true},    {"dir/", false},
      {"a/b/c.txt", false}, {"a//b", false},
      {"./a", false},       {"con_dir/aux_file", false},
  };
  for (const auto& p : paths) EXPECT_EQ(zr::HasReservedComponent(p.path), p.reserved) << p.path;
}

std::vector<StfsEntry> Entries(std::initializer_list<std::pair<const char*, int32_t>> list) {
  std::vector<StfsEntry> out;
  for (const auto& [name, parent] : list) out.push_back({name, false, true, 0, 0, 0, parent});
  return out;
}

TEST(StfsPath, ParentChains) {
  std::vector<size_t> chain;
  // Parents outside the table, or negative, put the entry at the root.
  auto entries = Entries({{"dir", -1}, {"a", 0}, {"far", 7}, {"minus", -2}, {"big", 32767}});
  ASSERT_TRUE(StfsPathChain(entries, 1, chain));
  EXPECT_EQ(chain, (std::vector<size_t>{0, 1}));
  for (size_t i : {2, 3, 4}) {
    ASSERT_TRUE(StfsPathChain(entries, i, chain));
    EXPECT_EQ(chain, std::vector<size_t>{i});
  }
  // A cycle stops after 32 parent names: 33 names in all, the outermost the 32nd parent.
  entries = Entries({{"A", 1}, {"B", 0}, {"f", 0}});
  ASSERT_TRUE(StfsPathChain(entries, 2, chain));
  ASSERT_EQ(chain.size(), 33u);
  EXPECT_EQ(chain.front(), 1u);
  EXPECT_EQ(chain.back(), 2u);
  // A chain of 40 folders keeps the 32 nearest.
  entries.clear();
  for (int d = 0; d < 40; ++d) entries.push_back({Numbered("d", d), true, false, 0, 0, 0, d - 1});
  entries.push_back({"f", false, true, 0, 0, 0, 39});
  ASSERT_TRUE(StfsPathChain(entries, 40, chain));
  ASSERT_EQ(chain.size(), 33u);
  EXPECT_EQ(chain.front(), 8u);
  // A bad name anywhere on the way rejects the path.
  entries = Entries({{"..", -1}, {"ok", 0}, {"sub", -1}, {"a:b", 2}});
  EXPECT_FALSE(StfsPathChain(entries, 1, chain));
  EXPECT_FALSE(StfsPathChain(entries, 3, chain));
  EXPECT_TRUE(StfsPathChain(entries, 2, chain));
}

struct Copied {
  bool ok;
  std::vector<uint8_t> data;
  std::vector<std::pair<uint64_t, size_t>> pieces;  // offset and length of each piece
};

// Takes each piece as ExtractStfs does: the package must hold all of it.
Copied Copy(MemoryPackage& pkg, const StfsEntry& entry) {
  std::vector<uint8_t> hash(kStfsBlockSize);
  Copied out;
  out.ok = CopyStfsFile(
      pkg.header, entry, pkg.Reader(),
      [&](uint64_t offset, size_t n) {
        out.pieces.emplace_back(offset, n);
        if (offset > pkg.bytes.size() || n > pkg.bytes.size() - offset) return false;
        out.data.insert(out.data.end(), &pkg.bytes[offset], &pkg.bytes[offset] + n);
        return true;
      },
      hash.data());
  return out;
}

// What a file of `size` bytes over these blocks holds.
std::vector<uint8_t> Expected(MemoryPackage& pkg, const std::vector<uint32_t>& blocks,
                              uint32_t size) {
  std::vector<uint8_t> out;
  for (uint32_t b : blocks) out.insert(out.end(), pkg.Block(b), pkg.Block(b) + kStfsBlockSize);
  out.resize(size);
  return out;
}

TEST(StfsCopy, ContiguousAcrossAGroupComesInTwoPieces) {
  for (uint32_t stride : {1u, 2u}) {
    MemoryPackage pkg(stride, 200);
    std::vector<uint32_t> blocks;
    for (uint32_t b = 160; b < 180; ++b) {
      pkg.Fill(b);
      blocks.push_back(b);
    }
    const uint32_t size = 19 * kStfsBlockSize + 5;  // the last block is written in part
    const StfsEntry entry{"f", false, true, 20, 160, size, -1};
    const Copied got = Copy(pkg, entry);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.data, Expected(pkg, blocks, size));
    // Blocks 160-169, then 170-179 behind the hash table(s) of the second group, the last
    // one up to the size; no hash table is read.
    ASSERT_EQ(got.pieces.size(), 2u);
    EXPECT_EQ(got.pieces[0], std::make_pair(StfsBlockOffset(pkg.header, 160), size_t{10} * 4096));
    EXPECT_EQ(got.pieces[1],
              std::make_pair(StfsBlockOffset(pkg.header, 170), size_t{9} * 4096 + 5));
    EXPECT_TRUE(pkg.reads.empty());
  }
}

TEST(StfsCopy, FragmentedFollowsTheHashTables) {
  for (uint32_t stride : {1u, 2u}) {
    MemoryPackage pkg(stride, 400);
    // Runs of two, back and forth between three groups.
    const std::vector<uint32_t> chain = {350, 351, 10, 11, 168, 169, 170, 171, 5};
    for (size_t i = 0; i < chain.size(); ++i) {
      pkg.Fill(chain[i]);
      pkg.SetNext(chain[i], i + 1 < chain.size() ? chain[i + 1] : 0xFFFFFF);
    }
    const uint32_t size = 8 * kStfsBlockSize + 1;
    const Copied got = Copy(pkg, {"f", false, false, 9, 350, size, -1});
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.data, Expected(pkg, chain, size));
    // One piece per run in a row; 169 and 170 are apart, across a hash table.
    const std::vector<std::pair<uint32_t, size_t>> runs = {
        {350, 2 * 4096}, {10, 2 * 4096}, {168, 2 * 4096}, {170, 2 * 4096}, {5, 1}};
    ASSERT_EQ(got.pieces.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
      EXPECT_EQ(got.pieces[i],
                std::make_pair(StfsBlockOffset(pkg.header, runs[i].first), runs[i].second));
  }
}

TEST(StfsCopy, EmptyFileReadsNothing) {
  MemoryPackage pkg(1, 4);
  const Copied got = Copy(pkg, {"f", false, false, 0, 0xFFFFFF, 0, -1});
  EXPECT_TRUE(got.ok);
  EXPECT_TRUE(got.pieces.empty());
  EXPECT_TRUE(pkg.reads.empty());
}

TEST(StfsCopy, ShortPackagesAndChainsFail) {
  MemoryPackage pkg(1, 10);
  for (uint32_t b = 0; b < 10; ++b) pkg.Fill(b);
  // blockCount + 1 blocks may be read: five blocks with a count of 4 are whole.
  EXPECT_TRUE(Copy(pkg, {"f", false, true, 4, 0, 5 * 4096, -1}).ok);
  // A count of 3 ends the chain before the size is reached.
  EXPECT_FALSE(Copy(pkg, {"f", false, true, 3, 0, 5 * 4096, -1}).ok);
  // Past the end of the package.
  EXPECT_FALSE(Copy(pkg, {"f", false, true, 5, 8, 3 * 4096, -1}).ok);
  // A package cut inside the file's last block: enough when the bytes the file needs are
  // there, whatever the rest of the block would have held.
  pkg.bytes.resize(StfsBlockOffset(pkg.header, 9) + 100);
  EXPECT_FALSE(Copy(pkg, {"f", false, true, 3, 7, 3 * 4096, -1}).ok);
  EXPECT_FALSE(Copy(pkg, {"f", false, true, 3, 7, 2 * 4096 + 101, -1}).ok);
  Copied cut = Copy(pkg, {"f", false, true, 3, 7, 2 * 4096 + 100, -1});
  EXPECT_TRUE(cut.ok);
  EXPECT_EQ(cut.data, Expected(pkg, {7, 8, 9}, 2 * 4096 + 100));
  cut = Copy(pkg, {"f", false, true, 3, 9, 100, -1});
  EXPECT_TRUE(cut.ok);
  EXPECT_EQ(cut.data, Expected(pkg, {9}, 100));
  // A fragmented chain that says "end" too early: nothing is read for the end number.
  for (uint32_t b = 0; b < 3; ++b) pkg.SetNext(b, b + 1);
  pkg.SetNext(1, 0xFFFFFF);
  pkg.reads.clear();
  const Copied ended = Copy(pkg, {"f", false, false, 3, 0, 3 * 4096, -1});
  EXPECT_FALSE(ended.ok);
  EXPECT_EQ(ended.data, Expected(pkg, {0, 1}, 2 * 4096));
  for (const auto& [offset, n] : pkg.reads) EXPECT_LT(offset, pkg.bytes.size());
  for (const auto& [offset, n] : ended.pieces) EXPECT_LT(offset, pkg.bytes.size());
}

// The digest the unpacking keeps: the published check values of CRC-32C (RFC 3720, B.4),
// and the processor's instruction against the table over lengths and offsets that leave
// every tail of its eight-byte steps, continued piece by piece as the unpacking feeds it.
TEST(StfsDigest, Crc32c) {
  const auto crc = [](const std::string& s) {
    return Crc32c(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_EQ(crc(""), 0u);
  EXPECT_EQ(crc("123456789"), 0xE3069283u);
  EXPECT_EQ(crc(std::string(32, '\0')), 0x8A9136AAu);
  EXPECT_EQ(crc(std::string(32, '\xFF')), 0x62A8AB43u);
  std::string ascending;
  for (int i = 0; i < 32; ++i) ascending.push_back(static_cast<char>(i));
  EXPECT_EQ(crc(ascending), 0x46DD794Eu);

  std::vector<uint8_t> bytes(4099);
  uint32_t x = 12345;
  for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  for (size_t start : {0, 1, 3, 7}) {
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 4092}) {
      const uint8_t* p = bytes.data() + start;
      const uint32_t whole = Crc32cByTable(0, p, n);
      EXPECT_EQ(Crc32c(0, p, n), whole) << start << " " << n;
      const size_t half = n / 3;
      EXPECT_EQ(Crc32c(Crc32c(0, p, half), p + half, n - half), whole) << start << " " << n;
    }
  }
}

}  // namespace
