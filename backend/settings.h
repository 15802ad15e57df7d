// Built-in remote addresses and expected digests. The values come from
// build settings (cmake/settings.cmake): loopback fixtures for test and sandbox builds, the real
// service for a release build.
#pragma once

namespace bc {

extern const wchar_t kApiPrefix[];       // "https://" + API host + "/"
extern const wchar_t kWebPrefix[];       // "https://" + web host + "/"
extern const wchar_t kManifestApiUrl[];  // contents API URL of update/manifest.txt on main
extern const wchar_t kRawBase[];       // raw-file URL of the repository's main branch, ends in "/"
extern const wchar_t kToolchainUrl[];  // release download of the fixed toolchain archive
extern const char kToolchainSha256[];  // 64 lowercase hex digits
// Characters in that archive's longest entry name, its top folder included.
extern const unsigned kToolchainLongestPath;
extern const char kGameModuleSha1[];  // 40 lowercase hex digits

}  // namespace bc
