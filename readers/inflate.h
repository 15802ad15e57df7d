// zr::InflateRaw: raw DEFLATE (RFC 1951) decoder.
// Appends the decoded bytes to `out`; bytes already in `out` are history for
// back-references. True when the final block was decoded; on false `out` holds what was
// appended before the failure. Allocates nothing itself (only `out` grows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// zr: the archive readers, DEFLATE and ZIP ("zip reader").
namespace zr {

bool InflateRaw(const uint8_t* in, uint64_t inSize, std::vector<uint8_t>& out);

}  // namespace zr
