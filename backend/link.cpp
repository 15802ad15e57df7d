// bc::LinkGame: writes kResponseFile, links kObjectDir with the pack's libraries into
// kLinkOutput, and swaps that into the install folder through tarvo_host.old so
// that the previous game stays usable until the new one is in place.
//
// The linker runs in kCacheDir and reads its response file with the GNU quoting rules, where
// a backslash escapes the next character: so every path in it is quoted and written with
// forward slashes, the objects relative to kCacheDir, the pack's libraries absolute.
#include <windows.h>

#include <string>

#include "backend/layout.h"
#include "backend/link.h"
#include "backend/process.h"
#include "backend/toolchain.h"
#include "platform/disk.h"
#include "platform/held.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace bc {

namespace {

const char* const kLibraries[] = {"-lglslang",        "-lMachineIndependent",
                                  "-lGenericCodeGen", "-lOSDependent",
                                  "-lSPIRV",          "-lglslang-default-resource-limits",
                                  "-lavcodec",        "-lavutil",
                                  "-luser32",         "-lgdi32",
                                  "-lole32",          "-lbcrypt",
                                  "-lwinmm"};

// The stop when the installed game could not be moved aside, after the line that says why.
constexpr wchar_t kNotMovedAside[] =
    L"The installed tarvo_host.exe could not be moved aside for the new one; fix the cause "
    L"named above and run setup again.\n";

bool Fail(Sink& sink, const std::wstring& message) {
  sink.log(message);
  return false;
}

}  // namespace

bool LinkGame(const std::wstring& installDir, Sink& sink, int percent) {
  const std::wstring cacheDir = installDir + kCacheDir;
  const std::wstring packDir = installDir + kPackDir;
  const std::wstring objectDir = installDir + kObjectDir;
  const std::wstring responseFile = installDir + kResponseFile;
  const std::wstring linkOutput = installDir + kLinkOutput;
  const std::wstring installed = installDir + kGameExe;
  const std::wstring previous = installDir + kGameExeOld;
  const std::wstring hostResources = packDir + kPackHostResources;

  sink.status(L"Putting it together", percent);

  std::string response;
  size_t objects = 0;
  {
    WIN32_FIND_DATAW found;
    FindHandle find(FindFirstFileW((objectDir + L"\\*.o").c_str(), &found));
    const DWORD error = find ? ERROR_SUCCESS : GetLastError();
    if (!find && !NothingFound(error))
      return Fail(sink, L"Linking failed:\n" +
                            FailureLine(L"cannot list the objects in", objectDir, error));
    if (find) {
      do {
        response += "\"obj/" + N(found.cFileName) + "\"\n";
        ++objects;
      } while (FindNextFileW(find.h, &found));
      if (!ListedToTheEnd())
        return Fail(sink, L"Linking failed:\n" + FailureLine(L"cannot list the objects in",
                                                             objectDir, GetLastError()));
    }
  }
  // A failed compile leaves no object folder; fewer than ten objects is no whole game.
  if (objects <= 9) return Fail(sink, L"the compiled game is missing\n");

  std::string libDir = N(packDir) + "/lib";
  for (char& c : libDir)
    if (c == '\\') c = '/';
  // A pack's resources that cannot be looked at are not left out of the game unsaid.
  const Standing resources = WhatStandsAt(hostResources);
  if (resources == Standing::kCannotTell)
    return Fail(
        sink, L"Linking failed:\n" + FailureLine(L"cannot look at", hostResources, GetLastError()));
  if (resources == Standing::kFile) response += "\"" + libDir + "/host_res.o\"\n";
  response += "\"" + libDir + "/libtarvo_host.a\"\n";
  response += "-L\"" + libDir + "\"\n";
  for (const char* library : kLibraries) response += std::string(library) + "\n";
  // A response file that cannot be replaced would leave an earlier run's in place, and the
  // linker would read that one: stop here instead.
  if (!WriteText(responseFile, response)) {
    const DWORD error = GetLastError();
    Fail(sink, L"Linking failed:\n" + FailureLine(L"cannot write", responseFile, error));
    return IsDiskFull(error) ? Fail(sink, DiskFullLine(responseFile)) : false;
  }

  const std::wstring command = L"\"" + ToolDir(installDir) + kCompilerDriver +
                               L"\" -fuse-ld=lld -static "
                               L"-Wl,--stack,0x4000000 -o tarvo_host.exe @link.rsp";
  // Only this run's output may pass the test below.
  if (!DeleteRetrying(linkOutput, sink.log)) return false;
  std::wstring output;
  const bool linked = RunWait(command, cacheDir, &sink, &output) == 0;
  const Standing made = linked ? WhatStandsAt(linkOutput) : Standing::kNothing;
  if (made != Standing::kFile) {
    // An output that cannot be looked at is named, after whatever the linker said.
    const std::wstring why = made == Standing::kCannotTell
                                 ? FailureLine(L"cannot look at", linkOutput, GetLastError())
                                 : L"\n";
    // Whatever the linker left is not a game; on a full disk, removing it gives back room
    // for the log's last lines.
    const bool full = VolumeIsFull(cacheDir);
    DeleteFileW(linkOutput.c_str());
    Fail(sink, L"Linking failed:\n" + output + why);
    return full ? Fail(sink, DiskFullLine(cacheDir)) : false;
  }

  // The linker's writes may still be in the system's cache: moved into place unflushed, a
  // power cut could leave an executable of the right size holding zeros, which no later run
  // would take for a damaged one.
  if (!FlushFile(linkOutput)) {
    const DWORD error = GetLastError();
    LogFailure(error, L"cannot flush to the disk", linkOutput, sink.log);
    return IsDiskFull(error) ? Fail(sink, DiskFullLine(linkOutput)) : false;
  }

  // A read-only game (and so a read-only previous one) is made writable by the moves.
  DeleteRetrying(previous, {});
  // An installed game that cannot be looked at is not replaced without a way back.
  const Standing earlier = WhatStandsAt(installed);
  if (earlier == Standing::kCannotTell) {
    sink.log(FailureLine(L"cannot look at", installed, GetLastError()));
    return Fail(sink, kNotMovedAside);
  }
  // A running game holds its executable without delete sharing, so the rename fails, after
  // the waits for a brief hold, and the old executable stays as it is. Only a holder found
  // means a running game; any other cause is in the line the move logged.
  if (earlier == Standing::kFile &&
      !MoveRetrying(installed, previous, MOVEFILE_REPLACE_EXISTING, sink.log)) {
    if (!FindHeld(installed).empty() || !FindHeld(previous).empty())
      return Fail(sink, L"tarvo_host.exe is in use - close the game first\n");
    return Fail(sink, kNotMovedAside);
  }
  // Across volumes the move is a copy, which write-through puts on the disk before it ends.
  if (MoveRetrying(linkOutput, installed,
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH,
                   sink.log)) {
    DeleteRetrying(previous, {});
    return true;
  }
  MoveRetrying(previous, installed, MOVEFILE_REPLACE_EXISTING, {});
  return false;
}

}  // namespace bc
