// Entry point of VelmoraSetup.exe: common controls and COM for this thread, the wizard
// window, and the message loop until the window is gone.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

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
  return 0;
}
