// Paths of fixture files given as Linux paths at build time; under Wine the Linux file
// system is drive Z:.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string HostPath(std::string path) {
#ifdef _WIN32
  for (char& c : path)
    if (c == '/') c = '\\';
  path = "Z:" + path;
#endif
  return path;
}

// A fixture file opened by its UTF-8 name. On Windows the name goes through the wide
// form: a narrow one would be read in the ANSI code page and lose the letters it lacks.
inline std::ifstream OpenHost(const std::string& hostPath, std::ios::openmode mode = std::ios::in) {
  return std::ifstream(std::filesystem::path(std::u8string(hostPath.begin(), hostPath.end())),
                       mode);
}

// The whole file, or an empty vector when it cannot be read.
inline std::vector<uint8_t> ReadBytes(const std::string& hostPath) {
  std::ifstream f = OpenHost(hostPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
