// bc::RunWait: one hidden console child, its standard output and error on one pipe.
//
// Order matters: the child is started, the parent's copy of the pipe's write end is closed
// at once, all output is read until the pipe breaks, and only then the child is waited for.
// A child that writes more than the pipe holds would otherwise block forever on a parent
// that waits before reading.
#include <windows.h>

#include <string>
#include <vector>

#include "backend/process.h"
#include "platform/disk.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace bc {

namespace {

// The job every child joins. It closes only when this process ends, and its limit then
// ends whatever is still running in it: a setup that is closed or ended mid-way takes its
// recompiler and compilers along, instead of leaving them to write into the install folder
// and to hold the pack's programs open while the next installation replaces them.
HANDLE ChildJob() {
  static const HANDLE job = [] {
    HANDLE h = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (h &&
        !SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
      CloseHandle(h);
      h = nullptr;
    }
    return h;
  }();
  return job;
}

// Starts the child hidden, with `pipeEnd` (when there is one) as its standard output and
// error and as the one handle it inherits, and as a member of `job` when one is given.
// On false, `error` holds why.
bool Launch(const std::wstring& commandLine, const std::wstring& workingDir, HANDLE pipeEnd,
            HANDLE job, PROCESS_INFORMATION& info, DWORD& error) {
  error = ERROR_SUCCESS;
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = nullptr;
  startup.StartupInfo.hStdOutput = pipeEnd;
  startup.StartupInfo.hStdError = pipeEnd;
  DWORD flags = CREATE_NO_WINDOW;

  // Compile workers start children at the same moment. An inheritable pipe end of one
  // worker would otherwise leak into the child another worker starts, and that worker's
  // pipe would not break before the unrelated child ended. Naming the one handle to pass
  // keeps each child to its own pipe.
  AttributeList attributes;
  if (attributes.Init(2)) {
    const bool handles =
        pipeEnd && UpdateProcThreadAttribute(attributes.list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                             &pipeEnd, sizeof(pipeEnd), nullptr, nullptr);
    if (job && !UpdateProcThreadAttribute(attributes.list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job,
                                          sizeof(job), nullptr, nullptr)) {
      error = GetLastError();
      return false;
    }
    if (handles || job) {
      startup.lpAttributeList = attributes.list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  } else if (job) {
    error = GetLastError();
    return false;
  }

  // The platform may write into the command line, so it gets a copy of its own.
  std::vector<wchar_t> command(commandLine.begin(), commandLine.end());
  command.push_back(L'\0');
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                     workingDir.empty() ? nullptr : workingDir.c_str(), &startup.StartupInfo,
                     &info))
    return true;
  error = GetLastError();
  return false;
}

// The program of a command line: its first token, quoted or up to the first blank.
std::wstring ProgramOf(const std::wstring& commandLine) {
  if (!commandLine.empty() && commandLine[0] == L'"')
    return commandLine.substr(1, commandLine.find(L'"', 1) - 1);
  return commandLine.substr(0, commandLine.find(L' '));
}

}  // namespace

int RunWait(const std::wstring& commandLine, const std::wstring& workingDir, Sink* sink,
            std::wstring* capture) {
  SECURITY_ATTRIBUTES inheritable = {};
  inheritable.nLength = sizeof(inheritable);
  inheritable.bInheritHandle = TRUE;
  UniqueHandle readEnd, writeEnd;
  // A pipe that cannot be made leaves both ends empty: the child then starts without
  // output handles and the read below ends at once.
  if (!CreatePipe(&readEnd.h, &writeEnd.h, &inheritable, 0)) readEnd.h = writeEnd.h = nullptr;
  SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);

  // The child belongs to the job from its first moment: joined only after CreateProcessW,
  // a child of a setup ended in between would be left behind. A job that cannot be
  // joined at creation (a job around this process may forbid it) must not stop the child:
  // it then starts without, and joins afterwards if it can.
  const HANDLE job = ChildJob();
  PROCESS_INFORMATION info = {};
  DWORD error = ERROR_SUCCESS;
  const bool joined = job && Launch(commandLine, workingDir, writeEnd.h, job, info, error);
  if (!joined && !Launch(commandLine, workingDir, writeEnd.h, nullptr, info, error)) {
    // What could not be started, and the system's reason: a working folder that is not
    // there fails the start as well, and then it is the one to name.
    const bool folder = error == ERROR_DIRECTORY;
    if (sink && sink->log)
      sink->log(L"  could not start: " + commandLine + L"\n" +
                FailureLine(folder ? L"cannot start a program in" : L"cannot start",
                            folder ? workingDir : ProgramOf(commandLine), error));
    return -1;
  }
  UniqueHandle process(info.hProcess), thread(info.hThread);
  if (job && !joined) AssignProcessToJobObject(job, process.h);
  // From here the pipe breaks when the child, and whatever it started with the handle,
  // has closed its copy.
  writeEnd.Close();

  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd.h, buffer, sizeof(buffer), &got, nullptr) && got > 0)
    output.append(buffer, got);

  if (capture) {
    *capture = W(output);
  } else if (sink && sink->log && !output.empty()) {
    sink->log(W(output));
  }

  WaitForSingleObject(process.h, INFINITE);
  DWORD exitCode = 1;  // stays 1 when the query fails
  GetExitCodeProcess(process.h, &exitCode);
  return static_cast<int>(exitCode);
}

}  // namespace bc
