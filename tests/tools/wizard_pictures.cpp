// Pictures of the wizard for the README: every page, and the install page while it runs,
// after success and after a failure, each saved as a BMP of the whole window into the
// folder given as the argument (scripts/pictures.sh turns them into PNG).
// The running and successful states are played with the installation's own reports; the
// failure is the real installation stopping in its first stage with no server.
#include <windows.h>

#include <cstdio>

#include "backend/layout.h"
#include "platform/text.h"
#include "tests/support/setup_state.h"
#include "tests/support/wizard_driver.h"

namespace {

std::wstring g_out;

void Save(const wchar_t* name) {
  Sleep(150);  // let the window manager side settle
  const Shot shot = Capture(g_wnd, true);
  const std::wstring path = g_out + L"\\" + name + L".bmp";
  if (!SaveBmp(shot, path)) fwprintf(stderr, L"cannot write %ls\n", path.c_str());
}

// Pumps until the real installation has reported its end.
void WaitForEnd() {
  for (int i = 0; i < 3000 && g_busy.load(); ++i) {
    PumpMessages();
    Sleep(10);
  }
  PumpMessages();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: wizard_pictures OUTPUT-FOLDER\n");
    return 2;
  }
  g_out = argv[1];
  TempDir scratch;
  const std::wstring game = scratch.path + L"\\Quorrel";
  CreateDirectoryW(game.c_str(), nullptr);
  bc::WriteText(game + bc::kModule, "MZ");

  // The pages, walked through as a user does; the playing run never starts a worker.
  g_startWorker = [] { return true; };
  if (!OpenWizard()) return 1;
  Save(L"1-welcome");
  Click(g_next);
  SetWindowTextW(g_gameEdit, L"D:\\Games\\Quorrel");  // what a user's box would show
  Save(L"2-game");
  SetWindowTextW(g_gameEdit, game.c_str());
  Click(g_next);
  Save(L"3-settings");
  Click(g_next);
  Save(L"4-install-starting");

  Status(L"Unpacking Velmora files", 2);
  Status(L"Downloading the newest version (1.0.18)", 2);
  Log(L"Installing the newest version, 1.0.18.\n");
  Status(L"Reading your game", 5);
  bc::Sink sink = MakeInstallSink();
  sink.status(L"Translating your game for PC", 26);
  sink.status(L"Building the PC version: 1432 / 3890", 52);
  PumpMessages();
  Save(L"5-install-running");

  sink.status(L"Putting it together", 96);
  Status(L"Finishing up", 98);
  Status(L"Done - Velmora is installed", 100);
  PostMessageW(g_wnd, kMsgFinished, 1, 0);
  PumpMessages();
  Save(L"6-install-done");
  DestroyWindow(g_wnd);
  PumpMessages();

  // The real installation into a scratch folder: with no server it stops at once.
  g_startWorker = StartWorkerThread;
  if (!OpenWizard()) return 1;
  const std::wstring installDir = scratch.path + L"\\Velmora";
  SetWindowTextW(g_dirEdit, installDir.c_str());
  Click(g_next);
  SetWindowTextW(g_gameEdit, game.c_str());
  Click(g_next);
  Click(g_next);
  WaitForEnd();
  Save(L"7-install-failed");
  DestroyWizard();
  CloseLog();
  return 0;
}
