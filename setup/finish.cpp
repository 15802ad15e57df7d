// Finishing stage: the pack's launcher and mods, the settings files, one switch file per
// mod choice, the installed version and the desktop shortcut. A full disk, an install
// folder left without a launcher, or a launcher.ini that does not name the game fails the
// installation here; whatever cannot be written for another reason is skipped, with a log
// line that names it and the reason. Read-only files of ours are written all the same.
//
// "Done" vouches for what the launcher needs: the launcher, its settings, the mod switches
// and the version are on the disk when it is said, not only in the system's cache (the
// game's executable was flushed by the link). A power cut leaves the names and sizes of
// files written since their last flush but not always their bytes: what such a cut left of
// an earlier run (a settings file or roster choice full of zeros) is not trusted as it is.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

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

// The step on `path` that just failed is logged with the path and the system's words;
// false only when the disk is full, else the file is skipped.
bool SkipUnlessDiskFull(const std::wstring& path, const wchar_t* what = L"cannot write") {
  const DWORD error = GetLastError();
  Log(bc::FailureLine(what, path, error));
  return !bc::IsDiskFull(error);
}

// One value and a line feed, narrow text, in modsDir\name, on the disk. False only when
// the disk is full; a file that cannot be written for another reason is skipped.
bool WriteModSwitch(const std::wstring& modsDir, const std::wstring& name,
                    const std::string& value) {
  const std::wstring path = modsDir + L"\\" + name;
  return bc::WriteTextDurably(path, value + "\n") || SkipUnlessDiskFull(path);
}

// A character that no settings file holds: a control character other than tab, CR and LF.
// A power cut leaves zeros (or whatever the disk held) where unflushed data was.
bool IsTextUnit(char16_t unit) {
  return unit >= 0x20 ? unit != 0x7F : unit == '\t' || unit == '\r' || unit == '\n';
}

// A whole line of a settings file that the profile functions read as the launcher wrote it:
// blank, a comment, a section header or a key with its value.
bool IsProfileLine(const std::u16string& line) {
  for (const char16_t unit : line)
    if (!IsTextUnit(unit)) return false;
  const size_t start = line.find_first_not_of(u" \t");
  if (start == std::u16string::npos) return true;
  const char16_t first = line[start];
  if (first == ';' || first == '#') return true;
  if (first == '[') return line.find(']', start) != std::u16string::npos;
  const size_t equals = line.find('=', start);
  return equals != std::u16string::npos && equals > start;
}

// A settings file (ANSI text, or UTF-16 after its byte order mark, as the profile functions
// read them) that holds anything but text is not written into as it is: the profile
// functions would keep the damage and could lose keys behind it. It is rewritten, in its
// own encoding, with the lines that still read whole, so that the launcher's own settings
// that survived stay and the keys written next are readable. A file that is whole, missing
// or cannot be read is left to the writes. False when a damaged file cannot be rewritten,
// after the log line that says why (the error in GetLastError()).
bool MendSettingsFile(const std::wstring& path) {
  std::string bytes;
  if (!bc::ReadFileText(path, bytes)) return true;
  const bool wide = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  std::u16string text;
  if (wide) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                    static_cast<unsigned char>(bytes[i + 1]) << 8);
  } else {
    for (const char byte : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(byte));
  }
  const bool damaged = (wide && bytes.size() % 2 != 0) ||
                       std::find_if_not(text.begin(), text.end(), IsTextUnit) != text.end();
  if (!damaged) return true;

  std::u16string kept;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(u'\n', at);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (!line.empty() && IsProfileLine(line)) kept += line + u"\r\n";
    at = end + 1;
  }
  std::string rewritten = wide ? "\xFF\xFE" : "";
  for (const char16_t unit : kept) {
    rewritten += static_cast<char>(unit & 0xFF);
    if (wide) rewritten += static_cast<char>(unit >> 8);
  }
  Log(L"  " + path +
      L" is damaged (it holds bytes that are not text): rewritten with the lines that still "
      L"read whole\n");
  if (bc::WriteText(path, rewritten)) return true;
  const DWORD error = GetLastError();
  Log(bc::FailureLine(L"cannot write", path, error));
  SetLastError(error);
  return false;
}

// The launcher finds the game by launcher.ini's "game" key alone, so the key is treated as
// the launcher is: written, on the disk, and read back. False after the log line that names
// the file and why, with the error in `error`.
bool PutGameKey(const std::wstring& file, const std::wstring& game, DWORD& error) {
  const auto failed = [&](const wchar_t* what) {
    error = GetLastError();
    Log(bc::FailureLine(what, file, error));
    return false;
  };
  if (!MendSettingsFile(file)) {
    error = GetLastError();
    return false;
  }
  // Read-only, the file would silently keep the game folder of an earlier installation.
  bc::MakeWritable(file);
  if (!WritePrivateProfileStringW(L"launcher", L"game", game.c_str(), file.c_str()))
    return failed(L"cannot write");
  if (!bc::FlushFile(file)) return failed(L"cannot flush to the disk");
  // The profile functions may answer from their cache of the file; the call with nothing
  // but the file name drops it, so that the value below comes from the file.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str());
  std::wstring value(game.size() + 2, L'\0');
  value.resize(GetPrivateProfileStringW(L"launcher", L"game", L"", value.data(),
                                        static_cast<DWORD>(value.size()), file.c_str()));
  if (value == game) return true;
  error = ERROR_INVALID_DATA;
  Log(L"  " + file + L" does not hold the game folder after it was written: its \"game\" reads \"" +
      value + L"\"\n");
  return false;
}

// The roster choices the setup writes, which the launcher writes too: anything else in
// roster.txt (zeros a power cut left, garbage) is no choice of the user's.
bool IsRosterChoice(const std::string& text) {
  const std::string value = bc::Trim(text);
  return value == "2027" || value == "original";
}

// The roster choice to write into roster.txt, or null to leave the file as it is. The
// launcher's roster choice, once made, is the user's, and one that cannot be read stays as it
// is; what holds no choice (zeros a power cut left) is chosen again. A pack roster whose copy
// failed makes no choice yet: the next installation copies it and chooses then. A question
// here that cannot be answered makes no choice either, after the line that names the path.
const char* RosterToChoose(const std::wstring& installDir) {
  const auto cannotTell = [](const std::wstring& path) -> const char* {
    Log(bc::FailureLine(L"cannot look at", path, GetLastError()));
    return nullptr;
  };
  const std::wstring modsDir = installDir + bc::kModsDir;
  const std::wstring rosterFile = modsDir + L"\\roster.txt";
  const bc::Standing chosen = bc::WhatStandsAt(rosterFile);
  if (chosen == bc::Standing::kCannotTell) return cannotTell(rosterFile);
  std::string text;
  if (chosen == bc::Standing::kFile &&
      (!bc::ReadFileText(rosterFile, text) || IsRosterChoice(text)))
    return nullptr;
  const std::wstring own2027 = modsDir + bc::kRoster2027;
  const bc::Standing has2027 = bc::WhatStandsAt(own2027);
  if (has2027 == bc::Standing::kCannotTell) return cannotTell(own2027);
  if (has2027 != bc::Standing::kFile) {
    const std::wstring packed = installDir + bc::kPackDir + bc::kPackModsDir + bc::kRoster2027;
    const bc::Standing inPack = bc::WhatStandsAt(packed);
    if (inPack == bc::Standing::kCannotTell) return cannotTell(packed);
    if (inPack == bc::Standing::kFile) return nullptr;
  }
  if (chosen == bc::Standing::kFile)
    Log(L"  " + rosterFile + L" holds no roster choice: chosen again\n");
  return has2027 == bc::Standing::kFile ? "2027" : "original";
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
  // it was; any other failure skips the file, except for the launcher and its game key.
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
  DWORD error = ERROR_SUCCESS;
  if (!PutGameKey(launcherIni, game, error)) {
    if (bc::IsDiskFull(error)) return stop(launcherIni);
    // Without the key the launcher cannot find the game; with an earlier one it would start
    // the previous installation's game.
    Fail(L"the launcher's settings " + launcherIni + L" could not be written - see the log");
    return false;
  }

  const std::pair<const wchar_t*, const wchar_t*> settings[] = {
      {L"renderer", L"vulkan"},
      {L"quality", QualityName(g_ch.quality)},
      {L"fullscreen", g_ch.fullscreen ? L"1" : L"0"},
  };
  // A file that refused a value gets none of the later ones: the next installation writes
  // them all, in their order.
  bool refused = !MendSettingsFile(settingsIni);
  if (refused && bc::IsDiskFull(GetLastError())) return stop(settingsIni);
  // Read-only, the file would silently keep the choices of an earlier installation.
  if (!refused) bc::MakeWritable(settingsIni);
  for (const auto& [key, value] : settings) {
    if (refused) break;
    if (WritePrivateProfileStringW(L"settings", key, value, settingsIni.c_str())) continue;
    if (!SkipUnlessDiskFull(settingsIni)) return stop(settingsIni);
    refused = true;
  }
  if (!refused && !bc::FlushFile(settingsIni) &&
      !SkipUnlessDiskFull(settingsIni, L"cannot flush to the disk"))
    return stop(settingsIni);

  const std::wstring modsDir = installDir + bc::kModsDir;
  SHCreateDirectoryExW(nullptr, modsDir.c_str(), nullptr);
  const char* const roster = RosterToChoose(installDir);
  const std::pair<const wchar_t*, const char*> switches[] = {
      {L"lines.txt", LinesValue(g_ch.lines)},
      {L"roster.txt", roster},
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
  // is not written as empty, nor is one that cannot be looked at: the file is skipped, and
  // the next installation writes it.
  const std::wstring packVersion = installDir + bc::kPackDir + bc::kPackVersionFile;
  const std::wstring versionFile = installDir + bc::kVersionFile;
  std::string version;
  const bool read = bc::ReadFileText(packVersion, version);
  const DWORD readError = GetLastError();
  const bc::Standing packed = read ? bc::Standing::kFile : bc::WhatStandsAt(packVersion);
  if (packed == bc::Standing::kCannotTell) {
    Log(bc::FailureLine(L"cannot look at", packVersion, GetLastError()));
  } else if (!read && packed != bc::Standing::kNothing) {
    Log(bc::FailureLine(L"cannot read", packVersion, readError));
  } else if (!bc::WriteTextDurably(versionFile, bc::Trim(version) + "\n") &&
             !SkipUnlessDiskFull(versionFile)) {
    return stop(versionFile);
  }

  // A shortcut to a launcher that is gone again would start nothing.
  if (g_ch.checks[5] && bc::IsFile(launcher)) MakeShortcut(launcher, installDir);
  Status(L"Done - Velmora is installed", 100);
  return true;
}
