// bc::LinkGame: links kObjectDir into tarvo_host.exe and swaps it into the install folder.
#pragma once

#include <string>

#include "backend/sink.h"

namespace bc {

bool LinkGame(const std::wstring& installDir, Sink& sink, int percent);

}  // namespace bc
