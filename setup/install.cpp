// The install driver: six stages in a row, each reporting through the channel; the first
// failure is reported once with Fail and ends the run. Nothing is rolled back.
#include <windows.h>

#include <shlobj.h>

#include <exception>
#include <new>

#include "backend/link.h"
#include "backend/narrow_path.h"
#include "backend/rebuild.h"
#include "backend/toolchain.h"
#include "setup/setup.h"

std::wstring g_installDir;
std::wstring g_game;
Choices g_ch;
std::wstring g_gameDir;
std::atomic<bool> g_busy{false};

bool FolderCanBeHandedOn(const std::wstring& folder, const std::wstring& readers,
                         const std::wstring& reason) {
  if (!bc::NarrowReadablePath(folder).empty()) return true;
  // A folder that could not be created is reported by the stage that needs it.
  if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  Log(L"The folder " + folder +
      L" has letters that this computer's code page lacks, and its drive keeps no short name "
      L"for it: " +
      readers +
      L" could not find it. Choose a folder whose name has plain letters, for example "
      L"C:\\Games\\Velmora.\n");
  Fail(reason);
  return false;
}

bool Install() {
  const std::wstring installDir = g_installDir;
  SHCreateDirectoryExW(nullptr, installDir.c_str(), nullptr);
  {
    std::lock_guard<std::mutex> lock(g_logMx);
    g_logFile = _wfopen((installDir + L"\\setup_log.txt").c_str(), L"wb");
  }
  bc::Sink sink = MakeInstallSink();

  // The recompiler gets the pack folder, and the launcher the unpacked game's folder, as
  // narrow text: a folder they could not be given is told now, before any download.
  if (!FolderCanBeHandedOn(installDir, L"the build tools and the launcher",
                           L"the install folder's name cannot be handed to the build tools - "
                           L"choose a folder with plain letters"))
    return false;
  if (!ProgramFilesStage(installDir, sink)) return false;

  std::wstring gameDir;
  if (!GameStage(installDir, gameDir)) return false;
  g_gameDir = gameDir;

  if (!bc::EnsureToolchain(installDir, sink, 8, 26)) {
    Fail(L"could not get the build tools - check your internet connection");
    return false;
  }
  if (!bc::RebuildGame(installDir, gameDir, sink, 26, 95)) {
    Fail(L"building the PC version failed");
    return false;
  }
  if (!bc::LinkGame(installDir, sink, 96)) {
    Fail(L"linking failed");
    return false;
  }
  return FinishStage(installDir);
}

namespace {

// An unexpected error (memory exhaustion, say) must not end the process with the window
// still up and the user left guessing: it becomes an ordinary failure report.
bool InstallGuarded() {
  const wchar_t* reason = nullptr;
  try {
    return Install();
  } catch (const std::bad_alloc&) {
    reason = L"setup ran out of memory";
  } catch (...) {
    reason = L"an unexpected error stopped setup";
  }
  try {
    Fail(reason);
  } catch (...) {
  }
  return false;
}

}  // namespace

void InstallWorker() {
  const bool ok = InstallGuarded();
  PostMessageW(g_wnd, kMsgFinished, ok ? 1 : 0, 0);
}
