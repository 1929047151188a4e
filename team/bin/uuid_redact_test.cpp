/*
 * Checks UUID recognition, UUID creation and the replacement of secret environment values in a
 * text. The recognition and redaction tests walk a table and print the text or name of a failing
 * row; the creation test draws 64 ids and checks their shape, version and uniqueness.
 */
#include <gtest/gtest.h>

#include <set>

#include "team/bin/redact.h"
#include "team/bin/uuid.h"

namespace kyn::team {
namespace {

TEST(Uuid, Forms) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Several refused texts have an accepted length, so the character check has to catch them:
  // moving the first hyphen from index 8 to 9 keeps 36 characters, and so does a final g. The
  // braced form without hyphens has 34 and fails on length alone.
  const std::vector<Case> cases = {
      {"0b7e1a3c-4d5f-4a6b-8c9d-0e1f2a3b4c5d", true},
      {"0B7E1A3C-4D5F-4A6B-8C9D-0E1F2A3B4C5D", true},
      {"0b7e1a3c4d5f4a6b8c9d0e1f2a3b4c5d", true},
      {"{0b7e1a3c-4d5f-4a6b-8c9d-0e1f2a3b4c5d}", true},
      {"urn:uuid:0b7e1a3c-4d5f-4a6b-8c9d-0e1f2a3b4c5d", true},
      {"", false},
      {"0b7e1a3c-4d5f-4a6b-8c9d-0e1f2a3b4c5", false},
      {"0b7e1a3c-4d5f-4a6b-8c9d-0e1f2a3b4c5g", false},
      {"0b7e1a3c4-d5f-4a6b-8c9d-0e1f2a3b4c5d", false},
      {"{0b7e1a3c4d5f4a6b8c9d0e1f2a3b4c5d}", false},
      {"../../../../etc/passwd-0000000000000", false},
      {"0b7e1a3c-4d5f-4a6b-8c9d-0e1f2a3b4c5d.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUuid(c.text), c.ok) << c.text;
}

TEST(Uuid, NewIsRandomVersion4) {
  std::set<std::string> seen;
  for (int k = 0; k < 64; ++k) {
    std::string id = NewUuidV4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(IsUuid(id));
    EXPECT_EQ(id[14], '4') << id;
    // Index 19 follows 8+1+4+1+4+1 characters, so it is the first digit of the fourth group, where
    // the variant bits leave just these four values.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Redact, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string text, want;
  };
  // The rows pin an eight-byte minimum: a seven-byte value stays and an eight-byte one is
  // replaced. With a value of eight a's, a text of 17 gives two markers and one left-over a.
  const std::vector<Case> cases = {
      {"ten byte key", {"MY_API_KEY=abcdefghij"}, "use abcdefghij here", "use [REDACTED] here"},
      {"seven bytes kept", {"MY_API_KEY=abcdefg"}, "use abcdefg here", "use abcdefg here"},
      {"eight bytes", {"X_TOKEN=12345678"}, "12345678", "[REDACTED]"},
      {"lower-case name", {"my_key=abcdefghij"}, "abcdefghij", "[REDACTED]"},
      {"secret and password",
       {"A_SECRET=s3cr3t-value", "DB_PASSWORD=hunter2hunter2"},
       "s3cr3t-value:hunter2hunter2",
       "[REDACTED]:[REDACTED]"},
      {"other names kept", {"PATH=/usr/local/bin", "EDITOR=emacs-nw-x"}, "/usr/local/bin", "/usr/local/bin"},
      {"every occurrence", {"KEY=aaaaaaaa"}, "aaaaaaaaaaaaaaaaa", "[REDACTED][REDACTED]a"},
      {"case-sensitive value", {"KEY=Abcdefgh"}, "abcdefgh Abcdefgh", "abcdefgh [REDACTED]"},
      // A later variable sees the text that earlier replacements left.
      {"in environment order", {"A_KEY=REDACTED]x", "B_KEY=abcdefgh"}, "abcdefghREDACTED]x", "[REDACTED][REDACTED]"},
      {"value with equals", {"API_KEY=a=b=c=d=e"}, "x a=b=c=d=e", "x [REDACTED]"},
      {"empty environment", {}, "plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.text, c.env), c.want) << c.name;
}

}  // namespace
}  // namespace kyn::team
