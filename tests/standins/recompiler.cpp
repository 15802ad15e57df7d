// Stand-in for the outside recompiler, for the tests and the sandbox. Started in its
// working folder as
//     recompiler.exe dravel.toml "<full path of ppc_context.h>"
// it takes its arguments through a narrow main, as console tools commonly do: the system
// hands them over in the ANSI code page, so a letter that the code page lacks arrives as
// '?', and the context header, opened by that narrow name, is then not found. It reads
// the settings file (lines `key = "text"` or `key = number`; sections and comments
// are skipped), fails when a template placeholder was left in it, reads the module and the
// switch tables through the relative names the settings give (file_path,
// switch_table_file_path) and writes C++ sources into out_directory_path:
// ppc_func_mapping.cpp and ppc_part_NNN.cpp, each including a header of its own folder,
// ppc_context.h and <x86/sse.h>, so that a compile needs all three include folders.
//
// Settings only the stand-in reads, for tests that ask for a behaviour:
//   standin_sources = N     how many ppc_*.cpp files (default 12)
//   standin_no_mapping = 1  leave ppc_func_mapping.cpp out
//   standin_exit = N        exit code (default 0)
//   standin_output = N      write N characters of 'a'..'z' repeated to standard output
//   standin_fail = "all"    every source asks the compiler to fail; "first": the first
//                           compile started fails; a source name: that source fails
//   standin_compile_ms = N  every source asks the compiler to take N ms
// With VELMORA_STANDIN_LOG set, the header it opened is recorded there as a line
// "context PATH" (the path as it arrived, in UTF-8), and the output folder's ppc_*.cpp
// listing as "listed NAME" lines, in the order the file system gives.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "standin.h"

using namespace standin;

namespace {

std::map<std::string, std::string> ParseSettings(const std::string& text) {
  std::map<std::string, std::string> keys;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    std::string value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    keys[trim(line.substr(0, eq))] = value;
  }
  return keys;
}

int Fail(const std::string& message) {
  Err("recompiler: " + message + "\n");
  return 1;
}

// Narrow text of the ANSI code page, as the system hands it to a narrow main, in UTF-8.
std::string AnsiToUtf8(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  return Utf8(wide);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "dravel.toml")
    return Fail("usage: recompiler dravel.toml <ppc_context.h>");
  const std::string contextHeader = argv[2];
  FILE* header = contextHeader.size() >= 3 && contextHeader[1] == ':'
                     ? fopen(contextHeader.c_str(), "rb")
                     : nullptr;
  if (!header) return Fail("cannot open the context header " + AnsiToUtf8(argv[2]));
  fclose(header);
  Record("context " + AnsiToUtf8(argv[2]));

  std::string settingsText;
  if (!ReadAll(L"dravel.toml", settingsText)) return Fail("cannot read dravel.toml");
  for (const char* placeholder : {"@IMAGE_SOURCE@", "@OUT_DIR@", "@SWITCH_TABLES@"})
    if (settingsText.find(placeholder) != std::string::npos)
      return Fail(std::string("dravel.toml still holds ") + placeholder);
  auto settings = ParseSettings(settingsText);
  const std::string image = settings["file_path"], outDir = settings["out_directory_path"],
                    tables = settings["switch_table_file_path"];
  if (image.empty() || outDir.empty() || tables.empty())
    return Fail("dravel.toml lacks file_path, out_directory_path or switch_table_file_path");

  std::string module, switchTables;
  if (!ReadAll(Wide(image), module) || module.compare(0, 2, "MZ") != 0)
    return Fail("cannot read the module " + image);
  if (!ReadAll(Wide(tables), switchTables)) return Fail("cannot read the switch tables " + tables);

  const int sources =
      settings.count("standin_sources") ? atoi(settings["standin_sources"].c_str()) : 12;
  const bool mapping = settings["standin_no_mapping"] != "1";
  const std::string fail = settings["standin_fail"];
  const std::string compileMs = settings["standin_compile_ms"];

  const std::wstring out = Wide(outDir);
  CreateDirectoryW(out.c_str(), nullptr);
  if (!WriteAll(out + L"\\ppc_recomp_shared.h", "#pragma once\n#include \"ppc_context.h\"\n"))
    return Fail("cannot write into " + outDir);
  for (int k = mapping ? 0 : 1; k < sources; ++k) {
    char name[64];
    if (k == 0)
      snprintf(name, sizeof(name), "ppc_func_mapping.cpp");
    else
      snprintf(name, sizeof(name), "ppc_part_%03d.cpp", k);
    std::string code = "// generated from " + image + " (" + std::to_string(module.size()) +
                       " bytes)\n#include \"ppc_recomp_shared.h\"\n#include \"ppc_context.h\"\n"
                       "#include <x86/sse.h>\n";
    if (!compileMs.empty()) code += "// STANDIN_SLEEP " + compileMs + "\n";
    if (fail == "all" || fail == name) code += "// STANDIN_FAIL\n";
    if (fail == "first") code += "// STANDIN_FAIL_FIRST\n";
    code += "void part_" + std::to_string(k) +
            "(PPCContext& ctx) { ctx.r[3] = " + std::to_string(k) + "; }\n";
    if (!WriteAll(out + L"\\" + Wide(name), code)) return Fail("cannot write " + std::string(name));
  }

  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((out + L"\\ppc_*.cpp").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do Record("listed " + Utf8(fd.cFileName));
    while (FindNextFileW(find, &fd));
    FindClose(find);
  }

  if (settings.count("standin_output")) {
    const int n = atoi(settings["standin_output"].c_str());
    std::string text(n > 0 ? n : 0, ' ');
    for (int i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    Out(text);
  }
  return atoi(settings["standin_exit"].c_str());
}
