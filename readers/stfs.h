// ExtractStfs: unpacks an Xbox 360 STFS package (CON, LIVE, PIRS) under destDir, keeping
// its folder tree. Files already present are skipped. True when the whole file table was
// gone through; false on the first failure, after a log line that says why.
// The readers know nothing of the wizard, so the log callback is passed in.
#pragma once

#include <string>

#include "platform/log.h"

bool ExtractStfs(const std::wstring& packagePath, const std::wstring& destDir,
                 const bc::LogFn& log);
