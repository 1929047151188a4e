/*
 * Checks the identity stamped into the test binary itself, then the decisions that follow from a
 * channel. The channel tests put a build in place with useBuild and read it back through the
 * public functions, so they cover the path from identity to channel to metadata. The last test
 * looks at the JSON form of that metadata, its member order and the members that vanish when
 * empty.
 */
#include "app/core/buildinfo.h"

#include "app/core/channel.h"
#include "app/core/test_support.h"
#include "base/time.h"

namespace kyn::app {
namespace {

using testing::AppEnvTest;

TEST(BuildStamp, CarriesCommitDateChannelAndBundle) {
  BuildIdentity id = stampedBuildIdentity();
  EXPECT_FALSE(id.commit.empty());  // a hash, or "unknown" outside a git checkout
  EXPECT_TRUE(ParseRFC3339(id.buildDate)) << id.buildDate;
  EXPECT_FALSE(id.channel.empty());
  // Only the prefix is compared, so a build may carry a longer bundle ID.
  EXPECT_TRUE(id.bundleID.starts_with("com.velmora.kyn-app")) << id.bundleID;
  EXPECT_EQ(id.mainPath, "kyn");
  EXPECT_EQ(platformString(), platformOS() + "/" + platformArch());
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(platformString(), "linux/amd64");
#endif
}

class ChannelTableTest : public AppEnvTest {};

TEST_F(ChannelTableTest, EachChannelDecidesBrandServiceAndAccountClient) {
  struct Case {
    std::string channel, brand, environment, origin, client;
    bool known;
  };
  // The "nightly" row pins the treatment of an unknown name: it gets the stable brand and the
  // production service, yet no account client, so asking for one must fail.
  const std::vector<Case> cases = {
      {"stable", "KYN Agent", "production", "https://prod.test", "kyn-desktop", true},
      {"beta", "KYN Agent Beta", "production", "https://prod.test", "kyn-desktop-beta", true},
      {"dev", "KYN Agent Dev", "sandbox", "https://staging.test", "kyn-desktop-dev", true},
      {"nightly", "KYN Agent", "production", "https://prod.test", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    useBuild(c.channel);
    EXPECT_EQ(buildChannel(), c.channel);
    EXPECT_EQ(isKnownChannel(c.channel), c.known);
    EXPECT_EQ(DesktopDisplayName(), c.brand);
    BuildMetadata m = CurrentBuildMetadata();
    EXPECT_EQ(m.UpdateChannel, c.channel);
    EXPECT_EQ(m.AppName, c.brand);
    EXPECT_EQ(m.Environment, c.environment);
    EXPECT_EQ(m.APIOrigin, c.origin);
    auto client = desktopAccountClient(c.channel);
    if (c.known) {
      ASSERT_TRUE(client);
      EXPECT_EQ(*client, c.client);
    } else {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().Message(), "ACCOUNT_CHANNEL_INVALID");
    }
  }
  // Kept out of the table because the loop expects buildChannel() to return its input, and here ""
  // must become "stable".
  useBuild("");
  EXPECT_EQ(buildChannel(), "stable");  // a build that set no channel
}

TEST_F(ChannelTableTest, IsolationByChannelAndDataDir) {
  struct Case {
    std::string channel;
    std::optional<std::string> dataDir;
    bool isolated;
  };
  // A blank folder counts as unset, so beta with "   " is not isolated. "relative" still isolates,
  // because isolatedDesktopState() only asks whether a value is present; channelStateHomeDir() is
  // what rejects it. Stable and unknown channels ignore the variable.
  const std::vector<Case> cases = {
      {"stable", std::nullopt, false}, {"stable", "/x", false},  {"beta", std::nullopt, false},
      {"beta", "   ", false},          {"beta", "/x", true},     {"beta", "relative", true},
      {"dev", std::nullopt, true},     {"nightly", "/x", false},
  };
  for (const auto& c : cases) {
    useBuild(c.channel);
    if (c.dataDir)
      setEnv("KYN_DESKTOP_DATA_DIR", *c.dataDir);
    else
      unsetEnv("KYN_DESKTOP_DATA_DIR");
    EXPECT_EQ(isolatedDesktopState(), c.isolated) << c.channel << " " << c.dataDir.value_or("<unset>");
  }
}

TEST_F(ChannelTableTest, MetadataJsonKeepsOrderAndOmitsEmptyMembers) {
  useBuild("dev", "  v2.0.1 ");
  // The conversion uses the fields registered for BuildMetadata, and their registration order is
  // the key order expected below.
  Json j = CurrentBuildMetadata();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"update_channel", "environment", "api_origin", "app_name", "version", "commit",
                                      "build_date", "toolchain", "os", "arch", "main_path", "main_version"}));
  EXPECT_EQ(j["version"], "v2.0.1");
  EXPECT_EQ(j["commit"], "0123abcd");
  EXPECT_EQ(j["os"], platformOS());
  EXPECT_EQ(j["arch"], platformArch());
  EXPECT_EQ(j["toolchain"], toolchainVersion());

  // An identity with only a channel separates the two treatments of empty text: version and commit
  // get substitutes, while the build date and main members are dropped from the JSON.
  BuildIdentity bare;
  bare.channel = "beta";
  useBuild(bare);
  j = CurrentBuildMetadata();
  EXPECT_EQ(j["version"], "dev");
  EXPECT_EQ(j["commit"], "unknown");
  EXPECT_FALSE(j.contains("build_date"));
  EXPECT_FALSE(j.contains("main_path"));
  EXPECT_FALSE(j.contains("main_version"));
}

}  // namespace
}  // namespace kyn::app
