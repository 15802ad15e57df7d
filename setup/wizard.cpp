// The wizard window. For now: the install page's status label, progress bar and log box,
// which the channel reports into; the pages and navigation come with the wizard work.
#include <windows.h>

#include <commctrl.h>

#include "setup/setup.h"

HWND g_wnd = nullptr;
HWND g_status = nullptr, g_bar = nullptr, g_log = nullptr, g_back = nullptr, g_next = nullptr;
int g_page = 0;

namespace {

void CreateControls(HWND wnd) {
  g_wnd = wnd;
  g_status = CreateWindowExW(0, L"STATIC", L"Starting...", WS_CHILD | WS_VISIBLE, 40, 110, 640, 22,
                             wnd, nullptr, nullptr, nullptr);
  g_bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 40, 140, 640, 18, wnd,
                          nullptr, nullptr, nullptr);
  SendMessageW(g_bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  g_log = CreateWindowExW(
      0, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
      40, 172, 640, 250, wnd, nullptr, nullptr, nullptr);
  SendMessageW(g_log, EM_SETLIMITTEXT, 0, 0);
}

}  // namespace

LRESULT CALLBACK WndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      CreateControls(wnd);
      return 0;
    case kMsgReport:
      return OnReport(wParam, lParam);
    case kMsgFinished:
      g_busy.exchange(false);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(wnd, msg, wParam, lParam);
}

HWND CreateWizard(HINSTANCE instance) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"VelmoraSetup";
  RegisterClassW(&wc);
  const DWORD style = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT r = {0, 0, 720, 510};
  AdjustWindowRect(&r, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE);
  return CreateWindowExW(0, L"VelmoraSetup", L"Velmora - Setup", style, CW_USEDEFAULT,
                         CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                         instance, nullptr);
}
