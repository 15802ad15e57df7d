// bc::ParseManifest: the manifest's line rules and the validity rule, as a table.
#include <gtest/gtest.h>

#include <string>

#include "backend/manifest.h"

namespace {

// Feeds manifest texts to bc::ParseManifest and checks both its result and the record it fills.
// The table gives each row a fresh record, while the last test starts from a filled one, which
// shows that parsing writes over a record and does not reset it. A record is valid with a
// non-empty version and pack and a sha256 of 64 characters; which characters does not matter, so
// one repeated letter serves as the digest.
const std::string kDigest(64, 'a');

// The expected fields count for failing rows too: a 63-character digest makes the result false,
// yet is still stored.
struct Case {
  const char* name;
  // Owns its characters because rows are built by concatenation; a pointer into such a temporary
  // would dangle.
  std::string text;
  bool ok;
  std::string version, pack, sha256, notes;
  // True only for a trimmed value of exactly "1"; "01", "true" and "yes" give false, and a later 0
  // takes it back.
  bool rebuild;
};

TEST(ParseManifest, Table) {
  const std::string body = "pack=p.zip\nsha256=" + kDigest + "\n";
  // Lines end at LF alone and a key ends at its first "=". Trimming removes spaces and a closing
  // CR but no tabs, so "\tversion" is an unknown key. In "version=1\rpack=p.zip" the inner CR
  // stays, the version becomes "1\rpack=p.zip", and the row fails for want of a pack.
  const Case cases[] = {
      {"plain", "version=1.2\n" + body, true, "1.2", "p.zip", kDigest, "", false},
      {"no final LF", "version=1.2\npack=p.zip\nsha256=" + kDigest, true, "1.2", "p.zip", kDigest,
       "", false},
      {"CR LF line ends", "version=1.2\r\npack=p.zip\r\nsha256=" + kDigest + "\r\n", true, "1.2",
       "p.zip", kDigest, "", false},
      {"blanks around =", "version = 1.2  \n" + body, true, "1.2", "p.zip", kDigest, "", false},
      {"leading blanks", "   version=1.2\n" + body, true, "1.2", "p.zip", kDigest, "", false},
      {"value keeps further =", "version=1.2\npack=a=b=c.zip\nsha256=" + kDigest, true, "1.2",
       "a=b=c.zip", kDigest, "", false},
      {"tab before key", "\tversion=9\nversion=1.2\n" + body, true, "1.2", "p.zip", kDigest, "",
       false},
      {"tab before key only", "\tversion=1.2\n" + body, false, "", "p.zip", kDigest, "", false},
      {"tab inside value stays", "version=1.2\t\n" + body, true, "1.2\t", "p.zip", kDigest, "",
       false},
      {"BOM hides the first key", "\xEF\xBB\xBFversion=1.2\n" + body, false, "", "p.zip", kDigest,
       "", false},
      {"comment", "version=1.2\n  #pack=other.zip\n" + body, true, "1.2", "p.zip", kDigest, "",
       false},
      {"comment only", "version=1.2\n  #pack=other.zip\nsha256=" + kDigest, false, "1.2", "",
       kDigest, "", false},
      {"later key wins", "version=1\nversion=2\n" + body, true, "2", "p.zip", kDigest, "", false},
      {"keys are case-sensitive", "Version=1\nversion=2\nVERSION=3\n" + body, true, "2", "p.zip",
       kDigest, "", false},
      {"unknown keys and lines", "junk\nx=y\n\n=\nversion=1\n" + body, true, "1", "p.zip", kDigest,
       "", false},
      {"empty value clears", "version=1\nversion=\n" + body, false, "", "p.zip", kDigest, "",
       false},
      {"notes", "version=1\nnotes= Fixes: a=b \n" + body, true, "1", "p.zip", kDigest, "Fixes: a=b",
       false},
      {"rebuild 1", "rebuild=1\nversion=1\n" + body, true, "1", "p.zip", kDigest, "", true},
      {"rebuild blanks", "rebuild =  1  \nversion=1\n" + body, true, "1", "p.zip", kDigest, "",
       true},
      {"rebuild true", "rebuild=true\nversion=1\n" + body, true, "1", "p.zip", kDigest, "", false},
      {"rebuild yes", "rebuild=yes\nversion=1\n" + body, true, "1", "p.zip", kDigest, "", false},
      {"rebuild 01", "rebuild=01\nversion=1\n" + body, true, "1", "p.zip", kDigest, "", false},
      {"rebuild 1 then 0", "rebuild=1\nrebuild=0\nversion=1\n" + body, true, "1", "p.zip", kDigest,
       "", false},
      {"digest 63", "version=1\npack=p\nsha256=" + kDigest.substr(1), false, "1", "p",
       kDigest.substr(1), "", false},
      {"digest 65", "version=1\npack=p\nsha256=" + kDigest + "a", false, "1", "p", kDigest + "a",
       "", false},
      {"digest of any 64 characters", "version=1\npack=p\nsha256=" + std::string(64, 'Z'), true,
       "1", "p", std::string(64, 'Z'), "", false},
      {"digest trimmed to 64", "version=1\npack=p\nsha256=  " + kDigest + "  \r", true, "1", "p",
       kDigest, "", false},
      {"no pack", "version=1\nsha256=" + kDigest, false, "1", "", kDigest, "", false},
      {"empty", "", false, "", "", "", "", false},
      {"only line ends", "\n\r\n\n", false, "", "", "", "", false},
      {"CR alone does not end a line", "version=1\rpack=p.zip\nsha256=" + kDigest, false,
       "1\rpack=p.zip", "", kDigest, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, since a shared record would carry one row's values into rows that
    // lack those keys.
    bc::Manifest m;
    EXPECT_EQ(bc::ParseManifest(c.text, m), c.ok);
    EXPECT_EQ(m.version, c.version);
    EXPECT_EQ(m.pack, c.pack);
    EXPECT_EQ(m.sha256, c.sha256);
    EXPECT_EQ(m.notes, c.notes);
    EXPECT_EQ(m.rebuild, c.rebuild);
  }
}

// Keys the text does not name keep what the record held; the result judges the whole record.
TEST(ParseManifest, AbsentKeysKeepTheRecord) {
  bc::Manifest m;
  m.version = "old";
  m.pack = "old.zip";
  m.notes = "kept";
  // Differs from a fresh record's false, so a parser that reset the field would be caught.
  m.rebuild = true;
  EXPECT_TRUE(bc::ParseManifest("sha256=" + kDigest + "\n", m));
  EXPECT_EQ(m.version, "old");
  EXPECT_EQ(m.pack, "old.zip");
  EXPECT_EQ(m.notes, "kept");
  EXPECT_TRUE(m.rebuild);
  // Passes only because the call above stored the digest; the same text fails on a fresh record,
  // as the "empty" row shows.
  EXPECT_TRUE(bc::ParseManifest("", m));  // an empty text only judges the record again
}

}  // namespace
