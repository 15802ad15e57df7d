// The room an installation still needs and the room its drive has: see room.h.
#include "backend/room.h"

#include <windows.h>

#include <vector>

#include "backend/digest.h"
#include "backend/layout.h"
#include "backend/settings.h"
#include "backend/toolchain.h"
#include "platform/text.h"

namespace bc {

RoomNeeded RoomStillNeeded(const std::wstring& installDir, const std::wstring& package,
                           uint64_t free) {
  RoomNeeded room;
  ToolchainRoomNeeded(installDir, room.toolsArchive, room.toolsUnpacked);
  // A package holds its files uncompressed beside the tables that find them: unpacked, they
  // take no more than the package.
  if (!package.empty()) room.game = FileBytes(package);
  room.working = kWorkingRoomBytes;
  // ToolchainRoomNeeded counts no download for an archive kept at its full size: one counts
  // here unless that archive's digest holds (see room.h).
  const bool keptWhole = room.toolsUnpacked != 0 && room.toolsArchive == 0;
  if (keptWhole) {
    room.toolsArchive = kToolchainArchiveBytes;
    if (free < room.Total() && HashFile(installDir + kToolchainZip, L"SHA256") == kToolchainSha256)
      room.toolsArchive = 0;
  }
  return room;
}

bool FreeRoom(const std::wstring& folder, uint64_t& bytes, std::wstring& drive) {
  // The folder needs its trailing backslash for the free-space query to take it as one.
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW((folder + L"\\").c_str(), &available, nullptr, nullptr)) return false;
  bytes = available.QuadPart;
  std::vector<wchar_t> root(folder.size() + 2);
  drive = GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size()))
              ? root.data()
              : folder;
  return true;
}

std::wstring ReadableSize(uint64_t bytes, bool roundUp) {
  constexpr uint64_t kMB = 1ull << 20;
  const uint64_t up = roundUp ? kMB - 1 : 0;
  const uint64_t megabytes = (bytes + up) / kMB;
  if (megabytes < 1024) return std::to_wstring(megabytes) + L" MB";
  constexpr uint64_t kGB = 1ull << 30;
  const uint64_t tenths = (bytes * 10 + (roundUp ? kGB - 1 : 0)) / kGB;
  return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10) + L" GB";
}

}  // namespace bc
