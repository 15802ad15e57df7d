// RemoveTree on real folders: files, folders and nothing; read-only entries; a tree deeper
// than MAX_PATH while the current folder is a folder of the user's; a link inside the tree
// whose target is the user's, both for the delete and for the search for a held file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/disk.h"
#include "platform/text.h"
#include "tests/support/file_tree.h"
#include "tests/support/holder.h"
#include "tests/support/testutil.h"

#define VELMORA_FAULT_PLANS
#include "platform/faults.h"

namespace {

using file_tree::Exists;
using file_tree::Put;
using file_tree::Tree;

// The user's own folder: files and a subfolder that nothing of the setup may touch.
const Tree kUsersFiles = {{L"notes.txt", "mine"},
                          {L"photos\\", ""},
                          {L"photos\\2026.jpg", "a photo"},
                          {L"setup.exe", "MZ"}};

void PutUsersFiles(const std::wstring& folder) {
  for (const auto& [rel, text] : kUsersFiles) {
    if (rel.back() != L'\\') {
      ASSERT_TRUE(Put(folder, rel, text));
    }
  }
}

// Sets the current folder for a scope, as the file pickers or a start from Downloads do.
struct CurrentFolder {
  wchar_t before[MAX_PATH] = L"";
  explicit CurrentFolder(const std::wstring& folder) {
    GetCurrentDirectoryW(MAX_PATH, before);
    EXPECT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  }
  ~CurrentFolder() { SetCurrentDirectoryW(before); }
};

// A link at `link` to the folder `target`, as a Wine user meets one: a Unix symbolic link,
// which Wine shows as a reparse point (its CreateSymbolicLinkW makes nothing). On Windows, a
// symbolic link to the folder.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return CreateSymbolicLinkW(link.c_str(), target.c_str(), 0x1 | 0x2);
  const auto unixPath = [&](const std::wstring& path) {
    char* name = unixName(path.c_str());
    const std::wstring wide = name ? bc::W(name) : L"";
    HeapFree(GetProcessHeap(), 0, name);
    return wide;
  };
  const size_t slash = link.rfind(L'\\');
  std::wstring command = L"ln -s \"" + unixPath(target) + L"\" \"" +
                         unixPath(link.substr(0, slash)) + L"/" + link.substr(slash + 1) + L"\"";
  STARTUPINFOW startup = {sizeof(startup)};
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started))
    return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  // Wine gives no handle to wait on for a Unix program: the link appears when it is done.
  for (int i = 0; i < 1000 && !Exists(link); ++i) Sleep(10);
  return Exists(link);
}

TEST(RemoveTree, FilesFoldersAndNothing) {
  TempDir dir;
  EXPECT_TRUE(bc::RemoveTree(dir.path + L"\\missing"));  // nothing there: nothing happens
  ASSERT_TRUE(Put(dir.path, L"keep.txt", "k"));
  ASSERT_TRUE(Put(dir.path, L"file.txt", "f"));
  ASSERT_TRUE(Put(dir.path, L"readonly.txt", "r"));
  ASSERT_TRUE(Put(dir.path, L"tree\\a\\b\\c.txt", "c"));
  ASSERT_TRUE(Put(dir.path, L"tree\\readonly.txt", "r"));
  ASSERT_TRUE(Put(dir.path, L"tree\\readonly folder\\x.txt", "x"));
  for (const wchar_t* readOnly : {L"readonly.txt", L"tree\\readonly.txt", L"tree\\readonly folder"})
    ASSERT_TRUE(SetFileAttributesW((dir.path + L"\\" + readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(bc::RemoveTree(dir.path + L"\\file.txt"));
  EXPECT_TRUE(bc::RemoveTree(dir.path + L"\\readonly.txt"));
  EXPECT_TRUE(bc::RemoveTree(dir.path + L"\\tree\\"));  // a trailing backslash is the same tree
  EXPECT_EQ(file_tree::Read(dir.path), (Tree{{L"keep.txt", "k"}}));
}

// A listing cut short (a share that dropped) is named as the reason the folder stays, not
// taken for a folder that is not empty.
TEST(RemoveTree, AListingCutShortIsNamed) {
  TempDir dir;
  const std::wstring tree = dir.path + L"\\tree";
  for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"}) ASSERT_TRUE(Put(tree, name, "x"));
  std::wstring log;
  bc::faults::PlanFault("FindNextFileW@platform/remove_tree.cpp", 1, ERROR_NETNAME_DELETED);
  EXPECT_FALSE(bc::RemoveTree(tree, [&](const std::wstring& text) { log += text; }));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NETNAME_DELETED));
  EXPECT_NE(log.find(tree), std::wstring::npos) << bc::N(log);
  EXPECT_NE(log.find(L"(error 64)"), std::wstring::npos) << bc::N(log);
  EXPECT_TRUE(bc::RemoveTree(tree));
}

// Under Wine the shell's delete, handed a tree with a folder path of 260 characters or more,
// deleted the current folder's contents instead and left the tree.
TEST(RemoveTree, ADeepTreeGoesAndTheCurrentFolderStays) {
  TempDir dir;
  const std::wstring users = dir.path + L"\\Downloads";
  PutUsersFiles(users);
  std::wstring deep = dir.path + L"\\Velmora\\_cache\\pack_old";
  ASSERT_TRUE(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr) == ERROR_SUCCESS);
  ASSERT_TRUE(bc::WriteText(deep + L"\\top.txt", "top"));
  while (deep.size() < 400) {
    deep += L"\\a folder name of thirty letters";
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << bc::N(deep);
    ASSERT_TRUE(bc::WriteText(deep + L"\\file.txt", "deep"));
  }
  ASSERT_TRUE(SetFileAttributesW((deep + L"\\file.txt").c_str(), FILE_ATTRIBUTE_READONLY));

  {
    CurrentFolder current(users);
    std::wstring log;
    EXPECT_TRUE(bc::RemoveTree(dir.path + L"\\Velmora\\_cache\\pack_old",
                               [&](const std::wstring& text) { log += text; }));
    EXPECT_EQ(log, L"");
  }
  EXPECT_EQ(file_tree::Read(users), kUsersFiles);
  EXPECT_EQ(file_tree::Read(dir.path + L"\\Velmora"), (Tree{{L"_cache\\", ""}}));
}

// A link inside the tree goes as a link; the folder it points at is the user's.
TEST(RemoveTree, ALinkInsideTheTreeIsNotFollowed) {
  TempDir dir;
  const std::wstring users = dir.path + L"\\Games";
  PutUsersFiles(users);
  const std::wstring tree = dir.path + L"\\Velmora\\_cache\\work";
  ASSERT_TRUE(Put(tree, L"ppc\\ppc_recomp.0.cpp", "generated"));
  ASSERT_TRUE(MakeFolderLink(tree + L"\\ppc\\linked", users));
  ASSERT_TRUE(Exists(tree + L"\\ppc\\linked\\notes.txt"));

  bc::RemoveTree(tree);
  EXPECT_EQ(file_tree::Read(users), kUsersFiles);
  EXPECT_FALSE(Exists(tree + L"\\ppc\\ppc_recomp.0.cpp"));
  // Wine cannot remove a Unix link to a folder that is not empty, which leaves the link and
  // the folders above it; Windows removes a junction or a symbolic link like an empty folder.
  const bool underWine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (!underWine) {
    EXPECT_FALSE(Exists(tree));
  }
}

// The search for what keeps a tree from going stays inside it too: a file of the user's
// behind a link, held by another program, is never opened nor named.
TEST(RemoveTree, AHeldFileBehindALinkIsNotNamed) {
  TempDir dir;
  const std::wstring users = dir.path + L"\\Games";
  PutUsersFiles(users);
  const std::wstring tree = dir.path + L"\\Velmora\\_cache\\work";
  const std::wstring ours = tree + L"\\ppc\\ppc_recomp.0.cpp";
  ASSERT_TRUE(Put(tree, L"ppc\\ppc_recomp.0.cpp", "generated"));
  ASSERT_TRUE(MakeFolderLink(tree + L"\\ppc\\linked", users));
  Holder theirs(users + L"\\notes.txt", -1);
  ASSERT_TRUE(theirs.Holding());

  EXPECT_EQ(bc::FindHeld(tree), L"");
  Holder scanner(ours, -1);
  ASSERT_TRUE(scanner.Holding());
  EXPECT_EQ(bc::FindHeld(tree), ours);

  std::wstring log;
  EXPECT_FALSE(bc::RemoveTree(tree, [&](const std::wstring& text) { log += text; }));
  // The entry named is ours: the held file, or under Wine possibly the link, which Wine
  // cannot remove while its target holds anything.
  EXPECT_EQ(log.find(users), std::wstring::npos) << bc::N(log);
  EXPECT_EQ(log.find(L"\\linked\\"), std::wstring::npos) << bc::N(log);
  EXPECT_NE(log.find(tree + L"\\ppc\\"), std::wstring::npos) << bc::N(log);
  EXPECT_EQ(file_tree::Read(users), kUsersFiles);
}

}  // namespace
