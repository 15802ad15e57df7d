// bc::RebuildGame: recompiles the game module to C++ and compiles it on every processor
// thread into _cache\obj. Progress stays within from..to; failures are logged.
#pragma once

#include <string>

#include "backend/sink.h"

namespace bc {

bool RebuildGame(const std::wstring& installDir, const std::wstring& gameDir, Sink& sink, int from,
                 int to);

// The number of logical processors the compile plans its worker threads for (one thread
// each, at least one). The product asks the system; tests put in their own count.
extern unsigned (*g_processorCount)();

}  // namespace bc
