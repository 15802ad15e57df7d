// bc::Sink: the two callbacks through which every long back-end operation reports.
// `log` appends a text (the caller ends its lines with "\n"); `status` shows a status text
// with a percent. Either may be empty; callers that can get an empty member test it.
#pragma once

#include <functional>
#include <string>

#include "platform/log.h"

namespace bc {

struct Sink {
  LogFn log;
  std::function<void(const std::wstring&, int)> status;
};

}  // namespace bc
