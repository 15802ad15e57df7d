#include "backend/link.h"

namespace bc {

bool LinkGame(const std::wstring& installDir, Sink& sink, int percent) {
  return false;  // comes with the build pipeline
}

}  // namespace bc
