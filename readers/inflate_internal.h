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

}  // namespace zr
