// The wizard window: its class and creation, the fonts and brushes, every control of the
// four pages, the painted header, the colours of the controls and the owner-drawn Back and
// Next buttons, and the window procedure. Positions are those of a 96-DPI design; at any
// other DPI every length is scaled, and the layout follows the window to a monitor with
// another DPI. At 96 DPI every position and size is the design's own. Where the machine has
// no Segoe UI, a text that the face put in its place does not fit gets a font that fits.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <memory>
#include <type_traits>

#include "backend/layout.h"
#include "platform/owners.h"
#include "setup/wizard.h"

// Builds the setup window and turns its messages into calls on the page logic. CreateWizard
// registers the class and creates the window; OnCreate runs inside that call and makes the fonts
// and brushes first, then the controls, then shows page 0. Each control is recorded twice: in
// g_pages, which decides when it is visible, and in g_layout, which holds its unscaled place so
// that ApplyDpi can lay it out again. WndProc hands clicks to OnNext, OnBack and Pick, and the
// worker's posted messages to the report and finish handlers. Everything here belongs to the
// window's thread and shares g_dpi, through which Px scales every length.
HWND g_wnd = nullptr;
HWND g_status = nullptr, g_bar = nullptr, g_log = nullptr, g_back = nullptr, g_next = nullptr;
HWND g_dirEdit = nullptr, g_gameEdit = nullptr, g_quality = nullptr, g_mode = nullptr,
     g_lines = nullptr, g_chk[6] = {};
// 0 to 3 are the pages. OnFinished sets 4 after a failed installation: page 3 stays on screen, and
// Next, now captioned Close, ends the window.
int g_page = 0;
// MakeFonts replaces these handles at every change of DPI, so a copy kept elsewhere would go
// stale.
HFONT g_fTitle = nullptr, g_fBody = nullptr, g_fBold = nullptr;
HBRUSH g_bgBrush = nullptr, g_editBrush = nullptr;
// The controls ShowPage shows or hides together. Back and Next are not in these lists; ShowPage
// handles them by name.
std::vector<HWND> g_pages[4];
int g_dpi = 96;

const wchar_t* const kTitles[4] = {L"Welcome", L"Your game", L"Settings", L"Install"};

namespace {

// WS_CLIPCHILDREN keeps the parent's background fill off the controls. It has no part in the
// frame's size, so kFrameStyle, used for the size calculations, goes without it.
constexpr DWORD kWindowStyle = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kFrameStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int kClientWidth = 720, kClientHeight = 510;

// Used both for g_bgBrush and as the text background of the labels; if the two differed, each
// label's text would stand in a box of another shade.
constexpr COLORREF kBackground = RGB(12, 18, 33);
constexpr COLORREF kEditBackground = RGB(8, 13, 26);
constexpr COLORREF kText = RGB(232, 240, 255);
constexpr COLORREF kStepText = RGB(110, 190, 255);
constexpr COLORREF kAccent = RGB(47, 143, 255);
constexpr COLORREF kLogText = RGB(170, 205, 240);

// A button's face runs vertically from top to bottom colour. The pressed looks put the darker
// colour on top.
struct ButtonLook {
  COLORREF top, bottom, text;
};
constexpr ButtonLook kNextLook = {RGB(72, 176, 255), RGB(11, 79, 192), RGB(255, 255, 255)};
constexpr ButtonLook kNextPressed = {RGB(11, 79, 192), RGB(47, 143, 255), RGB(255, 255, 255)};
constexpr ButtonLook kBackLook = {RGB(38, 50, 77), RGB(26, 35, 56), RGB(255, 255, 255)};
constexpr ButtonLook kBackPressed = {RGB(24, 35, 58), RGB(38, 50, 77), RGB(255, 255, 255)};
constexpr ButtonLook kDisabledLook = {RGB(40, 46, 60), RGB(26, 32, 44), RGB(110, 120, 140)};

using bc::GdiPtr;
using bc::Selected;

// Functions that not every Windows has, or that the window must do without when their
// library is missing: looked up once, at run time. The libraries stay loaded. They come
// from the system folder only: a DLL of the same name beside the setup (in Downloads,
// say) is never loaded.
template <class F>
F Lookup(const wchar_t* library, const char* name) {
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using SetWindowThemeFn = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

const auto g_getDpiForWindow = Lookup<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
const auto g_getDpiForSystem = Lookup<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem");
const auto g_adjustForDpi =
    Lookup<AdjustWindowRectExForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  // The fallback when GetDpiForSystem is missing. An answer of 0 counts as 96, so callers can rely
  // on a positive DPI.
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

int SystemDpi() { return g_getDpiForSystem ? static_cast<int>(g_getDpiForSystem()) : ScreenDpi(); }

int WindowDpi(HWND wnd) {
  // GetDpiForWindow answers 0 for an invalid window; that and a missing function both fall through
  // to the system's DPI.
  const int dpi = g_getDpiForWindow ? static_cast<int>(g_getDpiForWindow(wnd)) : 0;
  return dpi > 0 ? dpi : SystemDpi();
}

// Outer size of the window for the fixed client area at `dpi`.
SIZE OuterSize(int dpi) {
  // At 144 DPI the client area is 1080 x 765. The adjust call then widens the rectangle by the
  // frame, which makes left and top negative, so the size must be taken as a difference.
  RECT r = {0, 0, MulDiv(kClientWidth, dpi, 96), MulDiv(kClientHeight, dpi, 96)};
  if (!g_adjustForDpi || !g_adjustForDpi(&r, kFrameStyle, FALSE, 0, static_cast<UINT>(dpi)))
    AdjustWindowRect(&r, kFrameStyle, FALSE);
  return {r.right - r.left, r.bottom - r.top};
}

// Every control with its place in the 96-DPI design and its font, so that a change of DPI
// can lay the window out again.
enum class FontRole { kBody, kBold };
// Places are kept in design units, not pixels, so moving back and forth between monitors never
// adds up rounding errors. The font is kept as a role because the handles change with the DPI.
struct Placed {
  HWND wnd;
  int x, y, width, height;
  FontRole font;
};
std::vector<Placed> g_layout;

HFONT RoleFont(FontRole role) { return role == FontRole::kBold ? g_fBold : g_fBody; }

// The design's face, and the heights (at 96 DPI) and weights of the two control fonts.
constexpr wchar_t kFace[] = L"Segoe UI";
struct FontSpec {
  int height, weight;
};
constexpr FontSpec kBodySpec = {15, 400}, kBoldSpec = {15, 600};

FontSpec RoleSpec(FontRole role) { return role == FontRole::kBold ? kBoldSpec : kBodySpec; }

HFONT MakeFont(int height, int weight, const wchar_t* face = kFace) {
  return CreateFontW(-Px(height), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, face);
}

// Fonts of single controls whose text the shared font did not fit (see FitTexts).
std::vector<GdiPtr> g_fitted;

void DeleteFonts() {
  for (HFONT* font : {&g_fTitle, &g_fBody, &g_fBold}) {
    if (*font) DeleteObject(*font);
    *font = nullptr;
  }
}

// The three fonts at g_dpi; the controls are given the new ones before the old go.
void MakeFonts() {
  HFONT old[3] = {g_fTitle, g_fBody, g_fBold};
  g_fTitle = MakeFont(30, 700);
  g_fBody = MakeFont(kBodySpec.height, kBodySpec.weight);
  g_fBold = MakeFont(kBoldSpec.height, kBoldSpec.weight);
  for (const Placed& p : g_layout)
    SendMessageW(p.wnd, WM_SETFONT, reinterpret_cast<WPARAM>(RoleFont(p.font)), TRUE);
  for (HFONT font : old)
    if (font) DeleteObject(font);
  g_fitted.clear();
}

// Fitting the texts to a face other than the design's.
//
// Where GDI has no Segoe UI (Wine, as players on Linux and on handheld PCs run the setup,
// or a Windows without it) the font mapper puts another face in its place, often a wider
// one, and a text laid out for Segoe UI would be cut off in the middle of a word. So where
// the face GDI selected is not Segoe UI, each control's text is measured against the room
// its control gives it, at the window's DPI, and a text that does not fit gets a font of
// its own by this rule: from the design's height down to kLeastHeight (at 96 DPI), one
// pixel at a time, the first face that fits of the face GDI chose and then of kNarrowFaces,
// the common narrower sans faces, as far as the machine has them. A text that fits none
// gets the face GDI chose at the least height. With Segoe UI nothing is measured: every
// control keeps the shared font of the design.
constexpr const wchar_t* kNarrowFaces[] = {L"Tahoma", L"Arial", L"Liberation Sans",
                                           L"DejaVu Sans Condensed"};
constexpr int kLeastHeight = 12;

// The captions that Next has on its pages and after the installation.
constexpr const wchar_t* kNextCaptions[] = {L"Next", L"Install", L"Play", L"Close"};

// How a control shows its text, which decides the room it leaves the text.
enum class TextKind { kNone, kWrapped, kLine, kCheckBox, kButton, kCombo };

TextKind KindOf(HWND control) {
  wchar_t name[32] = L"";
  GetClassNameW(control, name, 32);
  const DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
  if (_wcsicmp(name, L"STATIC") == 0) {
    // The status line ends a long text in an ellipsis: the log holds it whole.
    if (style & SS_ENDELLIPSIS) return TextKind::kNone;
    return (style & SS_TYPEMASK) == SS_LEFTNOWORDWRAP ? TextKind::kLine : TextKind::kWrapped;
  }
  if (_wcsicmp(name, L"BUTTON") == 0)
    return (style & BS_TYPEMASK) == BS_AUTOCHECKBOX ? TextKind::kCheckBox : TextKind::kButton;
  if (_wcsicmp(name, L"COMBOBOX") == 0) return TextKind::kCombo;
  return TextKind::kNone;  // edit boxes scroll, the progress bar has no text
}

// Every text the control may show: its own, each item of a combo box, each caption of Next.
std::vector<std::wstring> TextsOf(HWND control, TextKind kind) {
  std::vector<std::wstring> texts;
  if (kind == TextKind::kCombo) {
    const int count = static_cast<int>(SendMessageW(control, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      std::wstring item(static_cast<size_t>(SendMessageW(control, CB_GETLBTEXTLEN, i, 0)), L'\0');
      SendMessageW(control, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
      texts.push_back(item);
    }
  } else if (control == g_next) {
    texts.assign(std::begin(kNextCaptions), std::end(kNextCaptions));
  } else {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    texts.push_back(text);
  }
  return texts;
}

// Whether every text of the control, in the font selected into `dc`, fits its room: a label
// its client area (wrapped at its width), a check box what its box and the gap after it
// leave (the box is 12 pixels and one at 96 DPI, the gap half a digit, and the text keeps a
// pixel each side), a button what its border leaves, a combo box its item field.
bool TextsFit(HDC dc, HWND control, TextKind kind) {
  RECT room;
  GetClientRect(control, &room);
  UINT format = DT_SINGLELINE;
  switch (kind) {
    case TextKind::kWrapped:
      format = DT_WORDBREAK | DT_EXPANDTABS;
      break;
    case TextKind::kCheckBox: {
      INT digit = 0;
      GetCharWidth32W(dc, L'0', L'0', &digit);
      room.right -= MulDiv(12, g_dpi, 96) + 1 + digit / 2 + 2;
      break;
    }
    case TextKind::kButton:
      InflateRect(&room, -Px(3), -Px(3));
      break;
    case TextKind::kCombo: {
      COMBOBOXINFO info = {sizeof(info)};
      if (!GetComboBoxInfo(control, &info)) return true;
      room = info.rcItem;
      InflateRect(&room, -Px(1), 0);
      break;
    }
    default:
      break;
  }
  const int width = room.right - room.left, height = room.bottom - room.top;
  for (const std::wstring& text : TextsOf(control, kind)) {
    RECT r = {0, 0, width, 0};
    DrawTextW(dc, text.c_str(), -1, &r, format | DT_CALCRECT);
    if (r.right > width || r.bottom > height) return false;
  }
  return true;
}

std::wstring SelectedFace(HDC dc, HFONT font) {
  Selected selected(dc, font);
  wchar_t face[LF_FACESIZE] = L"";
  GetTextFaceW(dc, LF_FACESIZE, face);
  return face;
}

bool IsFace(const std::wstring& selected, const wchar_t* face) {
  return _wcsicmp(selected.c_str(), face) == 0;
}

bool FitsIn(HDC dc, HFONT font, HWND control, TextKind kind) {
  Selected selected(dc, font);
  return TextsFit(dc, control, kind);
}

GdiPtr FittingFont(HDC dc, const Placed& p, TextKind kind) {
  const FontSpec spec = RoleSpec(p.font);
  const std::wstring chosen = SelectedFace(dc, RoleFont(p.font));
  std::vector<std::wstring> faces = {chosen};
  for (const wchar_t* face : kNarrowFaces)
    if (!IsFace(chosen, face)) faces.push_back(face);
  for (int height = spec.height; height >= kLeastHeight; --height) {
    for (const std::wstring& face : faces) {
      GdiPtr font(MakeFont(height, spec.weight, face.c_str()));
      const HFONT f = static_cast<HFONT>(font.get());
      if (IsFace(SelectedFace(dc, f), face.c_str()) && FitsIn(dc, f, p.wnd, kind)) return font;
    }
  }
  return GdiPtr(MakeFont(kLeastHeight, spec.weight, chosen.c_str()));
}

// Gives each text that its shared font does not fit a font that fits, by the rule above.
// Runs once the controls have their sizes for g_dpi, after MakeFonts.
void FitTexts() {
  HDC dc = GetDC(g_wnd);
  for (const Placed& p : g_layout) {
    const TextKind kind = KindOf(p.wnd);
    const HFONT shared = RoleFont(p.font);
    if (kind == TextKind::kNone || IsFace(SelectedFace(dc, shared), kFace) ||
        FitsIn(dc, shared, p.wnd, kind))
      continue;
    GdiPtr font = FittingFont(dc, p, kind);
    SendMessageW(p.wnd, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    g_fitted.push_back(std::move(font));
  }
  ReleaseDC(g_wnd, dc);
}

void PlainTheme(HWND control) {
  // Looked up at the first call and kept. Without uxtheme.dll the control simply keeps the look it
  // has.
  static const auto setWindowTheme = Lookup<SetWindowThemeFn>(L"uxtheme.dll", "SetWindowTheme");
  if (setWindowTheme) setWindowTheme(control, L"", L"");
}

void DarkTitleBar(HWND wnd) {
  static const auto setAttribute =
      Lookup<DwmSetWindowAttributeFn>(L"dwmapi.dll", "DwmSetWindowAttribute");
  // The number of the DWM attribute for a dark title bar. The result is not checked: a system that
  // does not know the attribute leaves the bar as it was.
  constexpr DWORD kUseImmersiveDarkMode = 20;
  const BOOL on = TRUE;
  if (setAttribute) setAttribute(wnd, kUseImmersiveDarkMode, &on, sizeof(on));
}

// Gives the window the outer size for its client area at g_dpi. Should the frame turn out
// other than the system said for that DPI, the difference is made up, so that the client
// area is always the design's.
void FitWindow(const RECT* where) {
  const SIZE outer = OuterSize(g_dpi);
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  // Without `where` the window keeps its position. With it only the left and top corner are taken;
  // the size always comes from OuterSize.
  if (!where) flags |= SWP_NOMOVE;
  SetWindowPos(g_wnd, nullptr, where ? where->left : 0, where ? where->top : 0, outer.cx, outer.cy,
               flags);
  RECT client;
  GetClientRect(g_wnd, &client);
  // A client rectangle starts at 0,0, so right and bottom are its size. If 1080 is wanted and the
  // frame left 1078, dx is 2 and the window is made 2 pixels wider.
  const int dx = Px(kClientWidth) - client.right, dy = Px(kClientHeight) - client.bottom;
  if (dx != 0 || dy != 0)
    SetWindowPos(g_wnd, nullptr, 0, 0, outer.cx + dx, outer.cy + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT Scaled(int left, int top, int right, int bottom) {
  return {Px(left), Px(top), Px(right), Px(bottom)};
}

void AddItems(HWND combo, std::initializer_list<const wchar_t*> items, int selected) {
  for (const wchar_t* item : items)
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  // The strings must be in the list before one can be selected; an index beyond the last would
  // clear the selection.
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void CreatePages() {
  // Page 0, Welcome.
  Mk(0, L"STATIC",
     L"This sets up Velmora - a native PC version of Quorrel with gameplay mods - from your own "
     L"copy of the game. You need the XBLA game (package file or extracted folder), Windows 10 "
     L"or 11, a graphics card with Vulkan, and an internet connection for the free build tools "
     L"(about 190 MB, downloaded once).",
     0, 40, 110, 640, 80, 0, nullptr);
  Mk(0, L"STATIC", L"Install folder", 0, 40, 210, 640, 20, 0, g_fBold);
  g_dirEdit = Mk(0, L"EDIT", DefaultInstallDir().c_str(), WS_BORDER | ES_AUTOHSCROLL, 40, 236, 510,
                 28, 0, nullptr);
  Mk(0, L"BUTTON", L"Browse...", 0, 562, 235, 118, 30, kIdBrowse, nullptr);
  Mk(0, L"STATIC",
     L"Needs about 2 GB free while installing (the build tools and temporary files are removed "
     L"at the end, about 1 GB stays).",
     0, 40, 276, 640, 40, 0, nullptr);

  // Page 1, Your game.
  Mk(1, L"STATIC",
     (L"Choose your copy of Quorrel: the XBLA package file (the big file with no extension), or "
      L"a folder with the extracted game (it has " +
      std::wstring(bc::kModuleName) + L" in it). Setup checks that it is the supported version.")
         .c_str(),
     0, 40, 110, 640, 60, 0, nullptr);
  g_gameEdit = Mk(1, L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL, 40, 186, 378, 28, 0, nullptr);
  Mk(1, L"BUTTON", L"Package file...", 0, 430, 185, 124, 30, kIdPackage, nullptr);
  Mk(1, L"BUTTON", L"Folder...", 0, 562, 185, 118, 30, kIdFolder, nullptr);
  Mk(1, L"STATIC",
     L"Your game files are only read. A package is unpacked once into the install folder.", 0, 40,
     226, 640, 40, 0, nullptr);

  // Page 2, Settings.
  Mk(2, L"STATIC", L"Picture quality", 0, 40, 116, 180, 20, 0, g_fBold);
  g_quality =
      Mk(2, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL, 230, 112, 300, 200, 0, nullptr);
  AddItems(g_quality, {L"Low (720p)", L"Medium (2K) - recommended", L"High (4K)"}, 1);
  Mk(2, L"STATIC", L"Display", 0, 40, 156, 180, 20, 0, g_fBold);
  g_mode = Mk(2, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 230, 152, 300, 200, 0, nullptr);
  AddItems(g_mode, {L"Fullscreen", L"Window"}, 0);
  Mk(2, L"STATIC", L"Players per side", 0, 40, 196, 180, 20, 0, g_fBold);
  g_lines = Mk(2, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 230, 192, 300, 200, 0, nullptr);
  AddItems(g_lines, {L"5 on 5 (normal)", L"7 on 7", L"Full lines"}, 0);
  Mk(2, L"STATIC", L"Mods (you can change these later on the launcher's Mods page)", 0, 40, 240,
     640, 20, 0, g_fBold);
  static const wchar_t* const kChecks[6] = {L"CPU calls plays from the full playbook",
                                            L"Extra defender (SS) against Shotgun plays",
                                            L"Play action: stay on the QB after the fake",
                                            L"Pass icons on every receiver",
                                            L"Pre-game lineup window",
                                            L"Desktop shortcut"};
  for (int i = 0; i < 6; ++i) {
    g_chk[i] = Mk(2, L"BUTTON", kChecks[i], BS_AUTOCHECKBOX, i % 2 == 0 ? 40 : 370,
                  268 + 30 * (i / 2), 320, 24, 0, nullptr);
    SendMessageW(g_chk[i], BM_SETCHECK, BST_CHECKED, 0);
  }

  // Page 3, Install.
  // One line: a longer status (a reason with a digest) ends in an ellipsis rather than
  // showing the top half of a wrapped second line; the log has the whole text.
  g_status = Mk(3, L"STATIC", L"Starting...", SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS, 40, 110, 640, 22,
                0, g_fBold);
  g_bar = Mk(3, PROGRESS_CLASSW, L"", 0, 40, 140, 640, 18, 0, nullptr);
  SendMessageW(g_bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  g_log = Mk(3, L"EDIT", L"", WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
             40, 172, 640, 250, 0, nullptr);
  SendMessageW(g_log, EM_SETLIMITTEXT, 0, 0);
}

// Back and Next are on every page and are not made by the factory.
HWND MakeNavButton(const wchar_t* text, int x, int width, int id) {
  // BS_OWNERDRAW makes the button ask for its painting through WM_DRAWITEM, answered by
  // DrawNavButton. It is created visible, unlike the controls from Mk, and ShowPage hides Back
  // where it does not apply.
  HWND button = CreateWindowExW(
      0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, Px(x), Px(450), Px(width), Px(36),
      g_wnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(g_fBold), TRUE);
  // Mk does this for the other controls; without the entry the button would keep its old place and
  // font after a change of DPI.
  g_layout.push_back({button, x, 450, width, 36, FontRole::kBold});
  return button;
}

void ReleaseGdi() {
  g_fitted.clear();
  DeleteFonts();
  for (HBRUSH* brush : {&g_bgBrush, &g_editBrush}) {
    if (*brush) DeleteObject(*brush);
    *brush = nullptr;
  }
}

void OnCreate(HWND wnd) {
  g_wnd = wnd;
  g_dpi = WindowDpi(wnd);
  g_layout.clear();
  for (auto& page : g_pages) page.clear();
  ReleaseGdi();
  MakeFonts();
  g_bgBrush = CreateSolidBrush(kBackground);
  g_editBrush = CreateSolidBrush(kEditBackground);
  CreatePages();
  g_back = MakeNavButton(L"Back", 430, 110, kIdBack);
  g_next = MakeNavButton(L"Next", 552, 128, kIdNext);
  FitTexts();
  ShowPage(0);
}

void PaintHeader(HDC dc) {
  SetBkMode(dc, TRANSPARENT);
  // Remembers the font the DC came with. The plain SelectObject for the step line below needs no
  // restore of its own, since the destructor puts that first font back.
  Selected font(dc, g_fTitle);
  SetTextColor(dc, kText);
  RECT name = Scaled(40, 22, 700, 60);
  DrawTextW(dc, L"Velmora", -1, &name, DT_SINGLELINE);

  SelectObject(dc, g_fBody);
  SetTextColor(dc, kStepText);
  const std::wstring step = StepLine();
  RECT line = Scaled(42, 62, 700, 86);
  DrawTextW(dc, step.c_str(), -1, &line, DT_SINGLELINE);

  // The brush is handed to FillRect and never selected into the DC, so it can be deleted at the
  // end of the function.
  GdiPtr accent(CreateSolidBrush(kAccent));
  RECT rule = Scaled(40, 92, 680, 94);
  FillRect(dc, &rule, static_cast<HBRUSH>(accent.get()));
}

void OnPaint(HWND wnd) {
  PAINTSTRUCT ps;
  // BeginPaint sends WM_ERASEBKGND first when an erase is pending, so the header is drawn over a
  // fresh background. EndPaint must follow, or the window would go on receiving WM_PAINT.
  HDC dc = BeginPaint(wnd, &ps);
  PaintHeader(dc);
  EndPaint(wnd, &ps);
}

LRESULT OnEraseBackground(HWND wnd, HDC dc) {
  RECT client;
  GetClientRect(wnd, &client);
  FillRect(dc, &client, g_bgBrush);
  // Nonzero tells the system that the background has been erased.
  return 1;
}

// Windows paints the control's background with the returned brush and does not delete it, so it
// must be a lasting one such as g_bgBrush, not one made for the call.
LRESULT ControlColours(HDC dc, COLORREF text, COLORREF background, HBRUSH brush) {
  SetTextColor(dc, text);
  SetBkColor(dc, background);
  return reinterpret_cast<LRESULT>(brush);
}

const ButtonLook& LookOf(const DRAWITEMSTRUCT& item) {
  // Disabled is tested first, so it wins over pressed. Any button other than Next gets the Back
  // look.
  if (item.itemState & ODS_DISABLED) return kDisabledLook;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  if (item.CtlID == kIdNext) return pressed ? kNextPressed : kNextLook;
  return pressed ? kBackPressed : kBackLook;
}

TRIVERTEX Vertex(LONG x, LONG y, COLORREF colour) {
  // Gradient colours have 16 bits per channel, so the 8-bit value moves to the high byte: 72
  // becomes 72 * 256 = 18432.
  return {x,
          y,
          static_cast<COLOR16>(GetRValue(colour) << 8),
          static_cast<COLOR16>(GetGValue(colour) << 8),
          static_cast<COLOR16>(GetBValue(colour) << 8),
          0};
}

void DrawNavButton(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const RECT& r = item.rcItem;
  FillRect(dc, &r, g_bgBrush);
  const ButtonLook& look = LookOf(item);

  GdiPtr round(CreateRoundRectRgn(r.left, r.top, r.right + 1, r.bottom + 1, Px(10), Px(10)));
  SelectClipRgn(dc, static_cast<HRGN>(round.get()));
  TRIVERTEX corners[2] = {Vertex(r.left, r.top, look.top), Vertex(r.right, r.bottom, look.bottom)};
  GRADIENT_RECT gradient = {0, 1};
  GradientFill(dc, corners, 2, &gradient, 1, GRADIENT_FILL_RECT_V);
  SelectClipRgn(dc, nullptr);

  wchar_t caption[65] = L"";
  GetWindowTextW(item.hwndItem, caption, 65);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, look.text);
  // g_fBold, or a font of the button's own where g_fBold does not fit its captions.
  HFONT own = reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0));
  Selected font(dc, own ? own : g_fBold);
  RECT text = r;
  DrawTextW(dc, caption, -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

LRESULT OnCommand(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The low word is the control's id. Controls made with id 0, such as the edits and lists, match
  // no case and go to DefWindowProcW.
  switch (LOWORD(wParam)) {
    case kIdNext:
      OnNext();
      return 0;
    case kIdBack:
      OnBack();
      return 0;
    case kIdBrowse:
      Pick(g_dirEdit, true, nullptr);
      return 0;
    case kIdPackage:
      // The filter is a pair of strings, name and pattern, closed by an extra null; the literal's
      // own terminator supplies that last one.
      Pick(g_gameEdit, false, L"All files\0*.*\0");
      return 0;
    case kIdFolder:
      Pick(g_gameEdit, true, nullptr);
      return 0;
  }
  return DefWindowProcW(wnd, msg, wParam, lParam);
}

// Sent by the shell when the taskbar button exists (again, after the shell restarted).
const UINT kMsgTaskbarButtonCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");

}  // namespace

std::wstring DefaultInstallDir() {
  // If the folder cannot be found, base stays empty and the suggestion becomes "\Velmora", which
  // the first page's check refuses, so the user has to choose a folder.
  wchar_t base[MAX_PATH] = L"";
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base);
  return std::wstring(base) + L"\\Velmora";
}

// MulDiv rounds to the nearest whole number: 15 at 120 DPI is 18.75 and gives 19. At 96 DPI the
// value is unchanged.
int Px(int v) { return MulDiv(v, g_dpi, 96); }

// Creates a control from design units and enters it in both lists. The style carries no WS_VISIBLE
// unless the caller adds it, so a control stays hidden until ShowPage reaches its page. A null
// font means the body font, and for a child window the menu argument carries the id.
HWND Mk(int page, const wchar_t* className, const wchar_t* text, unsigned long style, int x, int y,
        int width, int height, int id, HFONT font) {
  if (!font) font = g_fBody;
  HWND control =
      CreateWindowExW(0, className, text, style | WS_CHILD, Px(x), Px(y), Px(width), Px(height),
                      g_wnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (page >= 0 && page < 4) g_pages[page].push_back(control);
  g_layout.push_back(
      {control, x, y, width, height, font == g_fBold ? FontRole::kBold : FontRole::kBody});
  // The low four bits are a button's type, a number and not a set of flags: BS_AUTOCHECKBOX is 3
  // and BS_OWNERDRAW is 11, which has the same two low bits, so the whole type is compared.
  if (_wcsicmp(className, L"BUTTON") == 0 && (style & 0xF) == BS_AUTOCHECKBOX) PlainTheme(control);
  return control;
}

std::wstring StepLine() {
  // State 4 (a failed installation) still shows the install page.
  const int shown = g_page < 0 ? 0 : g_page > 3 ? 3 : g_page;
  // The clamp above keeps the index inside kTitles. Page 2 reads "Step 3 of 4: Settings".
  return L"Setup  \u2022  Step " + std::to_wstring(shown + 1) + L" of 4: " + kTitles[shown];
}

void ApplyDpi(int dpi, const RECT* where) {
  g_dpi = dpi;
  MakeFonts();
  HDWP moves = BeginDeferWindowPos(static_cast<int>(g_layout.size()));
  for (const Placed& p : g_layout) {
    if (moves)
      moves = DeferWindowPos(moves, p.wnd, nullptr, Px(p.x), Px(p.y), Px(p.width), Px(p.height),
                             SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (moves) EndDeferWindowPos(moves);
  FitTexts();
  FitWindow(where);
  InvalidateRect(g_wnd, nullptr, TRUE);
}

LRESULT CALLBACK WndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      OnCreate(wnd);
      return 0;
    case WM_PAINT:
      OnPaint(wnd);
      return 0;
    case WM_PRINTCLIENT:
      // The caller supplies the DC here, so BeginPaint and EndPaint have no place.
      PaintHeader(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return OnEraseBackground(wnd, reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return ControlColours(reinterpret_cast<HDC>(wParam), kText, kEditBackground, g_editBrush);
    case WM_CTLCOLORSTATIC:
      // The read-only log box reports as a static control.
      if (reinterpret_cast<HWND>(lParam) == g_log)
        return ControlColours(reinterpret_cast<HDC>(wParam), kLogText, kEditBackground,
                              g_editBrush);
      return ControlColours(reinterpret_cast<HDC>(wParam), kText, kBackground, g_bgBrush);
    case WM_DRAWITEM:
      DrawNavButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_COMMAND:
      return OnCommand(wnd, msg, wParam, lParam);
    case WM_GETDPISCALEDSIZE: {
      *reinterpret_cast<SIZE*>(lParam) = OuterSize(static_cast<int>(wParam));
      return TRUE;
    }
    case WM_DPICHANGED:
      // Both words of wParam hold the same DPI. The rectangle is the system's suggestion for the
      // new monitor, of which FitWindow uses the position.
      ApplyDpi(LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    case kMsgReport:
      // Needs only wParam: 43 means 42 percent, and 0, a log text, leaves the taskbar alone.
      // OnReport then takes the text in lParam and deletes it.
      OnReportProgress(wParam);
      return OnReport(wParam, lParam);
    case kMsgFinished:
      // Cleared before the button is enabled: while it is set, OnNext ignores Play and OnClose
      // asks before closing. Afterwards a late report no longer changes the taskbar.
      g_busy.exchange(false);
      OnFinished(wParam == 1);
      return 0;
    case WM_CLOSE:
      OnClose();
      // Returning here keeps DefWindowProcW from destroying the window when the user chose to let
      // the installation go on.
      return 0;
    case WM_DESTROY:
      ReleaseTaskbar();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // The child windows are gone by now, so no control still uses the fonts and brushes. At
      // WM_DESTROY they would still exist.
      if (wnd == g_wnd) ReleaseGdi();
      break;
  }
  // The number is known only at run time, so it cannot be a case label. It is 0 if registering
  // failed, and then it must not match message 0.
  if (msg == kMsgTaskbarButtonCreated && kMsgTaskbarButtonCreated != 0) ResendTaskbar();
  return DefWindowProcW(wnd, msg, wParam, lParam);
}

HWND CreateWizard(HINSTANCE instance) {
  // No background brush is set for the class; the WM_ERASEBKGND case does that work.
  WNDCLASSW wc = {};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"VelmoraSetup";
  RegisterClassW(&wc);

  // The window's own DPI is known only once it exists, on the monitor it opened on.
  const int dpi = SystemDpi();
  const SIZE outer = OuterSize(dpi);
  // WM_CREATE is handled before this returns, so g_wnd, g_dpi and all the controls exist
  // afterwards.
  HWND wnd =
      CreateWindowExW(0, L"VelmoraSetup", L"Velmora - Setup", kWindowStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr, instance, nullptr);
  if (!wnd) return nullptr;
  // The outer size was worked out for the system's DPI, while OnCreate has since set g_dpi to that
  // of the window's monitor. When they differ, the window is fitted to the controls here.
  if (g_dpi != dpi) ApplyDpi(g_dpi);
  DarkTitleBar(wnd);
  return wnd;
}
