// bc::HashFile against known digests, and its empty result for every failure.
#include <windows.h>

#include <gtest/gtest.h>

#include "backend/digest.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

// An empty file is valid input with a digest of its own, unlike the empty text that stands for
// failure. Digests are compared exactly, so they must be lowercase hex.
TEST(HashFile, KnownDigests) {
  TempDir dir;
  const std::wstring empty = dir.path + L"\\empty", abc = dir.path + L"\\abc",
                     big = dir.path + L"\\big";
  ASSERT_TRUE(bc::WriteText(empty, ""));
  ASSERT_TRUE(bc::WriteText(abc, "abc"));
  // 3145733 bytes: three full MiB and a tail of 5, so a short last read must add only its own
  // bytes.
  ASSERT_TRUE(bc::WriteText(big, std::string(3 * 1048576 + 5, 'a')));  // several 1 MiB reads
  struct Case {
    std::wstring path;
    const wchar_t* algorithm;
    const char* digest;
  } cases[] = {
      {empty, L"SHA256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {empty, L"SHA1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {abc, L"SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {abc, L"SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {big, L"SHA1", "33a0516d6d0d05685d894c3fa78542ddee5aa522"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bc::HashFile(c.path, c.algorithm), c.digest) << bc::N(c.algorithm);
}

// The caller's log line takes its reason from GetLastError(): each failure leaves its own.
TEST(HashFile, FailuresGiveEmptyTextAndTheirError) {
  TempDir dir;
  const std::wstring file = dir.path + L"\\f", held = dir.path + L"\\held";
  ASSERT_TRUE(bc::WriteText(file, "x"));
  ASSERT_TRUE(bc::WriteText(held, "x"));
  // Open without sharing, as a program that has the file to itself holds it.
  const bc::UniqueHandle holder(
      CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  struct Case {
    std::wstring path;
    const wchar_t* algorithm;
    DWORD error;  // 0: any error but success
  } cases[] = {
      {dir.path + L"\\missing", L"SHA256", ERROR_FILE_NOT_FOUND},
      {held, L"SHA256", ERROR_SHARING_VIOLATION},
      {dir.path, L"SHA256", 0},  // a folder
      // The provider's own failures are told as the want of memory they mostly are.
      {file, L"MD42", ERROR_NOT_ENOUGH_MEMORY},
      {file, L"sha257", ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bc::N(c.path) + " " + bc::N(c.algorithm));
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(bc::HashFile(c.path, c.algorithm), "");
    const DWORD error = GetLastError();
    if (c.error)
      EXPECT_EQ(error, c.error);
    else
      EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
  }
}
