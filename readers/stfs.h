// ExtractStfs: unpacks an Xbox 360 STFS package (CON, LIVE, PIRS) under destDir, keeping
// its folder tree. A file that stands at its target already is compared with the package
// and written again only when it differs. True when the whole file table was gone through;
// false on the first failure, after a log line that says why. Every file written is on the
// disk (flushed) before its name is given to it.
// The readers know nothing of the wizard, so the log callback is passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/log.h"

// What ExtractStfs does with one file of the package.
enum class StfsAction {
  kSkip,   // nothing: not looked at, not listed
  kCheck,  // a file at its target is kept when its bytes are the package's, else written
  kWrite,  // written from the package, whatever stands at its target
};
// Chooses the action for a file by its path relative to destDir (backslashes).
using StfsChoose = std::function<StfsAction(const std::wstring& relative)>;

// A file of the package as it stands under destDir once ExtractStfs is done with it.
struct StfsFile {
  std::wstring relative;  // below destDir, backslashes
  uint64_t size;
  uint32_t digest;  // Crc32c of its bytes (readers/stfs_format.h)
};

// Every file checked (StfsAction::kCheck).
bool ExtractStfs(const std::wstring& packagePath, const std::wstring& destDir,
                 const bc::LogFn& log);
// Each file as `choose` says; `done`, when given, receives every file that was kept or
// written, in the package's order, each path once.
bool ExtractStfs(const std::wstring& packagePath, const std::wstring& destDir, const bc::LogFn& log,
                 const StfsChoose& choose, std::vector<StfsFile>* done);

// How a file that ExtractStfs left stands now against its size and digest.
enum class StfsFileState { kWhole, kDamaged, kMissing, kUnreadable };
// Compares the file at `path` with `size` (first, which costs no read) and `digest`. For
// kUnreadable GetLastError() holds the system's error.
StfsFileState CheckStfsFile(const std::wstring& path, uint64_t size, uint32_t digest);
