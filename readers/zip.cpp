#include "readers/zip.h"

namespace zr {

bool ExtractZip(const std::wstring& zipPath, const std::wstring& destDir) {
  return false;  // the ZIP reader is not in this build yet
}

}  // namespace zr
