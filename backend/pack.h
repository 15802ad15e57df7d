// Pack installation: the downloaded program pack becomes _cache\pack of the install folder.
#pragma once

#include <string>

namespace bc {

// Unpacks zipPath into _cache\pack_new, accepts it only with lib\libtarvo_host.a, and swaps
// it in for _cache\pack with one rename.
bool InstallPack(const std::wstring& installDir, const std::wstring& zipPath);
// Brings the pack's launcher and mods into the install folder.
void ApplyPackFiles(const std::wstring& installDir, const std::wstring& runningExe);
// Copies the pack's mods folder into installDir\mods without deleting the user's files.
void CopyPackMods(const std::wstring& installDir);
// Deletes a file or a whole folder tree.
void RemoveTree(const std::wstring& path);

}  // namespace bc
