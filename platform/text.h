// Text and small file helpers shared by the whole program.
// Paths and user-facing texts are UTF-16; file contents are narrow UTF-8 bytes.
#pragma once

#include <string>

namespace bc {

// UTF-8 -> UTF-16 with the platform converter (code page 65001, no flags): invalid
// sequences become U+FFFD, the input ends at its first zero byte, and an empty input or a
// failed conversion gives an empty string.
std::wstring W(const std::string& s);
// UTF-16 -> UTF-8, same conventions.
std::string N(const std::wstring& s);

// The whole file as bytes (read in 64 KiB pieces); empty when it cannot be opened.
std::string ReadText(const std::wstring& path);
// The same into `text`, telling a file that could not be opened or read from an empty one:
// false then, with the system's error in GetLastError() and `text` empty.
bool ReadFileText(const std::wstring& path, std::string& text);
// Creates or truncates the file (a read-only one too) and writes `text` in one call; false
// when it cannot be opened or not every byte reached it (a full disk: GetLastError() says so).
bool WriteText(const std::wstring& path, const std::string& text);
// WriteText whose bytes are on the disk, not only in the system's cache, when it returns
// true: flushed through the handle it wrote with, before the close. For the files that a
// finished installation vouches for; a flush that fails gives false with its error.
bool WriteTextDurably(const std::wstring& path, const std::string& text);

// The 8.3 short form of an existing path, as GetShortPathNameW gives it (the long name for
// parts the drive keeps no short name for); empty when the query fails.
std::wstring ShortPathName(const std::wstring& path);

// The one exists-as-file test: the attributes have the directory bit clear. A missing
// path reads as all bits set, so a missing path and a folder both fail it.
bool IsFile(const std::wstring& path);
// The size in bytes of the file at `path`; 0 when there is none (or it is a folder).
unsigned long long FileBytes(const std::wstring& path);

// Copy without trailing spaces, CR and LF, then without leading spaces (only the space
// counts at the front; tabs are never removed).
std::string Trim(const std::string& s);
// Replaces every non-overlapping occurrence of `from` (never empty) by `to`, left to
// right, going on after the inserted text.
void Replace(std::string& s, const std::string& from, const std::string& to);

}  // namespace bc
