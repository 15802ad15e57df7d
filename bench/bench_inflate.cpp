// Output throughput (bytes of decoded data per second) of our DEFLATE decoder, zlib's
// inflate and libdeflate, built with the same flags, on:
//  - every deflated entry of the toolchain-like archive (bench/make_bench_zip.sh; path in
//    VELMORA_BENCH_ZIP, default build/bench/toolchain.zip), one iteration = all entries;
//  - two corpora taken from that archive (its largest binary, and its C/C++ headers
//    joined), each compressed in-process by zlib at levels 1, 6 and 9 and by libdeflate at
//    levels 6 and 12.
// Every decoder writes into one buffer, sized to the largest stream and written once before
// the timing starts, reused for every stream and iteration: that is what ExtractZip does
// (each worker decodes into a buffer it keeps), and it keeps the page faults of fresh
// memory and the zero-filling of a growing vector out of every row alike. Each decoder is
// told the stream's decoded size as the most it may write, as ExtractZip tells ours (the
// entry's recorded size); ours decodes through zr::InflateInto, the entry ExtractZip uses.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "readers/inflate.h"
#include "readers/inflate_internal.h"
#include "readers/zip_dir.h"

namespace {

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

Bytes g_archive;
std::vector<Set> g_sets;

bool LoadArchive(const std::string& path, Set& set) {
  std::ifstream f(path, std::ios::binary);
  g_archive.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  zr::ZipDirectory dir;
  if (!zr::FindZipDirectory(g_archive.data(), g_archive.size(), dir)) return false;
  for (uint64_t i = 0; i < dir.count; ++i) {
    zr::ZipEntry e;
    uint64_t at;
    if (!zr::NextZipEntry(g_archive.data(), g_archive.size(), dir, e)) return false;
    if (e.method != 8 || !zr::ZipEntryData(g_archive.data(), g_archive.size(), e, at)) continue;
    set.streams.push_back({g_archive.data() + at, e.compressedSize, e.uncompressedSize});
    set.outBytes += e.uncompressedSize;
    set.largest = std::max(set.largest, e.uncompressedSize);
  }
  return !set.streams.empty();
}

Bytes Decode(const Stream& s) {
  Bytes out;
  out.reserve(s.outSize);
  zr::InflateRaw(s.data, s.size, out);
  return out;
}

void AddCompressed(const std::string& name, const Bytes& corpus) {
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
    Set set{name + "/zlib" + std::to_string(level), {}, std::move(out), 0, 0};
    g_sets.push_back(std::move(set));
  }
  for (int level : {6, 12}) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, corpus.size()));
    out.resize(
        libdeflate_deflate_compress(c, corpus.data(), corpus.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    Set set{name + "/libdeflate" + std::to_string(level), {}, std::move(out), 0, 0};
    g_sets.push_back(std::move(set));
  }
  for (size_t i = g_sets.size() - 5; i < g_sets.size(); ++i) {
    Set& s = g_sets[i];
    s.streams.push_back({s.owned.data(), s.owned.size(), corpus.size()});
    s.outBytes = s.largest = corpus.size();
  }
}

// The output buffer of every decoder, touched before the timing.
Bytes TouchedBuffer(const Set* set) { return Bytes(set->largest + 1, 0xA5); }

void Ours(benchmark::State& state, const Set* set) {
  Bytes out = TouchedBuffer(set);
  for (auto _ : state) {
    for (const Stream& s : set->streams) {
      uint64_t length = 0;
      zr::InflateOptions options;
      options.outLimit = s.outSize;
      if (!zr::InflateInto(s.data, s.size, out.data(), out.size(), length, options) ||
          length != s.outSize)
        state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set->outBytes));
}

void Zlib(benchmark::State& state, const Set* set) {
  Bytes out = TouchedBuffer(set);
  z_stream z{};
  inflateInit2(&z, -15);
  for (auto _ : state) {
    for (const Stream& s : set->streams) {
      inflateReset(&z);
      z.next_in = const_cast<Bytef*>(s.data);
      z.avail_in = static_cast<uInt>(s.size);
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(s.outSize);
      if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != s.outSize)
        state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set->outBytes));
}

void Libdeflate(benchmark::State& state, const Set* set) {
  Bytes out = TouchedBuffer(set);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    for (const Stream& s : set->streams) {
      size_t got = 0;
      if (libdeflate_deflate_decompress(d, s.data, s.size, out.data(), s.outSize, &got) !=
              LIBDEFLATE_SUCCESS ||
          got != s.outSize)
        state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set->outBytes));
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VELMORA_BENCH_ZIP");
  const std::string path =
      env ? env : std::string(VELMORA_SOURCE_DIR) + "/build/bench/toolchain.zip";
  Set archive{"archive", {}, {}, 0, 0};
  if (!LoadArchive(path, archive)) {
    std::fprintf(stderr, "cannot read %s: run bench/make_bench_zip.sh first\n", path.c_str());
    return 1;
  }
  // Corpora from the archive: its largest entry (a binary) and its headers joined.
  const Stream* largest = &archive.streams[0];
  for (const Stream& s : archive.streams)
    if (s.outSize > largest->outSize) largest = &s;
  Bytes binary = Decode(*largest);
  binary.resize(std::min<size_t>(binary.size(), 32 << 20));
  Bytes headers;
  {
    zr::ZipDirectory dir;
    zr::FindZipDirectory(g_archive.data(), g_archive.size(), dir);
    for (uint64_t i = 0; i < dir.count && headers.size() < (32 << 20); ++i) {
      zr::ZipEntry e;
      uint64_t at;
      zr::NextZipEntry(g_archive.data(), g_archive.size(), dir, e);
      const std::string_view n = e.name;
      if (e.method != 8 || n.size() < 2 || n.substr(n.size() - 2) != ".h" ||
          !zr::ZipEntryData(g_archive.data(), g_archive.size(), e, at))
        continue;
      const Bytes h = Decode({g_archive.data() + at, e.compressedSize, e.uncompressedSize});
      headers.insert(headers.end(), h.begin(), h.end());
    }
  }
  g_sets.reserve(16);
  g_sets.push_back(std::move(archive));
  AddCompressed("binary", binary);
  AddCompressed("headers", headers);

  for (const Set& s : g_sets) {
    benchmark::RegisterBenchmark((s.name + "/ours").c_str(), Ours, &s)->UseRealTime();
    benchmark::RegisterBenchmark((s.name + "/zlib").c_str(), Zlib, &s)->UseRealTime();
    benchmark::RegisterBenchmark((s.name + "/libdeflate").c_str(), Libdeflate, &s)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
