// The ZIP directory over bytes: the records of real archives from Go's and libarchive's
// test suites against a table, and archives built here record by record for what those
// lack (entry comments, extra fields before the ZIP64 block, ZIP64 records that cannot be
// used, records that reach past the archive).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "readers/zip_dir.h"
#include "tests/support/fixture_path.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kNoData = -1;  // ZipEntryData finds no local header or not all the data

struct Record {
  std::string name;
  uint16_t method;
  uint64_t compressed;
  uint64_t uncompressed;
  uint64_t localOffset;
  int64_t data;  // offset of the entry's data, or kNoData
};

// What the directory walk reads: whether an end record is found, the entry count, and
// the records up to the first that cannot be read (`whole` when every announced one was).
struct Walk {
  bool found = false;
  uint64_t count = 0;
  std::vector<Record> records;
  bool whole = false;
};

Walk WalkDirectory(const Bytes& zip) {
  Walk w;
  zr::ZipDirectory dir;
  w.found = zr::FindZipDirectory(zip.data(), zip.size(), dir);
  if (!w.found) return w;
  w.count = dir.count;
  for (uint64_t i = 0; i < dir.count; ++i) {
    zr::ZipEntry e;
    if (!zr::NextZipEntry(zip.data(), zip.size(), dir, e)) return w;
    uint64_t at = 0;
    const bool data = zr::ZipEntryData(zip.data(), zip.size(), e, at);
    w.records.push_back({std::string(e.name), e.method, e.compressedSize, e.uncompressedSize,
                         e.localOffset, data ? static_cast<int64_t>(at) : kNoData});
  }
  w.whole = true;
  return w;
}

void ExpectWalk(const std::string& what, const Walk& got, const Walk& want) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.found, want.found);
  EXPECT_EQ(got.count, want.count);
  EXPECT_EQ(got.whole, want.whole);
  ASSERT_EQ(got.records.size(), want.records.size());
  for (size_t i = 0; i < want.records.size(); ++i) {
    const Record &g = got.records[i], &r = want.records[i];
    EXPECT_EQ(g.name, r.name) << i;
    EXPECT_EQ(g.method, r.method) << r.name;
    EXPECT_EQ(g.compressed, r.compressed) << r.name;
    EXPECT_EQ(g.uncompressed, r.uncompressed) << r.name;
    EXPECT_EQ(g.localOffset, r.localOffset) << r.name;
    EXPECT_EQ(g.data, r.data) << r.name;
  }
}

const std::string kUpstream = std::string(VELMORA_UPSTREAM_DIR) + "/";

TEST(ZipDirectory, UpstreamArchives) {
  const std::string world = "\xE4\xB8\x96\xE7\x95\x8C";  // 世界 in UTF-8
  const std::vector<Record> goTest = {{"test.txt", 8, 25, 26, 0, 66},
                                      {"gophercolor16x16.png", 0, 785, 785, 91, 169}};
  struct Case {
    const char* fixture;
    Walk walk;
  } cases[] = {
      {"go-archive-zip/test.zip", {true, 2, goTest, true}},
      {"go-archive-zip/test-trailing-junk.zip", {true, 2, goTest, true}},
      {"go-archive-zip/test-baddirsz.zip", {true, 2, goTest, true}},
      // 43 bytes in front and the offsets left as they were: no header where they point.
      {"go-archive-zip/test-prefix.zip", {true, 2, {}, false}},
      {"go-archive-zip/readme.zip", {true, 1, {{"README", 8, 598, 1096, 0, 64}}, true}},
      {"go-archive-zip/readme.notzip", {false, 0, {}, false}},
      {"go-archive-zip/dd.zip", {true, 1, {{"filename", 8, 24, 25, 0, 38}}, true}},
      {"go-archive-zip/go-with-datadesc-sig.zip",
       {true, 2, {{"foo.txt", 0, 4, 4, 0, 37}, {"bar.txt", 0, 4, 4, 57, 94}}, true}},
      {"go-archive-zip/winxp.zip",
       {true,
        4,
        {{"hello", 0, 8, 8, 0, 35},
         {"dir/bar", 0, 6, 6, 43, 80},
         {"dir/empty/", 0, 0, 0, 86, 126},
         {"readonly", 0, 12, 12, 126, 164}},
        true}},
      {"go-archive-zip/utf8-osx.zip", {true, 1, {{world, 0, 0, 0, 0, 52}}, true}},
      {"go-archive-zip/utf8-winrar.zip", {true, 1, {{world, 0, 0, 0, 0, 36}}, true}},
      // End records of 0xFFFF / 0xFFFFFFFF; sizes in the ZIP64 extra block (in zip64-2
      // with two more blocks after it).
      {"go-archive-zip/zip64.zip", {true, 1, {{"README", 8, 36, 36, 0, 36}}, true}},
      {"go-archive-zip/zip64-2.zip", {true, 1, {{"README", 8, 36, 36, 0, 36}}, true}},
      {"libarchive/test_read_format_zip_with_invalid_traditional_eocd.zip",
       {true, 2, {{"test1.txt", 0, 0, 0, 0, 71}, {"test2.txt", 0, 0, 0, 91, 162}}, true}},
      {"libarchive/test_read_format_zip_zip64a.zip", {true, 1, {{"-", 8, 8, 6, 0, 51}}, true}},
      {"libarchive/test_read_format_zip_zip64b.zip", {true, 1, {{"-", 8, 8, 6, 0, 43}}, true}},
      {"libarchive/test_read_format_zip_uncompressed_size_off_by_4gib.zip",
       {true, 1, {{"hello.txt", 0, 5, 0x100000005, 0, 59}}, true}},
      {"libarchive/test_read_format_zip_size_exceeds_declared_stored.zip",
       {true, 2, {{"first", 0, 20, 10, 0, 35}, {"second", 0, 11, 11, 55, 91}}, true}},
      {"libarchive/test_read_format_zip_size_exceeds_declared_deflate.zip",
       {true, 2, {{"first", 8, 656, 10, 0, 35}, {"second", 0, 11, 11, 691, 727}}, true}},
      {"libarchive/test_read_format_zip_high_compression.zip",
       {true, 1, {{"char.bin", 8, 437, 262304, 0, 70}}, true}},
      {"libarchive/test_read_format_zip_7z_deflate.zip",
       {true,
        3,
        {{"libxkbcommon-x11.so", 8, 24, 25, 0, 49},
         {"libxkbcommon-x11.so.0", 8, 24, 25, 73, 124},
         {"libxkbcommon-x11.so.0.0.0", 8, 15647, 50280, 148, 203}},
        true}},
      {"libarchive/test_read_format_zip_bzip2.zipx",
       {true, 1, {{"vimrc", 12, 564, 912, 0, 35}}, true}},
      {"libarchive/test_read_format_zip_lzma.zipx",
       {true, 1, {{"vimrc", 14, 569, 912, 0, 35}}, true}},
      {"libarchive/test_read_format_zip_winzip_aes128.zip",
       {true, 1, {{"README", 99, 2689, 6818, 0, 47}}, true}},
  };
  for (const Case& c : cases) {
    const Bytes zip = ReadBytes(HostPath(kUpstream + c.fixture));
    ASSERT_FALSE(zip.empty()) << "fixture missing: " << c.fixture;
    ExpectWalk(c.fixture, WalkDirectory(zip), c.walk);
  }
}

// Little-endian fields appended one after the other.
struct Writer {
  Bytes b;
  Writer& U16(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Writer& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Writer& U64(uint64_t v) {
    return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32));
  }
  Writer& Str(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  uint32_t At() const { return static_cast<uint32_t>(b.size()); }
};

// One entry as the archive stores it: what its local and central records say.
struct Entry {
  std::string name;
  std::string data;        // the stored bytes (method 0 here; the walk does not decode)
  std::string localExtra;  // the local header's extra field (only its length is read)
  std::string extra;       // the central record's extra field
  std::string comment;     // the central record's entry comment
  uint32_t compressed = 0xFFFFFFFE, uncompressed = 0xFFFFFFFE, offset = 0xFFFFFFFE;
  // 0xFFFFFFFE: the true value; anything else is written instead (0xFFFFFFFF points to the
  // ZIP64 extra block).
};

// An extra block: id, data size, data.
std::string ExtraBlock(uint16_t id, const std::string& data, int sizeField = -1) {
  Writer w;
  w.U16(id).U16(sizeField < 0 ? static_cast<uint32_t>(data.size())
                              : static_cast<uint32_t>(sizeField));
  return std::string(w.b.begin(), w.b.end()) + data;
}
std::string Values64(std::initializer_list<uint64_t> values) {
  Writer w;
  for (uint64_t v : values) w.U64(v);
  return std::string(w.b.begin(), w.b.end());
}

struct Layout {
  bool zip64 = false;              // ZIP64 end record and locator before the end record
  uint64_t zip64Count = 0;         // what the ZIP64 end record says (0: the entry count)
  uint32_t endCount = 0xFFFFFFFE;  // the end record's 16-bit count (0xFFFFFFFE: the true one)
  uint32_t endOffset = 0xFFFFFFFE;
  uint32_t thisDisk = 0xFFFFFFFE;  // entries on this disk, in both end records (0xFFFFFFFE:
                                   // the count); only the total is read
  std::string breakZip64;          // "locator", "end" (signatures) or "outside" (the locator points
                                   // to the archive comment, 55 bytes that start like a ZIP64 end
                                   // record: a whole one would end a byte past the archive)
  std::string comment;             // the archive comment
};

// An archive, and the offset of its central directory in `directory`.
Bytes BuildArchive(const std::vector<Entry>& entries, const Layout& layout, uint32_t& directory) {
  Writer out, central;
  for (const Entry& e : entries) {
    const uint32_t local = out.At();
    out.U32(0x04034B50)                                   // local header signature
        .U16(20)                                          // version needed
        .U16(0)                                           // flags
        .U16(0)                                           // method: stored
        .U32(0)                                           // time and date
        .U32(0)                                           // CRC-32 (not read)
        .U32(static_cast<uint32_t>(e.data.size()))        // compressed size (not read)
        .U32(static_cast<uint32_t>(e.data.size()))        // uncompressed size (not read)
        .U16(static_cast<uint32_t>(e.name.size()))        // name length
        .U16(static_cast<uint32_t>(e.localExtra.size()))  // extra field length
        .Str(e.name)
        .Str(e.localExtra)
        .Str(e.data);
    auto value = [](uint32_t given, uint32_t real) { return given == 0xFFFFFFFE ? real : given; };
    const auto size = static_cast<uint32_t>(e.data.size());
    central
        .U32(0x02014B50)                               // central header signature
        .U16(20)                                       // version made by
        .U16(20)                                       // version needed
        .U16(0)                                        // flags
        .U16(0)                                        // method: stored
        .U32(0)                                        // time and date
        .U32(0)                                        // CRC-32
        .U32(value(e.compressed, size))                // compressed size
        .U32(value(e.uncompressed, size))              // uncompressed size
        .U16(static_cast<uint32_t>(e.name.size()))     // name length
        .U16(static_cast<uint32_t>(e.extra.size()))    // extra field length
        .U16(static_cast<uint32_t>(e.comment.size()))  // comment length
        .U16(0)                                        // disk number
        .U16(0)                                        // internal attributes
        .U32(e.name.ends_with('/') ? 0x10 : 0x20)      // external attributes
        .U32(value(e.offset, local))                   // local header offset
        .Str(e.name)
        .Str(e.extra)
        .Str(e.comment);
  }
  directory = out.At();
  out.Str(std::string(central.b.begin(), central.b.end()));
  const uint64_t count = entries.size();
  if (layout.zip64) {
    const uint32_t at = out.At();
    out.U32(layout.breakZip64 == "end" ? 0 : 0x06064B50)  // ZIP64 end record signature
        .U64(44)                                          // size of the rest of the record
        .U16(45)                                          // version made by
        .U16(45)                                          // version needed
        .U32(0)                                           // this disk
        .U32(0)                                           // disk with the directory
        .U64(layout.thisDisk != 0xFFFFFFFE ? layout.thisDisk
             : layout.zip64Count           ? layout.zip64Count
                                           : count)                    // entries on this disk
        .U64(layout.zip64Count ? layout.zip64Count : count)  // entries in total
        .U64(central.b.size())                               // directory size
        .U64(directory);                                     // directory offset
    const uint64_t commentAt = out.At() + 20 + 22;  // behind the locator and the end record
    out.U32(layout.breakZip64 == "locator" ? 0 : 0x07064B50)   // locator signature
        .U32(0)                                                // disk with the ZIP64 end record
        .U64(layout.breakZip64 == "outside" ? commentAt : at)  // its offset
        .U32(1);                                               // disks
  }
  const uint32_t endCount =
      layout.endCount == 0xFFFFFFFE ? static_cast<uint32_t>(count) : layout.endCount;
  out.U32(0x06054B50)                                                   // end record signature
      .U16(0)                                                           // this disk
      .U16(0)                                                           // disk with the directory
      .U16(layout.thisDisk != 0xFFFFFFFE ? layout.thisDisk : endCount)  // entries on this disk
      .U16(endCount)                                                    // entries in total
      .U32(static_cast<uint32_t>(central.b.size()))                     // directory size
      .U32(layout.endOffset == 0xFFFFFFFE ? directory : layout.endOffset)  // directory offset
      .U16(static_cast<uint32_t>(layout.comment.size()))                   // comment length
      .Str(layout.comment);
  return out.b;
}

TEST(ZipDirectory, BuiltArchives) {
  // Three entries with comments between the records; the second's sizes and local offset
  // in a ZIP64 block behind a block of another kind; local extra fields of other lengths
  // than the central ones.
  const std::vector<Entry> three = {
      {"a.txt", "hello", "LX", ExtraBlock(0x5455, "\x01\x02\x03\x04\x05"), "first entry"},
      {"big.bin", "0123456789", "",
       ExtraBlock(0x5455, "time") + ExtraBlock(1, Values64({0x123456789, 10, 42})),
       "the second entry's comment", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {"dir/", "", "abcdef", "", "a folder"},
  };
  // Local headers of 30 bytes, the name and the local extra field, then the data: a.txt's
  // at 0 (data at 37), big.bin's at 42 (data at 79), dir/'s at 89 (data at 129).
  const std::vector<Record> threeRecords = {{"a.txt", 0, 5, 5, 0, 37},
                                            {"big.bin", 0, 10, 0x123456789, 42, 79},
                                            {"dir/", 0, 0, 0, 89, 129}};

  struct Case {
    const char* what;
    std::vector<Entry> entries;
    Layout layout;
    Walk walk;
  } cases[] = {
      {"entry comments and extra fields", three, {}, {true, 3, threeRecords, true}},
      {"an archive comment",
       three,
       {.comment = "about the archive"},
       {true, 3, threeRecords, true}},
      {"a ZIP64 end record holds the count and the offset",
       three,
       {.zip64 = true, .endCount = 0xFFFF, .endOffset = 0xFFFFFFFF},
       {true, 3, threeRecords, true}},
      {"the total count, not the entries on this disk",
       three,
       {.thisDisk = 1},
       {true, 3, threeRecords, true}},
      {"the ZIP64 total count, not the entries on this disk",
       three,
       {.zip64 = true, .endCount = 0xFFFF, .thisDisk = 1},
       {true, 3, threeRecords, true}},
      {"a ZIP64 end record for the count alone",
       three,
       {.zip64 = true, .endCount = 0xFFFF},
       {true, 3, threeRecords, true}},
      {"a ZIP64 end record for the offset alone",
       three,
       {.zip64 = true, .endOffset = 0xFFFFFFFF},
       {true, 3, threeRecords, true}},
      {"a ZIP64 end record is not read when the end record's values are real",
       three,
       {.zip64 = true, .zip64Count = 2},
       {true, 3, threeRecords, true}},
      {"a broken locator leaves the end record's values",
       three,
       {.zip64 = true, .endCount = 0xFFFF, .breakZip64 = "locator"},
       {true, 0xFFFF, threeRecords, false}},
      {"a broken ZIP64 end record leaves the end record's values",
       three,
       {.zip64 = true, .endOffset = 0xFFFFFFFF, .breakZip64 = "end"},
       {true, 3, {}, false}},
      {"a ZIP64 end record past the archive leaves the end record's values",
       three,
       {.zip64 = true,
        .endOffset = 0xFFFFFFFF,
        .breakZip64 = "outside",
        .comment = "PK\x06\x06" + std::string(51, '\x01')},
       {true, 3, {}, false}},
      {"only the compressed size in the ZIP64 block",
       {{"c", "xyz", "", ExtraBlock(1, Values64({7})), "", 0xFFFFFFFF}},
       {},
       {true, 1, {{"c", 0, 7, 3, 0, 31}}, true}},
      {"the local offset after the uncompressed size",
       {{"c", "xyz", "", ExtraBlock(1, Values64({9, 0})), "", 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF}},
       {},
       {true, 1, {{"c", 0, 3, 9, 0, 31}}, true}},
      {"a ZIP64 block too short for its values",
       {{"c", "xyz", "", ExtraBlock(1, Values64({3})), "", 0xFFFFFFFF, 0xFFFFFFFF}},
       {},
       {true, 1, {}, false}},
      {"an empty ZIP64 block where a value is needed",
       {{"c", "xyz", "", ExtraBlock(1, ""), "", 0xFFFFFFFF}},
       {},
       {true, 1, {}, false}},
      {"a ZIP64 block running past the extra field",
       {{"c", "xyz", "", ExtraBlock(1, Values64({3}), 16), "", 0xFFFFFFFF}},
       {},
       {true, 1, {}, false}},
      {"another block running past the extra field is ignored",
       {{"c", "xyz", "", ExtraBlock(0x5455, "ab", 9), ""}},
       {},
       {true, 1, {{"c", 0, 3, 3, 0, 31}}, true}},
      {"a local header offset past the archive",
       {{"c", "xyz", "", "", "", 0xFFFFFFFE, 0xFFFFFFFE, 1000}},
       {},
       {true, 1, {{"c", 0, 3, 3, 1000, kNoData}}, true}},
      {"a local header offset at no local header",
       {{"c", "xyz", "", "", "", 0xFFFFFFFE, 0xFFFFFFFE, 1}},
       {},
       {true, 1, {{"c", 0, 3, 3, 1, kNoData}}, true}},
      {"data reaching into the directory is inside the archive",
       {{"c", "xyz", "", "", "", 50}},
       {},
       {true, 1, {{"c", 0, 50, 3, 0, 31}}, true}},
  };
  for (const Case& c : cases) {
    uint32_t dirOffset = 0;
    const Bytes zip = BuildArchive(c.entries, c.layout, dirOffset);
    ExpectWalk(c.what, WalkDirectory(zip), c.walk);
  }
}

// Data that ends exactly at the end of the archive is inside it; one byte more is not.
// So is a central record whose name, extra field or comment ends exactly there.
TEST(ZipDirectory, RecordsAtTheEndOfTheArchive) {
  uint32_t directory = 0;
  const Bytes zip = BuildArchive({{"c", "xyz", "", "", "a comment"}}, {}, directory);
  zr::ZipEntry e{0, 3, 3, 0, {}};
  uint64_t at = 0;
  EXPECT_TRUE(zr::ZipEntryData(zip.data(), 31 + 3, e, at));
  EXPECT_EQ(at, 31u);
  EXPECT_FALSE(zr::ZipEntryData(zip.data(), 31 + 2, e, at));
  EXPECT_FALSE(zr::ZipEntryData(zip.data(), 29, e, at));  // the local header itself cut

  const size_t recordEnd = directory + 46 + 1 + 9;
  for (size_t size : {recordEnd, recordEnd - 1, size_t{directory} + 46, size_t{directory} + 45}) {
    zr::ZipDirectory dir{1, directory};
    EXPECT_EQ(zr::NextZipEntry(zip.data(), size, dir, e), size == recordEnd) << size;
  }
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The end record is searched from 22 bytes before the end backwards, over room for a
// comment of up to 65 535 bytes; the one nearest the end is taken.
TEST(ZipDirectory, EndRecordSearch) {
  uint32_t directory = 0;
  const Bytes plain = BuildArchive({{"c", "xyz", "", "", ""}}, {}, directory);
  const Bytes end(plain.end() - 22, plain.end());
  Bytes seven = end;
  seven[10] = 7;  // total number of entries
  struct Case {
    const char* what;
    Bytes zip;
    bool found;
    uint64_t count;
  };
  std::vector<Case> cases = {
      {"a comment of 65 535 bytes",
       BuildArchive({{"c", "xyz", "", "", ""}}, {.comment = std::string(65535, 'x')}, directory),
       true, 1},
      {"65 535 bytes after the end record", plain + Bytes(65535, 'x'), true, 1},
      {"65 536 bytes after the end record", plain + Bytes(65536, 'x'), false, 0},
      {"the end record nearest the end", plain + seven, true, 7},
      {"an end record alone", end, true, 1},
      {"21 bytes of an end record", Bytes(end.begin() + 1, end.end()), false, 0},
      {"no end record", Bytes(100, 0), false, 0},
  };
  {
    // An empty archive whose end record stands 20 bytes in, right behind the locator of a
    // ZIP64 end record that is kept in the archive comment.
    Writer w;
    w.U32(0x07064B50).U32(0).U64(42).U32(1);  // locator: signature, disk, ZIP64 end at 42, disks
    w.U32(0x06054B50).U16(0).U16(0);          // end record at 20: signature, disks
    w.U16(0xFFFF).U16(0xFFFF);                // entries: in the ZIP64 end record
    w.U32(0).U32(0xFFFFFFFF);                 // directory size, offset: in the ZIP64 record
    w.U16(56);                                // comment length
    w.U32(0x06064B50).U64(44).U16(45).U16(45).U32(0).U32(0);  // ZIP64 end record at 42
    w.U64(0).U64(0).U64(0).U64(0);  // entries on this disk, in total; directory size, offset
    cases.push_back({"an end record 20 bytes in, behind a locator", w.b, true, 0});
  }
  for (const Case& c : cases) {
    zr::ZipDirectory dir{0, 0};
    EXPECT_EQ(zr::FindZipDirectory(c.zip.data(), c.zip.size(), dir), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(dir.count, c.count) << c.what;
    }
  }
}

TEST(ZipDirectory, SkippedNames) {
  struct Case {
    std::string_view name;
    bool skipped;
  } cases[] = {
      {"", true},          {"a/../b", true},      {"x..y", true},       {"..", true},
      {"/abs", true},      {"\\abs", true},       {"C:x", true},        {"dir/c:", true},
      {"nul", true},       {"dir/aux.c/f", true}, {"a./b", true},       {"a /b", true},
      {"a.txt", false},    {"dir/", false},       {"a/b/c.txt", false}, {".hidden", false},
      {"a\\b.txt", false}, {"x.y.z", false},      {"con_x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zr::ZipNameSkipped(c.name), c.skipped) << c.name;
}

// The check value of the CRC-32 of ZIP, a continued computation, and long inputs at every
// alignment against the bit-by-bit definition (polynomial 0xEDB88320, reflected).
TEST(ZipDirectory, Crc32) {
  const auto crc = [](std::string_view s, uint32_t from = 0) {
    return zr::Crc32(from, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  const auto bitwise = [](std::string_view s) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : s) {
      c ^= byte;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  EXPECT_EQ(crc(""), 0u);
  EXPECT_EQ(crc("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc("56789", crc("1234")), 0xCBF43926u);
  std::string bytes;
  for (uint32_t i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>((i * 2654435761u) >> 24));
  for (size_t start : {size_t{0}, size_t{1}, size_t{3}, size_t{7}})
    for (size_t n : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{63}, 993 - start})
      EXPECT_EQ(crc(std::string_view(bytes).substr(start, n)),
                bitwise(std::string_view(bytes).substr(start, n)))
          << start << " " << n;
}

}  // namespace
