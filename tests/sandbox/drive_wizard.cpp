// Drives a running VelmoraSetup.exe from outside, one step per call, as a user would:
//   drive_wizard wait                 wait until the wizard window is there
//   drive_wizard dir PATH             type PATH into the install folder box
//   drive_wizard game PATH            type PATH into the game box
//   drive_wizard next                 press Next (Install, Play, Close)
//   drive_wizard done SECONDS         wait until the installation ended; prints the status
//                                     line; exit 0 when Next reads "Play", 1 otherwise
//   drive_wizard closed SECONDS       wait until the wizard window is gone
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

HWND FindWizard() { return FindWindowW(L"VelmoraSetup", L"Velmora - Setup"); }

std::wstring Text(HWND wnd) {
  wchar_t buf[1024] = {};
  // WM_GETTEXT crosses processes; GetWindowTextW would not ask the other process.
  SendMessageW(wnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf));
  return buf;
}

// Direct children of a class.
std::vector<HWND> Children(HWND parent, const wchar_t* cls) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t name[64];
    GetClassNameW(c, name, 64);
    if (_wcsicmp(name, cls) == 0) out.push_back(c);
  }
  return out;
}

HWND SingleLineEdit(HWND wizard, int index) {
  std::vector<HWND> edits;
  for (HWND e : Children(wizard, L"EDIT"))
    if (!(GetWindowLongW(e, GWL_STYLE) & ES_MULTILINE)) edits.push_back(e);
  if (edits.size() < 2) return nullptr;
  RECT a, b;
  GetWindowRect(edits[0], &a);
  GetWindowRect(edits[1], &b);
  // The install folder box (Welcome page) sits lower than the game box (Your game page).
  HWND dirEdit = a.top > b.top ? edits[0] : edits[1];
  HWND gameEdit = dirEdit == edits[0] ? edits[1] : edits[0];
  return index == 0 ? dirEdit : gameEdit;
}

std::wstring StatusLine(HWND wizard) {
  // The install page's status label is the static control at the top of the page.
  HWND best = nullptr;
  LONG bestTop = LONG_MAX;
  for (HWND s : Children(wizard, L"STATIC")) {
    if (!IsWindowVisible(s)) continue;
    RECT r;
    GetWindowRect(s, &r);
    if (r.top < bestTop) {
      bestTop = r.top;
      best = s;
    }
  }
  return best ? Text(best) : L"";
}

// Prints a line as UTF-8: wprintf would write it in the console's code page and turn the
// letters that lacks into '?'.
void PrintLine(const std::wstring& text) {
  const std::wstring line = text + L"\n";
  const int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? n : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), n, nullptr, nullptr);
  fputs(utf8.c_str(), stdout);
}

int Fail(const char* what) {
  fprintf(stderr, "drive_wizard: %s\n", what);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Fail("no command");
  const std::wstring cmd = argv[1];
  if (cmd == L"wait") {
    for (int i = 0; i < 600; ++i) {
      if (HWND w = FindWizard(); w && IsWindowVisible(w)) return 0;
      Sleep(100);
    }
    return Fail("no wizard window");
  }
  if (cmd == L"closed") {
    const int seconds = argc > 2 ? _wtoi(argv[2]) : 30;
    for (int i = 0; i < seconds * 10; ++i) {
      if (!FindWizard()) return 0;
      Sleep(100);
    }
    return Fail("the wizard is still open");
  }
  HWND wizard = FindWizard();
  if (!wizard) return Fail("no wizard window");
  if (cmd == L"dir" || cmd == L"game") {
    if (argc < 3) return Fail("no path");
    HWND edit = SingleLineEdit(wizard, cmd == L"dir" ? 0 : 1);
    if (!edit) return Fail("no edit box");
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[2]));
    return 0;
  }
  if (cmd == L"next") {
    HWND next = GetDlgItem(wizard, 100);
    if (!next) return Fail("no Next button");
    PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(100, BN_CLICKED), reinterpret_cast<LPARAM>(next));
    Sleep(300);
    return 0;
  }
  if (cmd == L"done") {
    const int seconds = argc > 2 ? _wtoi(argv[2]) : 600;
    HWND next = GetDlgItem(wizard, 100);
    for (int i = 0; i < seconds * 10; ++i) {
      const std::wstring caption = Text(next);
      if (IsWindowEnabled(next) && (caption == L"Play" || caption == L"Close")) {
        PrintLine(StatusLine(wizard));
        return caption == L"Play" ? 0 : 1;
      }
      Sleep(100);
    }
    return Fail("the installation did not end in time");
  }
  return Fail("unknown command");
}
