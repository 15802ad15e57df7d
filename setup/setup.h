// The wizard's globals and functions, shared by the files of setup/: the window
// (wizard.cpp), the progress and log channel (channel.cpp), the install driver
// (install.cpp) and its stages (program_files.cpp, game_stage.cpp, finish.cpp).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "backend/sink.h"
#include "platform/disk.h"

// Posted to g_wnd, never sent. kMsgReport: wParam 0 = log text, n >= 1 = status text with
// percent n - 1; lParam = a std::wstring* from new, owned by the window from the post on.
// kMsgFinished: wParam 1 = success, 0 = failure.
constexpr UINT kMsgReport = WM_APP + 1;
constexpr UINT kMsgFinished = WM_APP + 2;

// The Settings page's choices.
struct Choices {
  int quality = 1;         // 0 Low (720p), 1 Medium (2K), 2 High (4K)
  bool fullscreen = true;  // "Fullscreen" rather than "Window"
  int lines = 0;           // 0 "5 on 5", 1 "7 on 7", 2 "Full lines"
  bool checks[6] = {true, true, true, true, true, true};  // the six check boxes, in order
};

// Window and controls (wizard.cpp).
extern HWND g_wnd;
extern HWND g_status, g_bar, g_log, g_back, g_next;
extern int g_page;

// Choices, written before the worker starts and only read afterwards.
extern std::wstring g_installDir;
extern std::wstring g_game;
extern Choices g_ch;
extern std::wstring g_gameDir;  // written by the worker only
extern std::atomic<bool> g_busy;
// Set by Install when the previous run in the install folder did not end cleanly (its
// bc::kRunUnfinishedMarker was left, or whether it was cannot be told): the stages then
// read and check every file they kept from before (the game's, the build tools') against
// their records, not only their sizes.
extern bool g_checkFiles;

// The channel (channel.cpp).
extern std::mutex g_logMx;
extern FILE* g_logFile;

std::wstring Widen(const std::string& s);

void Log(const std::wstring& text);
void Status(const std::wstring& text, int percent);
void Fail(const std::wstring& reason);
// The installation's Sink: log = Log, status = the clamped status post (not logged).
bc::Sink MakeInstallSink();
// kMsgReport in the window procedure: applies the text and deletes it.
LRESULT OnReport(WPARAM wParam, LPARAM lParam);
// A log text as the log box shows it: every lone LF becomes CR LF.
std::wstring ToBoxLineEnds(const std::wstring& text);

// True when `folder` can be handed to `readers`, programs that may read paths as narrow
// text: its name fits the ANSI code page, or it has a short form that does (or it does not
// exist, which a later stage reports). Otherwise logs which folder and what to do, calls
// Fail with `reason` and returns false.
bool FolderCanBeHandedOn(const std::wstring& folder, const std::wstring& readers,
                         const std::wstring& reason);
// Empty when the build tools can work in `folder`; otherwise the sentence that says it is
// too long, by how much, and what to do. The first page and the driver both ask.
std::wstring FolderTooLong(const std::wstring& folder);
// The local application data folder + "\Velmora", the first page's suggestion.
std::wstring DefaultInstallDir();

// The install driver (install.cpp) and the worker thread's body.
bool Install();
void InstallWorker();

// Stages of the driver; each reports through the channel and calls Fail itself.
bool ProgramFilesStage(const std::wstring& installDir, bc::Sink& sink);
bool GameStage(const std::wstring& installDir, std::wstring& gameDir);
// False, after Fail, when the chosen game folder is, or lies inside, a folder of the
// install folder that an installation clears or replaces (_cache, _tools, game), or a
// chosen package lies inside _cache or _tools, whatever the spelling of its path; false
// too when what was chosen cannot be looked at. True otherwise (a missing path included).
bool GameFolderApart(const std::wstring& installDir);
// What tells one game package from another, for resuming its unpacking: its size and the
// digest its header holds. Empty when the package cannot be read.
std::string GamePackageIdentity(const std::wstring& package);
// The chosen game package when the game stage will unpack it; empty for a folder, or for a
// game of the supported version that an earlier installation has unpacked.
std::wstring PackageStillToUnpack(const std::wstring& installDir);
// A record that shows a folder to be the setup's own (bc::kGameUnpackingRecord,
// bc::kGameUnpackedRecord, and with `folder` alone bc::kInstallationRecord).
struct GameRecord {
  std::string package;  // the package's identity (GamePackageIdentity); empty for none yet
  std::string folder;   // the described folder's bc::FolderIdentity; empty in an older record
  std::vector<std::string> fileLines;  // the "file ..." lines, whole, carried through as read
};
// The record in `text`: the keyed lines ("package", "folder", "file"), or an older setup's
// single line without a key, which is the package's identity alone.
void ParseGameRecord(const std::string& text, GameRecord& record);
// The record as its file holds it: "package", then "folder", then the file lines.
std::string GameRecordText(const GameRecord& record);
// kNo when there is no record at `path` (NothingFound), kYes with `record` read, and
// kCannotTell, with the error in GetLastError(), when it is there or may be but cannot be read.
bc::Answer ReadGameRecord(const std::wstring& path, GameRecord& record);
// False with the error in GetLastError().
bool WriteGameRecord(const std::wstring& path, const GameRecord& record);
// The installation's own record, naming the install folder by its identity.
std::string InstallationRecordText(const std::string& folder);
bool FinishStage(const std::wstring& installDir);
// Velmora.lnk on the desktop; initialises COM for the calling thread. Reports nothing.
void MakeShortcut(const std::wstring& target, const std::wstring& workingDir);

// The wizard window (wizard.cpp): registers the class and creates the window with every
// control; the window procedure handles the channel's messages.
HWND CreateWizard(HINSTANCE instance);
LRESULT CALLBACK WndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
