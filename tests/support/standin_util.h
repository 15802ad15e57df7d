// Helpers of the build pipeline's tests: where the stand-in programs are, and a Sink that
// records what it is told from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend/sink.h"
#include "platform/text.h"

// A file of the build folder, as the Windows side sees it ("Z:" + the Linux path).
inline std::wstring BuildFile(const std::wstring& name) {
  std::wstring path = L"Z:" + bc::W(VELMORA_BINARY_DIR) + L"\\" + name;
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

inline std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// Copies a stand-in from the build folder to `dest`, creating no folders.
inline bool CopyStandin(const wchar_t* name, const std::wstring& dest) {
  return CopyFileW(BuildFile(std::wstring(name) + L".exe").c_str(), dest.c_str(), FALSE) != 0;
}

// Records every log text and status report; safe to call from several threads.
struct Recorder {
  std::mutex mx;
  std::vector<std::wstring> logs;
  std::vector<std::pair<std::wstring, int>> statuses;

  bc::Sink MakeSink() {
    bc::Sink sink;
    sink.log = [this](const std::wstring& text) {
      std::lock_guard<std::mutex> lock(mx);
      logs.push_back(text);
    };
    sink.status = [this](const std::wstring& text, int percent) {
      std::lock_guard<std::mutex> lock(mx);
      statuses.emplace_back(text, percent);
    };
    return sink;
  }
  std::wstring AllLogs() {
    std::lock_guard<std::mutex> lock(mx);
    std::wstring all;
    for (const auto& l : logs) all += l;
    return all;
  }
};

// The synthetic game module of tests/fixtures/make_module.py, byte for byte: its SHA-1 is
// the test build's expected module digest.
inline std::string SyntheticModule() {
  constexpr size_t kSize = 96 * 1024;
  std::string out = "MZ";
  for (int i = 0; i < 29; ++i) out += std::string("\x90\x00", 2);
  out += std::string("VELMORA SYNTHETIC GAME MODULE\0", 30);
  uint32_t x = 0x2545F491;
  while (out.size() < kSize) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((x >> (8 * b)) & 0xFF));
  }
  out.resize(kSize);
  return out;
}
