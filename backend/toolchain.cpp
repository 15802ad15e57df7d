#include "backend/toolchain.h"

namespace bc {

std::wstring ToolDir(const std::wstring& installDir) {
  return installDir + L"\\_tools\\llvm-mingw-20261117-ucrt-x86_64";
}

bool EnsureToolchain(const std::wstring& installDir, Sink& sink, int from, int to) {
  return false;  // provisioning comes with the build pipeline
}

}  // namespace bc
