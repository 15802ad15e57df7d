// The DEFLATE streams the decoder benchmarks decode, and how they are made:
//  - "archive": every deflated entry of the toolchain-like archive (bench/make_bench_zip.sh;
//    path in VELMORA_BENCH_ZIP, default build/bench/toolchain.zip), one pass = all entries;
//  - "binary" (the archive's largest entry, an executable) and "headers" (its C and C++
//    headers joined), each cut to 32 MiB and compressed in-process by zlib at levels 1, 6
//    and 9 and by libdeflate at levels 6 and 12.
// Decoding the corpora out of the archive uses zr::InflateRaw of the tree being built.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "readers/inflate.h"
#include "readers/zip_dir.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

struct Stream {
  const uint8_t* data;
  uint64_t size;
  uint64_t outSize;
};

struct Set {
  std::string name;
  std::vector<Stream> streams;
  Bytes owned;  // compressed bytes of the in-process streams
  uint64_t outBytes = 0;
  uint64_t largest = 0;
};

// The archive's bytes, which the "archive" set points into, and every set.
struct StreamSets {
  Bytes archive;
  std::vector<Set> sets;
};

inline Bytes Decode(const Stream& s) {
  Bytes out;
  out.reserve(s.outSize);
  zr::InflateRaw(s.data, s.size, out);
  return out;
}

// Calls visit(entry, data offset) for every deflated entry whose data lies in the archive.
template <typename Visit>
bool ForEachDeflated(const Bytes& archive, Visit visit) {
  zr::ZipDirectory dir;
  if (!zr::FindZipDirectory(archive.data(), archive.size(), dir)) return false;
  for (uint64_t i = 0; i < dir.count; ++i) {
    zr::ZipEntry e;
    uint64_t at;
    if (!zr::NextZipEntry(archive.data(), archive.size(), dir, e)) return false;
    if (e.method == 8 && zr::ZipEntryData(archive.data(), archive.size(), e, at)) visit(e, at);
  }
  return true;
}

inline void AddCompressed(std::vector<Set>& sets, const std::string& name, const Bytes& corpus) {
  for (int level : {1, 6, 9}) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, corpus.size()));
    z.next_in = const_cast<Bytef*>(corpus.data());
    z.avail_in = static_cast<uInt>(corpus.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    sets.push_back({name + "/zlib" + std::to_string(level), {}, std::move(out), 0, 0});
  }
  for (int level : {6, 12}) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, corpus.size()));
    out.resize(
        libdeflate_deflate_compress(c, corpus.data(), corpus.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    sets.push_back({name + "/libdeflate" + std::to_string(level), {}, std::move(out), 0, 0});
  }
  for (size_t i = sets.size() - 5; i < sets.size(); ++i) {
    Set& s = sets[i];
    s.streams.push_back({s.owned.data(), s.owned.size(), corpus.size()});
    s.outBytes = s.largest = corpus.size();
  }
}

// False, with a message, when the archive cannot be read.
inline bool MakeStreamSets(StreamSets& all) {
  const char* env = std::getenv("VELMORA_BENCH_ZIP");
  const std::string path =
      env ? env : std::string(VELMORA_SOURCE_DIR) + "/build/bench/toolchain.zip";
  std::ifstream f(path, std::ios::binary);
  all.archive.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  Set archive{"archive", {}, {}, 0, 0};
  const bool read = ForEachDeflated(all.archive, [&](const zr::ZipEntry& e, uint64_t at) {
    archive.streams.push_back({all.archive.data() + at, e.compressedSize, e.uncompressedSize});
    archive.outBytes += e.uncompressedSize;
    archive.largest = std::max(archive.largest, e.uncompressedSize);
  });
  if (!read || archive.streams.empty()) {
    std::fprintf(stderr, "cannot read %s: run bench/make_bench_zip.sh first\n", path.c_str());
    return false;
  }
  const Stream* largest = &archive.streams[0];
  for (const Stream& s : archive.streams)
    if (s.outSize > largest->outSize) largest = &s;
  Bytes binary = Decode(*largest);
  binary.resize(std::min<size_t>(binary.size(), 32 << 20));
  Bytes headers;
  ForEachDeflated(all.archive, [&](const zr::ZipEntry& e, uint64_t at) {
    const std::string_view n = e.name;
    if (headers.size() >= (32 << 20) || n.size() < 2 || n.substr(n.size() - 2) != ".h") return;
    const Bytes h = Decode({all.archive.data() + at, e.compressedSize, e.uncompressedSize});
    headers.insert(headers.end(), h.begin(), h.end());
  });
  all.sets.reserve(16);
  all.sets.push_back(std::move(archive));
  AddCompressed(all.sets, "binary", binary);
  AddCompressed(all.sets, "headers", headers);
  return true;
}

}  // namespace bench
