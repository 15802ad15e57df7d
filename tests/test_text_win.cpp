// W, N, ReadText, WriteText and the exists-as-file test on the platform.
#include <windows.h>

#include <gtest/gtest.h>

#include "backend/text.h"
#include "tests/testutil.h"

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
