// Output throughput (bytes of decoded data per second) of our DEFLATE decoder, zlib's
// inflate and libdeflate on the streams of bench/inflate_streams.h.
// Every decoder writes into one buffer, sized to the largest stream and written once before
// the timing starts, reused for every stream and iteration: that is what ExtractZip does
// (each worker decodes into a buffer it keeps), and it keeps the page faults of fresh
// memory and the zero-filling of a growing vector out of every row alike. Each decoder is
// told the stream's decoded size as the most it may write, as ExtractZip tells ours (the
// entry's recorded size); ours decodes through zr::InflateInto, the entry ExtractZip uses.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include "bench/inflate_streams.h"
#include "readers/inflate_internal.h"

namespace {

using bench::Bytes;
using bench::Set;
using bench::Stream;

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
  bench::StreamSets all;
  if (!bench::MakeStreamSets(all)) return 1;
  for (const Set& s : all.sets) {
    benchmark::RegisterBenchmark((s.name + "/ours").c_str(), Ours, &s)->UseRealTime();
    benchmark::RegisterBenchmark((s.name + "/zlib").c_str(), Zlib, &s)->UseRealTime();
    benchmark::RegisterBenchmark((s.name + "/libdeflate").c_str(), Libdeflate, &s)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
