/*
 * Runs the start-up preparation against a table of channels and given variables, and compares the
 * resulting environment, error text and created folder. Since the process environment and the test
 * root are shared by all rows, the loop clears what an earlier row may have left before applying
 * the next one. A second test asks for the state home directly, without preparing anything.
 */
#include "app/core/channel.h"

#include <sys/stat.h>
#include <filesystem>
#include <map>

#include "app/core/test_support.h"

namespace kyn::app {
namespace {

using testing::AppEnvTest;
namespace fs = std::filesystem;

class ChannelEnvTest : public AppEnvTest {};

// Holds the names PrepareDesktopChannelEnvironment can write. A variable it newly exports has to
// be added here, or the table will neither clear it nor notice it.
constexpr const char* kWatched[] = {
    "KYN_DESKTOP_ACCOUNT_CLIENT",
    "KYN_AGENT_HOSTED_SEARCH",
    "KYN_CONFIG_PATH",
    "KYN_HOME",
    "KYN_NO_PROJECT_WORKSPACE",
    "KYN_ACCOUNT_BASE_URL",
    "KYN_MODEL_CAPABILITY_CATALOG_URL",
};

TEST_F(ChannelEnvTest, PreparesTheEnvironmentOfEachChannel) {
  struct Case {
    std::string name, channel;
    std::map<std::string, std::string> given;  // values containing "@" get the test root
    std::string wantErr;
    std::map<std::string, std::string> want;  // watched variables not listed must stay unset
    std::string stateHome;                    // relative to the test root; created 0700
  };
  const std::string dev = "@/home/.config/KYN Dev";
  // Rows that expect an error also list variables, because preparation does not roll back. Beta
  // with a relative folder has already exported its account client and search mode when the folder
  // is rejected. The refused dev endpoint comes after folder creation, so that row names a state
  // home but expects no defaults.
  const std::vector<Case> cases = {
      {"stable by default",
       "stable",
       {},
       "",
       {{"KYN_DESKTOP_ACCOUNT_CLIENT", "kyn-desktop"}, {"KYN_AGENT_HOSTED_SEARCH", "production"}},
       ""},
      {"stable with the production endpoint",
       "stable",
       {{"KYN_ACCOUNT_BASE_URL", "  https://prod.test "}},
       "",
       {{"KYN_ACCOUNT_BASE_URL", "  https://prod.test "},
        {"KYN_DESKTOP_ACCOUNT_CLIENT", "kyn-desktop"},
        {"KYN_AGENT_HOSTED_SEARCH", "production"}},
       ""},
      {"stable with another endpoint",
       "stable",
       {{"KYN_ACCOUNT_BASE_URL", "https://other.test"}},
       "",
       {{"KYN_ACCOUNT_BASE_URL", "https://other.test"}},
       ""},
      {"beta shares the home folder",
       "beta",
       {{"KYN_DESKTOP_ACCOUNT_CLIENT", "old"}},
       "",
       {{"KYN_DESKTOP_ACCOUNT_CLIENT", "kyn-desktop-beta"}, {"KYN_AGENT_HOSTED_SEARCH", "production"}},
       ""},
      {"beta with a relative data folder",
       "beta",
       {{"KYN_DESKTOP_DATA_DIR", "data"}},
       "KYN_DESKTOP_DATA_DIR must be absolute",
       {{"KYN_DESKTOP_ACCOUNT_CLIENT", "kyn-desktop-beta"}, {"KYN_AGENT_HOSTED_SEARCH", "production"}},
       ""},
      {"beta with a data folder",
       "beta",
       {{"KYN_DESKTOP_DATA_DIR", "@/data/beta//"}, {"KYN_HOME", "/kept"}, {"KYN_CONFIG_PATH", "   "}},
       "",
       {{"KYN_DESKTOP_ACCOUNT_CLIENT", "kyn-desktop-beta"},
        {"KYN_AGENT_HOSTED_SEARCH", "production"},
        {"KYN_CONFIG_PATH", "@/data/beta/.kyn.json"},
        {"KYN_HOME", "/kept"},
        {"KYN_NO_PROJECT_WORKSPACE", "@/data/beta/.kyn/workspace"}},
       "data/beta"},
      {"dev keeps its state apart",
       "dev",
       {},
       "",
       {{"KYN_CONFIG_PATH", dev + "/.kyn.json"},
        {"KYN_HOME", dev + "/.kyn"},
        {"KYN_NO_PROJECT_WORKSPACE", dev + "/.kyn/workspace"},
        {"KYN_AGENT_HOSTED_SEARCH", "staging"},
        {"KYN_ACCOUNT_BASE_URL", "https://staging.test"},
        {"KYN_MODEL_CAPABILITY_CATALOG_URL", "https://staging.test/api/v1/model-capabilities/v1.json"}},
       "home/.config/KYN Dev"},
      {"dev follows XDG_CONFIG_HOME and keeps a chosen search",
       "dev",
       {{"XDG_CONFIG_HOME", "@/xdg"}, {"KYN_AGENT_HOSTED_SEARCH", "production"}},
       "",
       {{"KYN_CONFIG_PATH", "@/xdg/KYN Dev/.kyn.json"},
        {"KYN_HOME", "@/xdg/KYN Dev/.kyn"},
        {"KYN_NO_PROJECT_WORKSPACE", "@/xdg/KYN Dev/.kyn/workspace"},
        {"KYN_AGENT_HOSTED_SEARCH", "production"},
        {"KYN_ACCOUNT_BASE_URL", "https://staging.test"},
        {"KYN_MODEL_CAPABILITY_CATALOG_URL", "https://staging.test/api/v1/model-capabilities/v1.json"}},
       "xdg/KYN Dev"},
      {"dev refuses a production endpoint",
       "dev",
       {{"KYN_ACCOUNT_BASE_URL", "https://prod.test"}},
       "KYN Agent Dev account endpoint must use the test environment",
       {{"KYN_ACCOUNT_BASE_URL", "https://prod.test"}},
       "home/.config/KYN Dev"},
      {"unknown channel touches nothing", "nightly", {}, "", {}, ""},
  };
  // Replaces the first "@" only, which is enough because no value in the table holds more than
  // one.
  auto rooted = [&](std::string v) {
    if (auto at = v.find('@'); at != std::string::npos) v.replace(at, 1, root_.string());
    return v;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useBuild(c.channel);
    for (auto* v : kWatched) unsetEnv(v);
    unsetEnv("KYN_DESKTOP_DATA_DIR");
    unsetEnv("XDG_CONFIG_HOME");
    // Removing the folder makes the later check meaningful: a "KYN Dev" folder left by the
    // previous dev row would otherwise pass for one created by this row.
    fs::remove_all(root_ / "home" / ".config");
    for (const auto& [k, v] : c.given) setEnv(k, rooted(v));

    auto st = PrepareDesktopChannelEnvironment();
    if (c.wantErr.empty())
      ASSERT_TRUE(st) << st.error().Message();
    else {
      // A failed ASSERT leaves the test function, so the remaining rows do not run; a failed
      // EXPECT lets them go on.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.wantErr);
    }
    // Values are compared untrimmed, so the row with spaces around the production endpoint proves
    // that the variable is not rewritten. Comparing with nullopt tells an unset variable from an
    // empty one.
    for (auto* v : kWatched) {
      auto want = c.want.find(v);
      if (want == c.want.end())
        EXPECT_EQ(getEnv(v), std::nullopt) << v;
      else
        EXPECT_EQ(getEnv(v), rooted(want->second)) << v;
    }
    if (!c.stateHome.empty()) {
      struct stat s {};
      ASSERT_EQ(::stat((root_ / c.stateHome).c_str(), &s), 0);
      EXPECT_TRUE(S_ISDIR(s.st_mode));
      // The mask drops the file type bits and keeps the permissions, so access for group or others
      // would fail here.
      EXPECT_EQ(s.st_mode & 0777, 0700u);
    }
    // The relative value "data" must be refused without creating that folder under the working
    // folder.
    EXPECT_FALSE(fs::exists(root_ / "work" / "data"));
  }
}

TEST_F(ChannelEnvTest, StateHomeByChannel) {
  useBuild("stable");
  setEnv("KYN_DESKTOP_DATA_DIR", "/ignored");
  // Falling back to "?" turns an unexpected error into a readable mismatch instead of an access to
  // a missing value.
  EXPECT_EQ(channelStateHomeDir().value_or("?"), home());

  useBuild("beta");
  setEnv("KYN_DESKTOP_DATA_DIR", " /data/./x/ ");
  // Trimming comes first, then cleaning: " /data/./x/ " becomes "/data/./x/" and then "/data/x".
  EXPECT_EQ(channelStateHomeDir().value_or("?"), "/data/x");
  setEnv("KYN_DESKTOP_DATA_DIR", "x/y");
  ASSERT_FALSE(channelStateHomeDir());
  EXPECT_EQ(channelStateHomeDir().error().Message(), "KYN_DESKTOP_DATA_DIR must be absolute");

  useBuild("dev");
  unsetEnv("KYN_DESKTOP_DATA_DIR");
  EXPECT_EQ(channelStateHomeDir().value_or("?"), home() + "/.config/KYN Dev");
  // A relative XDG_CONFIG_HOME is passed over, so the folder is the same as with the variable
  // unset.
  setEnv("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(channelStateHomeDir().value_or("?"), home() + "/.config/KYN Dev");
}

}  // namespace
}  // namespace kyn::app
