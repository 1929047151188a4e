/*
 * Table tests for the path and text helpers. The lexical ones need no fixture; those that set
 * variables or depend on the working folder run on AppEnvTest. Each table row carries its expected
 * result, and the failure message prints the input so the row can be found.
 */
#include "app/core/path_text.h"

#include "app/core/test_support.h"

namespace kyn::app {
namespace {

using testing::AppEnvTest;

class PathTextTest : public AppEnvTest {};

TEST(WorkspacePathKey, SameFolderTable) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // Two blank paths expect false: having no workspace twice is not having the same one. The
  // "/a//b/./c/../d" row checks that "c" is cancelled by the ".." after it.
  const Case cases[] = {
      {"/Users/me/Proj", "/Users/me/Proj/", true},
      // Folders on Linux differ by letter case.
      {"/Users/me/Proj", "/users/me/proj/", false},
      {"/Users/me/Proj", "/Users/me/proj", false},
      {"/Users/me/Proj", "\\Users\\me\\Proj", true},
      {"/a//b/./c/../d", "/a/b/d", true},
      {"  /a/b  ", "/a/b", true},
      {"", "", false},
      {"   ", "   ", false},
      {"", "/a", false},
      {"/a/b", "/a/bc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameWorkspacePath(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(workspacePathKey("   "), "");
  EXPECT_EQ(workspacePathKey("/Users/Me/Proj/"), "/Users/Me/Proj");
}

TEST_F(PathTextTest, ExpandEnvReplacesOnlyVariableReferences) {
  setEnv("KYN_T_A", "alpha");
  setEnv("KYN_T_B", "$KYN_T_A");  // values are not expanded again
  struct Case {
    std::string in, want;
  };
  // From "$" onwards most rows hold text that is not a reference and must come through unchanged,
  // shell syntax included. "~" stays too, since expandEnv deals with variables only.
  const std::vector<Case> cases = {
      {"$KYN_T_A/x", "alpha/x"},
      {"${KYN_T_A}x", "alphax"},
      {"$KYN_T_Ax", ""},  // the name runs to the first non-name character
      {"a$KYN_T_UNSET/b", "a/b"},
      {"$KYN_T_B", "$KYN_T_A"},
      {"cost $5", "cost "},  // "$5" names a variable "5", which is unset
      {"$", "$"},
      {"a$/b", "a$/b"},
      {"${unclosed", "${unclosed"},
      {"${}", "${}"},
      {"${bad name}", "${bad name}"},
      {"$(rm -rf /)", "$(rm -rf /)"},
      {"`id`;$KYN_T_A", "`id`;alpha"},
      {"~/x", "~/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(expandEnv(c.in), c.want) << c.in;
}

TEST(PathText, CleanJoinAndRel) {
  struct Clean {
    std::string in, want;
  };
  // A rooted path drops a ".." at the top, so "/../a" gives "/a"; a relative one has to keep it,
  // so "a/../.." gives "..".
  for (const auto& c : std::vector<Clean>{{"", "."},
                                          {"/", "/"},
                                          {"//a//b/", "/a/b"},
                                          {"/a/./b/../c", "/a/c"},
                                          {"/../a", "/a"},
                                          {"a/../..", ".."},
                                          {"../../x/./y/..", "../../x"},
                                          {"a/b/../../", "."}})
    EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(joinPath("/a/", "b/c/"), "/a/b/c");
  EXPECT_EQ(joinPath("", "b"), "b");
  // The second part can climb out of the first, so a joined path is not bound to stay below it.
  EXPECT_EQ(joinPath("/a", "../b"), "/b");

  struct Rel {
    std::string base, target, want;
    bool ok;
  };
  // The "/a/bc" row catches a comparison by string prefix instead of by element. The last two rows
  // fail: one mixes absolute with relative, the other has a base that starts with "..".
  for (const auto& c : std::vector<Rel>{{"/a/b", "/a/b", ".", true},
                                        {"/a/b", "/a/b/c/d", "c/d", true},
                                        {"/a/b", "/a", "..", true},
                                        {"/a/b", "/a/bc", "../bc", true},
                                        {"/a/b", "/x/y", "../../x/y", true},
                                        {"/", "/a", "a", true},
                                        {"a", "a/b", "b", true},
                                        {"/a", "b", "", false},
                                        {"..", "a", "", false}}) {
    auto r = relPath(c.base, c.target);
    EXPECT_EQ(r.has_value(), c.ok) << c.base << " -> " << c.target;
    // Failing rows leave want empty, so it is compared for successes only.
    if (r && c.ok) {
      EXPECT_EQ(*r, c.want) << c.base << " -> " << c.target;
    }
  }
}

TEST_F(PathTextTest, AbsPathUsesTheWorkingFolder) {
  // "x" need not exist, because the ".." is resolved in the text.
  EXPECT_EQ(absPath("x/../y").value_or("?"), work() + "/y");
  EXPECT_EQ(absPath("/q/./r").value_or("?"), "/q/r");
  EXPECT_EQ(trimSpace(" \t a b \n"), "a b");
}

}  // namespace
}  // namespace kyn::app
