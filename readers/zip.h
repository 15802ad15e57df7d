// zr::ExtractZip: unpacks a ZIP archive (stored and deflated entries, ZIP64) under destDir.
// destDir must exist and has no trailing backslash. True when every entry was extracted or
// skipped by the name rules; false at the first failure (files written before it stay).
#pragma once

#include <string>

namespace zr {

bool ExtractZip(const std::wstring& zipPath, const std::wstring& destDir);

}  // namespace zr
