// W, N, ReadText, WriteText, the exists-as-file test and the paths for narrow readers on
// the platform.
#include <windows.h>

#include <gtest/gtest.h>

#include "backend/layout.h"
#include "platform/narrow_path.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

TEST(Convert, Utf8ToUtf16) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"", L""},
      {"abc", L"abc"},
      {"gr\xC3\xBC\xC3\x9F"
       "e",
       L"gr\u00FC\u00DFe"},
      {"\xF0\x9F\x8E\xAE", L"\U0001F3AE"},  // outside the BMP: a surrogate pair
      {"a\xFF"
       "b",
       L"a\uFFFD"
       L"b"},                 // invalid byte
      {"a\xC3", L"a\uFFFD"},  // truncated sequence
      {"ab\0cd"s, L"ab"},     // stops at the first zero
      {"\0abc"s, L""},
  };
  for (const auto& c : cases) EXPECT_EQ(bc::W(c.in), c.out);
}

TEST(Convert, Utf16ToUtf8) {
  using namespace std::string_literals;
  EXPECT_EQ(bc::N(L""), "");
  EXPECT_EQ(bc::N(L"gr\u00FC\u00DFe"),
            "gr\xC3\xBC\xC3\x9F"
            "e");
  EXPECT_EQ(bc::N(L"\U0001F3AE"), "\xF0\x9F\x8E\xAE");
  EXPECT_EQ(bc::N(L"ab\0cd"s), "ab");
  EXPECT_EQ(bc::N(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");  // lone surrogate
}

TEST(Files, WriteReadAndIsFile) {
  TempDir dir;
  const std::wstring file = dir.path + L"\\t\u00E9st.bin";
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
  ASSERT_TRUE(bc::WriteText(file, big));
  EXPECT_EQ(bc::ReadText(file), big);  // several 64 KiB pieces, zeros and CR LF untouched
  EXPECT_TRUE(bc::WriteText(file, "a\r\nb"));
  EXPECT_EQ(bc::ReadText(file), "a\r\nb");  // truncated, byte mode
  EXPECT_TRUE(bc::IsFile(file));
  EXPECT_FALSE(bc::IsFile(dir.path));                 // a folder
  EXPECT_FALSE(bc::IsFile(dir.path + L"\\missing"));  // missing
  EXPECT_EQ(bc::ReadText(dir.path + L"\\missing"), "");
  EXPECT_FALSE(bc::WriteText(dir.path + L"\\no\\such\\folder.txt", "x"));
}

// What a program that reads paths as narrow text is given: the path itself when the ANSI
// code page holds it, else a short form that names the same folder and opens by its narrow
// name, else nothing.
// A file that cannot be opened or read is told apart from an empty one, so that two unread
// files never pass for identical.
TEST(Files, ReadFileTextTellsAFailureFromAnEmptyFile) {
  TempDir dir;
  const std::wstring empty = dir.path + L"\\empty.txt", held = dir.path + L"\\held.txt";
  ASSERT_TRUE(bc::WriteText(empty, ""));
  ASSERT_TRUE(bc::WriteText(held, "x"));
  const bc::UniqueHandle holder(
      CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  struct Case {
    std::wstring path;
    bool read;
    DWORD error;  // when not read
  } cases[] = {
      {empty, true, 0},
      {dir.path + L"\\missing.txt", false, ERROR_FILE_NOT_FOUND},
      {held, false, ERROR_SHARING_VIOLATION},
      {dir.path, false, 0},  // a folder: whatever the system says
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bc::N(c.path));
    std::string text = "stale";
    const bool read = bc::ReadFileText(c.path, text);
    const DWORD error = GetLastError();
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(text, "");
    if (!c.read) {
      EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
      if (c.error) {
        EXPECT_EQ(error, c.error);
      }
    }
  }
}

TEST(NarrowReadablePath, ThePathOrItsShortForm) {
  ASSERT_EQ(GetACP(), 1252u) << "start Wine with LC_ALL=C.UTF-8";
  TempDir dir;
  const std::wstring foreign =
      dir.path + L"\\\u0414\u043C\u0438\u0442\u0440\u0438\u0439 \u5F35\u5049 \u00DCnal \u2603";
  ASSERT_TRUE(CreateDirectoryW(foreign.c_str(), nullptr));
  ASSERT_TRUE(bc::WriteText(foreign + bc::kModule, "MZ"));

  struct Case {
    std::wstring path;
    bool fits;
  } cases[] = {
      {L"C:\\Games\\Velmora", true},
      {L"D:\\Spiele\\\u00C5sa M\u00FCller", true},  // 1252 holds them: unchanged bytes
      {L"C:\\Users\\Micha\u0142", false},           // no look-alike: 'l' would name another folder
      {L"C:\\Users\\\u5F35\u5049", false},
      {foreign, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bc::N(c.path));
    EXPECT_EQ(bc::FitsCodePage(c.path), c.fits);
    if (c.fits) {
      EXPECT_EQ(bc::NarrowReadablePath(c.path), c.path);  // whether it exists or not
    }
  }
  // No short form for what does not exist.
  EXPECT_EQ(bc::NarrowReadablePath(L"C:\\Users\\Micha\u0142"), L"");
  EXPECT_EQ(bc::NarrowReadablePath(foreign + L"\\missing"), L"");

  const std::wstring shortForm = bc::NarrowReadablePath(foreign);
  ASSERT_FALSE(shortForm.empty());
  EXPECT_TRUE(bc::FitsCodePage(shortForm)) << bc::N(shortForm);
  wchar_t longForm[MAX_PATH] = L"";
  GetLongPathNameW(shortForm.c_str(), longForm, MAX_PATH);
  EXPECT_EQ(std::wstring(longForm), foreign);
  char narrow[MAX_PATH] = "";
  WideCharToMultiByte(CP_ACP, 0, (shortForm + bc::kModule).c_str(), -1, narrow, MAX_PATH, nullptr,
                      nullptr);
  FILE* module = fopen(narrow, "rb");
  EXPECT_NE(module, nullptr) << narrow;
  if (module) fclose(module);
}
