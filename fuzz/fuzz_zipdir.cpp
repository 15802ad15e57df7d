// The ZIP directory walk over arbitrary bytes, as ExtractZip drives it: every record it
// returns lies inside the buffer, and deflated entries decode within their recorded size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "readers/inflate_internal.h"
#include "readers/zip_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zr::ZipDirectory dir;
  if (!zr::FindZipDirectory(data, size, dir)) return 0;
  std::vector<uint8_t> decoded;
  for (uint64_t i = 0; i < dir.count; ++i) {
    zr::ZipEntry e;
    if (!zr::NextZipEntry(data, size, dir, e)) break;
    const auto* name = reinterpret_cast<const uint8_t*>(e.name.data());
    if (!e.name.empty() && (name < data || name + e.name.size() > data + size)) std::abort();
    if (zr::ZipNameSkipped(e.name) || e.name.back() == '/') continue;
    uint64_t at;
    if (!zr::ZipEntryData(data, size, e, at)) break;
    if (at > size || e.compressedSize > size - at) std::abort();
    if (e.method == 8) {
      decoded.clear();
      zr::InflateOptions options;
      options.outLimit = e.uncompressedSize < (1u << 20) ? e.uncompressedSize : (1u << 20);
      if (zr::InflateRaw(data + at, e.compressedSize, decoded, options) &&
          decoded.size() > options.outLimit)
        std::abort();
    }
  }
  return 0;
}
