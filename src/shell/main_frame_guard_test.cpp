/*
 * Checks the token's form, the rules for accepting a request and the text of the page script.
 * Requests are built by hand and the script is searched as text, so no web engine runs.
 */
#include "shell/main_frame_guard.h"

#include <gtest/gtest.h>

#include <set>

namespace kyn::shell {
namespace {

const std::string kToken(64, 'a');

// Set replaces by name, so a header listed twice would keep the last value.
Request Post(std::vector<std::pair<std::string, std::string>> headers) {
  Request r;
  r.method = "POST";
  r.path = "/wails/runtime";
  for (auto& [k, v] : headers) r.headers.Set(k, v);
  return r;
}

TEST(MainFrameGuard, TokensAreFreshHexOfThirtyTwoBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    std::string t = NewMainFrameToken();
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    seen.insert(t);
  }
  // A set drops repeats, so eight entries mean that eight calls gave eight different tokens.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(MainFrameGuard, OnlyATokenBearingCallThatIsNoFrameLoadPasses) {
  // Same length, one character off in the middle: this reaches the comparison of contents, while
  // the longer and shorter tokens below fail on length.
  std::string oneOff = kToken;
  oneOff[17] = 'b';
  struct Case {
    const char* name;
    Request req;
    std::string token;
    bool want;
  };
  // Carries the right token, so the method is the one thing that can refuse it.
  Request get = Post({{"X-KYN-Main-Frame", kToken}});
  get.method = "GET";
  std::vector<Case> cases = {
      {"top frame call", Post({{"X-KYN-Main-Frame", kToken}}), kToken, true},
      {"header name in another case", Post({{"x-kyn-main-frame", kToken}}), kToken, true},
      {"cors fetch metadata", Post({{"X-KYN-Main-Frame", kToken}, {"Sec-Fetch-Mode", "cors"}}), kToken, true},
      {"no token", Post({}), kToken, false},
      {"one character changed", Post({{"X-KYN-Main-Frame", oneOff}}), kToken, false},
      {"one character more", Post({{"X-KYN-Main-Frame", kToken + "a"}}), kToken, false},
      {"prefix only", Post({{"X-KYN-Main-Frame", kToken.substr(0, 63)}}), kToken, false},
      {"GET even from the top frame", get, kToken, false},
      {"navigation", Post({{"X-KYN-Main-Frame", kToken}, {"Sec-Fetch-Mode", "navigate"}}), kToken, false},
      {"frame load", Post({{"X-KYN-Main-Frame", kToken}, {"Sec-Fetch-Dest", "iframe"}}), kToken, false},
      {"no token made, none sent", Post({}), "", false},
      {"no token made, empty header", Post({{"X-KYN-Main-Frame", ""}}), "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MainFrameRequestIsAuthorized(c.req, c.token), c.want) << c.name;
}

TEST(MainFrameGuard, TheScriptCarriesTheTokenForTheRuntimePathOnly) {
  std::string s = MainFrameGuardScript(kToken);
  // Looks for the token in its quotes, so it must stand in the script as a complete string
  // literal.
  EXPECT_NE(s.find('"' + kToken + '"'), std::string::npos);
  EXPECT_NE(s.find("\"/wails/runtime\""), std::string::npos);
  EXPECT_NE(s.find("X-KYN-Main-Frame"), std::string::npos);
  // Pages of other origins are left alone.
  EXPECT_NE(s.find("location.protocol !== \"wails:\""), std::string::npos);
}

}  // namespace
}  // namespace kyn::shell
