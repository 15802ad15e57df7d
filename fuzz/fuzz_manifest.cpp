// Fuzz target for bc::ParseManifest: any bytes parse without a fault, the result is the
// validity rule applied to the record, and every value is a trimmed piece of one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/manifest.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// Trimmed: no trailing space, CR or LF, no leading space; a value never spans a line end.
void CheckValue(const std::string& v) {
  Check(v.find('\n') == std::string::npos);
  if (v.empty()) return;
  Check(v.front() != ' ');
  Check(v.back() != ' ' && v.back() != '\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bc::Manifest m;
  const bool ok = bc::ParseManifest(text, m);
  Check(ok == (!m.version.empty() && !m.pack.empty() && m.sha256.size() == 64));
  for (const std::string* v : {&m.version, &m.pack, &m.sha256, &m.notes}) {
    CheckValue(*v);
    Check(v->size() <= size);
  }
  // Parsing again into the filled record changes nothing: the last occurrence wins both times.
  bc::Manifest again = m;
  Check(bc::ParseManifest(text, again) == ok);
  Check(again.version == m.version && again.pack == m.pack && again.sha256 == m.sha256 &&
        again.notes == m.notes && again.rebuild == m.rebuild);
  return 0;
}
