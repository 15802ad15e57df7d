#include "backend/manifest.h"

namespace bc {

bool DownloadManifest(const std::wstring& destPath, Sink& sink) { return false; }

bool ParseManifest(const std::string& text, Manifest& manifest) { return false; }

}  // namespace bc
