// Small helpers shared by the stand-in programs (each stand-in is one .cpp file and one
// executable; they share only this header).
#pragma once

#include <windows.h>

#include <string>

namespace standin {

inline void Put(DWORD which, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
inline void Out(const std::string& s) { Put(STD_OUTPUT_HANDLE, s); }
inline void Err(const std::string& s) { Put(STD_ERROR_HANDLE, s); }

inline std::string Utf8(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

inline std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline bool IsFolder(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
inline bool IsFile(const std::wstring& path) {
  return (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

inline bool ReadAll(const std::wstring& path, std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  bytes.clear();
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0) bytes.append(buf, got);
  CloseHandle(f);
  return true;
}

// Writes a file; `disposition` CREATE_NEW refuses to replace one.
inline bool WriteAll(const std::wstring& path, const std::string& bytes,
                     DWORD disposition = CREATE_ALWAYS) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(f);
  return ok;
}

// Appends one line to the file named by VELMORA_STANDIN_LOG, when it is set. A named mutex
// keeps lines of stand-ins running at the same time whole and in one order.
inline void Record(const std::string& line) {
  wchar_t path[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(L"VELMORA_STANDIN_LOG", path, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return;
  HANDLE mx = CreateMutexW(nullptr, FALSE, L"Local\\VelmoraStandinLog");
  if (mx) WaitForSingleObject(mx, INFINITE);
  HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
  }
  if (mx) {
    ReleaseMutex(mx);
    CloseHandle(mx);
  }
}

// Holds this stand-in at the gate `name` while the test keeps it shut: with
// VELMORA_STANDIN_GATES naming a folder that holds a file `name`, the first stand-in to
// arrive writes `name`.reached there, and every one waits until `name` is gone (at most
// two minutes). The full-disk tests fill the drive at that moment.
inline void WaitAtGate(const wchar_t* name) {
  wchar_t folder[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(L"VELMORA_STANDIN_GATES", folder, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return;
  const std::wstring gate = std::wstring(folder) + L"\\" + name;
  if (GetFileAttributesW(gate.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  HANDLE reached =
      CreateFileW((gate + L".reached").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (reached != INVALID_HANDLE_VALUE) CloseHandle(reached);
  for (int i = 0; i < 6000 && GetFileAttributesW(gate.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(20);
}

inline std::wstring Folder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

}  // namespace standin
