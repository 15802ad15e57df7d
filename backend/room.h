// The room an installation still needs on the install folder's drive, counted before any
// download, and the room the drive has left. An estimate: a drive that fills up while the
// installation runs still meets each stage's own handling of a full disk.
#pragma once

#include <cstdint>
#include <string>

namespace bc {

// What is still to be put on the drive, in bytes.
struct RoomNeeded {
  uint64_t toolsArchive = 0;   // the build tools' download, unless in place or kept sound
  uint64_t toolsUnpacked = 0;  // its files, unless the build tools stand in place
  uint64_t game = 0;           // the game package's files (about its size), when still to unpack
  uint64_t working = 0;        // the program pack and the build's working files

  uint64_t Total() const { return toolsArchive + toolsUnpacked + game + working; }
};

// For an installation into the existing `installDir`; `package` is the game package that is
// still to be unpacked there, empty when the game takes no room (a folder of the user's, or
// a package unpacked by an earlier installation). A build tools' archive kept there at its
// full size is used again only when its digest holds; otherwise a new download grows beside
// it until it replaces it, so the kept one counts as a download to come unless its digest
// is found to hold. That takes a while for the whole archive, so it is read only where the
// answer matters: where the drive's `free` bytes fall short of the room with the download.
RoomNeeded RoomStillNeeded(const std::wstring& installDir, const std::wstring& package,
                           uint64_t free);

// The room left to this user (a quota counted) on the drive of the existing `folder`, and
// that drive's root as the user knows it: "D:\", a folder a drive is mounted on, or
// "\\server\share\". False with the error in GetLastError() when the system cannot tell.
bool FreeRoom(const std::wstring& folder, uint64_t& bytes, std::wstring& drive);

// A size as the user reads it: "190 MB" below 1 GB, "1.3 GB" from there, in the units of
// Explorer (1 MB = 2^20 bytes). `roundUp` for a size needed, down for a size free, so that
// a free size below a needed one never reads the same.
std::wstring ReadableSize(uint64_t bytes, bool roundUp);

}  // namespace bc
