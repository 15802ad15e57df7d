// Entry point of VelmoraSetup.exe: common controls and COM for this thread, the wizard
// window, and the message loop until the window is gone; then the process ends.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>

#include "setup/setup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  CoInitialize(nullptr);
  HWND wnd = CreateWizard(instance);
  if (!wnd) return 0;
  ShowWindow(wnd, show);
  UpdateWindow(wnd);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(wnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The window was closed, perhaps while the installation runs. Returning would run the
  // static destructors (the choices, the log lock) under its threads, which still use them;
  // this ends the process at once instead. The log is flushed at every line, and the
  // children are in a job that ends with the process.
  std::_Exit(0);
}
