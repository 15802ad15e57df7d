// The wizard's own globals and functions, shared by its two files (wizard.cpp: window,
// controls, painting, scaling; pages.cpp: navigation, choices, the worker start, the end)
// and by the tests that drive the window.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "setup/setup.h"

// Command identifiers.
constexpr int kIdNext = 100, kIdBack = 101, kIdBrowse = 102, kIdPackage = 103, kIdFolder = 104;

extern const wchar_t* const kTitles[4];

extern HFONT g_fTitle, g_fBody, g_fBold;
extern HBRUSH g_bgBrush, g_editBrush;
extern std::vector<HWND> g_pages[4];
extern HWND g_dirEdit, g_gameEdit, g_quality, g_mode, g_lines, g_chk[6];

// Dots per inch the window is laid out for; 96 means every size is exactly as designed.
extern int g_dpi;
// A length of the 96-DPI design at g_dpi.
int Px(int v);
// Lays the window out for `dpi`: fonts, every control, the window's size. The top left
// corner of the window stays where it is unless `where` gives a new one.
void ApplyDpi(int dpi, const RECT* where = nullptr);

// The control factory: creates a child of g_wnd (style + WS_CHILD, no extended style) at a
// position of the 96-DPI design, sets its font (null = g_fBody) and files it under `page`
// (-1 = on no page). Check boxes lose their visual style so that they colour like labels.
HWND Mk(int page, const wchar_t* className, const wchar_t* text, unsigned long style, int x, int y,
        int width, int height, int id, HFONT font);

// The header's step line for the page shown, e.g. "Setup  \u2022  Step 1 of 4: Welcome".
std::wstring StepLine();

// Navigation (pages.cpp).
void ShowPage(int page);
void OnNext();
void OnBack();
void Pick(HWND edit, bool folder, const wchar_t* filter);
void OnFinished(bool ok);
void OnClose();
void OnReportProgress(WPARAM wParam);  // a status report also moves the taskbar button
void ReleaseTaskbar();
void ResendTaskbar();  // the shell made the taskbar button anew

// Starts the installation worker, detached. False when the thread cannot be created.
// Replaceable so that tests can stand in for the installation.
extern bool (*g_startWorker)();
bool StartWorkerThread();

// What the taskbar button was last told: for tests, and so a repeated value is not resent.
enum class TaskbarState { kNone, kNormal, kError };
struct TaskbarProgress {
  TaskbarState state = TaskbarState::kNone;
  int percent = 0;
};
extern TaskbarProgress g_taskbar;
