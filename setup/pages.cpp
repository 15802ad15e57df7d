// The wizard's behaviour: which page is shown, what Back and Next do on each page, the
// pickers, the checks before the user may go on, taking the Settings choices, starting the
// installation on its worker thread, and how the window ends (Play, Close, or the close box
// with a question while the installation runs). The taskbar button mirrors the progress.
#include <windows.h>

#include <commdlg.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

#include "backend/layout.h"
#include "platform/disk.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "setup/wizard.h"

bool (*g_startWorker)() = StartWorkerThread;
TaskbarProgress g_taskbar;

namespace {

constexpr wchar_t kBoxTitle[] = L"Velmora";

bc::ComPtr<ITaskbarList3> g_taskbarList;
bool g_taskbarMissing = false;  // no taskbar object to be had: do not ask at every report

void SetCaption(HWND button, const wchar_t* caption) {
  SetWindowTextW(button, caption);
  InvalidateRect(button, nullptr, FALSE);  // an owner-drawn button paints its caption itself
}

std::wstring EditText(HWND edit) {
  wchar_t text[520] = L"";
  GetWindowTextW(edit, text, 520);
  return text;
}

// A folder to install into: an absolute path (a drive letter, a colon, a backslash and a
// name, or a network share) that is not a file. A relative path would land wherever Setup
// happens to run, and a leading blank makes a relative path too; a drive alone ("C:" once
// its backslash is trimmed) is not a folder of its own.
bool IsInstallFolder(const std::wstring& dir) {
  const bool drive = dir.size() > 3 &&
                     ((dir[0] >= L'A' && dir[0] <= L'Z') || (dir[0] >= L'a' && dir[0] <= L'z')) &&
                     dir[1] == L':' && dir[2] == L'\\';
  const bool share = dir.size() > 2 && dir[0] == L'\\' && dir[1] == L'\\' && dir[2] != L'\\' &&
                     dir.find(L'\\', 3) != std::wstring::npos;
  return (drive || share) && bc::WhatStandsAt(dir) != bc::Standing::kFile;
}

void Inform(const wchar_t* text) {
  MessageBoxW(g_wnd, text, kBoxTitle, MB_OK | MB_ICONINFORMATION);
}

void SendTaskbar() {
  if (!g_taskbarList) {
    if (g_taskbarMissing) return;
    ITaskbarList3* list = nullptr;
    g_taskbarMissing = FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_ITaskbarList3, reinterpret_cast<void**>(&list)));
    if (g_taskbarMissing) return;
    g_taskbarList.reset(list);
    if (FAILED(list->HrInit())) {
      g_taskbarList.reset();
      g_taskbarMissing = true;
      return;
    }
  }
  switch (g_taskbar.state) {
    case TaskbarState::kNone:
      g_taskbarList->SetProgressState(g_wnd, TBPF_NOPROGRESS);
      return;
    case TaskbarState::kNormal:
      g_taskbarList->SetProgressState(g_wnd, TBPF_NORMAL);
      break;
    case TaskbarState::kError:
      g_taskbarList->SetProgressState(g_wnd, TBPF_ERROR);
      break;
  }
  g_taskbarList->SetProgressValue(g_wnd, static_cast<ULONGLONG>(g_taskbar.percent), 100);
}

void SetTaskbar(TaskbarState state, int percent) {
  if (g_taskbar.state == state && g_taskbar.percent == percent) return;
  g_taskbar = {state, percent};
  SendTaskbar();
}

void StartInstall() {
  g_busy.exchange(true);
  SetTaskbar(TaskbarState::kNormal, 0);
  if (g_startWorker()) return;
  // Without its thread the installation never runs: say so and leave only Close.
  g_busy.exchange(false);
  SetWindowTextW(g_status, L"Stopped: setup could not start the installation");
  OnFinished(false);
  MessageBoxW(g_wnd, L"Setup could not start the installation. Close Setup, then start it again.",
              kBoxTitle, MB_OK | MB_ICONERROR);
}

void TakeChoices() {
  g_ch.quality = static_cast<int>(SendMessageW(g_quality, CB_GETCURSEL, 0, 0));
  g_ch.fullscreen = SendMessageW(g_mode, CB_GETCURSEL, 0, 0) == 0;
  g_ch.lines = static_cast<int>(SendMessageW(g_lines, CB_GETCURSEL, 0, 0));
  for (int i = 0; i < 6; ++i)
    g_ch.checks[i] = SendMessageW(g_chk[i], BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// The first bytes of a file, at most `size`, into `text`: kYes with them, kNo when there is
// no such file, kCannotTell (the error in GetLastError()) when it is there or may be but
// cannot be read.
bc::Answer FileStart(const std::wstring& path, DWORD size, std::string& text) {
  text.assign(size, '\0');
  DWORD got = 0;
  bc::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || !ReadFile(file.h, text.data(), size, &got, nullptr)) {
    const DWORD error = GetLastError();
    text.clear();
    SetLastError(error);
    return !file && bc::NothingFound(error) ? bc::Answer::kNo : bc::Answer::kCannotTell;
  }
  text.resize(got);
  return bc::Answer::kYes;
}

// An earlier installation, finished or not, is known by its record (bc::kInstallationRecord),
// which names the folder it was written in: a copy of the folder elsewhere is not the
// installation. A folder with no record is one of a setup that kept none, known by its log
// (bc::kLogFile): every installation wrote it first, and every log it wrote names Velmora
// in its first lines (the first status, "Unpacking Velmora files", or the stop before it,
// which suggests a folder such as C:\Games\Velmora). Another program's log of the same name
// does not. On kCannotTell `asked` is the path that could not be read, and GetLastError()
// holds why.
bc::Answer HoldsAnEarlierInstallation(const std::wstring& folder, std::wstring& asked) {
  asked = folder + bc::kInstallationRecord;
  GameRecord record;
  const bc::Answer recorded = ReadGameRecord(asked, record);
  if (recorded == bc::Answer::kCannotTell) return recorded;
  if (recorded == bc::Answer::kYes) {
    asked = folder;
    std::string identity;
    if (!bc::FolderIdentity(folder, identity)) return bc::Answer::kCannotTell;
    return record.folder == identity ? bc::Answer::kYes : bc::Answer::kNo;
  }
  asked = folder + bc::kLogFile;
  std::string start;
  const bc::Answer logged = FileStart(asked, 4096, start);
  if (logged != bc::Answer::kYes) return logged;
  return start.find("Velmora") != std::string::npos ? bc::Answer::kYes : bc::Answer::kNo;
}

// A folder choice that the machine could not answer for is not taken: a folder that merely
// could not be listed may hold the user's files, which an installation would mix with its own.
// `advice` says what the user can do.
bool CannotTellWhatIsIn(const std::wstring& path, DWORD error, const wchar_t* advice) {
  MessageBoxW(
      g_wnd,
      (L"Setup cannot tell what is in " + path + L":\n\n" + bc::ErrorText(error) + L"\n\n" + advice)
          .c_str(),
      kBoxTitle, MB_OK | MB_ICONWARNING);
  return false;
}

constexpr wchar_t kNotThere[] =
    L"Setup does not install there. Choose another folder, or try again once that one can be "
    L"read.";

// The install folder for a folder that the user chose, typed or picked with Browse, into
// `install`. Choosing D:\Games means installing below it, as established installers do,
// rather than spreading its cache, game, mods and the program among what D:\Games holds
// and overwriting its own version.txt or settings.ini. An empty or missing folder, or an
// earlier installation, is taken as it is. False, after a message, when what the folder
// holds cannot be told: the folder is not taken.
bool InstallFolderFor(const std::wstring& chosen, std::wstring& install) {
  std::wstring folder = chosen;
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();  // D:\ picked
  install = chosen;
  std::wstring asked = folder;
  bc::Answer answer = bc::Answer::kCannotTell;
  switch (bc::WhatStandsAt(folder)) {
    case bc::Standing::kCannotTell:
      return CannotTellWhatIsIn(folder, GetLastError(), kNotThere);
    case bc::Standing::kNothing:
    case bc::Standing::kFile:  // refused as no folder at all
      return true;
    case bc::Standing::kFolder:
      answer = bc::HoldsAnything(folder);
      break;
  }
  if (answer == bc::Answer::kCannotTell)
    return CannotTellWhatIsIn(folder, GetLastError(), kNotThere);
  if (answer == bc::Answer::kNo) return true;
  answer = HoldsAnEarlierInstallation(folder, asked);
  if (answer == bc::Answer::kCannotTell)
    return CannotTellWhatIsIn(asked, GetLastError(), kNotThere);
  if (answer == bc::Answer::kNo) install = folder + L"\\Velmora";
  return true;
}

void StartLauncher() {
  const std::wstring exe = g_installDir + bc::kLauncher;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                     g_installDir.c_str(), &startup, &started)) {
    // Nothing waits for the launcher: its handles go at once.
    bc::UniqueHandle process(started.hProcess), thread(started.hThread);
  }
}

}  // namespace

void ShowPage(int page) {
  g_page = page;
  for (int p = 0; p < 4; ++p)
    for (HWND control : g_pages[p]) ShowWindow(control, p == page ? SW_SHOW : SW_HIDE);
  SetCaption(g_next, page == 2 ? L"Install" : page == 3 ? L"Play" : L"Next");
  ShowWindow(g_back, page == 1 || page == 2 ? SW_SHOW : SW_HIDE);
  EnableWindow(g_next, page != 3);
  InvalidateRect(g_wnd, nullptr, TRUE);
}

void OnNext() {
  switch (g_page) {
    case 0: {
      g_installDir = EditText(g_dirEdit);
      // C:/Games/Velmora is the same folder as C:\Games\Velmora.
      std::replace(g_installDir.begin(), g_installDir.end(), L'/', L'\\');
      while (!g_installDir.empty() && (g_installDir.back() == L'\\' || g_installDir.back() == L' '))
        g_installDir.pop_back();
      if (!IsInstallFolder(g_installDir)) {
        Inform(L"Choose a folder to install to.");
        return;
      }
      // A typed folder that holds other things gets a folder of its own in it, as a browsed
      // one does; the box shows it, and the user goes on from there knowing where.
      std::wstring own;
      if (!InstallFolderFor(g_installDir, own)) return;
      if (own != g_installDir) {
        SetWindowTextW(g_dirEdit, own.c_str());
        Inform((g_installDir + L" already holds other files, so Velmora gets a folder of its own " +
                L"in it:\n\n" + own + L"\n\nPress Next to install there, or choose another folder.")
                   .c_str());
        g_installDir = own;
        return;
      }
      const std::wstring tooLong = FolderTooLong(g_installDir);
      if (!tooLong.empty()) {
        Inform(tooLong.c_str());
        return;
      }
      ShowPage(1);
      return;
    }
    case 1: {
      g_game = EditText(g_gameEdit);
      // A file is taken as it is: whether it is a package shows when it is unpacked.
      bc::Standing chosen = g_game.empty() ? bc::Standing::kNothing : bc::WhatStandsAt(g_game);
      std::wstring asked = g_game;
      if (chosen == bc::Standing::kFolder) {
        asked = g_game + bc::kModule;
        chosen = bc::WhatStandsAt(asked);
      }
      if (chosen == bc::Standing::kCannotTell)
        CannotTellWhatIsIn(asked, GetLastError(),
                           L"Choose your game again, or try again once it can be read.");
      else if (chosen == bc::Standing::kFile)
        ShowPage(2);
      else
        Inform((L"Choose your game: the XBLA package file, or a folder that has " +
                std::wstring(bc::kModuleName) + L" in it.")
                   .c_str());
      return;
    }
    case 2:
      TakeChoices();
      ShowPage(3);
      StartInstall();
      return;
    case 3:
      if (g_busy.load()) return;  // Play exists only once the installation succeeded
      StartLauncher();
      DestroyWindow(g_wnd);
      return;
    case 4:
      DestroyWindow(g_wnd);
      return;
  }
}

void OnBack() {
  if (g_page == 1 || g_page == 2) ShowPage(g_page - 1);
}

void Pick(HWND edit, bool folder, const wchar_t* filter) {
  wchar_t path[MAX_PATH] = L"";
  if (folder) {
    BROWSEINFOW browse = {};
    browse.hwndOwner = g_wnd;
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    bc::TaskMemPtr<ITEMIDLIST> item(SHBrowseForFolderW(&browse));
    if (!item || !SHGetPathFromIDListW(item.get(), path)) return;
    std::wstring chosen = path;
    if (edit == g_dirEdit && !InstallFolderFor(path, chosen)) return;
    SetWindowTextW(edit, chosen.c_str());
    return;
  }
  OPENFILENAMEW open = {};
  open.lStructSize = sizeof(open);
  open.hwndOwner = g_wnd;
  open.lpstrFilter = filter;
  open.lpstrFile = path;
  open.nMaxFile = MAX_PATH;
  // The dialog would otherwise make the package's folder the current folder.
  open.Flags = OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
  if (GetOpenFileNameW(&open)) SetWindowTextW(edit, path);
}

void OnFinished(bool ok) {
  if (ok) {
    SetCaption(g_next, L"Play");
    EnableWindow(g_next, TRUE);
    SetTaskbar(TaskbarState::kNone, 0);
  } else {
    SetCaption(g_next, L"Close");
    EnableWindow(g_next, TRUE);
    g_page = 4;
    // The whole button turns red: the bar itself went back to 0 with the failure.
    SetTaskbar(TaskbarState::kError, 100);
  }
}

void OnClose() {
  if (g_busy.load() && MessageBoxW(g_wnd, L"Setup is still working. Stop it?", kBoxTitle,
                                   MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  DestroyWindow(g_wnd);
}

void OnReportProgress(WPARAM wParam) {
  if (wParam != 0 && g_busy.load()) SetTaskbar(TaskbarState::kNormal, static_cast<int>(wParam - 1));
}

void ResendTaskbar() {
  g_taskbarList.reset();
  g_taskbarMissing = false;
  if (g_taskbar.state != TaskbarState::kNone) SendTaskbar();
}

void ReleaseTaskbar() {
  g_taskbarList.reset();
  g_taskbarMissing = false;
  g_taskbar = {};
}

bool StartWorkerThread() {
  try {
    std::thread(InstallWorker).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
