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
// Its size in bytes, and the bytes its files take unpacked (in whole 4 KiB clusters).
extern const unsigned long long kToolchainArchiveBytes;
extern const unsigned long long kToolchainUnpackedBytes;
// The room an installation takes beyond the build tools and the game: the program pack,
// downloaded and unpacked; the recompiled sources and their objects; the game executable
// beside the one it replaces. About 1 GB (a test or sandbox build's few MB).
extern const unsigned long long kWorkingRoomBytes;
extern const char kGameModuleSha1[];  // 40 lowercase hex digits

}  // namespace bc
