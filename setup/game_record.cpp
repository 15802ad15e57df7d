// The records that tell which folders are the setup's own (setup/setup.h): those of the
// unpacked game and the installation's own. A record is
// UTF-8 text, one item a line, each line a key, a space and its value:
//   package <identity>    the package unpacked into the folder (GamePackageIdentity)
//   folder <identity>     the folder described (bc::FolderIdentity)
//   file <...>            one line per unpacked file, kept as they stand
// An earlier version of this setup wrote a single line without a key, the package's identity
// alone: such a record names no folder.
#include <windows.h>

#include <cstring>

#include "platform/disk.h"
#include "platform/text.h"
#include "setup/setup.h"

namespace {

constexpr char kPackageKey[] = "package";
constexpr char kFolderKey[] = "folder";
constexpr char kFileKey[] = "file";

// `line` is `key` alone or `key`, a space and a value; the value goes into `value`.
bool Keyed(const std::string& line, const char* key, std::string& value) {
  const size_t n = strlen(key);
  if (line.compare(0, n, key) != 0 || (line.size() > n && line[n] != ' ')) return false;
  value = line.size() > n ? line.substr(n + 1) : std::string();
  return true;
}

}  // namespace

void ParseGameRecord(const std::string& text, GameRecord& record) {
  record = GameRecord{};
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  std::string value;
  const bool keyed =
      !lines.empty() && (Keyed(lines[0], kPackageKey, value) ||
                         Keyed(lines[0], kFolderKey, value) || Keyed(lines[0], kFileKey, value));
  if (!keyed) {
    record.package = bc::Trim(text);
    return;
  }
  for (const std::string& line : lines) {
    if (Keyed(line, kPackageKey, value))
      record.package = value;
    else if (Keyed(line, kFolderKey, value))
      record.folder = value;
    else if (Keyed(line, kFileKey, value))
      record.fileLines.push_back(line);
    // Any other line is of a later setup's making, and says nothing that is asked here.
  }
}

std::string GameRecordText(const GameRecord& record) {
  std::string text = std::string(kPackageKey) + " " + record.package + "\n";
  text += std::string(kFolderKey) + " " + record.folder + "\n";
  for (const std::string& line : record.fileLines) text += line + "\n";
  return text;
}

bc::Answer ReadGameRecord(const std::wstring& path, GameRecord& record) {
  record = GameRecord{};
  std::string text;
  if (bc::ReadFileText(path, text)) {
    ParseGameRecord(text, record);
    return bc::Answer::kYes;
  }
  const DWORD error = GetLastError();
  if (bc::NothingFound(error)) return bc::Answer::kNo;
  SetLastError(error);
  return bc::Answer::kCannotTell;
}

bool WriteGameRecord(const std::wstring& path, const GameRecord& record) {
  // On the disk before the stage goes on: a record of the game's that a power cut left
  // zero-filled would no longer name the folder, which would then be taken for another's.
  return bc::WriteTextDurably(path, GameRecordText(record));
}

std::string InstallationRecordText(const std::string& folder) {
  return std::string(kFolderKey) + " " + folder + "\n";
}
