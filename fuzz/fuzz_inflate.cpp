// Differential target for the DEFLATE decoder: on any input the fast and the careful path
// give the same result and the same bytes (also with history already in the vector and
// with an output limit), decoding into caller storage gives what the vector gets with the
// storage's size as the limit, and where zlib decodes a whole stream our output equals
// zlib's.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "readers/inflate_internal.h"

namespace {

void Check(bool cond) {
  if (!cond) std::abort();
}

// zlib's verdict: true and the output when it reaches the end of the final block.
bool ZlibInflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return false;
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = static_cast<uInt>(size);
  int rc = Z_OK;
  while (rc == Z_OK) {
    const size_t have = out.size();
    out.resize(have + 65536);
    s.next_out = out.data() + have;
    s.avail_out = 65536;
    rc = inflate(&s, Z_FINISH);
    out.resize(have + 65536 - s.avail_out);
    if (rc == Z_BUF_ERROR && s.avail_out == 0) rc = Z_OK;  // only the output was full
  }
  inflateEnd(&s);
  return rc == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: history before the call; second: an output limit (0 means none).
  const size_t history = (data[0] & 3) == 3 ? 40000 : (data[0] & 3) * 5;
  const uint64_t limit = data[1] == 0 ? UINT64_MAX : history + uint64_t{data[1]} * 97;
  const uint8_t* in = data + 2;
  const size_t n = size - 2;

  std::vector<uint8_t> base(history);
  for (size_t i = 0; i < history; ++i) base[i] = static_cast<uint8_t>(i * 131 + (i >> 8));

  std::vector<uint8_t> careful = base, fast = base;
  const bool rc = zr::InflateRaw(in, n, careful, zr::InflateOptions{UINT64_MAX, true});
  const bool rf = zr::InflateRaw(in, n, fast);
  Check(rc == rf && careful == fast);

  std::vector<uint8_t> carefulLimited = base, fastLimited = base;
  const bool lc = zr::InflateRaw(in, n, carefulLimited, zr::InflateOptions{limit, true});
  const bool lf = zr::InflateRaw(in, n, fastLimited, zr::InflateOptions{limit, false});
  Check(lc == lf && carefulLimited == fastLimited);
  Check(carefulLimited.size() <= std::max<uint64_t>(limit, history));
  if (careful.size() <= limit) Check(lc == rc && carefulLimited == careful);

  // Caller storage (stale bytes after the history) just large enough for the whole output
  // plus a little, and as large as the limit.
  auto intoStorage = [&](uint64_t capacity, bool expectOk, const std::vector<uint8_t>& expect) {
    std::vector<uint8_t> storage(static_cast<size_t>(capacity) + 1, 0xCD);
    std::copy(base.begin(), base.end(), storage.begin());
    uint64_t length = history;
    const bool ok = zr::InflateInto(in, n, storage.data(), capacity, length, zr::InflateOptions{});
    Check(ok == expectOk && length == expect.size() &&
          std::equal(expect.begin(), expect.end(), storage.begin()));
  };
  intoStorage(careful.size() + (data[0] >> 2), rc, careful);
  if (limit != UINT64_MAX) intoStorage(limit, lc, carefulLimited);

  if (history == 0) {
    std::vector<uint8_t> z;
    if (ZlibInflate(in, n, z)) Check(rf && fast == z);
  }
  return 0;
}
