#include "platform/text.h"

namespace bc {

std::string Trim(const std::string& s) {
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
  size_t begin = 0;
  while (begin < end && s[begin] == ' ') ++begin;
  return s.substr(begin, end - begin);
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();  // never rescan what was just inserted
  }
}

}  // namespace bc
