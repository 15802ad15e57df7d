// A console child for the process runner's tests. Its arguments are a list of actions,
// done in order:
//   text S       S (UTF-8) to standard output
//   error S      S (UTF-8) to standard error
//   mixed K      K rounds of 1000 bytes to standard output, each followed by one line to
//                standard error (see MixedOutput in the tests)
//   cwd          the current folder (UTF-8) to standard output
//   signal H     sets the event whose handle value is H (decimal) when this process has
//                inherited it; writes "signalled" or "not signalled"
//   pid PATH     writes this process's id (decimal) into the file PATH
//   sleep MS     waits MS milliseconds
//   exit N       ends with exit code N
// Output is written unbuffered, so the two streams reach a shared pipe in program order.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

void Put(DWORD which, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string Utf8(const wchar_t* s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring action = argv[i];
    const wchar_t* arg = i + 1 < argc ? argv[i + 1] : L"";
    if (action == L"text") {
      Put(STD_OUTPUT_HANDLE, Utf8(arg));
      ++i;
    } else if (action == L"error") {
      Put(STD_ERROR_HANDLE, Utf8(arg));
      ++i;
    } else if (action == L"mixed") {
      const int rounds = _wtoi(arg);
      for (int k = 0; k < rounds; ++k) {
        std::string block = "<out " + std::to_string(k) + ">";
        block.resize(1000, '.');
        Put(STD_OUTPUT_HANDLE, block);
        Put(STD_ERROR_HANDLE, "<err " + std::to_string(k) + ">\n");
      }
      ++i;
    } else if (action == L"cwd") {
      wchar_t dir[MAX_PATH * 2];
      const DWORD n = GetCurrentDirectoryW(MAX_PATH * 2, dir);
      dir[n < MAX_PATH * 2 ? n : 0] = L'\0';
      Put(STD_OUTPUT_HANDLE, Utf8(dir));
    } else if (action == L"signal") {
      const HANDLE h =
          reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(_wcstoui64(arg, nullptr, 10)));
      Put(STD_OUTPUT_HANDLE, SetEvent(h) ? "signalled" : "not signalled");
      ++i;
    } else if (action == L"pid") {
      // Written aside and renamed, so a reader never sees a half-written number.
      const std::wstring part = std::wstring(arg) + L".part";
      FILE* f = _wfopen(part.c_str(), L"wb");
      if (f) {
        fprintf(f, "%lu", GetCurrentProcessId());
        fclose(f);
        MoveFileExW(part.c_str(), arg, MOVEFILE_REPLACE_EXISTING);
      }
      ++i;
    } else if (action == L"sleep") {
      Sleep(static_cast<DWORD>(_wtoi(arg)));
      ++i;
    } else if (action == L"exit") {
      return _wtoi(arg);
    } else {
      Put(STD_ERROR_HANDLE, "child: unknown action " + Utf8(action.c_str()) + "\n");
      return 100;
    }
  }
  return 0;
}
