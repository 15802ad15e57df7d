// bc::ParseManifest: the update manifest's "key=value" lines into a bc::Manifest.
// Pure text work, shared by the program and the native fuzz target.
//
// Format: lines end with LF; each line is trimmed (trailing spaces, CR and LF, then leading
// spaces; tabs stay). '#' starts a comment, a line without '=' is ignored, the rest splits
// at the first '=' into a trimmed key and value. Unknown keys are ignored and the last
// occurrence of a key wins.
#include "backend/manifest.h"
#include "platform/text.h"

namespace bc {

bool ParseManifest(const std::string& text, Manifest& manifest) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    const std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (key == "version") {
      manifest.version = std::move(value);
    } else if (key == "pack") {
      manifest.pack = std::move(value);
    } else if (key == "sha256") {
      manifest.sha256 = std::move(value);
    } else if (key == "notes") {
      manifest.notes = std::move(value);
    } else if (key == "rebuild") {
      manifest.rebuild = value == "1";
    }
  }
  // The digest's characters are left to the comparison with the downloaded pack.
  return !manifest.version.empty() && !manifest.pack.empty() && manifest.sha256.size() == 64;
}

}  // namespace bc
