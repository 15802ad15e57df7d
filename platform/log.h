// bc::LogFn: the one callback type that carries a log text, used by bc::Sink, the file
// helpers and the package reader alike. The text is appended as given: whoever calls it ends
// its lines with "\n". An empty LogFn means "nobody listens"; callers that can get one test it.
#pragma once

#include <functional>
#include <string>

// bc: the back end and the floor beneath it.
namespace bc {

using LogFn = std::function<void(const std::wstring&)>;

}  // namespace bc
