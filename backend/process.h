// bc::RunWait: runs a console program hidden, collects its standard output and error, waits
// for it and returns its exit code (-1 when it could not be started). The output goes to
// *capture when given, else as one message to sink->log. A child that cannot be started is
// told to sink->log (when set) with its command line, its program and the system's reason.
// Safe to call from several threads. Children are tied to this process: when it ends, any child
// still running ends with it.
#pragma once

#include <string>

#include "backend/sink.h"

namespace bc {

int RunWait(const std::wstring& commandLine, const std::wstring& workingDir, Sink* sink,
            std::wstring* capture);

}  // namespace bc
