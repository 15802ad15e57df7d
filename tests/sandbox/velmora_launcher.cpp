// Stand-in for the launcher app\Velmora.exe of the sandbox's program pack: a small window
// that shows what it read from launcher.ini, settings.ini and the mod switch files of its
// current folder (the install folder). It reads the game folder of launcher.ini narrowly,
// in the ANSI code page, as a launcher we do not control may, and opens the game module
// in that folder by the narrow name ("game files: found"). With VELMORA_LAUNCHER_REPORT set it also
// writes that text, with its current folder, to the file named there, so tests can see that Play
// started it from the install folder.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring Profile(const wchar_t* file, const wchar_t* section, const wchar_t* key) {
  wchar_t dir[MAX_PATH], value[1024];
  GetCurrentDirectoryW(MAX_PATH, dir);
  const std::wstring path = std::wstring(dir) + L"\\" + file;
  GetPrivateProfileStringW(section, key, L"(missing)", value, 1024, path.c_str());
  return value;
}

// The game folder as a narrow reader gets it, and whether the game opens from there.
std::wstring GameFolder() {
  char value[1024] = "";
  GetPrivateProfileStringA("launcher", "game", "(missing)", value, sizeof value, ".\\launcher.ini");
  wchar_t shown[1024] = L"";
  MultiByteToWideChar(CP_ACP, 0, value, -1, shown, 1024);
  FILE* module = fopen((std::string(value) + "\\Dravelgame.dll").c_str(), "rb");
  if (module) fclose(module);
  return std::wstring(shown) + L"\r\ngame files: " + (module ? L"found" : L"not found");
}

std::wstring Switch(const wchar_t* name) {
  FILE* f = _wfopen((std::wstring(L"mods\\") + name).c_str(), L"rb");
  if (!f) return L"(missing)";
  char buf[256] = {};
  fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  std::string s = buf;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  // Switch files are UTF-8, like every text file the setup writes.
  wchar_t wide[256] = L"";
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, wide, 256);
  return wide;
}

std::wstring Describe() {
  wchar_t dir[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, dir);
  std::wstring t = L"Velmora launcher (sandbox stand-in)\r\n\r\nfolder: ";
  t += dir;
  t += L"\r\ngame: " + GameFolder();
  t += L"\r\nrenderer: " + Profile(L"settings.ini", L"settings", L"renderer");
  t += L"\r\nquality: " + Profile(L"settings.ini", L"settings", L"quality");
  t += L"\r\nfullscreen: " + Profile(L"settings.ini", L"settings", L"fullscreen");
  for (const wchar_t* name : {L"lines.txt", L"roster.txt", L"cpu_playbook.txt", L"extra_db.txt",
                              L"pa_fix.txt", L"pass_icons.txt", L"lineup_picker.off"})
    t += std::wstring(L"\r\n") + name + L": " + Switch(name);
  return t;
}

LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  const std::wstring text = Describe();
  wchar_t report[MAX_PATH];
  if (GetEnvironmentVariableW(L"VELMORA_LAUNCHER_REPORT", report, MAX_PATH)) {
    // Written aside and renamed: a test that sees the report may read it at once.
    const std::wstring part = std::wstring(report) + L".part";
    if (FILE* f = _wfopen(part.c_str(), L"wb")) {
      fwrite(text.data(), sizeof(wchar_t), text.size(), f);
      fclose(f);
      MoveFileExW(part.c_str(), report, MOVEFILE_REPLACE_EXISTING);
    }
  }
  WNDCLASSW wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"VelmoraLauncherStandIn";
  RegisterClassW(&wc);
  HWND wnd = CreateWindowExW(0, wc.lpszClassName, L"Velmora", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, 520, 360, nullptr, nullptr, instance, nullptr);
  CreateWindowExW(0, L"EDIT", text.c_str(),
                  WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | WS_VSCROLL, 10, 10, 480, 290,
                  wnd, nullptr, instance, nullptr);
  ShowWindow(wnd, show);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
