// bc::DownloadManifest: the manifest text from the contents API, or from the raw-file host
// when the API is unreachable or answers with something that is not the file.
#include "backend/manifest.h"
#include "backend/download.h"
#include "backend/settings.h"
#include "platform/text.h"

namespace bc {

bool DownloadManifest(const std::wstring& destPath, Sink& sink, DownloadFailure* failure) {
  // The raw media type asks the contents API for the file itself rather than a JSON
  // description of it; an API that ignores it shows up as a body without "version=".
  if (Download(kManifestApiUrl, destPath, sink, L"", 0, 0,
               L"Accept: application/vnd.github.raw\r\nCache-Control: no-cache\r\n") &&
      ReadText(destPath).find("version=") != std::string::npos)
    return true;
  return Download(std::wstring(kRawBase) + L"update/manifest.txt", destPath, sink, L"", 0, 0,
                  nullptr, failure);
}

}  // namespace bc
