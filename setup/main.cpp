// Entry point of VelmoraSetup.exe: the DLL search restricted to the system folder, common
// controls and COM for this thread, the wizard window, and the message loop until the
// window is gone; then the process ends.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>
#include <string>

#include "setup/setup.h"

namespace {

// The current folder is where the user started the setup (Downloads, the desktop); a
// relative path of the setup's, or of a call that falls back on the current folder, must
// never land there. A folder of the setup's own in the temporary folder takes its place,
// or else the system folder, where the user may not write.
void UseOwnCurrentFolder() {
  wchar_t temp[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  if (n > 0 && n < MAX_PATH) {
    const std::wstring own = std::wstring(temp, n) + L"VelmoraSetup";
    CreateDirectoryW(own.c_str(), nullptr);
    if (SetCurrentDirectoryW(own.c_str())) return;
  }
  wchar_t system[MAX_PATH];
  const UINT s = GetSystemDirectoryW(system, MAX_PATH);
  if (s > 0 && s < MAX_PATH) SetCurrentDirectoryW(system);
}

}  // namespace

// MinGW's start-up code: the C runtime, the static initialisers, then wWinMain.
extern "C" int WinMainCRTStartup();

// The program's entry point (the link names it). Users run the setup from their Downloads
// folder, beside whatever else web pages saved there: from here on every DLL comes from
// the system folder, never from the program's own folder or the current one. This comes
// before the static initialisers, which call into user32 (a registered window message),
// and user32 loads further DLLs as it starts. The DLLs that are not among the system's
// known DLLs are delay-loaded (see the build), so that none of them is loaded before this.
extern "C" int VelmoraStartup() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return WinMainCRTStartup();
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  UseOwnCurrentFolder();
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
