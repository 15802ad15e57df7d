// Driving the wizard window from a test program: opening it as the program does, pressing
// its buttons, answering the dialog boxes it opens, and reading back what it painted.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "setup/wizard.h"
#include "tests/support/testutil.h"

// Creates and shows the wizard window the way wWinMain does.
inline HWND OpenWizard() {
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  CoInitialize(nullptr);
  HWND wnd = CreateWizard(GetModuleHandleW(nullptr));
  if (!wnd) return nullptr;
  ShowWindow(wnd, SW_SHOWNORMAL);
  UpdateWindow(wnd);
  PumpMessages();
  return wnd;
}

inline void Click(HWND button) {
  SendMessageW(button, BM_CLICK, 0, 0);
  PumpMessages();
}

// Whether the control's own visible bit is set (the window itself may be hidden).
inline bool Shown(HWND control) { return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

inline std::wstring ClassOf(HWND wnd) {
  wchar_t name[64] = L"";
  GetClassNameW(wnd, name, 64);
  return name;
}

// What a dialog box showed.
struct SeenDialog {
  bool seen = false;
  std::wstring title, text;
  bool yes = false, no = false, ok = false;  // which of these buttons it has
  HICON icon = nullptr;                      // the icon it shows, if any
};

// Answers the dialog box: called on the watcher thread while the box is up.
using Answer = std::function<void(HWND dialog)>;

inline Answer Press(int id) {
  return [id](HWND dialog) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  };
}

namespace wizard_driver {

struct Search {
  HWND found = nullptr;
};

inline BOOL CALLBACK FindDialog(HWND wnd, LPARAM param) {
  if (IsWindowVisible(wnd) && ClassOf(wnd) == L"#32770") {
    reinterpret_cast<Search*>(param)->found = wnd;
    return FALSE;
  }
  return TRUE;
}

inline BOOL CALLBACK FindIcon(HWND child, LPARAM param) {
  if (ClassOf(child) == L"Static" || ClassOf(child) == L"STATIC") {
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      *reinterpret_cast<HICON*>(param) =
          reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace wizard_driver

// Runs `trigger` on this (the window's) thread. A watcher thread waits for a dialog box of
// this thread to come up, records it and lets `answer` close it, so that the modal loop
// `trigger` sits in returns. When `trigger` opens no box, nothing is seen.
inline SeenDialog WithDialog(const std::function<void()>& trigger, const Answer& answer) {
  SeenDialog seen;
  std::atomic<bool> done{false};
  const DWORD uiThread = GetCurrentThreadId();
  std::thread watcher([&] {
    const DWORD start = GetTickCount();
    while (!done.load() && GetTickCount() - start < 20000) {
      wizard_driver::Search search;
      EnumThreadWindows(uiThread, wizard_driver::FindDialog, reinterpret_cast<LPARAM>(&search));
      if (!search.found) {
        Sleep(20);
        continue;
      }
      HWND dialog = search.found;
      Sleep(100);  // let it finish painting
      seen.seen = true;
      seen.title = WindowText(dialog);
      seen.text = WindowText(GetDlgItem(dialog, 0xFFFF));  // a message box's text
      seen.yes = GetDlgItem(dialog, IDYES) != nullptr;
      seen.no = GetDlgItem(dialog, IDNO) != nullptr;
      seen.ok = GetDlgItem(dialog, IDOK) != nullptr;
      EnumChildWindows(dialog, wizard_driver::FindIcon, reinterpret_cast<LPARAM>(&seen.icon));
      answer(dialog);
      // A box the answer did not close is cancelled, so the test cannot hang on it.
      for (int i = 0; i < 250 && IsWindow(dialog); ++i) Sleep(20);
      if (IsWindow(dialog)) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return;
    }
  });
  trigger();
  done.store(true);
  watcher.join();
  PumpMessages();
  return seen;
}

// The pixels of a window's client area (or of the whole window), as painted.
struct Shot {
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;
  COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline Shot Capture(HWND wnd, bool wholeWindow = false) {
  RedrawWindow(wnd, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  PumpMessages();
  GdiFlush();
  Shot shot;
  RECT r;
  if (wholeWindow) {
    GetWindowRect(wnd, &r);
    OffsetRect(&r, -r.left, -r.top);
  } else {
    GetClientRect(wnd, &r);
  }
  shot.width = r.right;
  shot.height = r.bottom;
  HDC source = wholeWindow ? GetWindowDC(wnd) : GetDC(wnd);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = shot.width;
  info.bmiHeader.biHeight = -shot.height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, shot.width, shot.height, source, 0, 0, SRCCOPY);
  GdiFlush();
  shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
  const auto* bgra = static_cast<const unsigned char*>(bits);
  for (size_t i = 0; i < shot.pixels.size(); ++i)
    shot.pixels[i] = RGB(bgra[4 * i + 2], bgra[4 * i + 1], bgra[4 * i]);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(wnd, source);
  return shot;
}

// A 24-bit BMP of the shot (the picture script turns it into PNG).
inline bool SaveBmp(const Shot& shot, const std::wstring& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(_wfopen(path.c_str(), L"wb"), fclose);
  if (!f) return false;
  const int stride = (shot.width * 3 + 3) & ~3;
  const DWORD imageSize = static_cast<DWORD>(stride) * shot.height;
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + imageSize;
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof(info);
  info.biWidth = shot.width;
  info.biHeight = shot.height;  // bottom-up rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = imageSize;
  fwrite(&file, sizeof(file), 1, f.get());
  fwrite(&info, sizeof(info), 1, f.get());
  std::vector<unsigned char> row(static_cast<size_t>(stride), 0);
  for (int y = shot.height - 1; y >= 0; --y) {
    for (int x = 0; x < shot.width; ++x) {
      const COLORREF c = shot.At(x, y);
      row[3 * x] = GetBValue(c);
      row[3 * x + 1] = GetGValue(c);
      row[3 * x + 2] = GetRValue(c);
    }
    fwrite(row.data(), 1, row.size(), f.get());
  }
  return true;
}
