// Runs one installation headless, as the wizard's worker does: install_once.exe INSTALL GAME
// Exit code 0 after "Done - Velmora is installed", 1 after a failure. The fault tests start
// it as a child and end it at chosen moments; the window stays hidden. Every status text is
// printed with the milliseconds since the start, which gives the time of each stage, and
// every log text as it is.
#include <windows.h>

#include <objbase.h>

#include <cstdio>

#include "platform/owners.h"
#include "platform/text.h"

#include "setup/setup.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  CoInitialize(nullptr);
  if (!CreateWizard(GetModuleHandleW(nullptr))) return 2;
  g_installDir = argv[1];
  g_game = argv[2];
  g_ch = Choices{};
  g_ch.checks[5] = false;  // no desktop shortcut from the fault tests
  g_busy = true;
  // Started beneath the fault seam's count of std::thread, which is the setup's own: a
  // planned failure of this thread would fail this program, not the installation.
  const bc::UniqueHandle worker((::CreateThread)(
      nullptr, 0,
      [](void*) -> DWORD {
        InstallWorker();
        return 0;
      },
      nullptr, 0, nullptr));
  if (!worker) return 2;
  int result = 2;
  MSG msg;
  const ULONGLONG start = GetTickCount64();
  while (result == 2 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == kMsgFinished) result = msg.wParam == 1 ? 0 : 1;
    if (msg.message == kMsgReport && msg.wParam != 0) {
      printf("%6llu ms %3d%% %s\n", GetTickCount64() - start, static_cast<int>(msg.wParam) - 1,
             bc::N(*reinterpret_cast<std::wstring*>(msg.lParam)).c_str());
      fflush(stdout);
    }
    // The log box's texts too: where the install folder could not be made, they are all the
    // log there is.
    if (msg.message == kMsgReport && msg.wParam == 0) {
      printf("%s", bc::N(*reinterpret_cast<std::wstring*>(msg.lParam)).c_str());
      fflush(stdout);
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  WaitForSingleObject(worker.h, INFINITE);
  return result;
}
