// The test packages that tests/fixtures/stfs_writer.py writes into the build folder before
// the tests run, and a listing of an unpacked tree in the form of their ".tree" files.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend/digest.h"
#include "platform/text.h"
#include "tests/support/file_tree.h"

// The Windows path of a fixture (the build folder is reached through drive Z:).
inline std::wstring StfsFixture(const std::string& name) {
  std::wstring path = L"Z:" + bc::W(VELMORA_BINARY_DIR "/stfs_fixtures/" + name);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

// Every file below `dir`: relative path, size, SHA-1, tab-separated, one line each, sorted.
inline std::string TreeListing(const std::wstring& dir, const std::wstring& prefix = L"") {
  std::vector<std::string> lines;
  file_tree::WalkTree(dir, [&](const file_tree::Entry& e) {
    if (!e.folder)
      lines.push_back(bc::N(prefix + e.rel) + "\t" + std::to_string(e.size) + "\t" +
                      bc::HashFile(e.path, L"SHA1") + "\n");
  });
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

// A fixture's .tree file with `prefix` in front of every path.
inline std::string ExpectedTree(const std::string& fixture, const std::string& prefix = "") {
  const std::string text = bc::ReadText(StfsFixture(fixture + ".tree"));
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = text.find('\n', pos);
    out += prefix + text.substr(pos, end - pos + 1);
    pos = end + 1;
  }
  return out;
}
