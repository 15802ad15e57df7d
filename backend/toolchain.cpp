// The compiler toolchain: one fixed llvm-mingw release, downloaded once into _tools,
// checked against its known SHA-256 and unpacked there. Later installations into the same
// folder find the compiler driver and skip all of it.
#include <windows.h>

#include <shlobj.h>

#include "backend/digest.h"
#include "backend/download.h"
#include "backend/settings.h"
#include "backend/text.h"
#include "backend/toolchain.h"
#include "readers/zip.h"

namespace bc {

std::wstring ToolDir(const std::wstring& installDir) {
  return installDir + L"\\_tools\\llvm-mingw-20261117-ucrt-x86_64";
}

bool EnsureToolchain(const std::wstring& installDir, Sink& sink, int from, int to) {
  const std::wstring driver = ToolDir(installDir) + L"\\bin\\x86_64-w64-mingw32-clang++.exe";
  if (IsFile(driver)) return true;

  const std::wstring toolsDir = installDir + L"\\_tools";
  const std::wstring archive = toolsDir + L"\\toolchain.zip";
  const int downloadEnd = from + ((to - from) * 3) / 4;
  const int unpackStart = from + ((to - from) * 7) / 8;
  SHCreateDirectoryExW(nullptr, toolsDir.c_str(), nullptr);

  sink.status(L"Downloading build tools (about 190 MB, one time)", from);
  if (!Download(kToolchainUrl, archive, sink, L"Downloading build tools", from, downloadEnd,
                nullptr)) {
    sink.log(L"Download failed - check your internet connection.\n");
    return false;
  }

  sink.status(L"Checking the download", downloadEnd);
  const std::string digest = HashFile(archive, L"SHA256");
  if (digest.size() != 64 || digest != kToolchainSha256) {
    DeleteFileW(archive.c_str());
    sink.log(L"The build tools download was damaged.\n");
    return false;
  }

  sink.status(L"Unpacking build tools", unpackStart);
  SHCreateDirectoryExW(nullptr, toolsDir.c_str(), nullptr);
  // The archive's top folder is the one ToolDir names.
  const bool unpacked = zr::ExtractZip(archive, toolsDir);
  DeleteFileW(archive.c_str());
  return unpacked && IsFile(driver);
}

}  // namespace bc
