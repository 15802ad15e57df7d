// Entry point of VelmoraSetup.exe: the DLL search restricted to the system folder, the
// delay-loaded DLLs loaded from there (or a message that names the one missing), common
// controls and COM for this thread, the wizard window, and the message loop until the
// window is gone; then the process ends.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/delay_load.h"
#include "platform/disk.h"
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

// The DLLs that the build delay-loads (VELMORA_DELAY_LOADED, comma-separated names), each
// loaded from the system folder once, now: one that cannot be had is named here, with the
// system's words, before the window exists, and the setup ends. A function missing from a
// DLL that is there fails where it is called (platform/delay_load.h).
bool LoadDelayLoadedDlls() {
  const std::wstring names = L"" VELMORA_DELAY_LOADED;
  for (size_t start = 0; start < names.size();) {
    const size_t end = std::min(names.find(L',', start), names.size());
    const std::wstring name = names.substr(start, end - start);
    start = end + 1;
    const std::wstring dll = name + L".dll";
    if (bc::LoadSystemDll(dll.c_str())) continue;
    const DWORD error = GetLastError();
    wchar_t system[MAX_PATH] = L"";
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring text = L"Setup cannot start: it needs " + dll + L" from " + system +
                              L", which cannot be loaded.\n\n" + bc::ErrorText(error);
    MessageBoxW(nullptr, text.c_str(), L"Velmora", MB_OK | MB_ICONERROR);
    return false;
  }
  return true;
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
  if (!LoadDelayLoadedDlls()) return 1;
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
