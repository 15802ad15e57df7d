// The wizard window driven as a user would: its pages and controls, the checks before each
// step, the pickers, starting the installation, the end (Play, Close, the close box), the
// painted header and buttons, scaling with the DPI, and the taskbar progress.
#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

#include "backend/layout.h"
#include "backend/toolchain.h"
#include "platform/text.h"
#include "tests/support/fault_child.h"
#include "tests/support/setup_state.h"
#include "tests/support/testutil.h"
#include "tests/support/wizard_driver.h"

namespace {

// The painted pixels are compared with these literals, so a colour changed in the window has to be
// changed here too.
constexpr COLORREF kBackground = RGB(12, 18, 33);
constexpr COLORREF kEditBackground = RGB(8, 13, 26);
constexpr COLORREF kText = RGB(232, 240, 255);
constexpr COLORREF kStepText = RGB(110, 190, 255);
constexpr COLORREF kAccent = RGB(47, 143, 255);
constexpr COLORREF kLogText = RGB(170, 205, 240);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// Dialog texts are compared whole, so a reworded message fails the tests that use these constants.
constexpr wchar_t kFolderMessage[] = L"Choose a folder to install to.";
constexpr wchar_t kGameMessage[] =
    L"Choose your game: the XBLA package file, or a folder that has Dravelgame.dll in it.";
constexpr wchar_t kStillWorking[] = L"Setup is still working. Stop it?";

// A Linux path of the build as Wine sees it.
std::wstring FromBuild(const char* linuxPath) {
  // Wine maps drive Z: to the Unix root by default, so "/build/x.exe" becomes "Z:\build\x.exe" and
  // can be handed to CopyFileW.
  std::wstring path = L"Z:" + bc::W(linuxPath);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

// Window class names and Windows paths ignore case, and pickers may hand back another case than
// was asked for, so both sides of such comparisons go through this first.
std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// Maps the two corners of the screen rectangle into the client area of g_wnd. Those are the
// coordinates kControls is written in and the ones used to index a Shot, with right and bottom
// lying just outside the control.
RECT ClientRectOf(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, g_wnd, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The largest difference of one channel, not the sum: (10,10,10) against (12,9,10) gives 2. A
// tolerance therefore limits each channel by itself. The byte channels are promoted to int before
// the subtraction, so a negative difference does not wrap.
int Distance(COLORREF a, COLORREF b) {
  return std::max({std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                   std::abs(GetBValue(a) - GetBValue(b))});
}

// Writes the channels in decimal for the failure messages. The longest result, "(255,255,255)", is
// 13 characters and fits the buffer with its terminator.
std::string Hex(COLORREF c) {
  char s[16];
  snprintf(s, sizeof(s), "(%d,%d,%d)", GetRValue(c), GetGValue(c), GetBValue(c));
  return s;
}

// A macro, so that a failure is reported at the line of the caller. On a failure both colours are
// evaluated a second time for the message, so the arguments must have no side effects.
#define EXPECT_COLOUR(actual, expected, tolerance)       \
  EXPECT_LE(Distance((actual), (expected)), (tolerance)) \
      << "got " << Hex(actual) << ", want " << Hex(expected)

// How many pixels of the rectangle are within `tolerance` of the colour.
int CountColour(const Shot& shot, RECT r, COLORREF colour, int tolerance = 0) {
  // The right and bottom edges are excluded, as in a RECT from ClientRectOf. Each comparison adds
  // 0 or 1 to the count.
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += Distance(shot.At(x, y), colour) <= tolerance;
  return n;
}

// Draws `text` as the header does (transparent, one line unless `format` says otherwise,
// from the top left of `r`) on the window background, and counts the pixels of `r` in the
// shot that differ from it.
int DiffersFromText(const Shot& shot, RECT r, const std::wstring& text, HFONT font, COLORREF colour,
                    UINT format = DT_SINGLELINE) {
  // The reference is drawn with the same GDI call and font into a bitmap the size of `r`. A result
  // of 0 therefore vouches for text, font, colour and position at once, and for nothing else being
  // painted inside `r`.
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  // The negative height makes the bitmap top-down, so row 0 is the top row as in the shot. At 32
  // bits a pixel the rows have no padding, which the offset 4 * (y * width + x) below relies on.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HBRUSH background = CreateSolidBrush(kBackground);
  RECT all = {0, 0, width, height};
  FillRect(dc, &all, background);
  DeleteObject(background);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  HGDIOBJ oldFont = SelectObject(dc, font);
  DrawTextW(dc, text.c_str(), -1, &all, format);
  // GDI may still hold the drawing calls in its batch; without the flush the loop could read the
  // bitmap before the text is in it.
  GdiFlush();
  const auto* bgra = static_cast<const unsigned char*>(bits);
  int differing = 0, inked = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = bgra + 4 * (static_cast<size_t>(y) * width + x);
      // The bytes of a pixel lie in the order blue, green, red, so red is p[2].
      const COLORREF want = RGB(p[2], p[1], p[0]);
      inked += want != kBackground;
      // A difference of up to 2 in a channel still counts as equal.
      differing += Distance(shot.At(r.left + x, r.top + y), want) > 2;
    }
  }
  // A bitmap cannot be deleted while it is selected into a device context, so the old objects go
  // back in before anything is deleted.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  // Guards against an empty comparison: if the reference had no ink, a header without text would
  // match it and give 0 differences.
  EXPECT_GT(inked, 20) << "the reference text drew nothing";
  return differing;
}

// The face GDI put in for a font's own (another where the machine lacks it).
std::wstring SelectedFace(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = L"";
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return face;
}

// A control of the design has the shared font of its kind; only where GDI put another face
// in for Segoe UI may a text that did not fit have a font of its own, of the same weight and
// no taller.
void ExpectDesignFont(HWND control, bool bold) {
  const HFONT shared = bold ? g_fBold : g_fBody;
  const HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  if (font == shared) return;
  EXPECT_NE(SelectedFace(shared), L"Segoe UI") << "with Segoe UI no control has a font of its own";
  LOGFONTW want = {}, got = {};
  ASSERT_TRUE(GetObjectW(shared, sizeof(want), &want));
  ASSERT_TRUE(GetObjectW(font, sizeof(got), &got));
  EXPECT_EQ(got.lfWeight, want.lfWeight);
  EXPECT_LE(-got.lfHeight, -want.lfHeight);
}

std::wstring LocalAppData() {
  wchar_t path[MAX_PATH] = L"";
  // SHGetFolderPathW takes no buffer size and expects room for MAX_PATH characters.
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

// One control of the design: where it is at 96 DPI and what it is.
struct Control {
  // 0 to 3 are the steps Welcome, Your game, Settings and Install.
  int page;  // -1: Back and Next
  const wchar_t* className;
  const wchar_t* text;  // null: not fixed (the default folder)
  DWORD style;          // bits the control must have besides WS_CHILD
  // Only borrows RECT for its four numbers: `right` holds the width and `bottom` the height. {562,
  // 235, 118, 30} is a button that ends at x = 680, not at 118.
  RECT at;              // x, y, width, height
  // 0 for controls that carry no identifier; the tests reach those through the window's own
  // handles.
  int id;
  bool bold;
};

// Entry i is matched with the i-th child window and with nothing else, so a control added to the
// window needs its entry at the same position here, or the entries after it are compared with the
// wrong windows.
const Control kControls[] = {
    {0,
     L"Static",
     L"This sets up Velmora - a native PC version of Quorrel with gameplay mods - from your own "
     L"copy of the game. You need the XBLA game (package file or extracted folder), Windows 10 "
     L"or 11, a graphics card with Vulkan, and an internet connection for the free build tools "
     L"(about 190 MB, downloaded once).",
     0,
     {40, 110, 640, 80},
     0,
     false},
    {0, L"Static", L"Install folder", 0, {40, 210, 640, 20}, 0, true},
    {0, L"Edit", nullptr, ES_AUTOHSCROLL, {40, 236, 510, 28}, 0, false},
    {0, L"Button", L"Browse...", 0, {562, 235, 118, 30}, 102, false},
    {0,
     L"Static",
     L"Needs about 2 GB free while installing (the build tools and temporary files are removed "
     L"at the end, about 1 GB stays).",
     0,
     {40, 276, 640, 40},
     0,
     false},
    {1,
     L"Static",
     L"Choose your copy of Quorrel: the XBLA package file (the big file with no extension), or "
     L"a folder with the extracted game (it has Dravelgame.dll in it). Setup checks that it is "
     L"the supported version.",
     0,
     {40, 110, 640, 60},
     0,
     false},
    {1, L"Edit", L"", ES_AUTOHSCROLL, {40, 186, 378, 28}, 0, false},
    {1, L"Button", L"Package file...", 0, {430, 185, 124, 30}, 103, false},
    {1, L"Button", L"Folder...", 0, {562, 185, 118, 30}, 104, false},
    {1,
     L"Static",
     L"Your game files are only read. A package is unpacked once into the install folder.",
     0,
     {40, 226, 640, 40},
     0,
     false},
    {2, L"Static", L"Picture quality", 0, {40, 116, 180, 20}, 0, true},
    // A combo box hands WS_VSCROLL on to its list; its height is that of the open list.
    {2,
     L"ComboBox",
     L"Medium (2K) - recommended",
     CBS_DROPDOWNLIST,
     {230, 112, 300, 200},
     0,
     false},
    {2, L"Static", L"Display", 0, {40, 156, 180, 20}, 0, true},
    {2, L"ComboBox", L"Fullscreen", CBS_DROPDOWNLIST, {230, 152, 300, 200}, 0, false},
    {2, L"Static", L"Players per side", 0, {40, 196, 180, 20}, 0, true},
    {2, L"ComboBox", L"5 on 5 (normal)", CBS_DROPDOWNLIST, {230, 192, 300, 200}, 0, false},
    {2,
     L"Static",
     L"Mods (you can change these later on the launcher's Mods page)",
     0,
     {40, 240, 640, 20},
     0,
     true},
    {2,
     L"Button",
     L"CPU calls plays from the full playbook",
     BS_AUTOCHECKBOX,
     {40, 268, 320, 24},
     0,
     false},
    {2,
     L"Button",
     L"Extra defender (SS) against Shotgun plays",
     BS_AUTOCHECKBOX,
     {370, 268, 320, 24},
     0,
     false},
    {2,
     L"Button",
     L"Play action: stay on the QB after the fake",
     BS_AUTOCHECKBOX,
     {40, 298, 320, 24},
     0,
     false},
    {2, L"Button", L"Pass icons on every receiver", BS_AUTOCHECKBOX, {370, 298, 320, 24}, 0, false},
    {2, L"Button", L"Pre-game lineup window", BS_AUTOCHECKBOX, {40, 328, 320, 24}, 0, false},
    {2, L"Button", L"Desktop shortcut", BS_AUTOCHECKBOX, {370, 328, 320, 24}, 0, false},
    {3, L"Static", L"Starting...", SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS, {40, 110, 640, 22}, 0, true},
    {3, L"msctls_progress32", L"", 0, {40, 140, 640, 18}, 0, false},
    {3,
     L"Edit",
     L"",
     WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
     {40, 172, 640, 250},
     0,
     false},
    {-1, L"Button", L"Back", BS_OWNERDRAW, {430, 450, 110, 36}, 101, true},
    {-1, L"Button", L"Next", BS_OWNERDRAW, {552, 450, 128, 36}, 100, true},
};

struct ChildList {
  std::vector<HWND> all;
};

BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
  // EnumChildWindows also visits the children of children. The parent check keeps windows that a
  // control creates inside itself out of the list, which would otherwise shift the match with
  // kControls.
  if (GetParent(child) == g_wnd) reinterpret_cast<ChildList*>(param)->all.push_back(child);
  return TRUE;
}

std::vector<HWND> Children() {
  ChildList list;
  EnumChildWindows(g_wnd, CollectChild, reinterpret_cast<LPARAM>(&list));
  return list.all;
}

// Gives each test a freshly opened window and a folder of its own. The wizard keeps its state in
// globals such as g_page, g_busy and g_startWorker, so SetUp and TearDown both put the worker hook
// and the busy flag back, and a test may replace them without affecting the next one.
class Wizard : public testing::Test {
 protected:
  void SetUp() override {
    g_startWorker = StartWorkerThread;
    g_busy.store(false);
    ASSERT_NE(OpenWizard(), nullptr);
    installDir = dir.path + L"\\Velmora";
    gameFile = dir.path + L"\\game.bin";
    // Enough for the game page, which takes any existing file, but no real package, so an
    // installation that got as far as unpacking it could not succeed.
    ASSERT_TRUE(bc::WriteText(gameFile, "not a package"));
  }
  void TearDown() override {
    // The window and the log are closed here because `dir` is a member and is destroyed only after
    // TearDown; an open file in it could not be deleted on Windows.
    DestroyWizard();
    CloseLog();
    g_startWorker = StartWorkerThread;
    g_busy.store(false);
  }

  // Next on a page that must not let the user on: the message it shows, answered with OK.
  SeenDialog NextRefused() {
    // Also used where Next is expected to succeed: then no dialog appears, `seen` is false, and
    // the page has moved on by the time this returns.
    return WithDialog([] { Click(g_next); }, Press(IDOK));
  }

  // From Welcome to Settings with an install folder in the test's folder and a game file.
  void ToSettings() {
    SetWindowTextW(g_dirEdit, installDir.c_str());
    Click(g_next);
    SetWindowTextW(g_gameEdit, gameFile.c_str());
    Click(g_next);
    // A failed ASSERT in a helper leaves only the helper, and the calling test goes on.
    ASSERT_EQ(g_page, 2);
  }

  // Install with the installation replaced by nothing: the test plays the worker's part.
  void ToInstallWithoutWorker() {
    // Returning true means "started", so the window goes to the Install page and stays busy.
    // Nothing ends that state until the test calls Finish or closes the window.
    g_startWorker = [] { return true; };
    ToSettings();
    Click(g_next);
    ASSERT_EQ(g_page, 3);
  }

  void Finish(bool ok) {
    // The same message the worker sends at its end, with 1 for success. Pumping right after it
    // means the window has handled it when Finish returns.
    PostMessageW(g_wnd, kMsgFinished, ok ? 1 : 0, 0);
    PumpMessages();
  }

  // Waits for the real worker's kMsgFinished.
  void WaitForWorker() {
    // The worker reports to this thread through posted messages, so the loop has to pump while it
    // waits. It gives up after 1000 rounds of 10 ms, about ten seconds, and the assertion after it
    // then fails.
    for (int i = 0; i < 1000 && g_busy.load(); ++i) {
      PumpMessages();
      Sleep(10);
    }
    ASSERT_FALSE(g_busy.load());
  }

  TempDir dir;
  std::wstring installDir, gameFile;
};

// Each page shows exactly the controls of its table, at their places, with their texts,
// identifiers, styles and fonts.
TEST_F(Wizard, EachPageShowsExactlyItsControls) {
  EXPECT_EQ(WindowText(g_wnd), L"Velmora - Setup");
  EXPECT_EQ(ClassOf(g_wnd), L"VelmoraSetup");
  RECT client;
  GetClientRect(g_wnd, &client);
  EXPECT_EQ(client.right, 720);
  EXPECT_EQ(client.bottom, 510);
  const DWORD frame = static_cast<DWORD>(GetWindowLongW(g_wnd, GWL_STYLE));
  EXPECT_EQ(frame & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN),
            static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN));
  EXPECT_EQ(frame & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u);

  // Each control of the design is a child, in the order of creation; none other exists.
  const std::vector<HWND> children = Children();
  ASSERT_EQ(children.size(), std::size(kControls));

  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    ShowPage(page);
    PumpMessages();
    for (size_t i = 0; i < std::size(kControls); ++i) {
      const Control& c = kControls[i];
      HWND wnd = children[i];
      SCOPED_TRACE(bc::N(c.text ? c.text : L"(install folder)"));
      EXPECT_EQ(Lower(ClassOf(wnd)), Lower(c.className));
      if (c.id == kIdNext) {
        EXPECT_EQ(WindowText(wnd), page == 2 ? L"Install" : page == 3 ? L"Play" : L"Next");
        EXPECT_EQ(IsWindowEnabled(wnd), page != 3);
      } else if (c.text) {
        EXPECT_EQ(WindowText(wnd), c.text);
      }
      const bool wanted =
          c.page == page || (c.page == -1 && (c.id == kIdNext || page == 1 || page == 2));
      EXPECT_EQ(Shown(wnd), wanted);
      const RECT r = ClientRectOf(wnd);
      EXPECT_EQ(r.left, c.at.left);
      EXPECT_EQ(r.top, c.at.top);
      EXPECT_EQ(r.right - r.left, c.at.right);
      if (c.className != std::wstring(L"ComboBox")) {
        EXPECT_EQ(r.bottom - r.top, c.at.bottom);
      }
      EXPECT_EQ(GetDlgCtrlID(wnd), c.id);
      const DWORD style = static_cast<DWORD>(GetWindowLongW(wnd, GWL_STYLE));
      EXPECT_EQ(style & c.style, c.style);
      EXPECT_TRUE(style & WS_CHILD);
      EXPECT_FALSE(style & WS_TABSTOP);
      ExpectDesignFont(wnd, c.bold);
    }
  }
  EXPECT_GE(static_cast<DWORD>(SendMessageW(g_log, EM_GETLIMITTEXT, 0, 0)), 0x7FFFFFFEu);
  EXPECT_EQ(SendMessageW(g_bar, PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(SendMessageW(g_bar, PBM_GETRANGE, TRUE, 0), 0);

  struct FontCase {
    HFONT font;
    LONG height, weight;
  } fonts[] = {{g_fTitle, -30, 700}, {g_fBody, -15, 400}, {g_fBold, -15, 600}};
  for (const auto& f : fonts) {
    LOGFONTW lf = {};
    ASSERT_EQ(GetObjectW(f.font, sizeof(lf), &lf), static_cast<int>(sizeof(lf)));
    EXPECT_EQ(lf.lfHeight, f.height);
    EXPECT_EQ(lf.lfWeight, f.weight);
    EXPECT_EQ(std::wstring(lf.lfFaceName), L"Segoe UI");
    EXPECT_EQ(lf.lfQuality, CLEARTYPE_QUALITY);
    EXPECT_FALSE(lf.lfItalic || lf.lfUnderline || lf.lfStrikeOut);
  }
}

TEST_F(Wizard, StartsOnWelcomeWithTheDefaultFolderAndSettings) {
  EXPECT_EQ(g_page, 0);
  EXPECT_EQ(StepLine(), L"Setup  \u2022  Step 1 of 4: Welcome");
  EXPECT_FALSE(Shown(g_back));
  EXPECT_EQ(WindowText(g_next), L"Next");
  EXPECT_TRUE(IsWindowEnabled(g_next));
  const std::wstring folder = WindowText(g_dirEdit);
  EXPECT_EQ(folder, LocalAppData() + L"\\Velmora");
  EXPECT_EQ(folder.substr(folder.size() - 8), L"\\Velmora");

  EXPECT_EQ(WindowText(g_quality), L"Medium (2K) - recommended");
  EXPECT_EQ(WindowText(g_mode), L"Fullscreen");
  EXPECT_EQ(WindowText(g_lines), L"5 on 5 (normal)");
  // The last valid indexes are therefore 2, 1 and 2, the ones
  // InstallTakesTheChoicesAndLocksThePages selects.
  const int counts[] = {3, 2, 3};
  const HWND combos[] = {g_quality, g_mode, g_lines};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SendMessageW(combos[i], CB_GETCOUNT, 0, 0), counts[i]);
  for (HWND box : g_chk) EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(WindowText(g_status), L"Starting...");
  EXPECT_EQ(SendMessageW(g_bar, PBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(WindowText(g_log), L"");
}

TEST_F(Wizard, InstallFolderCheck) {
  // A share stands for a place that cannot be looked at: no server answers under the test's
  // Wine, and what such a place holds cannot be told, so it is not taken.
  enum Outcome { kRefused, kTaken, kCannotTell };
  struct Case {
    std::wstring typed;
    int outcome;
    std::wstring kept;  // g_installDir afterwards
  } cases[] = {
      {L"C:\\", kRefused, L"C:"},  // a drive root: two characters after the shortening
      {L"   ", kRefused, L""},
      {L"", kRefused, L""},
      {L"C:\\ \\\\ ", kRefused, L"C:"},
      {installDir + L"\\", kTaken, installDir},  // the trailing backslash goes
      {L"D:\\Games\\Velmora \\ ", kTaken, L"D:\\Games\\Velmora"},
      {L"C:\\V", kTaken, L"C:\\V"},
      // Not an absolute path to a folder: relative, led by a blank, or an existing file.
      {L"Velmora", kRefused, L"Velmora"},
      {L"Velmora\\Sub", kRefused, L"Velmora\\Sub"},
      {L" " + installDir, kRefused, L" " + installDir},
      {L"C:Velmora", kRefused, L"C:Velmora"},
      {L"\\Velmora", kRefused, L"\\Velmora"},
      {L"\\\\server", kRefused, L"\\\\server"},
      {gameFile, kRefused, gameFile},
      {L"\\\\server\\share\\Velmora", kCannotTell, L"\\\\server\\share\\Velmora"},
      // Forward slashes name the same folder.
      {L"C:/Games/Velmora/", kTaken, L"C:\\Games\\Velmora"},
      {L"//server/share/Velmora", kCannotTell, L"\\\\server\\share\\Velmora"},
      {L"C:/", kRefused, L"C:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bc::N(c.typed));
    SetWindowTextW(g_dirEdit, c.typed.c_str());
    const SeenDialog box = NextRefused();
    EXPECT_EQ(g_installDir, c.kept);
    EXPECT_EQ(WindowText(g_dirEdit), c.typed);  // the box is left as typed
    if (c.outcome == kTaken) {
      EXPECT_FALSE(box.seen);
      EXPECT_EQ(g_page, 1);
      Click(g_back);
    } else {
      EXPECT_TRUE(box.seen);
      if (c.outcome == kRefused) {
        EXPECT_EQ(box.text, kFolderMessage);
        EXPECT_EQ(box.icon, LoadIconW(nullptr, IDI_INFORMATION));
      } else {
        const std::wstring lead = L"Setup cannot tell what is in " + c.kept + L":\n\n";
        EXPECT_EQ(box.text.substr(0, lead.size()), lead);
        EXPECT_EQ(box.icon, LoadIconW(nullptr, IDI_WARNING));
      }
      EXPECT_EQ(box.title, L"Velmora");
      EXPECT_TRUE(box.ok && !box.yes && !box.no);
      EXPECT_EQ(g_page, 0);
    }
  }
}

// The build tools cannot take a path past MAX_PATH: a folder that leaves them too little
// room is refused at Next with the reason and what to do; one character less is taken.
TEST_F(Wizard, AFolderTooLongForTheBuildToolsIsRefused) {
  // The limit comes from the backend, so the test follows it when the longest path in the build
  // tools changes. The two bounds below catch a senseless limit before it is used for the lengths
  // in this test.
  const size_t longest = bc::LongestInstallFolder();
  ASSERT_GT(longest, 20u);
  ASSERT_LT(longest, 200u);
  // "D:\" is three characters, so `fits` has exactly `longest` of them, and with the added w it is
  // one too long.
  const std::wstring fits = L"D:\\" + std::wstring(longest - 3, L'v');
  SetWindowTextW(g_dirEdit, (fits + L"w").c_str());
  const SeenDialog box = NextRefused();
  EXPECT_EQ(g_page, 0);
  EXPECT_EQ(box.text, L"The install folder " + fits + L"w is " + std::to_wstring(longest + 1) +
                          L" characters long, and the build tools work only in a folder of at "
                          L"most " +
                          std::to_wstring(longest) +
                          L" characters. Choose a shorter folder, for example C:\\Games\\Velmora.");
  EXPECT_EQ(box.title, L"Velmora");
  // As typed this is also longest + 1 characters, yet it is accepted: the trailing backslash is
  // taken off before the length is measured.
  SetWindowTextW(g_dirEdit, (fits + L"\\").c_str());
  EXPECT_FALSE(NextRefused().seen);
  EXPECT_EQ(g_page, 1);
  EXPECT_EQ(g_installDir, fits);
}

TEST_F(Wizard, GameCheckAndBackKeepsTheEntries) {
  const std::wstring without = dir.path + L"\\extracted";
  const std::wstring with = dir.path + L"\\with module";
  const std::wstring moduleIsFolder = dir.path + L"\\odd";
  CreateDirectoryW(without.c_str(), nullptr);
  CreateDirectoryW(with.c_str(), nullptr);
  CreateDirectoryW(moduleIsFolder.c_str(), nullptr);
  CreateDirectoryW((moduleIsFolder + bc::kModule).c_str(), nullptr);
  ASSERT_TRUE(bc::WriteText(with + bc::kModule, "MZ"));

  SetWindowTextW(g_dirEdit, installDir.c_str());
  Click(g_next);
  ASSERT_EQ(g_page, 1);
  EXPECT_TRUE(Shown(g_back));
  struct Case {
    std::wstring typed;
    bool accepted;
  } cases[] = {
      {gameFile, true},  // any existing file: it is examined only when it is unpacked
      {without, false}, {with, true}, {moduleIsFolder, false}, {dir.path + L"\\missing", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bc::N(c.typed));
    SetWindowTextW(g_gameEdit, c.typed.c_str());
    const SeenDialog box = NextRefused();
    EXPECT_EQ(g_game, c.typed);
    if (c.accepted) {
      EXPECT_FALSE(box.seen);
      ASSERT_EQ(g_page, 2);
      Click(g_back);
    } else {
      EXPECT_EQ(box.text, kGameMessage);
      EXPECT_EQ(box.title, L"Velmora");
      EXPECT_EQ(g_page, 1);
    }
  }

  // Back from Settings returns to Your game with the path still there, and on to Welcome.
  SetWindowTextW(g_gameEdit, with.c_str());
  Click(g_next);
  ASSERT_EQ(g_page, 2);
  EXPECT_EQ(WindowText(g_next), L"Install");
  Click(g_back);
  EXPECT_EQ(g_page, 1);
  EXPECT_EQ(WindowText(g_gameEdit), with);
  EXPECT_EQ(WindowText(g_next), L"Next");
  Click(g_back);
  EXPECT_EQ(g_page, 0);
  EXPECT_FALSE(Shown(g_back));
  EXPECT_EQ(WindowText(g_dirEdit), installDir);
  SendMessageW(g_wnd, WM_COMMAND, kIdBack, 0);  // Back on Welcome does nothing
  EXPECT_EQ(g_page, 0);
}

BOOL CALLBACK FindTree(HWND child, LPARAM param) {
  if (ClassOf(child) != WC_TREEVIEWW) return TRUE;
  *reinterpret_cast<HWND*>(param) = child;
  // Returning FALSE ends the enumeration, so the first tree found is the one used.
  return FALSE;
}

// The name of the folder the browser's tree has selected.
std::wstring SelectedFolder(HWND dialog) {
  HWND tree = nullptr;
  EnumChildWindows(dialog, FindTree, reinterpret_cast<LPARAM>(&tree));
  wchar_t name[MAX_PATH] = L"";
  TVITEMW item = {};
  item.mask = TVIF_TEXT;
  // While the dialog has no tree yet, or nothing is selected in it, the handle is null and the
  // function returns an empty string. PickFolder takes that as "not ready" and tries again.
  item.hItem = tree ? TreeView_GetSelection(tree) : nullptr;
  item.pszText = name;
  item.cchTextMax = MAX_PATH;
  if (!item.hItem || !TreeView_GetItem(tree, &item)) return L"";
  return name;
}

// Answers the folder browser: selects `folder` in it, as a click on it would, and presses
// OK. The browser fills its tree after it shows, and a selection asked for earlier is lost.
Answer PickFolder(const std::wstring& folder) {
  // The folder is captured by value because the answer runs after PickFolder has returned.
  return [folder](HWND dialog) {
    // The tree shows names and not whole paths, so only the part after the last backslash is
    // compared: for "...\picked" that is "picked".
    const std::wstring name = Lower(folder.substr(folder.rfind(L'\\') + 1));
    // Asks again every 20 ms, up to 500 times. After about ten seconds it presses OK all the same,
    // and the failure then shows up as a wrong path in the caller's edit box.
    for (int i = 0; i < 500 && Lower(SelectedFolder(dialog)) != name; ++i) {
      // TRUE says that the last argument is a path string and not an item identifier list.
      SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(folder.c_str()));
      Sleep(20);
    }
    Press(IDOK)(dialog);
  };
}

TEST_F(Wizard, PickersFillTheBoxesAndCancelKeepsThem) {
  // OK in the folder browser takes the folder it shows.
  const std::wstring folder = dir.path + L"\\picked";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  auto chooseFile = [&](HWND dialog) {
    // The name field of the file dialog is a combo box in one form of the dialog and an edit box
    // in another. Setting the one that does not exist merely fails, so both are tried.
    SetDlgItemTextW(dialog, cmb13, gameFile.c_str());
    SetDlgItemTextW(dialog, edt1, gameFile.c_str());
    Press(IDOK)(dialog);
  };
  struct Case {
    int page, button;
    // A pointer to the global handle rather than its value, so that the handle is read when the
    // case runs.
    HWND* edit;
    bool ok;
  } cases[] = {
      {0, kIdBrowse, &g_dirEdit, false},   {0, kIdBrowse, &g_dirEdit, true},
      {1, kIdPackage, &g_gameEdit, false}, {1, kIdPackage, &g_gameEdit, true},
      {1, kIdFolder, &g_gameEdit, false},  {1, kIdFolder, &g_gameEdit, true},
  };
  // The file dialog must not move the current folder to the package's folder.
  wchar_t current[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, current);
  for (const auto& c : cases) {
    SCOPED_TRACE("button " + std::to_string(c.button) + (c.ok ? " OK" : " Cancel"));
    ShowPage(c.page);
    // A text no picker would return: after Cancel it must still be there, and after OK it must
    // have been replaced.
    SetWindowTextW(*c.edit, L"typed");
    const bool file = c.button == kIdPackage;
    const SeenDialog box =
        WithDialog([&] { Click(GetDlgItem(g_wnd, c.button)); },
                   c.ok ? (file ? Answer(chooseFile) : PickFolder(folder)) : Press(IDCANCEL));
    EXPECT_TRUE(box.seen);
    const std::wstring want = !c.ok ? L"typed" : file ? gameFile : folder;
    EXPECT_EQ(Lower(WindowText(*c.edit)), Lower(want));
    wchar_t after[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, after);
    EXPECT_EQ(Lower(after), Lower(current));
  }
}

// A chosen folder that holds other things (D:\Games) is installed below, in Velmora, so that
// its own files stay apart, whether it was picked with Browse or typed; a typed one stays on
// the first page with the folder that will be used in the box and a word why. An empty
// folder, a missing one or an earlier installation (its log names Velmora) is taken as it
// is; another program's setup_log.txt makes no earlier installation.
TEST_F(Wizard, AChosenFolderThatHoldsOtherThingsGetsAFolderOfItsOwn) {
  const std::wstring games = dir.path + L"\\Games", empty = dir.path + L"\\Empty",
                     earlier = dir.path + L"\\Earlier", otherLog = dir.path + L"\\OtherLog";
  ASSERT_TRUE(CreateDirectoryW(games.c_str(), nullptr));
  ASSERT_TRUE(bc::WriteText(games + L"\\settings.ini", "[game]\r\nvolume=3\r\n"));
  ASSERT_TRUE(CreateDirectoryW(empty.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(earlier.c_str(), nullptr));
  ASSERT_TRUE(bc::WriteText(earlier + L"\\setup_log.txt", "\n== Unpacking Velmora files\n"));
  ASSERT_TRUE(CreateDirectoryW((earlier + L"\\_cache").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(otherLog.c_str(), nullptr));
  ASSERT_TRUE(bc::WriteText(otherLog + L"\\setup_log.txt", "Installing Tessel Paint 2.1\r\n"));
  const struct {
    std::wstring chosen, used;
  } cases[] = {{games, games + L"\\Velmora"},
               {empty, empty},
               {dir.path + L"\\Missing", dir.path + L"\\Missing"},
               {earlier, earlier},
               {otherLog, otherLog + L"\\Velmora"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(bc::N(c.chosen));
    ShowPage(0);
    if (GetFileAttributesW(c.chosen.c_str()) != INVALID_FILE_ATTRIBUTES) {
      const SeenDialog box =
          WithDialog([] { Click(GetDlgItem(g_wnd, kIdBrowse)); }, PickFolder(c.chosen));
      EXPECT_TRUE(box.seen);
      EXPECT_EQ(Lower(WindowText(g_dirEdit)), Lower(c.used));
    }

    SetWindowTextW(g_dirEdit, (c.chosen + L"\\").c_str());
    const SeenDialog box = NextRefused();
    EXPECT_EQ(g_installDir, c.used);
    if (c.used == c.chosen) {
      EXPECT_FALSE(box.seen);
      EXPECT_EQ(g_page, 1);
      continue;
    }
    EXPECT_EQ(box.text, c.chosen +
                            L" already holds other files, so Velmora gets a folder of its own "
                            L"in it:\n\n" +
                            c.used + L"\n\nPress Next to install there, or choose another folder.");
    EXPECT_EQ(box.title, L"Velmora");
    EXPECT_EQ(box.icon, LoadIconW(nullptr, IDI_INFORMATION));
    EXPECT_EQ(g_page, 0);
    EXPECT_EQ(WindowText(g_dirEdit), c.used);
    // Next again goes on with that folder, which does not exist yet.
    EXPECT_FALSE(NextRefused().seen);
    EXPECT_EQ(g_page, 1);
    EXPECT_EQ(g_installDir, c.used);
  }
}

// Run in a child process of its own by the test below, so that the fault seam reads the plan
// that the environment holds: Next on the first page with the folder the environment names.
// The page, the install folder and the message shown go into the result file, a line each.
TEST_F(Wizard, DISABLED_NextOnWelcome) {
  SetWindowTextW(g_dirEdit, fault_child::Variable(L"VELMORA_TEST_FOLDER").c_str());
  const SeenDialog box = NextRefused();
  ASSERT_TRUE(bc::WriteText(fault_child::Variable(L"VELMORA_TEST_RESULT"),
                            bc::N(std::to_wstring(g_page) + L"\n" + g_installDir + L"\n" +
                                  WindowText(g_dirEdit) + L"\n" + box.text)));
}

// A chosen folder whose listing fails may hold anything: the first page says that it cannot
// tell, with the folder and the system's words, and does not take it. With the listing back,
// the folder, which holds other things, gets a folder of its own.
TEST_F(Wizard, AFolderThatCannotBeListedIsNotTaken) {
  const std::wstring games = dir.path + L"\\Games";
  ASSERT_TRUE(CreateDirectoryW(games.c_str(), nullptr));
  ASSERT_TRUE(bc::WriteText(games + L"\\settings.ini", "[game]\r\nvolume=3\r\n"));
  const std::wstring result = dir.path + L"\\result.txt", report = dir.path + L"\\faults.txt";
  fault_child::Variables variables = {{L"VELMORA_TEST_FOLDER", games},
                                      {L"VELMORA_TEST_RESULT", result},
                                      {L"VELMORA_FAULT_REPORT", report}};
  ASSERT_EQ(fault_child::Run(L"Wizard.DISABLED_NextOnWelcome", variables), 0);
  const std::wstring own = games + L"\\Velmora";
  EXPECT_EQ(bc::W(bc::ReadText(result)),
            L"0\n" + own + L"\n" + own + L"\n" + games +
                L" already holds other files, so Velmora gets a folder of its own in it:\n\n" +
                own + L"\n\nPress Next to install there, or choose another folder.");
  const std::string listing = fault_child::UsedSite(report, "FindFirstFileW@platform/paths.cpp:");
  ASSERT_FALSE(listing.empty());

  variables.push_back({L"VELMORA_FAULT", bc::W(listing) + L"#1=5"});
  ASSERT_EQ(fault_child::Run(L"Wizard.DISABLED_NextOnWelcome", variables), 0);
  EXPECT_EQ(bc::W(bc::ReadText(result)),
            L"0\n" + games + L"\n" + games + L"\nSetup cannot tell what is in " + games + L":\n\n" +
                bc::ErrorText(ERROR_ACCESS_DENIED) +
                L"\n\nSetup does not install there. Choose another folder, or try again once that "
                L"one can be read.");
}

// An earlier installation is known by its record, which names the folder by its identity:
// once a run has written it, a run that stopped with its log emptied (by the free-space
// check, or ended before its first line) leaves the folder known, while a copy of the folder
// elsewhere is not that installation. An installation by a setup that kept no record is
// known by its log, and its next run writes the record before it empties the log.
TEST_F(Wizard, AnEarlierInstallationIsKnownByItsRecord) {
  const std::wstring earlier = dir.path + L"\\Earlier", copy = dir.path + L"\\Copy";
  const std::wstring log = earlier + bc::kLogFile, record = earlier + bc::kInstallationRecord;
  ASSERT_TRUE(CreateDirectoryW(earlier.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((earlier + bc::kCacheDir).c_str(), nullptr));
  ASSERT_TRUE(bc::WriteText(log, "\n== Unpacking Velmora files\n"));
  ASSERT_TRUE(bc::WriteText(earlier + L"\\version.txt", "1.0.17\n"));
  const auto used = [this](const std::wstring& chosen) {
    ShowPage(0);
    SetWindowTextW(g_dirEdit, chosen.c_str());
    NextRefused();
    return g_installDir;
  };
  EXPECT_EQ(used(earlier), earlier);

  // Its next run stops at the downloads (no server here), the record written.
  g_installDir = earlier;
  g_game = gameFile;
  EXPECT_FALSE(Install());
  PumpMessages();
  CloseLog();
  GameRecord written;
  ASSERT_EQ(ReadGameRecord(record, written), bc::Answer::kYes);
  std::string identity;
  ASSERT_TRUE(bc::FolderIdentity(earlier, identity));
  EXPECT_EQ(written.folder, identity);
  EXPECT_EQ(bc::ReadText(record), "folder " + identity + "\n");

  ASSERT_TRUE(bc::WriteText(log, ""));
  EXPECT_EQ(used(earlier), earlier);

  ASSERT_TRUE(CreateDirectoryW(copy.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((copy + bc::kCacheDir).c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(log.c_str(), (copy + bc::kLogFile).c_str(), TRUE));
  ASSERT_TRUE(CopyFileW(record.c_str(), (copy + bc::kInstallationRecord).c_str(), TRUE));
  EXPECT_EQ(used(copy), copy + L"\\Velmora");
}

TEST_F(Wizard, InstallTakesTheChoicesAndLocksThePages) {
  ToSettings();
  // CB_SETCURSEL sends no selection-change notification to the parent, so this passes only if the
  // window reads the combo boxes when Install is pressed.
  SendMessageW(g_quality, CB_SETCURSEL, 2, 0);
  SendMessageW(g_mode, CB_SETCURSEL, 1, 0);
  SendMessageW(g_lines, CB_SETCURSEL, 2, 0);
  // All six boxes start checked, so clicking 0, 2 and 4 leaves 1, 3 and 5 on, as in `checks`
  // below.
  for (int i : {0, 2, 4}) Click(g_chk[i]);  // the user's click clears the box
  g_startWorker = [] { return true; };
  Click(g_next);

  EXPECT_EQ(g_ch.quality, 2);
  // The second entry of the display list, index 1, is the choice that is not fullscreen.
  EXPECT_FALSE(g_ch.fullscreen);
  EXPECT_EQ(g_ch.lines, 2);
  const bool checks[6] = {false, true, false, true, false, true};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g_ch.checks[i], checks[i]) << i;
  EXPECT_EQ(g_installDir, installDir);
  EXPECT_EQ(g_game, gameFile);

  EXPECT_EQ(g_page, 3);
  EXPECT_TRUE(g_busy.load());
  EXPECT_EQ(StepLine(), L"Setup  \u2022  Step 4 of 4: Install");
  EXPECT_FALSE(Shown(g_back));
  EXPECT_EQ(WindowText(g_next), L"Play");
  EXPECT_FALSE(IsWindowEnabled(g_next));
  // Sent directly, past the hidden Back and the disabled Play. The window itself must ignore both
  // commands while it is busy: Back would leave a running installation, and Play would close the
  // window.
  SendMessageW(g_wnd, WM_COMMAND, kIdBack, 0);
  SendMessageW(g_wnd, WM_COMMAND, kIdNext, 0);
  EXPECT_EQ(g_page, 3);
  EXPECT_TRUE(IsWindow(g_wnd));
}

TEST_F(Wizard, ClosingBeforeInstallAndAfterTheEndAsksNothing) {
  for (int page = 0; page < 3; ++page) {
    // SetUp opened the window for page 0; each round ends with the window destroyed, so later
    // rounds open a new one.
    if (page > 0) {
      ASSERT_NE(OpenWizard(), nullptr);
    }
    ShowPage(page);
    // Should a question appear after all, No answers it and keeps the window, so the check for a
    // closed window would fail as well.
    const SeenDialog box = WithDialog([] { SendMessageW(g_wnd, WM_CLOSE, 0, 0); }, Press(IDNO));
    EXPECT_FALSE(box.seen) << page;
    EXPECT_FALSE(IsWindow(g_wnd)) << page;
  }
  // Success stays on page 3 and failure goes on to page 4; neither may ask.
  for (bool ok : {true, false}) {
    ASSERT_NE(OpenWizard(), nullptr);
    ToInstallWithoutWorker();
    Finish(ok);
    const SeenDialog box = WithDialog([] { SendMessageW(g_wnd, WM_CLOSE, 0, 0); }, Press(IDNO));
    EXPECT_FALSE(box.seen) << ok;
    EXPECT_FALSE(IsWindow(g_wnd)) << ok;
  }
}

TEST_F(Wizard, ClosingWhileInstallingAsksFirst) {
  ToInstallWithoutWorker();
  // No comes first because it must leave the window and the busy flag as they were, so that the
  // same window can be asked again with Yes.
  const SeenDialog no = WithDialog([] { SendMessageW(g_wnd, WM_CLOSE, 0, 0); }, Press(IDNO));
  EXPECT_EQ(no.text, kStillWorking);
  EXPECT_EQ(no.title, L"Velmora");
  EXPECT_TRUE(no.yes && no.no);
  EXPECT_EQ(no.icon, LoadIconW(nullptr, IDI_QUESTION));
  EXPECT_TRUE(IsWindow(g_wnd));
  EXPECT_TRUE(g_busy.load());

  // Nothing posts kMsgFinished in this test, so Yes has to close the window without waiting for
  // the end of the installation.
  const SeenDialog yes = WithDialog([] { SendMessageW(g_wnd, WM_CLOSE, 0, 0); }, Press(IDYES));
  EXPECT_EQ(yes.text, kStillWorking);
  EXPECT_FALSE(IsWindow(g_wnd));
}

// The real installation on its worker thread: with no server it stops in its first stage.
// Closing while it runs and answering No keeps it running to its end.
TEST_F(Wizard, FailedInstallationLeavesCloseAndTheInstallStep) {
  ToSettings();
  SendMessageW(g_next, BM_CLICK, 0, 0);  // no pumping: the worker's end is still to come
  ASSERT_EQ(g_page, 3);
  ASSERT_TRUE(g_busy.load());
  // A modal dialog runs a message loop of its own, so messages from the worker may be handled
  // while the question is open. The window has to cope with its installation ending underneath the
  // question.
  const SeenDialog box = WithDialog([] { SendMessageW(g_wnd, WM_CLOSE, 0, 0); }, Press(IDNO));
  EXPECT_EQ(box.text, kStillWorking);
  ASSERT_TRUE(IsWindow(g_wnd));
  WaitForWorker();

  // Page 4 is the state after a failure. It has no controls of its own and shows those of page 3,
  // with the log, and Close in place of Play.
  EXPECT_EQ(g_page, 4);
  EXPECT_EQ(WindowText(g_next), L"Close");
  EXPECT_TRUE(IsWindowEnabled(g_next));
  EXPECT_FALSE(Shown(g_back));
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with "Stopped: ".
  EXPECT_EQ(WindowText(g_status).rfind(L"Stopped: ", 0), 0u) << bc::N(WindowText(g_status));
  EXPECT_NE(WindowText(g_log).find(L"Setup stopped: "), std::wstring::npos);
  EXPECT_TRUE(bc::IsFile(installDir + L"\\setup_log.txt"));
  for (const auto& page : g_pages)
    for (HWND control : page) EXPECT_EQ(Shown(control), page == g_pages[3]);

  // Restored from the taskbar and repainted: still step 4 of 4, "Install".
  ShowWindow(g_wnd, SW_MINIMIZE);
  ShowWindow(g_wnd, SW_RESTORE);
  // The header is painted from the page number. Repainting on page 4 must not count one step too
  // many, such as "Step 5 of 4".
  const Shot shot = Capture(g_wnd);
  EXPECT_EQ(DiffersFromText(shot, {42, 62, 700, 86}, L"Setup  \u2022  Step 4 of 4: Install",
                            g_fBody, kStepText),
            0);

  Click(g_next);
  EXPECT_FALSE(IsWindow(g_wnd));
}

TEST_F(Wizard, PlayStartsTheLauncherInTheInstallFolder) {
  ToInstallWithoutWorker();
  CreateDirectoryW(installDir.c_str(), nullptr);
  // A small test program takes the launcher's place under the name that Play starts.
  ASSERT_TRUE(CopyFileW(FromBuild(VELMORA_BINARY_DIR "/fake_launcher.exe").c_str(),
                        (installDir + L"\\Velmora.exe").c_str(), FALSE));
  Status(L"Done - Velmora is installed", 100);
  // After a success the page stays at 3 and Play becomes enabled, while a failure moves on to page
  // 4.
  Finish(true);
  EXPECT_EQ(g_page, 3);
  EXPECT_EQ(WindowText(g_next), L"Play");
  EXPECT_TRUE(IsWindowEnabled(g_next));
  EXPECT_EQ(WindowText(g_status), L"Done - Velmora is installed");

  Click(g_next);
  EXPECT_FALSE(IsWindow(g_wnd));
  const std::wstring marker = installDir + L"\\launched.txt";
  // The launcher is a separate process and is not waited for by the window, so the test polls for
  // its marker for up to about ten seconds.
  for (int i = 0; i < 500 && !bc::IsFile(marker); ++i) Sleep(20);
  // The file can exist a moment before its contents are written; reading at once could find it
  // empty.
  Sleep(100);
  const std::string started = bc::ReadText(marker);
  ASSERT_FALSE(started.empty()) << "the launcher did not start";
  // The marker holds a path as raw UTF-16, so the number of characters is the byte count divided
  // by the size of wchar_t, and no conversion is made.
  const std::wstring folder(reinterpret_cast<const wchar_t*>(started.data()),
                            started.size() / sizeof(wchar_t));
  EXPECT_EQ(Lower(folder), Lower(installDir));
}

TEST_F(Wizard, PlayWithoutALauncherStillCloses) {
  ToInstallWithoutWorker();
  // No launcher was copied to the install folder, so starting it fails, and the window must still
  // go away.
  Finish(true);
  Click(g_next);
  EXPECT_FALSE(IsWindow(g_wnd));
}

TEST_F(Wizard, AWorkerThatCannotStartLeavesClose) {
  // Returning false means that no thread was started. No kMsgFinished will follow, so the window
  // has to clear the busy flag and go to the failed state by itself.
  g_startWorker = [] { return false; };
  ToSettings();
  const SeenDialog box = WithDialog([] { Click(g_next); }, Press(IDOK));
  EXPECT_TRUE(box.seen);
  EXPECT_EQ(box.title, L"Velmora");
  EXPECT_NE(box.text.find(L"could not start the installation"), std::wstring::npos);
  EXPECT_FALSE(g_busy.load());
  EXPECT_EQ(g_page, 4);
  EXPECT_EQ(WindowText(g_next), L"Close");
  EXPECT_TRUE(IsWindowEnabled(g_next));
  EXPECT_EQ(WindowText(g_status).rfind(L"Stopped: ", 0), 0u);
  EXPECT_EQ(g_taskbar.state, TaskbarState::kError);
  // Nothing runs, so closing asks nothing.
  const SeenDialog close = WithDialog([] { SendMessageW(g_wnd, WM_CLOSE, 0, 0); }, Press(IDNO));
  EXPECT_FALSE(close.seen);
  EXPECT_FALSE(IsWindow(g_wnd));
}

// A status longer than its line (a reason with a digest) is one line ending in an
// ellipsis, with nothing of a second line showing below it; the log has all of it.
TEST_F(Wizard, ALongStatusIsOneLineWithAnEllipsis) {
  ToInstallWithoutWorker();
  const std::wstring reason =
      L"this copy of the game is a different version (Dravelgame.dll "
      L"0123456789abcdef0123456789abcdef01234567)";
  // The reason is long on purpose: with "Stopped: " before it, the text is wider than the 640
  // pixels of the status line.
  Fail(reason);
  PumpMessages();
  const std::wstring status = L"Stopped: " + reason;
  EXPECT_EQ(WindowText(g_status), status);
  EXPECT_NE(WindowText(g_log).find(L"Setup stopped: " + reason + L"\r\n"), std::wstring::npos);

  const RECT line = ClientRectOf(g_status);
  HDC dc = GetDC(g_status);
  // The width depends on the font, so the text is measured in the bold one that the status line
  // uses.
  HGDIOBJ old = SelectObject(dc, g_fBold);
  SIZE extent = {};
  GetTextExtentPoint32W(dc, status.c_str(), static_cast<int>(status.size()), &extent);
  SelectObject(dc, old);
  ReleaseDC(g_status, dc);
  ASSERT_GT(extent.cx, line.right - line.left) << "the text must be longer than its line";

  const Shot shot = Capture(g_wnd);
  // These flags repeat how a static control with an end ellipsis draws its text. Comparing the
  // whole rectangle of the line also covers the space under the text, where a wrapped second line
  // would show.
  EXPECT_EQ(DiffersFromText(shot, line, status, g_fBold, kText,
                            DT_SINGLELINE | DT_END_ELLIPSIS | DT_EXPANDTABS),
            0);
}

// What the taskbar object was last told: for which window, which state, which value.
struct TaskbarSeen {
  HWND wnd = nullptr;
  TBPFLAG state = TBPF_NOPROGRESS;
  ULONGLONG done = 0, total = 0;
  // Counts state and value calls together, so that a test can tell whether a repeated report sent
  // anything at all.
  int calls = 0;
};

// The test's own taskbar object, put in for the system's (CLSID_TaskbarList), so that the
// test sees what reaches the taskbar button itself. It lives as long as the program.
struct FakeTaskbar final : ITaskbarList3 {
  // The one object serves each window the program opens, so a test clears this before it looks at
  // what a new window sends.
  TaskbarSeen seen;

  // Answers for ITaskbarList3 and the interfaces it extends. For others COM requires a null
  // pointer along with the error, so that the caller does not use a stale one.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_ITaskbarList || iid == IID_ITaskbarList2 ||
        iid == IID_ITaskbarList3) {
      *out = static_cast<ITaskbarList3*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The object is static and must never be deleted, so references are not counted. The fixed
  // results only keep a caller from taking a release for the last one.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Success is reported here and in the methods that record nothing, so the caller goes on to the
  // two progress calls, which are the ones kept in `seen`.
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return S_OK; }
  // The values are stored as they come, without scaling, so the tests check the total as well as
  // the part done.
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND wnd, ULONGLONG done, ULONGLONG total) override {
    seen.wnd = wnd;
    seen.done = done;
    seen.total = total;
    ++seen.calls;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND wnd, TBPFLAG state) override {
    seen.wnd = wnd;
    seen.state = state;
    ++seen.calls;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }
} g_fakeTaskbar;

// COM creates objects through a class factory, so the fake taskbar needs this one to be registered
// under the system's class identifier.
struct FakeTaskbarFactory final : IClassFactory {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    // The fake cannot become part of another object, and COM has a fixed error for that request.
    if (outer) return CLASS_E_NOAGGREGATION;
    // Creates nothing: each request gets the same static object, and an unknown interface fails in
    // its QueryInterface.
    return g_fakeTaskbar.QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(WINBOOL) override { return S_OK; }
} g_fakeTaskbarFactory;

TEST_F(Wizard, TaskbarFollowsTheProgress) {
  DWORD cookie = 0;
  // A class object registered in the process is used before the system's own. SetUp has already
  // opened the window at this point, so the test relies on the window asking for its taskbar
  // object only later, when the installation starts.
  ASSERT_EQ(CoRegisterClassObject(CLSID_TaskbarList, &g_fakeTaskbarFactory, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  TaskbarSeen& seen = g_fakeTaskbar.seen;
  seen = {};
  ToInstallWithoutWorker();
  EXPECT_EQ(seen.wnd, g_wnd);
  EXPECT_EQ(seen.state, TBPF_NORMAL);
  EXPECT_EQ(seen.done, 0u);
  EXPECT_EQ(seen.total, 100u);
  Status(L"Reading your game", 5);
  // A report through the sink has to reach the taskbar just as a direct Status call does; 61 is
  // the later one and must be what remains.
  MakeInstallSink().status(L"Building", 61);
  PumpMessages();
  EXPECT_EQ(seen.state, TBPF_NORMAL);
  EXPECT_EQ(seen.done, 61u);
  // A repeated value is not sent again.
  const int calls = seen.calls;
  MakeInstallSink().status(L"Building", 61);
  PumpMessages();
  EXPECT_EQ(seen.calls, calls);
  Fail(L"building the PC version failed");
  Finish(false);
  EXPECT_EQ(seen.state, TBPF_ERROR);  // the whole button red
  EXPECT_EQ(seen.done, 100u);

  DestroyWindow(g_wnd);
  PumpMessages();
  // A new window, to show that the next installation reports for its own handle and that a success
  // removes the progress instead of leaving a full bar.
  ASSERT_NE(OpenWizard(), nullptr);
  seen = {};
  ToInstallWithoutWorker();
  EXPECT_EQ(seen.wnd, g_wnd);
  Status(L"Done - Velmora is installed", 100);
  Finish(true);
  EXPECT_EQ(seen.state, TBPF_NOPROGRESS);
  DestroyWindow(g_wnd);  // lets go of the taskbar object before it is withdrawn
  PumpMessages();
  CoRevokeClassObject(cookie);
}

TEST_F(Wizard, HeaderIsPaintedInItsColours) {
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    ShowPage(page);
    const Shot shot = Capture(g_wnd);
    ASSERT_EQ(shot.width, 720);
    EXPECT_COLOUR(shot.At(5, 5), kBackground, 0);
    EXPECT_COLOUR(shot.At(715, 505), kBackground, 0);
    // The accent line covers x 40 to 679 and y 92 to 93. Both ends and the middle are probed, with
    // the rows just above and below, and the columns 39 and 680 after the loop.
    for (int x : {40, 360, 679}) {
      EXPECT_COLOUR(shot.At(x, 91), kBackground, 0);
      EXPECT_COLOUR(shot.At(x, 92), kAccent, 0);
      EXPECT_COLOUR(shot.At(x, 93), kAccent, 0);
      EXPECT_COLOUR(shot.At(x, 94), kBackground, 0);
    }
    EXPECT_COLOUR(shot.At(39, 92), kBackground, 0);
    EXPECT_COLOUR(shot.At(680, 92), kBackground, 0);
    EXPECT_EQ(DiffersFromText(shot, {40, 22, 700, 60}, L"Velmora", g_fTitle, kText), 0);
    EXPECT_EQ(DiffersFromText(shot, {42, 62, 700, 86}, StepLine(), g_fBody, kStepText), 0);
    // The painted text was compared with StepLine itself, so a wrong StepLine would have matched
    // its own picture. This checks its number and title separately.
    EXPECT_NE(StepLine().find(L"Step " + std::to_wstring(page + 1) + L" of 4: " + kTitles[page]),
              std::wstring::npos);
  }
}

// The gradients of Back and Next in each state, their rounded corners and caption colours.
TEST_F(Wizard, ButtonsArePaintedByState) {
  // Page 1 shows both Back and Next, so one page serves all six cases.
  ShowPage(1);
  struct Case {
    const char* name;
    HWND* button;
    bool pressed, disabled;
    COLORREF top, bottom, text;
  } cases[] = {
      {"Next", &g_next, false, false, RGB(72, 176, 255), RGB(11, 79, 192), kWhite},
      {"Next pressed", &g_next, true, false, RGB(11, 79, 192), RGB(47, 143, 255), kWhite},
      {"Back", &g_back, false, false, RGB(38, 50, 77), RGB(26, 35, 56), kWhite},
      {"Back pressed", &g_back, true, false, RGB(24, 35, 58), RGB(38, 50, 77), kWhite},
      {"Next disabled", &g_next, false, true, RGB(40, 46, 60), RGB(26, 32, 44), RGB(110, 120, 140)},
      {"Back disabled", &g_back, false, true, RGB(40, 46, 60), RGB(26, 32, 44), RGB(110, 120, 140)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HWND button = *c.button;
    // Gives the button its pressed look without a click, so no command is sent and the page stays.
    if (c.pressed) SendMessageW(button, BM_SETSTATE, TRUE, 0);
    if (c.disabled) EnableWindow(button, FALSE);
    const Shot shot = Capture(g_wnd);
    const RECT r = ClientRectOf(button);
    const int middle = (r.left + r.right) / 2;
    // Top row exactly the top colour; the last row nearly the bottom one.
    EXPECT_COLOUR(shot.At(middle, r.top), c.top, 0);
    // The last row lies just short of the end of the gradient, hence the tolerance of 6.
    EXPECT_COLOUR(shot.At(middle, r.bottom - 1), c.bottom, 6);
    // Four pixels in from the left at half height is clear of the caption, and the gradient there
    // is about the mean of its ends. For Next that is (72+11)/2 = 41, (176+79)/2 = 127 and
    // (255+192)/2 = 223.
    EXPECT_COLOUR(shot.At(r.left + 4, (r.top + r.bottom) / 2),
                  RGB((GetRValue(c.top) + GetRValue(c.bottom)) / 2,
                      (GetGValue(c.top) + GetGValue(c.bottom)) / 2,
                      (GetBValue(c.top) + GetBValue(c.bottom)) / 2),
                  6);
    // Rounded: the corners show the window background.
    EXPECT_COLOUR(shot.At(r.left, r.top), kBackground, 0);
    EXPECT_COLOUR(shot.At(r.right - 1, r.bottom - 1), kBackground, 0);
    // Smoothed glyph edges blend with the gradient, so only pixels close to the caption colour are
    // counted, and 16 of them are enough.
    EXPECT_GT(CountColour(shot, r, c.text, 8), 15) << "no caption in " << Hex(c.text);
    // The cases share one window, so the pressed and disabled states are undone before the next
    // one.
    SendMessageW(button, BM_SETSTATE, FALSE, 0);
    EnableWindow(button, TRUE);
  }
}

TEST_F(Wizard, ControlsAreColouredLikeTheWindow) {
  HDC dc = CreateCompatibleDC(nullptr);
  // The log is asked for with the message for static controls, because a read-only edit control
  // sends that one and not WM_CTLCOLOREDIT. The window must tell it from the labels by its handle.
  struct Case {
    UINT msg;
    HWND* control;
    COLORREF text, background;
    HBRUSH* brush;
  } cases[] = {
      {WM_CTLCOLOREDIT, &g_dirEdit, kText, kEditBackground, &g_editBrush},
      {WM_CTLCOLORLISTBOX, &g_quality, kText, kEditBackground, &g_editBrush},
      {WM_CTLCOLORSTATIC, &g_log, kLogText, kEditBackground, &g_editBrush},
      {WM_CTLCOLORSTATIC, &g_status, kText, kBackground, &g_bgBrush},
      {WM_CTLCOLORSTATIC, &g_chk[0], kText, kBackground, &g_bgBrush},
  };
  for (const auto& c : cases) {
    // Black is none of the expected colours, so a colour left over from the case before cannot
    // pass for one set by this case.
    SetTextColor(dc, 0);
    SetBkColor(dc, 0);
    const auto brush = reinterpret_cast<HBRUSH>(SendMessageW(
        g_wnd, c.msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(*c.control)));
    EXPECT_EQ(brush, *c.brush);
    EXPECT_EQ(GetTextColor(dc), c.text);
    EXPECT_EQ(GetBkColor(dc), c.background);
    // The brush fills the control and the background colour fills behind the letters. If they
    // differed, the text would stand in visible boxes.
    LOGBRUSH lb = {};
    GetObjectW(brush, sizeof(lb), &lb);
    EXPECT_EQ(lb.lbColor, c.background);
  }
  DeleteDC(dc);

  // And on screen: the edit box and the log box on the edit colour, labels on the window's.
  Shot shot = Capture(g_wnd);
  // The edit box ends at x = 550 and y = 264, so this point is inside it but away from the text.
  // The next one is in the install folder label, right of its words.
  EXPECT_COLOUR(shot.At(545, 258), kEditBackground, 0);
  EXPECT_COLOUR(shot.At(670, 215), kBackground, 0);
  ShowPage(2);
  shot = Capture(g_wnd);
  EXPECT_COLOUR(shot.At(350, 280), kBackground, 0);  // beside a check box's text
  // Starts at x = 60 to leave out the box and its tick, so that only the label can supply the
  // pixels.
  EXPECT_GT(CountColour(shot, {60, 268, 360, 292}, kText, 8), 15);
  ShowPage(3);
  Log(L"a line of the log\n");
  PumpMessages();
  shot = Capture(g_wnd);
  // In the lower right of the log box, below the single line of text and left of the scroll bar.
  EXPECT_COLOUR(shot.At(600, 400), kEditBackground, 0);
  EXPECT_GT(CountColour(shot, {44, 174, 300, 200}, kLogText, 8), 10);
}

// The wizard's own window procedure while the test below stands between it and the system.
WNDPROC g_wizardProc = nullptr;

// A window that moves to a monitor of another DPI lands on that monitor, which holds it. The
// test's display need not: a window bigger than the screen Wine reports is cut down to it (at
// 144 DPI that is any screen under 1086 by 799, and Wine reports 1024 by 768 while it knows no
// monitor). So the screen's limit on the window's size is lifted here, and the layout depends
// on the wizard alone.
LRESULT CALLBACK AnyScreenSize(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CallWindowProcW(g_wizardProc, wnd, msg, wParam, lParam);
  if (msg == WM_GETMINMAXINFO) {
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    info->ptMaxTrackSize = {0x7FFF, 0x7FFF};
  }
  return result;
}

// At 144 DPI everything is half as big again; back at 96 it is exactly as designed.
TEST_F(Wizard, LayoutFollowsTheDpi) {
  g_wizardProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(g_wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AnyScreenSize)));
  ASSERT_NE(g_wizardProc, nullptr);
  auto expectLayout = [](int dpi) {
    SCOPED_TRACE("dpi " + std::to_string(dpi));
    auto px = [dpi](int v) { return MulDiv(v, dpi, 96); };
    RECT client;
    GetClientRect(g_wnd, &client);
    EXPECT_EQ(client.right, px(720));
    EXPECT_EQ(client.bottom, px(510));
    const std::vector<HWND> children = Children();
    ASSERT_EQ(children.size(), std::size(kControls));
    for (size_t i = 0; i < children.size(); ++i) {
      const RECT r = ClientRectOf(children[i]);
      const RECT& at = kControls[i].at;
      EXPECT_EQ(r.left, px(at.left)) << i;
      EXPECT_EQ(r.top, px(at.top)) << i;
      EXPECT_EQ(r.right - r.left, px(at.right)) << i;
      ExpectDesignFont(children[i], kControls[i].bold);
    }
    LOGFONTW lf = {};
    GetObjectW(g_fTitle, sizeof(lf), &lf);
    EXPECT_EQ(lf.lfHeight, -px(30));
    GetObjectW(g_fBody, sizeof(lf), &lf);
    EXPECT_EQ(lf.lfHeight, -px(15));
    const Shot shot = Capture(g_wnd);
    EXPECT_COLOUR(shot.At(px(360), px(92)), kAccent, 0);
    EXPECT_COLOUR(shot.At(px(360), px(94)), kBackground, 0);
    EXPECT_COLOUR(shot.At(px(360), px(92) - 1), kBackground, 0);
    const RECT next = ClientRectOf(g_next);
    EXPECT_COLOUR(shot.At((next.left + next.right) / 2, next.top), RGB(72, 176, 255), 0);
    // Wine keeps no pixels of a window past the screen's edge: the step line is compared as
    // far as the screen goes.
    RECT screen = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)};
    screen.right = screen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    screen.bottom = screen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    MapWindowPoints(nullptr, g_wnd, reinterpret_cast<POINT*>(&screen), 2);
    const RECT step = {px(42), px(62), std::min<int>(px(700), screen.right), px(86)};
    EXPECT_EQ(DiffersFromText(shot, step, StepLine(), g_fBody, kStepText), 0);
  };

  RECT before;
  GetWindowRect(g_wnd, &before);
  for (int dpi : {144, 120, 96}) {
    SIZE size = {};
    SendMessageW(g_wnd, WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(&size));
    RECT suggested = {before.left + 10, before.top + 10, before.left + 10 + size.cx,
                      before.top + 10 + size.cy};
    SendMessageW(g_wnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    PumpMessages();
    EXPECT_EQ(g_dpi, dpi);
    RECT now;
    GetWindowRect(g_wnd, &now);
    EXPECT_EQ(now.left, suggested.left);
    EXPECT_EQ(now.top, suggested.top);
    expectLayout(dpi);
  }
  SetWindowLongPtrW(g_wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_wizardProc));
}

// `text` in `font` as DrawText lays it out: on one line, or wrapped to `width`.
SIZE TextExtent(HFONT font, const std::wstring& text, int width = 0) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r = {0, 0, width, 0};
  const UINT format = width > 0 ? DT_WORDBREAK | DT_EXPANDTABS : DT_SINGLELINE;
  DrawTextW(dc, text.c_str(), -1, &r, format | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return {r.right - r.left, r.bottom - r.top};
}

std::wstring ComboItem(HWND combo, int i) {
  std::wstring item(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)), L'\0');
  SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
  return item;
}

#define EXPECT_FITS(extent, width, height)                                           \
  do {                                                                               \
    EXPECT_LE((extent).cx, (width)) << "too wide in " << bc::N(SelectedFace(font));  \
    EXPECT_LE((extent).cy, (height)) << "too tall in " << bc::N(SelectedFace(font)); \
  } while (0)

// Every text of every page, in the font its control draws it with, against the room the
// control gives it: labels (wrapped where they have room for more than one line), check
// boxes beside their box, every item of the combo boxes in the box's item field, the push
// buttons and every caption of Back and Next inside their borders, and the header's lines.
void ExpectEveryTextFits() {
  const int dpi = g_dpi;
  SCOPED_TRACE("dpi " + std::to_string(dpi));
  auto px = [dpi](int v) { return MulDiv(v, dpi, 96); };
  int measured = 0;
  for (HWND control : Children()) {
    const std::wstring cls = Lower(ClassOf(control));
    const DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    RECT client;
    GetClientRect(control, &client);
    const std::wstring text = WindowText(control);
    SCOPED_TRACE(bc::N(text));
    if (cls == L"static") {
      const bool oneLine = (style & SS_TYPEMASK) == SS_LEFTNOWORDWRAP;
      EXPECT_FITS(TextExtent(font, text, oneLine ? 0 : client.right), client.right, client.bottom);
      ++measured;
    } else if (cls == L"button" && (style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
      // The box itself is 13 pixels at 96 DPI, and the text keeps a gap from it.
      const SIZE extent = TextExtent(font, text);
      EXPECT_FITS(SIZE({extent.cx + px(13) + 2, extent.cy}), client.right, client.bottom);
      SIZE ideal = {};
      ASSERT_TRUE(SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
      EXPECT_GT(ideal.cx, extent.cx);
      EXPECT_LE(ideal.cx, client.right) << "the check box says it needs more";
      ++measured;
    } else if (cls == L"button") {
      // Two pixels of border each side and one of margin; Next has a caption per page.
      std::vector<std::wstring> captions = {text};
      if (control == g_next) captions = {L"Next", L"Install", L"Play", L"Close"};
      for (const std::wstring& caption : captions) {
        SCOPED_TRACE(bc::N(caption));
        EXPECT_FITS(TextExtent(font, caption), client.right - 6, client.bottom - 6);
        ++measured;
      }
    } else if (cls == L"combobox") {
      COMBOBOXINFO info = {sizeof(info)};
      ASSERT_TRUE(GetComboBoxInfo(control, &info));
      const RECT& field = info.rcItem;
      const int count = static_cast<int>(SendMessageW(control, CB_GETCOUNT, 0, 0));
      ASSERT_GT(count, 0);
      for (int i = 0; i < count; ++i) {
        const std::wstring item = ComboItem(control, i);
        SCOPED_TRACE(bc::N(item));
        // The item is drawn one pixel in from the field's edge.
        EXPECT_FITS(TextExtent(font, item), field.right - field.left - 2, field.bottom - field.top);
        ++measured;
      }
    }
  }
  EXPECT_EQ(measured, 32);  // every text of the pages, Back and the four captions of Next

  // The header: the product name, and the step line of each page.
  {
    const HFONT font = g_fTitle;
    EXPECT_FITS(TextExtent(font, L"Velmora"), px(700) - px(40), px(60) - px(22));
  }
  const int shown = g_page;
  for (int page = 0; page < 4; ++page) {
    g_page = page;
    const HFONT font = g_fBody;
    SCOPED_TRACE(bc::N(StepLine()));
    EXPECT_FITS(TextExtent(font, StepLine()), px(700) - px(42), px(86) - px(62));
  }
  g_page = shown;
}

// Whatever face the machine gave for Segoe UI, every word shows whole: at the DPI the
// window opened with, and again after a move to a monitor of the other common DPI.
TEST_F(Wizard, EveryTextFitsItsControl) {
  ExpectEveryTextFits();
  const int other = g_dpi == 144 ? 96 : 144;
  SIZE size = {};
  SendMessageW(g_wnd, WM_GETDPISCALEDSIZE, other, reinterpret_cast<LPARAM>(&size));
  RECT suggested = {0, 0, size.cx, size.cy};
  SendMessageW(g_wnd, WM_DPICHANGED, MAKEWPARAM(other, other),
               reinterpret_cast<LPARAM>(&suggested));
  PumpMessages();
  ASSERT_EQ(g_dpi, other);
  ExpectEveryTextFits();
}

}  // namespace
