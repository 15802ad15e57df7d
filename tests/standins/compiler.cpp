// Stand-in for the toolchain's compiler driver, for the tests and the sandbox. Its
// arguments come from the Windows command-line rules (the C runtime's parser), so a path
// that was quoted wrongly shows up as a missing file or a stray argument.
//
// Compile mode, exactly these arguments:
//     -std=c++20 -O1 -c -I<dir> -I<dir> -I<dir> -msse4.1 -mavx2 -fno-strict-aliasing -w
//     <source> -o <object>
// Every include folder must exist, and every #include of the source must be found: "..."
// in the source's folder or an include folder, <...> in an include folder. The object is
// created new: a source compiled twice into one object folder fails the second time.
// Markers in the source: "STANDIN_SLEEP <ms>" takes that long, "STANDIN_FAIL" fails with
// output, "STANDIN_FAIL_FIRST" fails only in the first compile started in that folder.
//
// Link mode, exactly: -fuse-ld=lld -static -Wl,--stack,0x4000000 -o <output> @<file>
// The response file is split with the GNU rules (blanks separate; '...' and "..." group;
// a backslash takes the next character as it is). Every -L folder and every input file
// must exist, every -l library must be lib<name>.a in a -L folder or one the toolchain
// brings itself. An input holding "STANDIN_LINK_FAIL" fails the link with output, one
// holding "STANDIN_LINK_NO_OUTPUT" ends with 0 but writes nothing. With one holding
// "STANDIN_LINK_HOLD_OUTPUT" the output stays open for reading without delete sharing (as
// a scanner holds it, read and write shared) after the link ended, in a process of its own
// that is not attached to the link's output pipe, until the event
// "Local\VelmoraStandinRelease" is set (or half a minute has passed).
//
// An input holding "STANDIN_LINK_SIZE <n>" has the output filled up to n bytes with line
// feeds, the size of a real game executable, so that a full disk meets the link.
// With VELMORA_STANDIN_GATES set, compiles wait at the gate "compile" and the link at "link"
// before they write, and a compile asked to fail waits at "fail" before it fails (standin.h,
// WaitAtGate).
//
// With VELMORA_STANDIN_LOG set, each compile records "compile <source name>" when it
// starts and each link "link <argument>" for every response-file argument.
#include <windows.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "standin.h"

using namespace standin;

namespace {

int Fail(const std::string& message) {
  Err("clang++: error: " + message + "\n");
  return 1;
}

std::wstring BaseName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool Has(const std::string& text, const char* marker) {
  return text.find(marker) != std::string::npos;
}

int Compile(const std::vector<std::wstring>& args) {
  const wchar_t* fixed[] = {
      L"-std=c++20",           L"-O1", L"-c",   nullptr, nullptr, nullptr, L"-msse4.1", L"-mavx2",
      L"-fno-strict-aliasing", L"-w",  nullptr, L"-o",   nullptr};
  bool shapeOk = args.size() == 13;
  for (size_t i = 0; shapeOk && i < 13; ++i) {
    if (fixed[i] && args[i] != fixed[i]) shapeOk = false;
    if (i >= 3 && i <= 5 && args[i].rfind(L"-I", 0) != 0) shapeOk = false;
  }
  if (!shapeOk) {
    std::string list;
    for (const auto& a : args) list += " [" + Utf8(a) + "]";
    return Fail("unexpected arguments:" + list);
  }
  const std::wstring source = args[10], object = args[12];
  Record("compile " + Utf8(BaseName(source)));

  std::vector<std::wstring> includeDirs;
  for (size_t i = 3; i <= 5; ++i) {
    includeDirs.push_back(args[i].substr(2));
    if (!IsFolder(includeDirs.back())) return Fail("no include folder " + Utf8(includeDirs.back()));
  }
  std::string code;
  if (!IsFile(source) || !ReadAll(source, code)) return Fail("no such file: " + Utf8(source));
  if (!IsFolder(Folder(object))) return Fail("no folder for " + Utf8(object));

  for (size_t pos = 0; (pos = code.find("#include ", pos)) != std::string::npos;) {
    pos += 9;
    const char open = code[pos], close = open == '<' ? '>' : '"';
    const size_t end = code.find(close, pos + 1);
    if ((open != '<' && open != '"') || end == std::string::npos) return Fail("bad #include");
    const std::wstring header = Wide(code.substr(pos + 1, end - pos - 1));
    std::vector<std::wstring> search = includeDirs;
    if (open == '"') search.insert(search.begin(), Folder(source));
    bool found = false;
    for (const auto& dir : search) found = found || IsFile(dir + L"\\" + header);
    if (!found) {
      Out(Utf8(source) + ": fatal error: '" + Utf8(header) + "' file not found\n");
      return 1;
    }
  }

  const size_t sleep = code.find("STANDIN_SLEEP ");
  if (sleep != std::string::npos) Sleep(static_cast<DWORD>(atoi(code.c_str() + sleep + 14)));
  bool fail = Has(code, "STANDIN_FAIL\n");
  if (Has(code, "STANDIN_FAIL_FIRST")) {
    HANDLE token = CreateFileW((Folder(source) + L"\\standin_first.token").c_str(), GENERIC_WRITE,
                               0, nullptr, CREATE_NEW, 0, nullptr);
    if (token != INVALID_HANDLE_VALUE) {
      CloseHandle(token);
      fail = true;
    }
  }
  if (fail) {
    WaitAtGate(L"fail");
    Out("In file " + Utf8(BaseName(source)) + ":\n");
    Err(Utf8(source) +
        ":1:1: error: requested failure \xC2\xAB"
        "stand-in\xC2\xBB\n");
    Out("1 error generated.\n");
    return 1;
  }
  WaitAtGate(L"compile");
  if (!WriteAll(object, "STANDIN-OBJECT " + Utf8(BaseName(source)) + "\n", CREATE_NEW))
    return Fail(GetLastError() == ERROR_DISK_FULL
                    ? "unable to write " + Utf8(object) + ": No space left on device"
                    : "cannot create " + Utf8(object) + " (compiled twice?)");
  return 0;
}

// Response-file splitting with the GNU rules.
std::vector<std::string> SplitGnu(const std::string& s) {
  std::vector<std::string> out;
  std::string token;
  bool inToken = false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (blank(c)) {
      if (inToken) out.push_back(token);
      token.clear();
      inToken = false;
      continue;
    }
    inToken = true;
    if (c == '\\' && i + 1 < s.size()) {
      token += s[++i];
    } else if (c == '"' || c == '\'') {
      for (++i; i < s.size() && s[i] != c; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        token += s[i];
      }
    } else {
      token += c;
    }
  }
  if (inToken) out.push_back(token);
  return out;
}

bool StartHolder(const std::wstring& file);

int Link(const std::vector<std::wstring>& args) {
  const wchar_t* fixed[] = {L"-fuse-ld=lld", L"-static", L"-Wl,--stack,0x4000000", L"-o"};
  bool shapeOk = args.size() == 6 && args[5].size() > 1;
  for (size_t i = 0; shapeOk && i < 4; ++i) shapeOk = args[i] == fixed[i];
  if (!shapeOk) {
    std::string list;
    for (const auto& a : args) list += " [" + Utf8(a) + "]";
    return Fail("unexpected arguments:" + list);
  }
  std::string rsp;
  if (!ReadAll(args[5].substr(1), rsp)) return Fail("cannot read " + Utf8(args[5].substr(1)));

  // The libraries the toolchain itself brings.
  const std::set<std::string> system = {"user32", "gdi32", "ole32", "bcrypt", "winmm", "kernel32"};
  std::vector<std::wstring> libDirs;
  std::vector<std::string> libs;
  bool writeOutput = true, holdOutput = false;
  size_t outputSize = 0;
  for (const std::string& arg : SplitGnu(rsp)) {
    Record("link " + arg);
    if (arg.rfind("-L", 0) == 0) {
      libDirs.push_back(Wide(arg.substr(2)));
      if (!IsFolder(libDirs.back())) return Fail("no library folder " + arg.substr(2));
    } else if (arg.rfind("-l", 0) == 0) {
      libs.push_back(arg.substr(2));
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown argument " + arg);
    } else {
      std::string input;
      if (!IsFile(Wide(arg)) || !ReadAll(Wide(arg), input)) {
        Out("ld.lld: error: cannot open " + arg + "\n");
        return 1;
      }
      if (Has(input, "STANDIN_LINK_FAIL")) {
        Out("ld.lld: error: undefined symbol: requested_failure\n>>> referenced by " + arg + "\n");
        return 1;
      }
      if (Has(input, "STANDIN_LINK_NO_OUTPUT")) writeOutput = false;
      if (Has(input, "STANDIN_LINK_HOLD_OUTPUT")) holdOutput = true;
      const size_t size = input.find("STANDIN_LINK_SIZE ");
      if (size != std::string::npos) outputSize = strtoul(input.c_str() + size + 18, nullptr, 10);
    }
  }
  for (const std::string& lib : libs) {
    bool found = system.count(lib) > 0;
    for (const auto& dir : libDirs) found = found || IsFile(dir + L"\\lib" + Wide(lib) + L".a");
    if (!found) {
      Out("ld.lld: error: unable to find library -l" + lib + "\n");
      return 1;
    }
  }
  std::string output = "STANDIN-EXECUTABLE\n" + rsp;
  if (output.size() < outputSize) output.resize(outputSize, '\n');
  WaitAtGate(L"link");
  if (writeOutput && !WriteAll(args[4], output)) return Fail("cannot write " + Utf8(args[4]));
  if (holdOutput && !StartHolder(args[4])) return Fail("cannot hold " + Utf8(args[4]));
  return 0;
}

// Starts `<this program> --hold <file>` detached from our handles and waits until it has
// the file open.
bool StartHolder(const std::wstring& file) {
  wchar_t self[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return false;
  wchar_t full[MAX_PATH * 2];
  const DWORD m = GetFullPathNameW(file.c_str(), MAX_PATH * 2, full, nullptr);
  if (m == 0 || m >= MAX_PATH * 2) return false;
  HANDLE holding = CreateEventW(nullptr, TRUE, FALSE, L"Local\\VelmoraStandinHolding");
  if (!holding) return false;
  ResetEvent(holding);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --hold \"" + full + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;  // none: the link's pipe must not wait for the holder
  PROCESS_INFORMATION pi = {};
  bool ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                           nullptr, nullptr, &si, &pi) != 0;
  if (ok) {
    ok = WaitForSingleObject(holding, 10000) == WAIT_OBJECT_0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(holding);
  return ok;
}

int Hold(const std::wstring& file) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"Local\\VelmoraStandinRelease");
  HANDLE f = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  HANDLE holding = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\VelmoraStandinHolding");
  if (holding) SetEvent(holding);
  if (release) WaitForSingleObject(release, 30000);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == L"--hold") return Hold(args[1]);
  if (!args.empty() && args.back().rfind(L"@", 0) == 0) return Link(args);
  return Compile(args);
}
