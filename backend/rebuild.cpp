#include "backend/rebuild.h"

namespace bc {

bool RebuildGame(const std::wstring& installDir, const std::wstring& gameDir, Sink& sink, int from,
                 int to) {
  return false;  // comes with the build pipeline
}

}  // namespace bc
