/*
 * Checks the skins that ship with the program, first as packages and then as copies in a store.
 * The first test parses the source folders named by KYN_BUILTIN_THEMES_DIR, while the others run
 * materializeBuiltinThemeSkins on a temporary root and so use the embedded files. A skin or
 * version added to the build has to be added to the expected lists here too.
 */
#include "skins/builtin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "skins/store.h"
#include "skins/test_support.h"

namespace kyn::skins {
namespace {

using namespace testing;

TEST(BuiltinSkins, EveryCarriedVersionIsAValidPackage) {
  const std::vector<std::pair<std::string, std::string>> versions{
      {"kyn.aurora", "1.0.0"}, {"kyn.aurora", "1.1.0"}, {"kyn.dusk", "1.0.0"}, {"kyn.mint", "2.2.0"},
      {"kyn.mocha", "1.0.0"},  {"kyn.mocha", "1.1.0"},  {"kyn.noir", "1.0.0"}, {"kyn.noir", "1.1.0"},
      {"kyn.nord", "1.0.0"},   {"kyn.pulse", "1.0.1"},
  };
  for (const auto& [id, version] : versions) {
    auto p = parseThemeSkinDir(std::string(KYN_BUILTIN_THEMES_DIR) + "/" + id + "/" + version);
    // ASSERT rather than EXPECT, because the lines below dereference p.
    ASSERT_TRUE(p) << id << "@" << version << ": " << p.error().Message();
    EXPECT_EQ(p->manifest.id, id);
    EXPECT_EQ(p->manifest.version, version);
    EXPECT_TRUE(p->tokensDark) << id;
    EXPECT_EQ(p->manifest.author, "velmora");
  }
  // The ten versions above reduce to seven ids, sorted by name.
  EXPECT_EQ(builtinThemeSkinIDs(), (std::vector<std::string>{"kyn.aurora", "kyn.dusk", "kyn.mint", "kyn.mocha",
                                                             "kyn.noir", "kyn.nord", "kyn.pulse"}));
  EXPECT_TRUE(isBuiltinThemeSkin("kyn.nord"));
  // A prefix of a real id must not match.
  EXPECT_FALSE(isBuiltinThemeSkin("kyn.nor"));
}

TEST(BuiltinSkins, CopiedOnceAndNeverOverwritten) {
  TempDir tmp;
  std::string root = tmp.path() + "/themes";
  auto first = materializeBuiltinThemeSkins(root);
  EXPECT_TRUE(first.error.empty());
  EXPECT_EQ(first.files, static_cast<int>(builtinThemeFiles().size()));
  std::vector<std::string> listed;
  // The listing shows one entry per id, at its highest version: kyn.mocha appears as 1.1.0
  // although 1.0.0 is copied as well.
  for (const auto& r : listThemeSkins(root)) listed.push_back(r.manifest.id + "@" + r.manifest.version);
  EXPECT_EQ(listed, (std::vector<std::string>{"kyn.aurora@1.1.0", "kyn.dusk@1.0.0", "kyn.mint@2.2.0", "kyn.mocha@1.1.0",
                                              "kyn.noir@1.1.0", "kyn.nord@1.0.0", "kyn.pulse@1.0.1"}));
  EXPECT_EQ(materializeBuiltinThemeSkins(root).files, 0);

  std::string wallpaper = root + "/kyn.mocha/1.1.0/assets/wallpaper.png";
  std::string tokens = root + "/kyn.nord/1.0.0/tokens/light.json";
  // One file is removed and another edited; the next run may restore only the removed one, hence a
  // count of 1.
  ASSERT_EQ(::unlink(wallpaper.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(tokens, "{\"edited\":true}"));
  EXPECT_EQ(materializeBuiltinThemeSkins(root).files, 1);
  EXPECT_TRUE(ReadFile(wallpaper)->starts_with("\x89PNG"));
  EXPECT_EQ(ReadFile(tokens).value(), "{\"edited\":true}");
}

TEST(BuiltinSkins, ARootThatIsAFileStopsTheWalk) {
  TempDir tmp;
  std::string root = tmp.path() + "/themes";
  // With a plain file in the root's place no skin folder can be made below it, so the walk ends
  // before the first write.
  ASSERT_TRUE(WriteFileAtomic(root, "x"));
  auto r = materializeBuiltinThemeSkins(root);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.files, 0);
}

}  // namespace
}  // namespace kyn::skins
