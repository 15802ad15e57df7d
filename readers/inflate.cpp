// zr::InflateRaw and zr::InflateInto: raw DEFLATE (RFC 1951) into a growing byte vector
// or into storage the caller owns.
//
// Two decoders share one state. The careful one reads a bit at a time and decodes
// Huffman codes against canonical count/symbol tables; it defines every result, also on
// damaged input: incomplete and over-subscribed codes decode until data reaches a missing
// branch, and running out of input follows fixed rules (see Field and DecodeCareful). The
// fast one decodes whole codes through lookup tables and a 64-bit bit buffer refilled
// eight bytes at a time. The tables of complete codes (every code an encoder writes) are
// filled code by code, where each bit string starts exactly one code, as the careful
// decoder finds too; any other code's table is filled by walking the careful decoder's own
// decisions over every bit prefix, so a malformed code decodes the same way. The fast
// decoder only runs while at least sixteen input bytes remain, so every bit it consumes is
// real input and the running-out rules never apply to it. Near the end of the input, near
// the end of the room for output, and for block headers, the careful decoder takes over
// from exactly the same bit position.
#include "readers/inflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "readers/inflate_internal.h"

namespace zr {
namespace {

// Base match lengths and their extra bits for literal/length symbols 257-285.
constexpr uint16_t lb[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t le[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Base distances and their extra bits for distance symbols 0-29.
constexpr uint16_t db[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                             33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t de[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block stores its code-length code lengths.
constexpr uint8_t ord[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int kMaxCodeBits = 15;
constexpr int kMaxLengths = 320;  // HLIT up to 288 plus HDIST up to 32

// ---------------------------------------------------------------------------------------
// Bit reader

// Bits are taken least-significant first. `acc` holds `cnt` bits not yet consumed; the
// careful reader keeps the bits above them zero, the fast path may leave copies of the
// following input bytes there and clears them when it hands back (Settle). `pos` is the
// next input byte not yet in `acc`.
struct Bits {
  const uint8_t* in;
  uint64_t size;
  uint64_t pos;
  uint64_t acc;
  int cnt;
  bool exhausted;  // a read inside a compressed block needed bits past the end of the input
};

// Pulls whole input bytes in until `n` bits are present. False when the input ends first;
// every remaining byte has then been pulled in and stays available.
bool Need(Bits& b, int n) {
  while (b.cnt < n) {
    if (b.pos == b.size) return false;
    b.acc |= uint64_t{b.in[b.pos++]} << b.cnt;
    b.cnt += 8;
  }
  return true;
}

uint32_t Take(Bits& b, int n) {
  const uint32_t v = static_cast<uint32_t>(b.acc & ((uint64_t{1} << n) - 1));
  b.acc >>= n;
  b.cnt -= n;
  return v;
}

// A fixed-width field inside a compressed block: when its bits are not all there it reads
// as 0 and marks the input exhausted; the bits that were there stay unconsumed.
uint32_t Field(Bits& b, int n) {
  if (!Need(b, n)) {
    b.exhausted = true;
    return 0;
  }
  return Take(b, n);
}

// ---------------------------------------------------------------------------------------
// Canonical Huffman tables (careful decoder)

// count[len]: number of codes of each length (count[0] is 0); symbol: the symbols ordered
// by code length and, within a length, by value.
struct Huffman {
  uint16_t count[kMaxCodeBits + 1];
  uint16_t symbol[kMaxLengths];
};

// Completeness is not checked: a code with missing branches only fails when data reaches
// one, and an over-subscribed code simply never reaches its surplus symbols.
void Build(Huffman& h, const uint8_t* lengths, int n) {
  // Four partial counts and no branch on zero lengths: a run of equal lengths would
  // otherwise chain every increment through one counter in memory.
  uint16_t partial[4][kMaxCodeBits + 1] = {};
  int s = 0;
  for (; s + 4 <= n; s += 4)
    for (int k = 0; k < 4; ++k) ++partial[k][lengths[s + k]];
  for (; s < n; ++s) ++partial[0][lengths[s]];
  uint16_t offset[kMaxCodeBits + 1];
  uint16_t next = 0;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    h.count[len] = static_cast<uint16_t>(partial[0][len] + partial[1][len] + partial[2][len] +
                                         partial[3][len]);
    offset[len] = next;
    next = static_cast<uint16_t>(next + h.count[len]);
  }
  h.count[0] = 0;
  offset[0] = next;  // symbols without a code go after the others, where nothing reads them
  for (s = 0; s < n; ++s) h.symbol[offset[lengths[s]]++] = static_cast<uint16_t>(s);
}

// One symbol, a bit at a time; -1 when no code matches within 15 bits. A code that needs a
// bit after the last input bit is completed with one 0 bit, which must finish it; a code
// that starts while the input is exhausted must be finished by its first bit.
int DecodeCareful(Bits& b, const Huffman& h) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    if (Need(b, 1))
      code |= static_cast<int>(Take(b, 1));
    else
      b.exhausted = true;
    const int count = h.count[len];
    if (code - count < first) return h.symbol[index + (code - first)];
    if (b.exhausted) return -1;
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

void BuildFixed(Huffman& lit, Huffman& dist) {
  uint8_t lengths[288];
  std::fill(lengths, lengths + 144, uint8_t{8});
  std::fill(lengths + 144, lengths + 256, uint8_t{9});
  std::fill(lengths + 256, lengths + 280, uint8_t{7});
  std::fill(lengths + 280, lengths + 288, uint8_t{8});
  Build(lit, lengths, 288);
  std::fill(lengths, lengths + 30, uint8_t{5});
  Build(dist, lengths, 30);
}

// ---------------------------------------------------------------------------------------
// Output

// The decoder writes into `base`: its first `len` bytes are the output (with whatever the
// caller had there before), the bytes after them up to `size` are scratch the fast path may
// write into. With a vector, `base` and `size` are its storage and it grows; the vector is
// cut back to `len` when the call ends. With caller storage, `size` is all there is.
struct Output {
  uint8_t* base;
  uint64_t len;
  uint64_t size;
  uint64_t limit;           // len may not pass this
  std::vector<uint8_t>* v;  // null for caller storage
};

struct TrimOnExit {
  Output& o;
  ~TrimOnExit() {
    if (o.v) o.v->resize(o.len);
  }
};

void Adopt(Output& o) {
  o.base = o.v->data();
  o.size = o.v->size();
}

// Room for `n` more output bytes, growing the vector the usual way when its storage is full.
bool Room(Output& o, uint64_t n) {
  if (n > o.limit - o.len) return false;
  if (n > o.size - o.len) {
    if (!o.v) return false;
    o.v->resize(o.len + n);
    Adopt(o);
  }
  return true;
}

// Opens up reserved storage of a vector to the fast path without reallocating, a
// cache-sized piece at a time: the zero-fill then lands where the decoder writes next, and
// storage reserved for a larger earlier use of the vector is not filled in vain. False when
// nothing more can be opened.
bool Expose(Output& o) {
  if (!o.v) return false;
  constexpr uint64_t kStep = 1 << 18;
  const uint64_t size = std::min<uint64_t>(o.v->capacity(), o.len + kStep);
  if (size <= o.v->size()) return false;
  o.v->resize(size);
  Adopt(o);
  return true;
}

// ---------------------------------------------------------------------------------------
// Fast tables

// Index widths of the primary tables.
constexpr int kLitBits = 11;
constexpr uint32_t kLitMask = (1u << kLitBits) - 1;
constexpr int kDistBits = 8;
constexpr int kPrecodeBits = 7;

// Entry layout: bits 0-4 the bits to consume, the code and any extra bits after it (for a
// subtable link: the primary index width); bits 5-7 clear, so that the low byte of an
// entry is its bit count. Other entries: bits 8-11 the code's own length (for a link: the
// subtable's index width); bits 12-15 flags; bits 16-31 the value (base distance,
// code-length symbol, or the subtable's first index). The extra bits' value is then
// (acc & mask(bits 0-4)) >> bits 8-11.
// Literal and length entries differ, so that their low half is the control word of a BMI1
// bit-field extract that takes the next code's index straight from the buffer as it was
// before the entry was dropped (see NextIndex): bits 8-15 the width of the next table.
// Literal entries: bits 8-15 kLitBits; bits 16-23 the literal byte; bit 31 set, the sign
// bit, whose test is the shortest there is; no other entry of the literal/length table has
// it, since their values stay below 2^14. Length entries: bits 8-15 kDistBits; bits 16-24
// the base length; bits 25-28 the code's own length.
constexpr uint32_t kLiteral = 1u << 31;
constexpr uint32_t kExceptional = 1u << 13;  // end of block, subtable link, or a failure
constexpr uint32_t kSubtable = 1u << 14;
constexpr uint32_t kEndOfBlock = 1u << 15;
constexpr uint32_t kInvalid = kExceptional;  // no symbol, or one that fails when decoded

// A symbol's entry before its code length is known: the extra bits count sits in bits
// 0-4, where the code length is added (CodeEntry); bit 5 marks the entries that also
// keep the code length in bits 8-11, bit 6 those that keep it in bits 25-28 (lengths).
constexpr uint32_t kAddLength = 1u << 5;
constexpr uint32_t kAddLengthHigh = 1u << 6;
constexpr int kLengthCodeShift = 25;
constexpr uint32_t kLengthBaseMask = 0x1FF;
constexpr uint32_t Entry(uint32_t value, uint32_t extra, uint32_t flags) {
  return value << 16 | flags | extra | kAddLength;
}
constexpr uint32_t LengthEntry(uint32_t base, uint32_t extra) {
  return base << 16 | static_cast<uint32_t>(kDistBits) << 8 | extra | kAddLengthHigh;
}
constexpr uint32_t CodeEntry(uint32_t symbolEntry, int len) {
  const uint32_t l = static_cast<uint32_t>(len);
  if (symbolEntry & kAddLengthHigh)
    return symbolEntry - kAddLengthHigh + l + (l << kLengthCodeShift);
  return symbolEntry & kAddLength ? symbolEntry - kAddLength + l + (l << 8) : symbolEntry + l;
}
constexpr uint32_t OneLiteral(uint32_t byte) {
  return byte << 16 | static_cast<uint32_t>(kLitBits) << 8 | kLiteral;
}
constexpr uint32_t LinkEntry(int first, int subWidth, int width) {
  return static_cast<uint32_t>(first) << 16 | static_cast<uint32_t>(subWidth) << 8 | kExceptional |
         kSubtable | static_cast<uint32_t>(width);
}
constexpr uint32_t LitEntry(int sym) {
  if (sym < 256) return OneLiteral(static_cast<uint32_t>(sym));
  if (sym == 256) return Entry(0, 0, kExceptional | kEndOfBlock);
  if (sym <= 285) return LengthEntry(lb[sym - 257], le[sym - 257]);
  return kInvalid;  // 286 and 287 fail when they occur
}
constexpr uint32_t DistEntry(int sym) {
  return sym < 30 ? Entry(db[sym], de[sym], 0) : kInvalid;  // 30 and 31 fail
}
constexpr uint32_t PrecodeEntry(int sym) { return Entry(static_cast<uint32_t>(sym), 0, 0); }

// A table entry per symbol, without its code length.
template <int N, uint32_t (*Of)(int)>
struct SymbolEntries {
  uint32_t e[N];
  constexpr SymbolEntries() : e() {
    for (int s = 0; s < N; ++s) e[s] = Of(s);
  }
};
constexpr SymbolEntries<288, LitEntry> kLitSymbols;
constexpr SymbolEntries<32, DistEntry> kDistSymbols;
constexpr SymbolEntries<19, PrecodeEntry> kPrecodeSymbols;

// Room for subtables. Complete codes need far less than this (a few hundred entries at
// most); a damaged code that needs more is decoded by the careful path instead.
constexpr int kLitSubtableRoom = 1024;
constexpr int kDistSubtableRoom = 512;
constexpr int kLitEntries = (1 << kLitBits) + kLitSubtableRoom;
constexpr int kDistEntries = (1 << kDistBits) + kDistSubtableRoom;

// Subtable links keep their first index and width in the value and extra fields.
static_assert(kLitEntries <= 0xFFFF && kDistEntries <= 0xFFFF);
// Values of the literal/length table's other entries leave bit 31 clear.
static_assert(kLitEntries < (1 << 14) && 258 < (1 << 14));
static_assert(kMaxCodeBits - kDistBits <= 15 && kMaxCodeBits - kLitBits <= 15);
// A code and its extra bits (at most 15 + 13) leave bits 5-7 clear.
static_assert(kMaxCodeBits + 13 < 32);
// The next table's width in a literal or length entry stays in bits 8-12, clear of the
// flags; a length entry's base and code length fit their fields, below bit 31.
static_assert(kLitBits < 32 && kDistBits < 32);
static_assert(258 <= kLengthBaseMask && kMaxCodeBits < 16 && kLengthCodeShift + 4 <= 31);
// Code-length codes are at most 7 bits long, so their table never needs a subtable.
static_assert(kPrecodeBits == 7);
// One fast-loop step reads at most 15 + 5 bits of length code and 15 + 13 of distance
// code from a buffer holding at least 56 after a refill.
static_assert(kMaxCodeBits + 5 + kMaxCodeBits + 13 <= 56);

struct FastTables {
  uint32_t lit[kLitEntries];
  uint32_t dist[kDistEntries];
  uint32_t precode[1 << kPrecodeBits];
};

// Fills a lookup table by following DecodeCareful's steps over every bit string. Each
// node is the state after some bits: the careful decoder's (code, first, index). A node
// either yields a symbol, or provably reaches no symbol within 15 bits (then every
// continuation fails), or goes on; at the primary table's width it gets a subtable sized
// to its deepest symbol.
struct TableWalk {
  const Huffman& h;
  const uint32_t* symbolEntries;
  uint32_t* table;
  int room;  // entries available in `table`
  int used;
  int firstAt[kMaxCodeBits + 2];  // careful decoder's `first` at each length
  int endAt[kMaxCodeBits + 2];    // first + count: codes below it end at that length
};

void Fill(uint32_t* t, int width, int prefix, int prefixBits, uint32_t entry) {
  for (int i = prefix; i < (1 << width); i += 1 << prefixBits) t[i] = entry;
}

bool Walk(TableWalk& w, uint32_t* t, int width, int baseLen, int len, int code, int first,
          int index, int prefix);

// Deepest code length of a symbol below the node `code` at length `len` (0 if none).
int DeepestSymbol(const TableWalk& w, int len, int code) {
  for (int m = kMaxCodeBits; m > len; --m) {
    const int lo = std::max(code << (m - len), w.firstAt[m]);
    const int hi = std::min((code + 1) << (m - len), w.endAt[m]);
    if (lo < hi) return m;
  }
  return 0;
}

// The node reached by `prefix` (len - 1 - baseLen bits, first bit lowest) reads the bit of
// length `len`.
bool Walk(TableWalk& w, uint32_t* t, int width, int baseLen, int len, int code, int first,
          int index, int prefix) {
  const int count = w.h.count[len];
  const int depth = len - baseLen;
  for (int bit = 0; bit < 2; ++bit) {
    const int x = code | bit;
    const int p = prefix | bit << (depth - 1);
    if (x - count < first) {
      Fill(t, width, p, depth, CodeEntry(w.symbolEntries[w.h.symbol[index + (x - first)]], len));
    } else if ((x << (kMaxCodeBits - len)) >= w.endAt[kMaxCodeBits]) {
      // No symbol below: every longer code under this prefix passes the last one.
      Fill(t, width, p, depth, kInvalid);
    } else if (depth < width) {
      if (!Walk(w, t, width, baseLen, len + 1, x << 1, (first + count) << 1, index + count, p))
        return false;
    } else {
      if (t != w.table) return false;  // a subtable is sized to its deepest symbol
      const int subWidth = DeepestSymbol(w, len, x) - len;
      if (subWidth <= 0 || (1 << subWidth) > w.room - w.used) return false;
      uint32_t* sub = w.table + w.used;
      Fill(t, width, p, depth, LinkEntry(w.used, subWidth, width));
      w.used += 1 << subWidth;
      if (!Walk(w, sub, subWidth, len, len + 1, x << 1, (first + count) << 1, index + count, 0))
        return false;
    }
  }
  return true;
}

// Bit reversal of a byte, for turning canonical codes (first bit highest) into table
// indexes (first bit lowest).
struct ByteReversal {
  uint8_t r[256];
  constexpr ByteReversal() : r() {
    for (int i = 0; i < 256; ++i)
      for (int bit = 0; bit < 8; ++bit)
        if (i >> bit & 1) r[i] |= static_cast<uint8_t>(0x80 >> bit);
  }
};
constexpr ByteReversal kReversed;

uint32_t Reversed(uint32_t code, int len) {
  return (uint32_t{kReversed.r[code & 0xFF]} << 8 | kReversed.r[code >> 8 & 0xFF]) >> (16 - len);
}

// True when the code lengths fill the code space exactly: then the canonical code is a
// plain prefix code and every bit string starts with exactly one code, which is what the
// careful decoder finds too.
bool Complete(const Huffman& h) {
  int32_t left = 1;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    left = (left << 1) - h.count[len];
    if (left < 0) return false;
  }
  return left == 0;
}

// The table of a complete code, filled code by code in canonical order. A code no longer
// than `width` bits goes to the one entry its own bits index; after each length the filled
// part is doubled, which repeats every shorter code under both values of the next bit (an
// entry still unset is copied too, but its own code, being longer, sets it and its copies
// come from the doublings after that). Longer codes share a subtable per primary prefix,
// as wide as the longest code under that prefix needs (the codes that follow in canonical
// order fill it exactly, since the code is complete).
bool BuildComplete(const Huffman& h, const uint32_t* symbolEntries, uint32_t* table, int width,
                   int entries) {
  uint16_t left[kMaxCodeBits + 1];  // codes of each length not placed yet
  std::copy(std::begin(h.count), std::end(h.count), left);
  const uint32_t primaryMask = (1u << width) - 1;
  int used = 1 << width;
  uint32_t* sub = nullptr;
  int subWidth = 0;
  uint32_t subPrefix = UINT32_MAX;
  uint32_t code = 0;
  int index = 0;
  for (int len = 1; len <= kMaxCodeBits; ++len, code <<= 1) {
    for (int k = 0; k < h.count[len]; ++k, ++code, --left[len]) {
      const uint32_t entry = CodeEntry(symbolEntries[h.symbol[index++]], len);
      const uint32_t reversed = Reversed(code, len);
      if (len <= width) {
        table[reversed] = entry;
        continue;
      }
      const uint32_t prefix = reversed & primaryMask;
      if (prefix != subPrefix) {
        subWidth = len - width;
        for (int32_t room = 1 << subWidth; subWidth + width < kMaxCodeBits;) {
          room -= left[subWidth + width];
          if (room <= 0) break;
          ++subWidth;
          room <<= 1;
        }
        if ((1 << subWidth) > entries - used) return false;
        table[prefix] = LinkEntry(used, subWidth, width);
        sub = table + used;
        used += 1 << subWidth;
        subPrefix = prefix;
      }
      for (uint32_t i = reversed >> width; i < (1u << subWidth); i += 1u << (len - width))
        sub[i] = entry;
    }
    if (len < width) std::copy(table, table + (1 << len), table + (1 << len));
  }
  return true;
}

// False when the code needs more subtable room than the table has.
bool BuildFast(const Huffman& h, const uint32_t* symbolEntries, uint32_t* table, int width,
               int entries) {
  if (Complete(h)) return BuildComplete(h, symbolEntries, table, width, entries);
  TableWalk w{h, symbolEntries, table, entries, 1 << width, {}, {}};
  int first = 0;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    w.firstAt[len] = first;
    w.endAt[len] = first + h.count[len];
    first = (first + h.count[len]) << 1;
  }
  return Walk(w, table, width, 0, 1, 0, 0, 0, 0);
}

// ---------------------------------------------------------------------------------------
// Fast bit buffer

// The fast loop is compiled twice, once for processors with BMI1 and BMI2 (variable
// shifts, masks and bit-field extracts in one instruction each); its helpers must be
// inlined into both copies.
#define ZR_HOT [[gnu::always_inline]] inline

ZR_HOT uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((v >> (8 * i)) & 0xFF) << (56 - 8 * i);
    v = r;
  }
  return v;
}

ZR_HOT void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
ZR_HOT void Copy8(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 8); }

// Reads eight bytes ahead; the caller makes sure they exist. Afterwards 56 to 63 bits are
// valid. Bits above the count hold the next input bytes, so the next refill ORs in the
// same values again. Only the low byte of `cnt` is the count: whole entries are taken off
// it (their low byte is their bit count), so the bits above are left as they come.
struct FastBits {
  const uint8_t* in;
  const uint8_t* end;
  uint64_t acc;
  uint32_t cnt;

  explicit FastBits(const Bits& b)
      : in(b.in + b.pos), end(b.in + b.size), acc(b.acc), cnt(static_cast<uint32_t>(b.cnt)) {}
  bool CanRefill() const { return end - in >= 8; }
  ZR_HOT void Refill() {
    acc |= Load64(in) << (cnt & 63);
    in += 7 - ((cnt >> 3) & 7);
    cnt |= 56;
  }
  // Drops the low byte of `n` bits (a whole entry may be passed).
  ZR_HOT void Drop(uint32_t n) {
    acc >>= (n & 63);
    cnt -= n;
  }
  uint32_t Peek(int n) const { return static_cast<uint32_t>(acc & ((uint64_t{1} << n) - 1)); }
  // Hands the position back to the careful reader with the bits above the count cleared.
  void Settle(Bits& b) const {
    const int count = static_cast<int>(cnt & 0xFF);
    b.pos = static_cast<uint64_t>(in - b.in);
    b.acc = acc & ((uint64_t{1} << count) - 1);
    b.cnt = count;
  }
};

enum Step { kMore, kEnd, kFail };

// The index into the next table from the bits after a literal or length entry (`mask`:
// that table's primary width). Decoding is bound by the latency from one entry to the
// next: with BMI1 this is one bit-field extract from the buffer as it was, under the
// control of the entry itself (start: its bit count; length: the width in bits 8-15),
// instead of a shift and a mask one after the other; the buffer is shifted beside it.
template <bool kBmi2>
ZR_HOT uint64_t NextIndex(uint64_t acc, uint32_t e, uint32_t mask) {
#if defined(__x86_64__)
  if constexpr (kBmi2) {
    uint64_t index;
    asm("bextr %2, %1, %0" : "=r"(index) : "r"(acc), "r"(uint64_t{e}));
    return index;
  }
#endif
  return (acc >> (e & 63)) & mask;
}

// Takes a literal entry off the bit buffer, writes its byte and returns the entry of the
// symbol after it.
template <bool kBmi2>
ZR_HOT uint32_t TakeLiteral(FastBits& r, uint8_t*& out, uint32_t e, const uint32_t* lit) {
  const uint64_t index = NextIndex<kBmi2>(r.acc, e, kLitMask);
  r.Drop(e);
  *out++ = static_cast<uint8_t>(e >> 16);
  return lit[index];
}

// Masks of the low n bits, n < 32: a load is cheaper than building one with shifts.
struct LowBitMasks {
  uint64_t m[32];
  constexpr LowBitMasks() : m() {
    for (int n = 0; n < 32; ++n) m[n] = (uint64_t{1} << n) - 1;
  }
};
constexpr LowBitMasks kLowBits;

// The value of the extra bits after a length or distance code of `codeBits` bits. With
// BMI2 the low bits are kept by one instruction, which g++ does not find here on its own.
template <bool kBmi2>
ZR_HOT uint32_t ExtraBits(uint64_t acc, uint32_t e, uint32_t codeBits) {
  uint32_t low = static_cast<uint32_t>(acc);  // at most 31 bits are taken
#if defined(__x86_64__)
  if constexpr (kBmi2) {
    asm("bzhi %1, %0, %0" : "+r"(low) : "r"(e));  // the count is the entry's low byte
    return low >> codeBits;
  }
#endif
  return (low & ((1u << (e & 31)) - 1)) >> codeBits;
}

// Copies a match whose source starts `distance` bytes back, a word at a time; writes at
// least 40 bytes, and up to 39 past the match's end (scratch the caller keeps room for).
// Most matches are shorter than 40, so most copies take no loop at all.
ZR_HOT void CopyMatch(uint8_t* dst, uint32_t length, uint32_t distance) {
  const uint8_t* src = dst - distance;
  uint8_t* const stop = dst + length;
  if (distance >= 8) {
    // Every word read is final: the source is at least a word behind. The empty asm hides
    // where `src` points, so that g++ does not put a test for overlap in front of every
    // match to pick a vectorised copy that would rarely run.
    do {
      asm("" : "+r"(src));
      Copy8(dst, src);
      Copy8(dst + 8, src + 8);
      Copy8(dst + 16, src + 16);
      Copy8(dst + 24, src + 24);
      Copy8(dst + 32, src + 32);
      dst += 40;
      src += 40;
    } while (dst < stop);
  } else if (distance == 1) {
    const uint64_t v = src[0] * uint64_t{0x0101010101010101};
    do {
      Store64(dst, v);
      Store64(dst + 8, v);
      Store64(dst + 16, v);
      Store64(dst + 24, v);
      Store64(dst + 32, v);
      dst += 40;
    } while (dst < stop);
  } else {
    // A pattern of 2 to 7 bytes: once its first word is written byte by byte, the word
    // `step` bytes back (a whole number of periods) is the next word.
    // The step, 8 - 8 % distance, from a table: a division would cost more than the copy.
    static constexpr uint8_t kStep[8] = {0, 0, 8, 6, 8, 5, 6, 7};
    for (int i = 0; i < 8; ++i) dst[i] = src[i];
    const uint32_t step = kStep[distance];
    for (uint8_t* p = dst + step; p < stop; p += step) Store64(p, Load64(p - step));
  }
}

// Output room one pass of the fast loop needs: two literals and the longest match with the
// overshoot of its copy (or three literals).
constexpr int64_t kOutMargin = 2 + 258 + 39;
// Input one pass may read: two refills of eight bytes, the first moving up to seven on.
constexpr int64_t kInMargin = 16;

// Decodes symbols of the current block while the input and the output leave margins for a
// whole pass; returns kMore to let the careful decoder do the next symbol, with the bit
// position handed back.
//
// The table entry of the next symbol is looked up as soon as the bits before it are
// consumed, ahead of the refill and of the match copy: a refill only ORs in bits above the
// count (which already hold the same input), and right after a refill all 64 bits of the
// buffer are input, so a lookup is valid while the bits consumed since the last refill and
// the lookup's own bits fit in 64. The lookup's latency then overlaps the copy and the
// refill instead of following them.
template <bool kBmi2>
ZR_HOT Step FastCodesBody(Bits& b, Output& o, const FastTables& f) {
  FastBits r(b);
  constexpr uint32_t kDistMask = (1u << kDistBits) - 1;
  if (r.end - r.in < kInMargin) return kMore;
  const uint8_t* const inEnd = r.end - (kInMargin - 1);
  Step step = kMore;
  r.Refill();
  uint32_t e = f.lit[r.acc & kLitMask];
  for (;;) {
    uint8_t* const base = o.base;
    uint8_t* out = base + o.len;
    const uint64_t stop = std::min(o.size, o.limit);
    uint8_t* const outEnd = stop - o.len >= kOutMargin ? base + (stop - kOutMargin) : out;
    // Each pass starts just after a refill (at least 56 bits counted) with `e` looked up.
    // Three literal entries take at most 33 bits; a length and a distance at most 48, and
    // the lookup after them 11 more.
    while (out < outEnd && r.in < inEnd) {
      if (e & kLiteral) {
        e = TakeLiteral<kBmi2>(r, out, e, f.lit);
        if (e & kLiteral) {
          e = TakeLiteral<kBmi2>(r, out, e, f.lit);
          if (e & kLiteral) {
            e = TakeLiteral<kBmi2>(r, out, e, f.lit);
            r.Refill();
            continue;
          }
        }
        r.Refill();  // `e` is not consumed: back to at least 56 bits
      }
      if (e & kExceptional) {
        if (e & kSubtable) {
          e = f.lit[(e >> 16) + ((r.acc >> kLitBits) & kLowBits.m[(e >> 8) & 15])];
          if (e & kLiteral) {
            e = TakeLiteral<kBmi2>(r, out, e, f.lit);
            r.Refill();
            continue;
          }
        }
        if (e & kExceptional) {
          if (e & kEndOfBlock) {
            r.Drop(e);
            step = kEnd;
          } else {
            step = kFail;
          }
          break;
        }
      }
      const uint32_t length =
          ((e >> 16) & kLengthBaseMask) + ExtraBits<kBmi2>(r.acc, e, e >> kLengthCodeShift);
      const uint64_t distIndex = NextIndex<kBmi2>(r.acc, e, kDistMask);
      r.Drop(e);
      uint32_t d = f.dist[distIndex];
      if (d & kExceptional) {
        if (d & kSubtable)
          d = f.dist[(d >> 16) + ((r.acc >> kDistBits) & kLowBits.m[(d >> 8) & 15])];
        if (d & kExceptional) {
          step = kFail;
          break;
        }
      }
      const uint32_t distance = (d >> 16) + ExtraBits<kBmi2>(r.acc, d, (d >> 8) & 15);
      r.Drop(d);
      if (distance > static_cast<uint64_t>(out - base)) {
        step = kFail;
        break;
      }
      e = f.lit[r.acc & kLitMask];
      r.Refill();
      CopyMatch(out, length, distance);
      out += length;
    }
    o.len = static_cast<uint64_t>(out - base);
    if (step != kMore || r.in >= inEnd || !Expose(o)) break;
  }
  r.Settle(b);
  return step;
}

Step FastCodesPlain(Bits& b, Output& o, const FastTables& f) {
  return FastCodesBody<false>(b, o, f);
}

#if defined(__x86_64__)
[[gnu::target("bmi,bmi2")]] Step FastCodesBmi2(Bits& b, Output& o, const FastTables& f) {
  return FastCodesBody<true>(b, o, f);
}
#endif

Step FastCodes(Bits& b, Output& o, const FastTables& f) {
#if defined(__x86_64__)
  static const bool hasBmi = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0;
  }();
  if (hasBmi) return FastCodesBmi2(b, o, f);
#endif
  return FastCodesPlain(b, o, f);
}

// One symbol the careful way.
Step CarefulSymbol(Bits& b, Output& o, const Huffman& lit, const Huffman& dist) {
  const int sym = DecodeCareful(b, lit);
  if (sym < 0) return kFail;
  if (sym < 256) {
    if (b.exhausted || !Room(o, 1)) return kFail;
    o.base[o.len++] = static_cast<uint8_t>(sym);
    return kMore;
  }
  if (sym == 256) return kEnd;
  if (sym > 285) return kFail;
  const uint32_t length = lb[sym - 257] + Field(b, le[sym - 257]);
  const int dsym = DecodeCareful(b, dist);
  if (dsym < 0 || dsym > 29) return kFail;
  if (!Need(b, de[dsym])) return kFail;  // missing distance bits fail at once
  const uint32_t distance = db[dsym] + Take(b, de[dsym]);
  if (distance > o.len || b.exhausted || !Room(o, length)) return kFail;
  uint8_t* p = o.base + o.len;
  for (uint32_t i = 0; i < length; ++i) p[i] = p[static_cast<int64_t>(i) - distance];
  o.len += length;
  return kMore;
}

// The symbols of one fixed or dynamic block, up to its end-of-block code.
bool Codes(Bits& b, Output& o, const Huffman& lit, const Huffman& dist, const FastTables* f) {
  for (;;) {
    Step step = f ? FastCodes(b, o, *f) : kMore;
    if (step == kMore) step = CarefulSymbol(b, o, lit, dist);
    if (step != kMore) return step == kEnd;
  }
}

bool Stored(Bits& b, Output& o) {
  // Drop the rest of the current byte; whole bytes still in the buffer go back to the input.
  b.pos -= static_cast<uint64_t>(b.cnt >> 3);
  b.acc = 0;
  b.cnt = 0;
  if (b.size - b.pos < 4) return false;
  const uint32_t n = b.in[b.pos] | uint32_t{b.in[b.pos + 1]} << 8;
  b.pos += 4;  // the length's complement is not checked
  if (n > b.size - b.pos || !Room(o, n)) return false;
  if (n != 0) std::memcpy(o.base + o.len, b.in + b.pos, n);
  o.len += n;
  b.pos += n;
  return true;
}

// Reads a dynamic block's header into `lit` and `dist`; `pre` and the fast precode table
// are scratch.
bool DynamicHeader(Bits& b, Huffman& lit, Huffman& dist, Huffman& pre, uint32_t* fastPrecode) {
  const int nlit = static_cast<int>(Field(b, 5)) + 257;  // up to 288: not limited to 286
  const int ndist = static_cast<int>(Field(b, 5)) + 1;   // up to 32
  const int ncode = static_cast<int>(Field(b, 4)) + 4;
  uint8_t lengths[kMaxLengths];
  uint8_t codeLengths[19] = {};
  for (int i = 0; i < ncode; ++i) codeLengths[ord[i]] = static_cast<uint8_t>(Field(b, 3));
  Build(pre, codeLengths, 19);

  const int total = nlit + ndist;
  int i = 0;
  // Repeat codes: 16 repeats the previous length 3-6 times, 17 writes 3-10 zeros, 18
  // writes 11-138 zeros.
  auto apply = [&](int sym, uint32_t extraBits) {
    if (sym < 16) {
      lengths[i++] = static_cast<uint8_t>(sym);
      return true;
    }
    uint8_t value = 0;
    int repeat;
    if (sym == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(extraBits);
    } else if (sym == 17) {
      repeat = 3 + static_cast<int>(extraBits);
    } else {
      repeat = 11 + static_cast<int>(extraBits);
    }
    if (repeat > total - i) return false;
    std::fill(lengths + i, lengths + i + repeat, value);
    i += repeat;
    return true;
  };
  constexpr int kRepeatBits[3] = {2, 3, 7};

  if (fastPrecode && !b.exhausted &&
      BuildFast(pre, kPrecodeSymbols.e, fastPrecode, kPrecodeBits, 1 << kPrecodeBits)) {
    FastBits r(b);
    while (i < total && r.CanRefill()) {
      r.Refill();  // 56 bits: a 7-bit code and 7 repeat bits fit easily
      const uint32_t e = fastPrecode[r.Peek(kPrecodeBits)];
      if (e & kExceptional) return false;
      r.Drop(e);
      const int sym = static_cast<int>(e >> 16);
      uint32_t extraBits = 0;
      if (sym >= 16) {
        extraBits = r.Peek(kRepeatBits[sym - 16]);
        r.Drop(kRepeatBits[sym - 16]);
      }
      if (!apply(sym, extraBits)) return false;
    }
    r.Settle(b);
  }
  while (i < total) {
    const int sym = DecodeCareful(b, pre);
    if (sym < 0) return false;
    const uint32_t extraBits = sym >= 16 ? Field(b, kRepeatBits[sym - 16]) : 0;
    if (!apply(sym, extraBits)) return false;
  }
  // Whether symbol 256 has a code is not checked: the block fails when it needs one.
  Build(lit, lengths, nlit);
  Build(dist, lengths + nlit, ndist);
  return true;
}

bool Inflate(const uint8_t* in, uint64_t inSize, Output& o, bool carefulOnly) {
  Bits b{in, inSize, 0, 0, 0, false};
  Huffman lit, dist, pre;
  FastTables fastTables;
  FastTables* const fast = carefulOnly ? nullptr : &fastTables;
  bool fastHoldsFixed = false;  // the fast tables are the fixed code's from an earlier block
  for (;;) {
    if (b.exhausted || !Need(b, 3)) return false;
    const bool last = Take(b, 1) != 0;
    const uint32_t type = Take(b, 2);
    if (type == 0) {
      if (!Stored(b, o)) return false;
    } else if (type == 3) {
      return false;
    } else {
      bool fastReady = false;
      if (type == 1) {
        BuildFixed(lit, dist);
        if (fast && !fastHoldsFixed)
          fastHoldsFixed = BuildFast(lit, kLitSymbols.e, fast->lit, kLitBits, kLitEntries) &&
                           BuildFast(dist, kDistSymbols.e, fast->dist, kDistBits, kDistEntries);
        fastReady = fastHoldsFixed;
      } else {
        fastHoldsFixed = false;
        if (!DynamicHeader(b, lit, dist, pre, fast ? fast->precode : nullptr)) return false;
        fastReady = fast && BuildFast(lit, kLitSymbols.e, fast->lit, kLitBits, kLitEntries) &&
                    BuildFast(dist, kDistSymbols.e, fast->dist, kDistBits, kDistEntries);
      }
      if (!Codes(b, o, lit, dist, fastReady ? fast : nullptr)) return false;
    }
    if (last) return true;  // whatever follows the final block is ignored
  }
}

}  // namespace

bool InflateRaw(const uint8_t* in, uint64_t inSize, std::vector<uint8_t>& out,
                const InflateOptions& options) {
  Output o{out.data(), out.size(), out.size(), std::max<uint64_t>(options.outLimit, out.size()),
           &out};
  TrimOnExit trim{o};
  return Inflate(in, inSize, o, options.carefulOnly);
}

bool InflateInto(const uint8_t* in, uint64_t inSize, uint8_t* buffer, uint64_t capacity,
                 uint64_t& length, const InflateOptions& options) {
  Output o{buffer, length, capacity, std::max(std::min(options.outLimit, capacity), length),
           nullptr};
  const bool ok = Inflate(in, inSize, o, options.carefulOnly);
  length = o.len;
  return ok;
}

bool InflateRaw(const uint8_t* in, uint64_t inSize, std::vector<uint8_t>& out) {
  return InflateRaw(in, inSize, out, InflateOptions{});
}

}  // namespace zr
