/*
 * Tables of inputs and exact results pin down the string rules of the start-up functions, and a
 * failing table row prints its input.
 */
#include "gui/entry.h"

#include <gtest/gtest.h>

namespace kyn::gui {
namespace {

TEST(StartupWorkspace, FirstMatchWins) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The second and third rows swap the two spellings to show that position decides, not form. The
  // row whose only argument is the flag checks that index 0 is skipped.
  const Case cases[] = {
      {{"kyn-gui"}, ""},
      {{"kyn-gui", "--workspace", "/a", "--workspace=/b"}, "/a"},
      {{"kyn-gui", "--workspace=/b", "--workspace", "/a"}, "/b"},
      {{"kyn-gui", "--workspace"}, ""},
      {{"kyn-gui", "--workspace", "   "}, ""},
      {{"kyn-gui", "--workspace=  /padded  "}, "/padded"},
      {{"kyn-gui", "  --workspace  ", " /trimmed "}, "/trimmed"},
      {{"--workspace=/program-path-is-skipped"}, ""},
      {{"kyn-gui", "", "--workspace=/x"}, "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveStartupWorkspace(c.args), c.want) << ::testing::PrintToString(c.args);
}

TEST(LinkScheme, FollowsTheBundleIdentifier) {
  EXPECT_EQ(urlSchemeFor("com.velmora.kyn-app"), "kynagent");
  EXPECT_EQ(urlSchemeFor("com.velmora.kyn-app.beta"), "kynagent-beta");
  EXPECT_EQ(urlSchemeFor("com.velmora.kyn-app.dev"), "kynagent-dev");
  // Without the known prefix nothing is stripped and no dash is put in between.
  EXPECT_EQ(urlSchemeFor("org.other"), "kynagentorg-other");
  EXPECT_EQ(linuxApplicationID("com.velmora.kyn-app.beta"), "com-velmora-kyn-app-beta");
}

TEST(AccountReturn, OnlyTheExactLink) {
  // Using the beta scheme lets the plain "kynagent" row show that one build refuses another
  // build's link. The other rows each break one part of the link: case, slashes, host or what
  // follows it.
  const std::string beta = urlSchemeFor("com.velmora.kyn-app.beta");
  struct Case {
    std::string url;
    bool want;
  };
  const Case cases[] = {
      {"kynagent-beta://login-done", true},       {"kynagent://login-done", false},
      {"KYNAGENT-BETA://login-done", false},      {"kynagent-beta://login-done/", false},
      {"kynagent-beta://login-done?x=1", false},  {"kynagent-beta://login-done#f", false},
      {"kynagent-beta://user@login-done", false}, {"kynagent-beta://other", false},
      {"kynagent-beta:login-done", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAccountReturn(c.url, beta), c.want) << c.url;
}

}  // namespace
}  // namespace kyn::gui
