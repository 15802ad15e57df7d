// The update manifest: fetched with DownloadManifest, read with ParseManifest.
#pragma once

#include <string>

#include "backend/sink.h"

namespace bc {

// Declared in backend/download.h, which needs the platform's headers; ParseManifest is
// portable and is built natively too.
struct DownloadFailure;

struct Manifest {
  std::string version;   // version text of the pack
  std::string pack;      // path of the pack archive in the repository
  std::string sha256;    // the pack's SHA-256, 64 lowercase hex digits
  std::string notes;     // release notes (kept, not used)
  bool rebuild = false;  // true exactly for "1" (kept, not used)
};

// Stores the manifest text at destPath: the contents API first, the raw-file host second.
// `failure` receives why the second attempt failed.
bool DownloadManifest(const std::wstring& destPath, Sink& sink, DownloadFailure* failure = nullptr);
// Fills `manifest` from `text`; keys that do not occur keep their contents. True when the
// result is usable.
bool ParseManifest(const std::string& text, Manifest& manifest);

}  // namespace bc
