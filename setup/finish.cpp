// Finishing stage: the pack's launcher and mods, the settings files, one switch file per
// mod choice, the installed version and the desktop shortcut. Only a full disk, or an
// install folder left without a launcher, fails the installation here; whatever cannot be
// written for another reason is skipped, with a log line that names it and the reason.
// Read-only files of ours are written all the same.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <memory>

#include "backend/layout.h"
#include "backend/pack.h"
#include "platform/disk.h"
#include "platform/held.h"
#include "platform/narrow_path.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "setup/setup.h"

namespace {

using bc::ComPtr;

// The write that just failed is logged with the file's path and the system's words; false
// only when the disk is full, else the file is skipped.
bool SkipUnlessDiskFull(const std::wstring& path) {
  const DWORD error = GetLastError();
  Log(bc::FailureLine(L"cannot write", path, error));
  return !bc::IsDiskFull(error);
}

// One value and a line feed, narrow text, in modsDir\name. False only when the disk is
// full; a file that cannot be opened for another reason is skipped.
bool WriteModSwitch(const std::wstring& modsDir, const std::wstring& name,
                    const std::string& value) {
  const std::wstring path = modsDir + L"\\" + name;
  return bc::WriteText(path, value + "\n") || SkipUnlessDiskFull(path);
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
  file->Save((desktop + std::wstring(bc::kShortcut)).c_str(), TRUE);
}

bool FinishStage(const std::wstring& installDir) {
  Status(L"Finishing up", 98);
  // A full disk ends the stage at the first file it could not write, leaving that file as
  // it was; any other failure skips the file, as before.
  const auto stop = [](const std::wstring& where) {
    Log(bc::DiskFullLine(where));
    Fail(L"could not finish the installation");
    return false;
  };
  const std::wstring launcher = installDir + bc::kLauncher;
  if (!bc::ApplyPackFiles(installDir, L"", Log)) {
    if (bc::IsDiskFull(GetLastError())) return stop(installDir);
    // The log line above names the file and why: nothing could start the game.
    Fail(L"the launcher " + launcher + L" could not be put in place - see the log");
    return false;
  }

  const std::wstring launcherIni = installDir + bc::kLauncherIni;
  const std::wstring settingsIni = installDir + bc::kSettingsIni;
  // The launcher may read this value as narrow text, and a new file is written in the ANSI
  // code page anyway: a folder the code page cannot hold goes in as its short form, which
  // the game stage made sure exists.
  const std::wstring shortGame = bc::NarrowReadablePath(g_gameDir);
  const std::wstring& game = shortGame.empty() ? g_gameDir : shortGame;
  const struct {
    const std::wstring& file;
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  } settings[] = {
      {launcherIni, L"launcher", L"game", game.c_str()},
      {settingsIni, L"settings", L"renderer", L"vulkan"},
      {settingsIni, L"settings", L"quality", QualityName(g_ch.quality)},
      {settingsIni, L"settings", L"fullscreen", g_ch.fullscreen ? L"1" : L"0"},
  };
  // A file that refused a value gets none of the later ones: the next installation writes
  // them all, in their order.
  const std::wstring* refused = nullptr;
  for (const auto& s : settings) {
    if (refused == &s.file) continue;
    // Read-only, the file would silently keep the choices of an earlier installation.
    bc::MakeWritable(s.file);
    if (WritePrivateProfileStringW(s.section, s.key, s.value, s.file.c_str())) continue;
    if (!SkipUnlessDiskFull(s.file)) return stop(s.file);
    refused = &s.file;
  }

  const std::wstring modsDir = installDir + bc::kModsDir;
  SHCreateDirectoryExW(nullptr, modsDir.c_str(), nullptr);
  // The launcher's roster choice, once made, is the user's. A pack roster whose copy failed
  // above makes no choice yet: the next installation copies it and chooses then.
  const bool rosterChosen = bc::IsFile(modsDir + L"\\roster.txt");
  const bool has2027 = bc::IsFile(modsDir + bc::kRoster2027);
  const bool rosterMissing =
      !has2027 && bc::IsFile(installDir + bc::kPackDir + bc::kPackModsDir + bc::kRoster2027);
  const char* const roster = has2027 ? "2027" : "original";
  const std::pair<const wchar_t*, const char*> switches[] = {
      {L"lines.txt", LinesValue(g_ch.lines)},
      {L"roster.txt", rosterChosen || rosterMissing ? nullptr : roster},
      {L"cpu_playbook.txt", g_ch.checks[0] ? "on" : "off"},
      {L"extra_db.txt", g_ch.checks[1] ? "ss" : "off"},
      {L"pa_fix.txt", g_ch.checks[2] ? "on" : "off"},
      {L"pass_icons.txt", g_ch.checks[3] ? "all" : "game"},
      {L"lineup_picker.off", g_ch.checks[4] ? nullptr : "off"},
  };
  for (const auto& [name, value] : switches)
    if (value && !WriteModSwitch(modsDir, name, value)) return stop(modsDir + L"\\" + name);
  if (g_ch.checks[4]) bc::DeleteRetrying(modsDir + L"\\lineup_picker.off", Log);

  // A pack without a version gives an empty one; a version that is there but cannot be read
  // is not written as empty: the file is skipped, and the next installation writes it.
  const std::wstring packVersion = installDir + bc::kPackDir + bc::kPackVersionFile;
  const std::wstring versionFile = installDir + bc::kVersionFile;
  std::string version;
  const bool read = bc::ReadFileText(packVersion, version);
  const DWORD readError = GetLastError();
  if (!read && GetFileAttributesW(packVersion.c_str()) != INVALID_FILE_ATTRIBUTES) {
    Log(bc::FailureLine(L"cannot read", packVersion, readError));
  } else if (!bc::WriteText(versionFile, bc::Trim(version) + "\n") &&
             !SkipUnlessDiskFull(versionFile)) {
    return stop(versionFile);
  }

  // A shortcut to a launcher that is gone again would start nothing.
  if (g_ch.checks[5] && bc::IsFile(launcher)) MakeShortcut(launcher, installDir);
  Status(L"Done - Velmora is installed", 100);
  return true;
}
