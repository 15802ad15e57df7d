// Linked into a headless installer in place of bc::ShortPathName (the link wraps the
// symbol, see cmake/sandbox.cmake): a drive that keeps no 8.3 names, where the platform
// gives back the long name unchanged.
#include <string>

extern "C" std::wstring
__wrap__ZN2bc13ShortPathNameERKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE(
    const std::wstring& path) {
  return path;
}
