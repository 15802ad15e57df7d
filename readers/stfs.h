// ExtractStfs: unpacks an Xbox 360 STFS package (CON, LIVE, PIRS) under destDir, keeping
// its folder tree. Files already present are skipped. True when the whole file table was
// gone through; false on the first failure, after a log line that says why.
// The readers know nothing of the wizard, so the log callback is passed in.
#pragma once

#include <functional>
#include <string>

using StfsLog = std::function<void(const std::wstring&)>;

bool ExtractStfs(const std::wstring& packagePath, const std::wstring& destDir, const StfsLog& log);
