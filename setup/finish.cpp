// Finishing stage: the pack's launcher and mods, the settings files, one switch file per
// mod choice, the installed version and the desktop shortcut. Nothing here can fail the
// installation: whatever cannot be written is skipped.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <memory>

#include "backend/narrow_path.h"
#include "backend/pack.h"
#include "backend/text.h"
#include "setup/setup.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

struct ComRelease {
  void operator()(IUnknown* p) const { p->Release(); }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease>;

// One value and a line feed, narrow text, in modsDir\name.
void WriteModSwitch(const std::wstring& modsDir, const std::wstring& name,
                    const std::string& value) {
  std::unique_ptr<FILE, FileCloser> f(_wfopen((modsDir + L"\\" + name).c_str(), L"wb"));
  if (!f) return;
  const std::string line = value + "\n";
  fwrite(line.data(), 1, line.size(), f.get());
}

const wchar_t* QualityName(int quality) {
  if (quality <= 0) return L"low";
  if (quality == 1) return L"medium";
  return L"high";
}

const char* LinesValue(int lines) {
  if (lines == 1) return "7";
  if (lines == 2) return "full";
  return "5";
}

}  // namespace

void MakeShortcut(const std::wstring& target, const std::wstring& workingDir) {
  // The worker thread is not the one the wizard initialised COM on.
  CoInitialize(nullptr);
  IShellLinkW* rawLink = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&rawLink))))
    return;
  ComPtr<IShellLinkW> link(rawLink);
  link->SetPath(target.c_str());
  link->SetWorkingDirectory(workingDir.c_str());
  link->SetDescription(L"Velmora");
  IPersistFile* rawFile = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile)))) return;
  ComPtr<IPersistFile> file(rawFile);
  wchar_t desktop[MAX_PATH] = L"";
  SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop);
  file->Save((std::wstring(desktop) + L"\\Velmora.lnk").c_str(), TRUE);
}

void FinishStage(const std::wstring& installDir) {
  Status(L"Finishing up", 98);
  bc::ApplyPackFiles(installDir, L"");

  const std::wstring launcherIni = installDir + L"\\launcher.ini";
  const std::wstring settingsIni = installDir + L"\\settings.ini";
  // The launcher may read this value as narrow text, and a new file is written in the ANSI
  // code page anyway: a folder the code page cannot hold goes in as its short form, which
  // the game stage made sure exists.
  const std::wstring game = bc::NarrowReadablePath(g_gameDir);
  WritePrivateProfileStringW(L"launcher", L"game", (game.empty() ? g_gameDir : game).c_str(),
                             launcherIni.c_str());
  WritePrivateProfileStringW(L"settings", L"renderer", L"vulkan", settingsIni.c_str());
  WritePrivateProfileStringW(L"settings", L"quality", QualityName(g_ch.quality),
                             settingsIni.c_str());
  WritePrivateProfileStringW(L"settings", L"fullscreen", g_ch.fullscreen ? L"1" : L"0",
                             settingsIni.c_str());

  const std::wstring modsDir = installDir + L"\\mods";
  SHCreateDirectoryExW(nullptr, modsDir.c_str(), nullptr);
  WriteModSwitch(modsDir, L"lines.txt", LinesValue(g_ch.lines));
  // The launcher's roster choice, once made, is the user's.
  if (!bc::IsFile(modsDir + L"\\roster.txt"))
    WriteModSwitch(modsDir, L"roster.txt",
                   bc::IsFile(modsDir + L"\\rosters\\2027\\roster.tsv") ? "2027" : "original");
  WriteModSwitch(modsDir, L"cpu_playbook.txt", g_ch.checks[0] ? "on" : "off");
  WriteModSwitch(modsDir, L"extra_db.txt", g_ch.checks[1] ? "ss" : "off");
  WriteModSwitch(modsDir, L"pa_fix.txt", g_ch.checks[2] ? "on" : "off");
  WriteModSwitch(modsDir, L"pass_icons.txt", g_ch.checks[3] ? "all" : "game");
  if (g_ch.checks[4])
    DeleteFileW((modsDir + L"\\lineup_picker.off").c_str());
  else
    WriteModSwitch(modsDir, L"lineup_picker.off", "off");

  const std::string version = bc::Trim(bc::ReadText(installDir + L"\\_cache\\pack\\version.txt"));
  bc::WriteText(installDir + L"\\version.txt", version + "\n");

  if (g_ch.checks[5]) MakeShortcut(installDir + L"\\Velmora.exe", installDir);
  Status(L"Done - Velmora is installed", 100);
}
