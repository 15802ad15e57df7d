// bc::RebuildGame: recompiles the game module to C++ and compiles it on every processor
// thread into kObjectDir. Progress stays within from..to; failures are logged.
#pragma once

#include <string>

#include "backend/sink.h"

namespace bc {

bool RebuildGame(const std::wstring& installDir, const std::wstring& gameDir, Sink& sink, int from,
                 int to);

// The same on a machine of `processors` logical processors: the compile runs one thread on
// each, at least one. RebuildGame passes the system's count.
bool RebuildGameOn(unsigned processors, const std::wstring& installDir, const std::wstring& gameDir,
                   Sink& sink, int from, int to);

}  // namespace bc
