// Path components that Windows does not take as plain file names, shared by the ZIP and
// the package reader. Pure code over narrow (UTF-8) or wide names.
#pragma once

#include <cstddef>
#include <string_view>

namespace zr {

// True for a component that would not name a file of its own under its folder: a DOS
// device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM or LPT with a superscript 1, 2 or
// 3, CONIN$, CONOUT$), compared without case on the part before the first dot with
// trailing spaces dropped, or a name that ends in a dot or a space. "." and "..", and
// the empty name, are left to the callers' own rules.
template <class Char>
bool IsReservedName(std::basic_string_view<Char> name);

// True when a component of `path`, split at '/' and '\\', is reserved.
template <class Char>
bool HasReservedComponent(std::basic_string_view<Char> path);

// ---------------------------------------------------------------------------------------

namespace reserved_detail {

template <class Char>
bool EqualsNoCase(std::basic_string_view<Char> name, std::string_view upper) {
  if (name.size() != upper.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    Char c = name[i];
    if (c >= Char('a') && c <= Char('z')) c = static_cast<Char>(c - Char('a') + Char('A'));
    if (c != static_cast<Char>(static_cast<unsigned char>(upper[i]))) return false;
  }
  return true;
}

// Superscript one, two and three (U+00B9, U+00B2, U+00B3) count as port numbers: one code
// unit in UTF-16, two bytes in UTF-8.
template <class Char>
bool IsSuperscriptDigit(std::basic_string_view<Char> s) {
  auto isLow = [](unsigned u) { return u == 0xB9 || u == 0xB2 || u == 0xB3; };
  if constexpr (sizeof(Char) == 1) {
    return s.size() == 2 && static_cast<unsigned char>(s[0]) == 0xC2 &&
           isLow(static_cast<unsigned char>(s[1]));
  } else {
    return s.size() == 1 && isLow(static_cast<unsigned>(s[0]));
  }
}

}  // namespace reserved_detail

template <class Char>
bool IsReservedName(std::basic_string_view<Char> name) {
  using reserved_detail::EqualsNoCase;
  const bool dots = name.find_first_not_of(Char('.')) == std::basic_string_view<Char>::npos;
  if (name.empty() || (dots && name.size() <= 2)) return false;
  // Windows drops a trailing dot or space when it opens the path: "a." and "a " are "a".
  if (name.back() == Char('.') || name.back() == Char(' ')) return true;
  // A device is reached whatever follows its name after a dot ("nul.txt", "COM1 .log").
  std::basic_string_view<Char> base = name.substr(0, name.find(Char('.')));
  while (!base.empty() && base.back() == Char(' ')) base.remove_suffix(1);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (EqualsNoCase(base, std::string_view(device))) return true;
  if (base.size() < 4) return false;
  const std::basic_string_view<Char> prefix = base.substr(0, 3), number = base.substr(3);
  if (!EqualsNoCase(prefix, "COM") && !EqualsNoCase(prefix, "LPT")) return false;
  return (number.size() == 1 && number[0] >= Char('0') && number[0] <= Char('9')) ||
         reserved_detail::IsSuperscriptDigit(number);
}

template <class Char>
bool HasReservedComponent(std::basic_string_view<Char> path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != Char('/') && path[i] != Char('\\')) continue;
    if (IsReservedName(path.substr(start, i - start))) return true;
    start = i + 1;
  }
  return false;
}

}  // namespace zr
