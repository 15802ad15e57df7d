// Wine's DLL overrides for the programs of one file name, while the record lives. Wine
// reads a program's overrides from its registry (AppDefaults) as the program starts; a
// child does not take WINEDLLOVERRIDES from our environment. An order of "" makes the DLL
// unavailable to the program: loading it fails as for a DLL that is not there.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

struct DllOverrides {
  std::wstring key;

  DllOverrides(const std::wstring& program,
               const std::vector<std::pair<std::wstring, std::wstring>>& orders)
      : key(L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides") {
    // Orders left behind by a run that was ended from outside go first.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    HKEY overrides = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &overrides, nullptr) != ERROR_SUCCESS)
      return;
    for (const auto& [name, order] : orders)
      RegSetValueExW(overrides, name.c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(order.c_str()),
                     static_cast<DWORD>((order.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(overrides);
  }
  ~DllOverrides() { RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }
  DllOverrides(const DllOverrides&) = delete;
  DllOverrides& operator=(const DllOverrides&) = delete;
};
