// Paths for programs that read them as narrow text in the ANSI code page: the recompiler,
// through a plain narrow main, and the launcher, through whatever reads launcher.ini.
#pragma once

#include <string>

namespace bc {

// True when every character of `text` has a character of its own in the ANSI code page
// (no default character, no best-fit look-alike).
bool FitsCodePage(const std::wstring& text);

// `path` itself when it fits the ANSI code page; else its 8.3 short form, when the drive
// keeps one for every part that needs it; else empty. The short form needs the path to
// exist.
std::wstring NarrowReadablePath(const std::wstring& path);

}  // namespace bc
