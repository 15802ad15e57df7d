// The program as users run it, from a Downloads folder beside whatever web pages saved
// there: a DLL beside it under the name of one that it loads never runs inside it. The
// program is copied into a folder with a marker DLL (tests/planted/marker_dll.c) under
// each such name, its wizard opens, and no marker may appear.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/text.h"
#include "tests/support/dll_overrides.h"
#include "tests/support/fixture_path.h"
#include "tests/support/process_window.h"
#include "tests/support/testutil.h"

namespace {

// The names the program could take from its own folder: the two libraries the wizard
// looks up at run time and every DLL that the build makes it delay-load.
std::vector<std::wstring> PlantedNames() {
  std::vector<std::wstring> names;
  const std::wstring delayed = bc::W(VELMORA_DELAY_LOADED);
  for (size_t start = 0; start < delayed.size();) {
    const size_t end = std::min(delayed.find(L',', start), delayed.size());
    names.push_back(delayed.substr(start, end - start));
    start = end + 1;
  }
  for (const wchar_t* lookedUp : {L"dwmapi", L"uxtheme"})
    if (std::find(names.begin(), names.end(), lookedUp) == names.end()) names.push_back(lookedUp);
  return names;
}

// Wine takes its own builtin DLL before a native one beside the program for most system
// names (winhttp, bcrypt, msimg32), whatever the search order says. For this test the
// program is told to prefer native DLLs for the planted names, as Windows does, so that
// only the program's own search order keeps the markers out; the system folder's copies
// are Wine's builtins either way.
// Two names are left to Wine's choice (its builtin): Wine's own DLLs load uxtheme.dll and
// msimg32.dll by a search of their own that starts in the program's folder (user32 while
// the process starts, before the program's first line; uxtheme's delay imports), which
// Windows does not do. The program loads them as it loads dwmapi.dll and the others, and
// the build's import check covers msimg32.dll's static import.
bool WineLoadsItself(const std::wstring& name) { return name == L"uxtheme" || name == L"msimg32"; }

// The planted names that the program prefers native, as Windows would.
std::vector<std::pair<std::wstring, std::wstring>> NativeFirst(
    const std::vector<std::wstring>& names) {
  std::vector<std::pair<std::wstring, std::wstring>> orders;
  for (const std::wstring& name : names)
    if (!WineLoadsItself(name)) orders.emplace_back(name, L"native,builtin");
  return orders;
}

TEST(PlantedDlls, NoneIsLoadedWhenTheWizardOpens) {
  TempDir downloads;
  const std::wstring program = downloads.path + L"\\VelmoraSetup.exe";
  ASSERT_TRUE(CopyFileW(bc::W(HostPath(VELMORA_BINARY_DIR "/VelmoraSetup.exe")).c_str(),
                        program.c_str(), FALSE));
  const std::wstring marker = bc::W(HostPath(VELMORA_BINARY_DIR "/marker.dll"));
  const std::vector<std::wstring> names = PlantedNames();
  for (const std::wstring& name : names)
    ASSERT_TRUE(CopyFileW(marker.c_str(), (downloads.path + L"\\" + name + L".dll").c_str(), FALSE))
        << bc::N(name);

  // The marker works: loaded by its bare name from this folder, it leaves its mark.
  {
    const std::wstring probe = downloads.path + L"\\probe.dll";
    ASSERT_TRUE(CopyFileW(marker.c_str(), probe.c_str(), FALSE));
    HMODULE loaded = LoadLibraryW(probe.c_str());
    ASSERT_NE(loaded, nullptr);
    FreeLibrary(loaded);
    ASSERT_TRUE(bc::IsFile(probe + L".loaded"));
  }

  const DllOverrides nativeFirst(L"VelmoraSetup.exe", NativeFirst(names));
  const Started started = StartProgram(program, downloads.path);
  ASSERT_TRUE(started.process);
  const bc::UniqueHandle& process = started.process;

  // Its window is up and painted (the owner-drawn buttons' gradients, the check boxes'
  // plain theme, the dark title bar): every library the wizard needs has been loaded.
  HWND wizard = nullptr;
  for (int i = 0; i < 1200 && !wizard; ++i) {
    if (WaitForSingleObject(process.h, 100) == WAIT_OBJECT_0) break;
    wizard = VisibleWindowOf(started.id, L"VelmoraSetup");
  }
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process.h, &code);
  EXPECT_NE(wizard, nullptr) << "no wizard window; the program "
                             << (code == STILL_ACTIVE ? "still runs" : "ended with ")
                             << (code == STILL_ACTIVE ? "" : std::to_string(code));
  if (wizard) {
    WaitForInputIdle(process.h, 60000);
    PostMessageW(wizard, WM_CLOSE, 0, 0);
  }
  if (WaitForSingleObject(process.h, 60000) != WAIT_OBJECT_0) TerminateProcess(process.h, 1);
  WaitForSingleObject(process.h, 60000);

  for (const std::wstring& name : names) {
    const std::wstring mark = downloads.path + L"\\" + name + L".dll.loaded";
    EXPECT_FALSE(bc::IsFile(mark))
        << bc::N(name) << ".dll beside the program was loaded into it: " << bc::ReadText(mark);
  }
}

}  // namespace
