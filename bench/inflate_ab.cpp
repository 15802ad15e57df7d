// A/B timing of two builds of our DEFLATE decoder ("base" and "test", see
// bench/inflate_ab.sh) beside libdeflate, on the streams of bench/inflate_streams.h.
// Usage: inflate_ab ROUNDS
// Every round decodes each set once with each of the three, in an order that rotates from
// round to round, timing each decode by the thread's CPU time; the ratios are taken within
// a round, so a slower moment of the machine slows all three alike. Prints one line per set:
// the medians in MB/s of output, then the medians of the ratios libdeflate/base,
// libdeflate/test and base/test, each a time ratio (above 1: the second one is faster).
#include <libdeflate.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench/inflate_streams.h"

bool DecodeBase(const uint8_t* in, uint64_t size, uint8_t* out, uint64_t capacity, uint64_t limit,
                uint64_t& length);
bool DecodeTest(const uint8_t* in, uint64_t size, uint8_t* out, uint64_t capacity, uint64_t limit,
                uint64_t& length);

namespace {

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds one decoder takes for the whole set; negative when a stream does not decode.
double TimeSet(int which, const bench::Set& set, bench::Bytes& out, libdeflate_decompressor* d) {
  const double start = ThreadSeconds();
  for (const bench::Stream& s : set.streams) {
    uint64_t length = 0;
    size_t got = 0;
    bool ok;
    if (which == 2)
      ok = libdeflate_deflate_decompress(d, s.data, s.size, out.data(), s.outSize, &got) ==
               LIBDEFLATE_SUCCESS &&
           got == s.outSize;
    else
      ok = (which == 0 ? DecodeBase : DecodeTest)(s.data, s.size, out.data(), out.size(), s.outSize,
                                                  length) &&
           length == s.outSize;
    if (!ok) return -1;
  }
  return ThreadSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  bench::StreamSets all;
  if (!bench::MakeStreamSets(all)) return 1;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  const char* names[3] = {"base", "test", "libdeflate"};
  for (const bench::Set& set : all.sets) {
    bench::Bytes out(set.largest + 1, 0xA5);
    std::vector<double> t[3];
    for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < 3; ++k) {
        const int which = (r + k) % 3;
        const double s = TimeSet(which, set, out, d);
        if (s < 0) {
          std::fprintf(stderr, "%s: %s failed to decode\n", set.name.c_str(), names[which]);
          return 1;
        }
        t[which].push_back(s);
      }
    }
    std::vector<double> ldBase, ldTest, baseTest;
    for (int r = 0; r < rounds; ++r) {
      ldBase.push_back(t[2][r] / t[0][r]);
      ldTest.push_back(t[2][r] / t[1][r]);
      baseTest.push_back(t[0][r] / t[1][r]);
    }
    const double mb = static_cast<double>(set.outBytes) / 1e6;
    std::printf("%s %.0f %.0f %.0f %.4f %.4f %.4f\n", set.name.c_str(), mb / Median(t[0]),
                mb / Median(t[1]), mb / Median(t[2]), Median(ldBase), Median(ldTest),
                Median(baseTest));
  }
  libdeflate_free_decompressor(d);
  return 0;
}
