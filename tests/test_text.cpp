// Trim and Replace: the pure text helpers.
#include <gtest/gtest.h>

#include "platform/text.h"

TEST(Trim, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {"  abc  ", "abc"},
      {"abc\r\n", "abc"},
      {"abc \r\n \n", "abc"},
      {"\tabc", "\tabc"},      // tabs are never removed at the front
      {"abc\t", "abc\t"},      // nor at the back
      {"\r\nabc", "\r\nabc"},  // only the space counts at the front
      {" a b ", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(bc::Trim(c.in), c.out) << "input \"" << c.in << "\"";
}

TEST(Replace, Cases) {
  struct Case {
    const char* in;
    const char* from;
    const char* to;
    const char* out;
  } cases[] = {
      {"a{X}b{X}c", "{X}", "1", "a1b1c"},
      {"{X}", "{X}", "{X}{X}", "{X}{X}"},  // the inserted text is not scanned again
      {"aaa", "a", "aa", "aaaaaa"},
      {"aaaa", "aa", "b", "bb"},  // non-overlapping, left to right
      {"abc", "x", "y", "abc"},
      {"", "x", "y", ""},
      {"path @P@ and @P@", "@P@", "", "path  and "},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    bc::Replace(s, c.from, c.to);
    EXPECT_EQ(s, c.out) << "input \"" << c.in << "\"";
  }
}
