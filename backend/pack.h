// Pack installation: the downloaded program pack becomes kPackDir of the install folder.
#pragma once

#include <functional>
#include <string>

#include "platform/held.h"

namespace bc {

// Unpacks zipPath into kPackNewDir, accepts it only with lib\libtarvo_host.a, and swaps
// it in for kPackDir by renames (the old pack goes aside to kPackOldDir until the new
// one is in place). On false, GetLastError() is 0 when the archive unpacked but lacks the
// library; otherwise it is the cause, which `log` has named unless the disk is full: the
// archive's own (ERROR_INVALID_DATA: damaged; ERROR_NOT_SUPPORTED: a compression method
// not known here), ERROR_NOT_ENOUGH_MEMORY, or one of the file system on this computer (a
// full disk, an archive that could not be read, a file that could not be written, moved or
// deleted). The folder renames outwait another program's hold for about a minute;
// `onWait`, when set, is called when such a wait starts.
bool InstallPack(const std::wstring& installDir, const std::wstring& zipPath, const LogFn& log,
                 const std::function<void()>& onWait = {});
// Brings the pack's launcher and mods into the install folder, replacing read-only copies
// of them too. False when the disk is full (GetLastError() says so): the file it stopped at
// is left as it was. False too when the install folder is left without a launcher (none
// came from the pack and none was there before): `log` names the file and the system's
// reason, which GetLastError() holds, and the mods are left as they were. Any other file
// that cannot be replaced, an earlier launcher included, is named through `log` and left.
bool ApplyPackFiles(const std::wstring& installDir, const std::wstring& runningExe,
                    const LogFn& log = {});
// Copies the pack's mods folder into installDir\mods without deleting the user's files.
// False when the disk is full, as above.
bool CopyPackMods(const std::wstring& installDir, const LogFn& log = {});

}  // namespace bc
