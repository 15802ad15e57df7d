// libFuzzer over the package format layer: the input is a whole package. Header, file
// table, every path with its checks and every file's block walk run as the Win32 reader
// runs them; the paths must pass the name checks and no file may grow past its size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "readers/stfs_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StfsHeader header;
  if (!ParseStfsHeader(data, size, header)) return 0;
  // Next-block chains may loop through a small input: a read budget keeps one run short.
  size_t budget = size_t{8} << 20;
  const StfsRead read = [&](uint64_t offset, uint8_t* out, size_t n) -> size_t {
    if (offset > size || n > budget) return 0;
    n = std::min(n, static_cast<size_t>(size - offset));  // the package may end in a block
    budget -= n;
    memcpy(out, data + offset, n);
    return n;
  };
  std::vector<uint8_t> tableBlock(kStfsBlockSize), hashBlock(kStfsBlockSize);
  std::vector<StfsEntry> entries;
  if (!ReadStfsTable(header, read, tableBlock.data(), entries)) return 0;

  std::vector<size_t> chain;
  for (size_t i = 0; i < entries.size(); ++i) {
    const StfsEntry& entry = entries[i];
    if (entry.isDir) continue;
    if (StfsPathChain(entries, i, chain)) {
      if (chain.empty() || chain.size() > kStfsMaxParents + 1 || chain.back() != i)
        __builtin_trap();
      for (size_t c : chain) {
        const std::string_view name = StfsPathName(entries[c]);
        if (name.empty() || name.find("..") != name.npos ||
            name.find_first_of("/\\:") != name.npos || zr::IsReservedName(name))
          __builtin_trap();
      }
    }
    // A piece is taken as ExtractStfs takes it: only when the package holds all of it.
    uint64_t written = 0;
    const StfsPiece piece = [&](uint64_t offset, size_t n) {
      if (n > kStfsRunBytes) __builtin_trap();
      if (offset > size || n > size - offset || n > budget) return false;
      budget -= n;
      written += n;
      return true;
    };
    const bool whole = CopyStfsFile(header, entry, read, piece, hashBlock.data());
    if (written > entry.size || (whole && written != entry.size)) __builtin_trap();
  }
  return 0;
}
