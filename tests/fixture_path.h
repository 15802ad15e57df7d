// Paths of fixture files given as Linux paths at build time; under Wine the Linux file
// system is drive Z:.
#pragma once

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

// The whole file, or an empty vector when it cannot be read.
inline std::vector<uint8_t> ReadBytes(const std::string& hostPath) {
  std::ifstream f(hostPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
