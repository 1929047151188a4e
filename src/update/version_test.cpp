/*
 * Checks version ordering, tag trimming, asset names and the file name filter through tables of
 * inputs and expected results. The functions are pure, so the rows are independent and a new rule
 * needs only a new row.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace kyn::update {
namespace {

TEST(VersionComparison, FollowsReleaseAndPreReleaseOrder) {
  struct Case {
    const char* current;
    const char* latest;
    bool newer;
  } cases[] = {
      {"v1.0.22", "1.0.22", false},
      {"1.0.22-beta.1", "1.0.22", true},
      {"1.0.22", "1.0.22-beta.3", false},
      {"1.0.22-beta.2", "1.0.22-beta.10", true},
      {"1.0.22-beta", "1.0.22-beta.1", true},
      {"1.2", "1.2.0", false},
      {"1.0.22", "1.0.22.1", false},
      {"1.0.22", "1.0.23", true},
      {"1.1.0", "1.0.99", false},
      {"2.0.0", "10.0.0", true},
      {"1.0.22-beta.10", "1.0.22-beta.9", false},
      {"1.0.22-alpha", "1.0.22-beta", true},
      {"", "1.0.0", false},
      {"1.0.0", "  ", false},
      {" v1.0.0 ", "v1.0.1", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isNewerVersion(c.current, c.latest), c.newer) << c.current << " -> " << c.latest;
}

TEST(TagPrefix, DropsOneLowerCaseV) {
  EXPECT_EQ(trimTagPrefix(" v1.2.3 "), "1.2.3");
  EXPECT_EQ(trimTagPrefix("vv1"), "v1");
  EXPECT_EQ(trimTagPrefix("V1.0"), "V1.0");
}

// The rows sit on both sides of the prefix change: 1.0.18 has the old one, 1.0.19 the new.
// 1.0.19-rc.1 takes the new one too, since only its base number counts.
TEST(AssetNaming, NamesArchivesByReleaseAndSystem) {
  struct Case {
    const char* tag;
    const char* os;
    const char* arch;
    const char* name;  // nullptr: nothing published
  } cases[] = {
      {"v1.0.18", "darwin", "amd64", "kyn-app_1.0.18_darwin-amd64.dmg"},
      {"v1.0.19", "darwin", "amd64", "kyn-agent_1.0.19_darwin-amd64.dmg"},
      {"v1.1.0-beta.1", "darwin", "amd64", "kyn-agent_1.1.0-beta.1_darwin-amd64.dmg"},
      {"v1.0.18", "linux", "amd64", "kyn-app_1.0.18_linux-amd64.tar.gz"},
      {"v1.2.0", "linux", "amd64", "kyn-agent_1.2.0_linux-amd64.tar.gz"},
      {"v1.0.19-rc.1", "linux", "arm64", "kyn-agent_1.0.19-rc.1_linux-arm64.tar.gz"},
      {"v1.2.0", "windows", "amd64", "kyn-agent-setup-v1.2.0.exe"},
      {"v1.2.0", "linux", "386", nullptr},
      {"v1.2.0", "freebsd", "amd64", nullptr},
  };
  for (const auto& c : cases) {
    auto got = desktopAssetName(c.tag, c.os, c.arch);
    // The name is dereferenced only after ASSERT_TRUE, because an empty optional has no value to
    // read.
    if (c.name) {
      ASSERT_TRUE(got) << c.tag << " " << c.os << "/" << c.arch;
      EXPECT_EQ(*got, c.name);
    } else {
      EXPECT_FALSE(got) << c.tag << " " << c.os << "/" << c.arch;
    }
  }
}

// The name with an embedded zero byte is built with an explicit length of 12; from a bare literal
// it would end at "kyn" and be refused for its suffix instead.
TEST(AssetNaming, RefusesNamesThatLeaveTheCacheFolder) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"kyn-agent_1.2.0_linux-amd64.tar.gz", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../kyn.tar.gz", false},
      {"sub/kyn.tar.gz", false},
      {"a\\b.tar.gz", false},
      {std::string("kyn\0x.tar.gz", 12), false},
      {"kyn.dmg", false},
      {".tar.gz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeAssetName(c.name, ".tar.gz"), c.ok) << c.name;
}

}  // namespace
}  // namespace kyn::update
