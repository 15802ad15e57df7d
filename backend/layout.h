// The install folder's layout: every relative path and file name the setup owns, named here
// and nowhere else. A path is led by its backslash and relative to the folder its group
// names, so that `installDir + kCacheDir` is the item itself (paths are concatenated, never
// normalised). A name without a backslash is what the user reads in a message.
#pragma once

namespace bc {

// --- Relative to the install folder.
inline constexpr wchar_t kLogFile[] = L"\\setup_log.txt";  // the log, emptied every run
inline constexpr wchar_t kLogFileName[] = L"setup_log.txt";
inline constexpr wchar_t kLockFile[] = L"\\setup.lock";  // held while a setup runs there
// Written and deleted under the lock, to learn whether the folder takes files: one that a run
// cut off left behind is the next run's to replace.
inline constexpr wchar_t kWriteProbe[] = L"\\setup_probe.tmp";
inline constexpr wchar_t kCacheDir[] = L"\\_cache";                    // working files, kept
inline constexpr wchar_t kPackZip[] = L"\\_cache\\pack.zip";           // the downloaded pack
inline constexpr wchar_t kPackNewDir[] = L"\\_cache\\pack_new";        // the pack, unpacking
inline constexpr wchar_t kPackDir[] = L"\\_cache\\pack";               // the pack, unpacked
inline constexpr wchar_t kPackOldDir[] = L"\\_cache\\pack_old";        // the pack it replaces
inline constexpr wchar_t kWorkDir[] = L"\\_cache\\work";               // the recompiler's
inline constexpr wchar_t kObjectDir[] = L"\\_cache\\obj";              // the compiler's output
inline constexpr wchar_t kResponseFile[] = L"\\_cache\\link.rsp";      // the linker's input
inline constexpr wchar_t kLinkOutput[] = L"\\_cache\\tarvo_host.exe";  // the linker's output
// Makes the install folder known as an installation of the setup's, by the folder's identity:
// written once, when the folder first becomes the setup's, and never emptied by a run.
inline constexpr wchar_t kInstallationRecord[] = L"\\_cache\\installation";
// The records that make kGameDir the setup's own, each naming the package and the folder by
// its identity: the first stands while an unpacking runs (and after one that was cut off),
// the second once one has finished.
inline constexpr wchar_t kGameUnpackingRecord[] = L"\\_cache\\game_unpacking";
inline constexpr wchar_t kGameUnpackedRecord[] = L"\\_cache\\game_unpacked";
// Stands while an installation runs: written once the folder is locked and removed when
// the run ends, Done or stopped; one that a run finds was left by a run that was cut off
// (a power cut, a crash, the process ended), whose files may hold less than their names say.
inline constexpr wchar_t kRunUnfinishedMarker[] = L"\\_cache\\run_unfinished";
inline constexpr wchar_t kToolsDir[] = L"\\_tools";                     // the build tools
inline constexpr wchar_t kToolchainZip[] = L"\\_tools\\toolchain.zip";  // their archive
// Stands while that archive has failed to unpack once.
inline constexpr wchar_t kToolchainFailedMarker[] = L"\\_tools\\toolchain.zip.failed";
inline constexpr wchar_t kToolsUnpackingDir[] = L"\\_tools\\unpacking";  // unpacked here first
// The toolchain's files with their sizes and CRC-32s, written once its tree is in place:
// without it, the tree does not count as in place.
inline constexpr wchar_t kToolchainFiles[] = L"\\_tools\\toolchain_files";
// The toolchain's top folder, the archive's own top folder.
inline constexpr wchar_t kToolDir[] = L"\\_tools\\llvm-mingw-20261117-ucrt-x86_64";
inline constexpr wchar_t kGameDir[] = L"\\game";  // the game, unpacked from its package
inline constexpr wchar_t kModsDir[] = L"\\mods";  // the mod switch files and the pack's mods
inline constexpr wchar_t kLauncherIni[] = L"\\launcher.ini";
inline constexpr wchar_t kSettingsIni[] = L"\\settings.ini";
inline constexpr wchar_t kVersionFile[] = L"\\version.txt";
inline constexpr wchar_t kLauncher[] = L"\\Velmora.exe";
inline constexpr wchar_t kGameExe[] = L"\\tarvo_host.exe";
inline constexpr wchar_t kGameExeOld[] = L"\\tarvo_host.old";  // while it is replaced
inline constexpr wchar_t kShortcut[] = L"\\Velmora.lnk";       // relative to the desktop

// --- Relative to a mods folder (kModsDir, or the pack's kPackModsDir).
inline constexpr wchar_t kRoster2027[] = L"\\rosters\\2027\\roster.tsv";

// --- Relative to the toolchain's folder (kToolDir).
inline constexpr wchar_t kCompilerDriver[] = L"\\bin\\x86_64-w64-mingw32-clang++.exe";

// --- Relative to the game's folder (the package's unpacked files, or the user's folder).
inline constexpr wchar_t kModule[] = L"\\Dravelgame.dll";  // the module the build translates
inline constexpr wchar_t kModuleName[] = L"Dravelgame.dll";
inline constexpr char kModuleNameNarrow[] = "Dravelgame.dll";

// --- Relative to the unpacked pack (kPackDir, or kPackNewDir while it is unpacked).
inline constexpr wchar_t kPackLauncher[] = L"\\app\\Velmora.exe";
inline constexpr wchar_t kPackModsDir[] = L"\\mods";
inline constexpr wchar_t kPackVersionFile[] = L"\\version.txt";
inline constexpr wchar_t kPackHostLibrary[] = L"\\lib\\libtarvo_host.a";
inline constexpr wchar_t kPackHostResources[] = L"\\lib\\host_res.o";
inline constexpr wchar_t kPackRecompiler[] = L"\\tools\\XenonRecomp.exe";
inline constexpr wchar_t kPackXenonUtilsDir[] = L"\\include\\XenonUtils";
inline constexpr wchar_t kPackPpcContext[] = L"\\include\\XenonUtils\\ppc_context.h";
inline constexpr wchar_t kPackSimdeDir[] = L"\\include\\simde";
inline constexpr wchar_t kPackRecompTemplate[] = L"\\recomp\\dravel.toml.in";
inline constexpr wchar_t kPackSwitchTables[] = L"\\recomp\\switch_tables.toml";

// --- Relative to the recompiler's working folder (kWorkDir).
inline constexpr wchar_t kWorkInputDir[] = L"\\input";
inline constexpr wchar_t kWorkModule[] = L"\\input\\Dravelgame.dll";
inline constexpr char kWorkModuleNarrow[] = "input/Dravelgame.dll";  // as the settings name it
inline constexpr wchar_t kWorkSettings[] = L"\\dravel.toml";
inline constexpr wchar_t kWorkSwitchTables[] = L"\\switch_tables.toml";
inline constexpr wchar_t kWorkPpcDir[] = L"\\ppc";
inline constexpr wchar_t kWorkMappingSource[] = L"\\ppc\\ppc_func_mapping.cpp";

}  // namespace bc
