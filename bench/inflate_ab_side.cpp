// One side of bench/inflate_ab.sh: the decoder of one source tree behind a plain entry
// point. The script compiles this file twice, each time with `zr` renamed (-Dzr=...) so
// that the two decoders can live in one program, and VELMORA_AB_ENTRY naming the entry.
#include "readers/inflate.cpp"

bool VELMORA_AB_ENTRY(const uint8_t* in, uint64_t size, uint8_t* out, uint64_t capacity,
                      uint64_t limit, uint64_t& length) {
  zr::InflateOptions options;
  options.outLimit = limit;
  length = 0;
  return zr::InflateInto(in, size, out, capacity, length, options);
}
