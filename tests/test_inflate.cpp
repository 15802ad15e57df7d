// zr::InflateRaw: the edge cases of damaged and unusual streams (built bit by bit below),
// upstream test streams, and streams made by zlib (and natively libdeflate) from real
// files. Every case runs through the default (fast) path and the careful path alone; both
// must give the expected result and bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "readers/inflate.h"
#include "readers/inflate_internal.h"
#include "tests/support/fixture_path.h"
#include "tests/support/sha256.h"

#ifdef VELMORA_NATIVE_ORACLES
#include <libdeflate.h>
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Result {
  bool ok;
  Bytes out;
};

Result Decode(const Bytes& in, const Bytes& history, bool careful, uint64_t limit = UINT64_MAX) {
  Result r{false, history};
  r.ok = zr::InflateRaw(in.data(), in.size(), r.out, zr::InflateOptions{limit, careful});
  return r;
}

// Where a case's stream may end. The fast loop only runs with sixteen bytes of input and
// 301 bytes of output room ahead of it, more than a hand-built stream and an empty vector
// have; so a case is also decoded with filler after the stream and with room for the
// output, which leaves the careful decoder only the block headers. A case whose result
// depends on where the input ends (a stream cut short) is decoded in the tail alone.
enum class End { kFillerAfter, kInTail };

constexpr size_t kFillerBytes = 64;
constexpr uint8_t kFiller = 0xA5;
constexpr size_t kRoom = 1 << 16;

void ExpectResult(const std::string& what, bool gotOk, const Bytes& got, bool ok,
                  const Bytes& out) {
  EXPECT_EQ(gotOk, ok) << what;
  EXPECT_TRUE(got == out) << what << ": " << got.size() << " bytes, expected " << out.size();
}

// Both paths, compared with the expectation (`out` includes the history); then, unless
// the case ends in the tail, the fast loop's run over the same stream with filler after
// it, into a vector with reserved room, into a large caller buffer and into one just the
// size of the output.
void ExpectDecodes(const std::string& what, const Bytes& in, const Bytes& history, bool ok,
                   const Bytes& out, End end = End::kFillerAfter) {
  for (bool careful : {false, true}) {
    const Result r = Decode(in, history, careful);
    ExpectResult(what + (careful ? " (careful)" : " (fast)"), r.ok, r.out, ok, out);
  }
  Bytes padded = in;
  if (end == End::kFillerAfter) padded.insert(padded.end(), kFillerBytes, kFiller);

  Bytes vec = history;
  vec.reserve(std::max(history.size(), out.size()) + kRoom);
  const bool vecOk = zr::InflateRaw(padded.data(), padded.size(), vec);
  ExpectResult(what + " (room in the vector)", vecOk, vec, ok, out);

  Bytes buffer(std::max(history.size(), out.size()) + kRoom, 0xCD);
  std::copy(history.begin(), history.end(), buffer.begin());
  uint64_t length = history.size();
  const bool intoOk = zr::InflateInto(padded.data(), padded.size(), buffer.data(), buffer.size(),
                                      length, zr::InflateOptions{});
  buffer.resize(std::min<uint64_t>(length, buffer.size()));
  ExpectResult(what + " (caller buffer)", intoOk, buffer, ok, out);

  // A caller buffer just the size of the output: nothing may be written past it.
  constexpr size_t kGuard = 64;
  Bytes exact(std::max(history.size(), out.size()) + kGuard, 0xCD);
  std::copy(history.begin(), history.end(), exact.begin());
  length = history.size();
  const bool exactOk = zr::InflateInto(padded.data(), padded.size(), exact.data(),
                                       exact.size() - kGuard, length, zr::InflateOptions{});
  EXPECT_TRUE(std::all_of(exact.end() - kGuard, exact.end(), [](uint8_t c) { return c == 0xCD; }))
      << what << ": written past the caller buffer";
  exact.resize(std::min<uint64_t>(length, exact.size() - kGuard));
  ExpectResult(what + " (exact caller buffer)", exactOk, exact, ok, out);
}

// DEFLATE bit packing: fields go least-significant bit first, Huffman codes most
// significant bit first (RFC 1951, 3.1.1).
struct BitWriter {
  Bytes bytes;
  uint64_t bits = 0;

  void Bit(uint32_t b) {
    if (bits % 8 == 0) bytes.push_back(0);
    bytes.back() |= static_cast<uint8_t>((b & 1) << (bits % 8));
    ++bits;
  }
  BitWriter& Field(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Bit(value >> i);
    return *this;
  }
  BitWriter& Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Bit(code >> i);
    return *this;
  }
  BitWriter& Header(bool last, int type) { return Field(last, 1).Field(type, 2); }
  // A stored block: pad to the byte, LEN, NLEN (given, so it can be wrong), the bytes.
  BitWriter& Stored(bool last, const std::string& data, int nlen = -1) {
    Header(last, 0);
    while (bits % 8) Bit(0);
    const uint32_t len = static_cast<uint32_t>(data.size());
    Field(len, 16).Field(nlen < 0 ? ~len & 0xFFFF : nlen, 16);
    for (char c : data) Field(static_cast<uint8_t>(c), 8);
    return *this;
  }
  // Fixed-code symbols (RFC 1951, 3.2.6).
  BitWriter& FixedLit(int sym) {
    if (sym < 144) return Code(0x30 + sym, 8);
    if (sym < 256) return Code(0x190 + sym - 144, 9);
    if (sym < 280) return Code(sym - 256, 7);
    return Code(0xC0 + sym - 280, 8);
  }
  BitWriter& FixedMatch(int length, int distance);
  Bytes Cut(uint64_t keepBits) const {  // the stream up to a byte boundary
    EXPECT_EQ(keepBits % 8, 0u);
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(keepBits / 8));
  }
};

constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

int LengthSymbol(int length) {
  int i = 28;
  while (kLengthBase[i] > length) --i;
  return i;
}
int DistSymbol(int distance) {
  int i = 29;
  while (kDistBase[i] > distance) --i;
  return i;
}

BitWriter& BitWriter::FixedMatch(int length, int distance) {
  const int l = LengthSymbol(length), d = DistSymbol(distance);
  FixedLit(257 + l).Field(length - kLengthBase[l], kLengthExtra[l]);
  return Code(d, 5).Field(distance - kDistBase[d], kDistExtra[d]);
}

// A dynamic block with given code lengths. Its code-length code gives all 19 code-length
// symbols 5-bit codes (an incomplete code: fine for this decoder), so symbol s is written
// as the 5-bit value s.
struct Dynamic {
  std::vector<int> lit, dist;
  std::vector<uint32_t> litCode, distCode;

  // Canonical codes (RFC 1951, 3.2.2) for codes that are not over-subscribed.
  static std::vector<uint32_t> Canonical(const std::vector<int>& lengths) {
    int count[16] = {};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[16] = {}, code = 0;
    for (int bits = 1; bits < 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
  }
  Dynamic(std::vector<int> litLengths, std::vector<int> distLengths)
      : lit(std::move(litLengths)), dist(std::move(distLengths)) {
    litCode = Canonical(lit);
    distCode = Canonical(dist);
  }
  // Header with the lengths written one symbol each (no repeats).
  void Header(BitWriter& w, bool last) const {
    HeaderStart(w, last);
    for (int l : lit) w.Code(l, 5);
    for (int l : dist) w.Code(l, 5);
  }
  void HeaderStart(BitWriter& w, bool last) const {
    w.Header(last, 2);
    w.Field(static_cast<uint32_t>(lit.size() - 257), 5);  // HLIT
    w.Field(static_cast<uint32_t>(dist.size() - 1), 5);   // HDIST
    w.Field(15, 4);                                       // HCLEN: all 19 code-length lengths
    for (int i = 0; i < 19; ++i) w.Field(5, 3);
  }
  void Lit(BitWriter& w, int sym) const { w.Code(litCode[sym], lit[sym]); }
  void Match(BitWriter& w, int lengthSym, int lengthExtra, int distSym, int distExtra) const {
    Lit(w, 257 + lengthSym);
    w.Field(lengthExtra, kLengthExtra[lengthSym]);
    w.Code(distCode[distSym], dist[distSym]);
    if (distSym < 30) w.Field(distExtra, kDistExtra[distSym]);
  }
};

std::vector<int> Lengths(int n, std::initializer_list<std::pair<int, int>> symbolLengths) {
  std::vector<int> v(static_cast<size_t>(n), 0);
  for (auto [s, l] : symbolLengths) v[static_cast<size_t>(s)] = l;
  return v;
}

TEST(InflateRaw, EdgeCases) {
  struct Case {
    std::string what;
    Bytes in;
    Bytes history;
    bool ok;
    Bytes out;
    End end;
  };
  std::vector<Case> cases;
  auto add = [&](std::string what, Bytes in, bool ok, Bytes out, Bytes history = {}) {
    cases.push_back({std::move(what), std::move(in), std::move(history), ok, std::move(out),
                     End::kFillerAfter});
  };
  auto addTail = [&](std::string what, Bytes in, bool ok, Bytes out) {
    cases.push_back({std::move(what), std::move(in), {}, ok, std::move(out), End::kInTail});
  };

  addTail("empty input", {}, false, {});
  add("final stored block of length 0", BitWriter().Stored(true, "").bytes, true, {});
  add("stored block with a wrong length complement", BitWriter().Stored(true, "abc", 0x1234).bytes,
      true, B("abc"));
  {
    Bytes in = BitWriter().Stored(true, "abcde").bytes;
    in.erase(in.end() - 2, in.end());
    addTail("stored block running past the input", in, false, {});
    // The header byte, then LEN and NLEN cut after 0 to 3 of their 4 bytes.
    for (size_t keep = 0; keep < 4; ++keep)
      addTail("stored block with " + std::to_string(keep) + " of its 4 length bytes",
              Bytes(in.begin(), in.begin() + 1 + static_cast<long>(keep)), false, {});
  }
  {
    Bytes in = BitWriter().Stored(true, "abc").bytes;
    in.insert(in.end(), {0xFF, 0xFF, 0x07});
    add("bytes after the final block are ignored", in, true, B("abc"));
  }
  addTail("input ends after a non-final block", BitWriter().Stored(false, "abc").bytes, false,
          B("abc"));
  add("stored block after a fixed one starts at the next byte",
      BitWriter().Header(false, 1).FixedLit('x').FixedLit(256).Stored(true, "yz").bytes, true,
      B("xyz"));
  add("block type 3", BitWriter().Header(true, 3).Field(0, 13).bytes, false, {});
  add("distance 1, length 258",
      BitWriter().Header(true, 1).FixedLit('a').FixedMatch(258, 1).FixedLit(256).bytes, true,
      Bytes(259, 'a'));
  add("distance equal to the output size copies from the first byte",
      BitWriter()
          .Header(true, 1)
          .FixedLit('a')
          .FixedLit('b')
          .FixedLit('c')
          .FixedMatch(5, 3)
          .FixedLit(256)
          .bytes,
      true, B("abcabcab"));
  add("distance one beyond the output size",
      BitWriter()
          .Header(true, 1)
          .FixedLit('a')
          .FixedLit('b')
          .FixedLit('c')
          .FixedMatch(3, 4)
          .FixedLit(256)
          .bytes,
      false, B("abc"));
  add("history in the vector is referenced by the first match",
      BitWriter().Header(true, 1).FixedMatch(4, 3).FixedLit(256).bytes, true, B("xyzx"), B("xyz"));
  add("history bounds the distance too",
      BitWriter().Header(true, 1).FixedMatch(3, 4).FixedLit(256).bytes, false, {}, B("xyz"));
  // The fixed code gives codes to literal/length symbols 286 and 287 and to distance
  // symbols 30 and 31, just past the tables of lengths and distances; they fail.
  for (int sym : {286, 287})
    add("fixed-code literal/length symbol " + std::to_string(sym),
        BitWriter().Header(true, 1).FixedLit('a').FixedLit(sym).Field(0, 16).bytes, false, B("a"));
  for (int sym : {30, 31})
    add("fixed-code distance symbol " + std::to_string(sym),
        BitWriter().Header(true, 1).FixedLit('a').FixedLit(257).Code(sym, 5).Field(0, 16).bytes,
        false, B("a"));

  // HLIT 288 and HDIST 32: symbols 286/287 and distances 30/31 get codes and only fail
  // when the data uses them.
  const Dynamic wide(Lengths(288, {{'A', 2}, {256, 2}, {257, 3}, {287, 3}}),
                     Lengths(32, {{0, 1}, {30, 2}, {31, 2}}));
  {
    BitWriter w;
    wide.Header(w, true);
    wide.Lit(w, 'A');
    wide.Lit(w, 'A');
    wide.Match(w, 0, 0, 0, 0);
    wide.Lit(w, 256);
    add("HLIT 288 and HDIST 32 are accepted", w.bytes, true, B("AAAAA"));
  }
  {
    BitWriter w;
    wide.Header(w, true);
    wide.Lit(w, 'A');
    wide.Lit(w, 287);
    w.Field(0, 16);
    add("literal/length symbol 287 fails where it occurs", w.bytes, false, B("A"));
  }
  for (int sym : {30, 31}) {
    BitWriter w;
    wide.Header(w, true);
    wide.Lit(w, 'A');
    wide.Match(w, 0, 0, sym, 0);
    w.Field(0, 16);
    add("distance symbol " + std::to_string(sym) + " fails where it occurs", w.bytes, false,
        B("A"));
  }
  {
    const Dynamic d(Lengths(258, {{'a', 1}, {256, 2}, {257, 2}}), Lengths(1, {{0, 1}}));
    BitWriter w;
    d.Header(w, true);
    d.Lit(w, 'a');
    d.Match(w, 0, 0, 0, 0);
    d.Match(w, 0, 0, 0, 0);
    d.Lit(w, 256);
    add("a single distance code of length 1 (incomplete) decodes", w.bytes, true, B("aaaaaaa"));
  }
  {
    // 'a' is "0", end of block "10": "11" is a missing branch.
    const Dynamic d(Lengths(257, {{'a', 1}, {256, 2}}), Lengths(1, {{0, 1}}));
    BitWriter w;
    d.Header(w, true);
    d.Lit(w, 'a');
    w.Code(0x3, 2).Field(0xFFFF, 16);
    add("an incomplete code fails where data reaches a missing branch", w.bytes, false, B("a"));
  }
  {
    // Three codes of length 1: 'a' is "0", end of block "1", 257 is never reached.
    BitWriter w;
    Dynamic d(Lengths(258, {{'a', 1}, {256, 1}, {257, 1}}), Lengths(1, {{0, 1}}));
    d.Header(w, true);
    w.Code(0, 1).Code(0, 1).Code(1, 1);
    add("an over-subscribed code decodes the symbols it reaches", w.bytes, true, B("aa"));
  }
  {
    const Dynamic d(Lengths(257, {}), Lengths(1, {}));
    BitWriter w;
    d.HeaderStart(w, true);
    w.Code(16, 5).Field(0, 2).Field(0, 16);
    add("code-length repeat 16 as the first length", w.bytes, false, {});
  }
  {
    const Dynamic d(Lengths(257, {}), Lengths(1, {}));
    BitWriter w;
    d.HeaderStart(w, true);
    w.Code(8, 5);                 // one length...
    w.Code(18, 5).Field(127, 7);  // ...138 zeros...
    w.Code(18, 5).Field(106, 7);  // ...117 zeros: 256 of the 258 entries
    w.Code(16, 5).Field(0, 2);    // 3 more would pass HLIT + HDIST
    w.Field(0, 16);
    add("code-length repeat past HLIT + HDIST", w.bytes, false, {});
  }

  // Running out of input. Seven 9-bit literals put the end of block code's last bit just
  // past a byte boundary: 3 + 7 * 9 + 6 = 72 bits.
  {
    BitWriter w;
    w.Header(true, 1);
    for (int i = 0; i < 7; ++i) w.FixedLit(0xFF);
    w.FixedLit(256);
    addTail("final end-of-block code lacking only its last (0) bit", w.Cut(72), true,
            Bytes(7, 0xFF));
  }
  {
    BitWriter w;
    w.Header(true, 1);
    for (int i = 0; i < 8; ++i) w.FixedLit(0xFF);
    w.FixedLit(256);
    addTail("final end-of-block code lacking two bits", w.Cut(3 + 8 * 9 + 5), false,
            Bytes(8, 0xFF));
  }
  {
    BitWriter w;
    w.Header(false, 1);
    for (int i = 0; i < 7; ++i) w.FixedLit(0xFF);
    w.FixedLit(256);
    addTail("non-final end-of-block code lacking its last bit", w.Cut(72), false, Bytes(7, 0xFF));
  }
  {
    BitWriter w;
    w.Header(true, 1);
    for (int i = 0; i < 6; ++i) w.FixedLit(0xFF);
    w.FixedLit(0);  // "00110000": completing it with the 0 bit gives a literal
    addTail("a literal completed by the missing 0 bit is not appended", w.Cut(3 + 6 * 9 + 7), false,
            Bytes(6, 0xFF));
  }
  {
    BitWriter w;
    w.Header(true, 1);
    for (int i = 0; i < 9; ++i) w.FixedLit(0xFF);
    w.FixedMatch(3, 6);  // distance symbol 4 has one extra bit
    w.FixedLit(256);
    add("distance with its extra bits present", w.bytes, true, Bytes(12, 0xFF));
    addTail("distance lacking its extra bits", w.Cut(3 + 9 * 9 + 7 + 5), false, Bytes(9, 0xFF));
  }

  {
    // 'a' is "0", end of block "10", length symbol 269 (19-22, two extra bits) "11"; the one
    // distance code is "0". The stream ends one bit into the length's extra bits: they read
    // as missing, and although the bit left over is a whole distance code, no match is made.
    const Dynamic d(Lengths(270, {{'a', 1}, {256, 2}, {269, 2}}), Lengths(1, {{0, 1}}));
    BitWriter w;
    d.Header(w, true);
    int count = 1;  // a byte of output for the match to copy
    d.Lit(w, 'a');
    for (; (w.bits + 3) % 8 != 0; ++count) d.Lit(w, 'a');
    d.Lit(w, 269);
    w.Field(0, 1);
    addTail("a length's extra bits cut short", w.bytes, false,
            Bytes(static_cast<size_t>(count), 'a'));
  }

  for (const Case& c : cases)
    ExpectDecodes(c.what, c.in, c.history, c.ok, c.history + c.out, c.end);
}

// The bytes a stream decodes to, expanded beside the writing of it one byte at a time.
struct Model {
  Bytes bytes;  // the history, then the output
  void Lit(int c) { bytes.push_back(static_cast<uint8_t>(c)); }
  void Match(int length, int distance) {
    for (int i = 0; i < length; ++i) bytes.push_back(bytes[bytes.size() - distance]);
  }
};

// History whose neighbouring bytes differ, so that a match copied from the wrong place shows.
Bytes Patterned(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
  return b;
}

// A fixed sequence of choices (the standard library's distributions differ between
// implementations; this does not).
struct Lcg {
  uint32_t state;
  uint32_t Next(uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  }
};

// What a block of `count` symbols draws from: literals, and matches of the given length
// and distance symbols with random extra bits (a match reaching before the history is
// written as a literal instead).
struct Mix {
  std::vector<int> literals;
  std::vector<int> lengthSymbols;  // 257-285
  std::vector<int> distSymbols;    // 0-29
  uint32_t matchPercent;
};

// One final dynamic block with `code`, written into `w` and expanded into `m`.
void WriteMix(BitWriter& w, Model& m, const Dynamic& code, const Mix& mix, int count) {
  Lcg rng{1951};
  auto pick = [&](const std::vector<int>& v) {
    return v[rng.Next(static_cast<uint32_t>(v.size()))];
  };
  code.Header(w, true);
  for (int i = 0; i < count; ++i) {
    if (rng.Next(100) < mix.matchPercent) {
      const int ls = pick(mix.lengthSymbols) - 257, ds = pick(mix.distSymbols);
      const int lx = static_cast<int>(rng.Next(1u << kLengthExtra[ls]));
      const int dx = static_cast<int>(rng.Next(1u << kDistExtra[ds]));
      if (static_cast<size_t>(kDistBase[ds] + dx) <= m.bytes.size()) {
        code.Match(w, ls, lx, ds, dx);
        m.Match(kLengthBase[ls] + lx, kDistBase[ds] + dx);
        continue;
      }
    }
    const int c = pick(mix.literals);
    code.Lit(w, c);
    m.Lit(c);
  }
  code.Lit(w, 256);
}

// What only the fast loop does on its own: matches copied a word or a pass at a time,
// literal codes short enough to share a table entry, codes longer than the primary table,
// the largest reads between two refills, and tables that a later block's code only
// partly overwrites. Each case runs both decoders with and without room (ExpectDecodes).
TEST(InflateRaw, FastLoopCases) {
  // A pattern of one byte, of 2 to 7 bytes (copied by whole periods) and of 8 or more
  // (copied a word at a time, 40 bytes a pass), each with lengths around a word and a pass.
  for (int distance : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 39, 40, 41, 300}) {
    Model m{Patterned(512)};
    const Bytes history = m.bytes;
    BitWriter w;
    w.Header(true, 1);
    for (int length : {3, 7, 8, 9, 15, 16, 17, 39, 40, 41, 80, 258}) {
      w.FixedLit('x');  // a new byte in the pattern before each match
      m.Lit('x');
      w.FixedMatch(length, distance);
      m.Match(length, distance);
    }
    w.FixedLit(256);
    ExpectDecodes("matches at distance " + std::to_string(distance), w.bytes, history, true,
                  m.bytes);
  }

  // A pass of two literals and a 258-byte match writes 2 + 280 bytes (the copy goes 40
  // bytes at a time): with the output ending 0 to 30 bytes after the match, the fast loop
  // may take that pass only where the caller's buffer has room for all it writes.
  for (int after = 0; after <= 30; ++after) {
    for (int distance : {1, 9}) {
      Model m{Patterned(512)};
      const Bytes history = m.bytes;
      BitWriter w;
      w.Header(true, 1).FixedLit('x').FixedLit('y').FixedMatch(258, distance);
      m.Lit('x');
      m.Lit('y');
      m.Match(258, distance);
      for (int i = 0; i < after; ++i) {
        w.FixedLit('z');
        m.Lit('z');
      }
      w.FixedLit(256);
      ExpectDecodes("a long match " + std::to_string(after) + " bytes before the end, distance " +
                        std::to_string(distance),
                    w.bytes, history, true, m.bytes);
    }
  }

  // Literal codes of two and three bits, a complete and an incomplete code.
  const Dynamic shortComplete(
      Lengths(259, {{'a', 2}, {'b', 2}, {'c', 3}, {'d', 3}, {256, 3}, {257, 4}, {258, 4}}),
      Lengths(2, {{0, 1}, {1, 1}}));
  const Dynamic shortIncomplete(Lengths(258, {{'a', 2}, {'b', 2}, {'c', 3}, {256, 3}, {257, 4}}),
                                Lengths(1, {{0, 1}}));
  // A complete code with one literal of each length from 1 to 14 bits ('a' to 'n'): those
  // of 12 bits and more lie in subtables. Its only length symbol (284: 5 extra bits) and
  // its longest distance codes (28 and 29: 13 extra bits) take 15 bits each, so a match
  // reads 48 bits, the most any symbol pair can.
  std::vector<int> longLit(286, 0), longDist(30, 0);
  for (int len = 1; len <= 14; ++len) {
    longLit['a' + len - 1] = len;
    longDist[len - 1] = len;
  }
  longLit[256] = longLit[284] = longDist[28] = longDist[29] = 15;
  const Dynamic longCodes(longLit, longDist);
  struct MixCase {
    const char* what;
    const Dynamic& code;
    Mix mix;
    size_t history;
  } mixes[] = {
      {"short literal codes, complete",
       shortComplete,
       {{'a', 'b', 'c', 'd'}, {257, 258}, {0, 1}, 15},
       0},
      {"short literal codes, incomplete", shortIncomplete, {{'a', 'b', 'c'}, {257}, {0}, 15}, 0},
      {"codes of up to 15 bits",
       longCodes,
       {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n'},
        {284},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 28, 29},
        30},
       32768},
  };
  for (const MixCase& c : mixes) {
    Model m{Patterned(c.history)};
    const Bytes history = m.bytes;
    BitWriter w;
    WriteMix(w, m, c.code, c.mix, 600);
    ExpectDecodes(c.what, w.bytes, history, true, m.bytes);
  }

  {
    // The tables are kept from block to block. The first block's complete code fills them
    // all; the second block's code leaves "11" without a symbol, which must fail there
    // rather than decode the first block's 'Z'.
    const Dynamic full(Lengths(257, {{256, 1}, {'Y', 2}, {'Z', 2}}), Lengths(1, {{0, 1}}));
    const Dynamic holed(Lengths(257, {{'a', 1}, {256, 2}}), Lengths(1, {{0, 1}}));
    BitWriter w;
    full.Header(w, false);
    full.Lit(w, 'Y');
    full.Lit(w, 'Z');
    full.Lit(w, 256);
    holed.Header(w, true);
    holed.Lit(w, 'a');
    holed.Lit(w, 'a');
    w.Code(0x3, 2);
    ExpectDecodes("an incomplete code after a complete one", w.bytes, {}, false, B("YZaa"));
  }
}

Bytes FromHex(const std::string& hex) {
  Bytes out;
  std::istringstream s(hex);
  std::string byte;
  while (s >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

const std::string kDeflateFixtures = std::string(VELMORA_UPSTREAM_DIR) + "/deflate/";

// zlib's and puff's coverage streams, each with the result this decoder gives.
TEST(InflateRaw, UpstreamVectors) {
  std::ifstream f = OpenHost(HostPath(kDeflateFixtures + "vectors.tsv"));
  ASSERT_TRUE(f) << "fixtures missing: " << kDeflateFixtures;
  std::string line;
  int count = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> col;
    std::istringstream s(line);
    for (std::string c; std::getline(s, c, '\t');) col.push_back(c);
    ASSERT_EQ(col.size(), 8u) << line;
    const Bytes in = FromHex(col[4]);
    for (bool careful : {false, true}) {
      const Result r = Decode(in, {}, careful);
      EXPECT_EQ(r.ok ? "true" : "false", col[5]) << col[0] << " " << col[2];
      EXPECT_EQ(std::to_string(r.out.size()), col[6]) << col[0];
      EXPECT_EQ(Sha256Hex(r.out), col[7]) << col[0];
    }
    ++count;
  }
  EXPECT_EQ(count, 52);
}

TEST(InflateRaw, UpstreamStreams) {
  struct Case {
    const char* file;
    bool ok;
    size_t size;
    const char* sha256;
  } cases[] = {
      {"zlib-puff-zeros.raw", true, 1234567,
       "bd00cfe84dd349c99512a1e63ed1bda2c447a66f02968aebdc61cf15e0e2655a"},
      {"go-flate-null-long-match.wb.expect-noinput", false, 196605,
       "e05cf38ba4f94313a43a68a988041c68870e6e495b611ec2659f63e9693d33e0"},
      {"go-flate-huffman-null-max.dyn.expect", false, 65535,
       "9f797b60edaf440d5831da53c35f4d4847a2f55adc64cfe887a7bcfcd9eca495"},
      {"go-flate-huffman-shifts.dyn.expect", false, 6530,
       "b0df64bd2f5210a71518c0872bc1f589d5c880f6874ed5b72f27ef2828348023"},
      {"go-flate-huffman-text.dyn.expect", false, 299,
       "5afd884f77e6e00c51272c57c4824d6963ae87f7adbf751603f20debfe3b48df"},
      {"go-flate-huffman-rand-limit.wb.expect", false, 247,
       "ee40ddbca4e998487b31cedda066c9bada60a9c0bbebc2d55b93d9347a5a39ad"},
      {"go-flate-huffman-rand-max.golden", false, 65535,
       "bd1c6cf8960be5ae698b01dbbfe015a6669cfe3d3184c29a95b00199bcf0efc8"},
  };
  for (const Case& c : cases) {
    const Bytes in = ReadBytes(HostPath(kDeflateFixtures + c.file));
    ASSERT_FALSE(in.empty()) << c.file;
    for (bool careful : {false, true}) {
      const Result r = Decode(in, {}, careful);
      EXPECT_EQ(r.ok, c.ok) << c.file;
      EXPECT_EQ(r.out.size(), c.size) << c.file;
      EXPECT_EQ(Sha256Hex(r.out), c.sha256) << c.file;
    }
  }
}

const std::string kMadeFixtures = std::string(VELMORA_BINARY_DIR) + "/fixtures/deflate/";

// Streams made by zlib through Python: levels, strategies, stored, a small window, full
// flushes between blocks, and a preset dictionary (history already in the vector).
TEST(InflateRaw, StreamsMadeByZlib) {
  std::ifstream list = OpenHost(HostPath(kMadeFixtures + "list.txt"));
  ASSERT_TRUE(list) << "fixtures missing: " << kMadeFixtures;
  int count = 0;
  for (std::string stream, original, history; list >> stream >> original >> history;) {
    const Bytes in = ReadBytes(HostPath(kMadeFixtures + stream));
    const Bytes expected = ReadBytes(HostPath(kMadeFixtures + original));
    const Bytes before = history == "-" ? Bytes{} : ReadBytes(HostPath(kMadeFixtures + history));
    ExpectDecodes(stream, in, before, true, before + expected);
    ++count;
  }
  EXPECT_GE(count, 30);
}

// The fast path hands over to the careful one near the end of the input and of the
// output's room: cut a real stream at every length near its end, and decode it with every
// kind of reservation and with output limits around the true size.
TEST(InflateRaw, CutsReservationsAndLimitsMatchTheCarefulPath) {
  const Bytes in = ReadBytes(HostPath(kMadeFixtures + "source-level9.deflate"));
  const Bytes whole = ReadBytes(HostPath(kMadeFixtures + "source.bin"));
  ASSERT_FALSE(in.empty());
  for (size_t keep = in.size() > 40 ? in.size() - 40 : 0; keep <= in.size(); ++keep) {
    const Bytes cut(in.begin(), in.begin() + static_cast<long>(keep));
    const Result fast = Decode(cut, {}, false), careful = Decode(cut, {}, true);
    EXPECT_EQ(fast.ok, careful.ok) << keep;
    EXPECT_TRUE(fast.out == careful.out) << keep;
    EXPECT_EQ(fast.ok, keep == in.size()) << keep;
  }
  for (size_t reserve :
       {size_t{0}, size_t{1}, size_t{300}, whole.size() - 1, whole.size(), whole.size() * 3}) {
    Bytes out;
    out.reserve(reserve);
    EXPECT_TRUE(zr::InflateRaw(in.data(), in.size(), out)) << reserve;
    EXPECT_TRUE(out == whole) << reserve;
  }
  for (uint64_t limit : {uint64_t{0}, uint64_t{1000}, uint64_t{whole.size() - 1},
                         uint64_t{whole.size()}, uint64_t{whole.size() + 1}}) {
    const Result fast = Decode(in, {}, false, limit), careful = Decode(in, {}, true, limit);
    EXPECT_EQ(fast.ok, limit >= whole.size()) << limit;
    EXPECT_EQ(careful.ok, fast.ok) << limit;
    EXPECT_TRUE(fast.out == careful.out) << limit;
    EXPECT_LE(fast.out.size(), limit);
  }
}

#ifdef VELMORA_NATIVE_ORACLES
// Natively, zlib and libdeflate compress the same files in-process: output must be the
// original, byte for byte.
TEST(InflateRaw, StreamsMadeByZlibAndLibdeflateInProcess) {
  for (const char* name : {"binary.bin", "text.bin", "source.bin", "icon.bin"}) {
    const Bytes data = ReadBytes(kMadeFixtures + name);
    if (data.empty()) continue;
    std::vector<std::pair<std::string, Bytes>> streams;
    for (int level : {1, 6, 9}) {
      z_stream s{};
      ASSERT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
      Bytes out(deflateBound(&s, data.size()));
      s.next_in = const_cast<Bytef*>(data.data());
      s.avail_in = static_cast<uInt>(data.size());
      s.next_out = out.data();
      s.avail_out = static_cast<uInt>(out.size());
      ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
      out.resize(s.total_out);
      deflateEnd(&s);
      streams.emplace_back("zlib " + std::to_string(level), out);
    }
    for (int level : {1, 6, 12}) {
      libdeflate_compressor* c = libdeflate_alloc_compressor(level);
      Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
      out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
      libdeflate_free_compressor(c);
      streams.emplace_back("libdeflate " + std::to_string(level), out);
    }
    for (const auto& [what, stream] : streams)
      ExpectDecodes(std::string(name) + " " + what, stream, {}, true, data);
  }
}
#endif

}  // namespace
