// For the tests of files left read-only: whether Wine enforces the attribute for this user
// (only for one that is not root; scripts/lib/unprivileged.sh runs a program as one), and the
// values an installation wrote to its .ini files.
#pragma once

#include <windows.h>

#include <string>

#include "platform/text.h"
#include "tests/support/testutil.h"

namespace read_only {

// True when a read-only file cannot be deleted here, as on Windows.
inline bool AttributeIsEnforced() {
  TempDir dir;
  const std::wstring file = dir.path + L"\\probe.txt";
  if (!bc::WriteText(file, "x") || !SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY))
    return false;
  const bool enforced = !DeleteFileW(file.c_str());
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  return enforced;
}

constexpr char kNotEnforced[] =
    "read-only files can be deleted here: run this program as a user that is not root "
    "(scripts/lib/unprivileged.sh)";

// The value of `key` in `section` of an .ini file; "(none)" when it is not there.
inline std::wstring Profile(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t value[MAX_PATH] = L"";
  GetPrivateProfileStringW(section, key, L"(none)", value, MAX_PATH, file.c_str());
  return value;
}

}  // namespace read_only
