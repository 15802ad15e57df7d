// The DEFLATE decoder's two switches, for ExtractZip, the tests and the fuzzers.
// InflateRaw(in, n, out) is this call with the default options. The results (return value
// and every byte appended) do not depend on `carefulOnly`: the table-driven path decodes
// exactly as the bit-at-a-time path does, and only runs where the two cannot differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "readers/inflate.h"

namespace zr {

struct InflateOptions {
  // The output vector may not grow past this many bytes: the call fails at the first block,
  // literal or match that would pass it, and appends nothing of that piece.
  uint64_t outLimit = UINT64_MAX;
  // Decode bit by bit only (the reference the fast path is compared with).
  bool carefulOnly = false;
};

bool InflateRaw(const uint8_t* in, uint64_t inSize, std::vector<uint8_t>& out,
                const InflateOptions& options);

// The same decoder over storage the caller owns, for callers that keep one buffer for many
// streams: buffer[0, length) is history, decoded bytes go after it, and `length` comes back
// as the end of the output. Results and bytes equal InflateRaw's into a vector holding the
// history, with the limit lowered to `capacity`. Bytes of the buffer past the final
// `length` may be overwritten; the buffer needs no initialisation, since only the history
// and bytes the call wrote are read.
bool InflateInto(const uint8_t* in, uint64_t inSize, uint8_t* buffer, uint64_t capacity,
                 uint64_t& length, const InflateOptions& options);

}  // namespace zr
