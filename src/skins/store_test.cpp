/*
 * Runs the store against real folders in a temporary directory. Valid skins go in through
 * installThemeSkin; states it would refuse or never produce are written straight to disk with
 * putFiles. The results are read back mostly through the list, and the install tests also look at
 * the folders themselves for leftovers.
 */
#include "skins/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "skins/builtin.h"
#include "skins/test_support.h"

namespace kyn::skins {
namespace {

using namespace testing;

// merge keeps the entries already present, so extra can add files but cannot replace the manifest
// or another fixture file. The set must be valid, since value() is taken unchecked.
ParsedSkin parsed(const Json& manifest, FileMap extra = {}) {
  FileMap files = skinFiles(manifest);
  files.merge(extra);
  return parseThemeSkinFiles(files).value();
}

// Flattens the list to "id@version" or "id@broken", so one comparison covers order, choice of
// version and state.
std::vector<std::string> listed(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& r : listThemeSkins(root))
    out.push_back(r.manifest.id + "@" + (r.broken ? std::string("broken") : r.manifest.version));
  return out;
}

TEST(SkinStore, InstallListsTheNewestVersionAndRefusesARepeat) {
  TempDir tmp;
  std::string root = tmp.path() + "/themes";
  EXPECT_TRUE(listThemeSkins(root).empty());  // no folder yet
  ASSERT_TRUE(installThemeSkin(root, parsed(manifestJson("acme.ocean", "1.2.0"))));
  EXPECT_EQ(listed(root), std::vector<std::string>{"acme.ocean@1.2.0"});

  // The same id and version again is refused even though the content is identical; nothing is
  // overwritten.
  auto again = installThemeSkin(root, parsed(manifestJson("acme.ocean", "1.2.0")));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "皮肤 acme.ocean@1.2.0 已安装，如需重装请先删除");

  // Installing an older version succeeds but does not change what is listed.
  ASSERT_TRUE(installThemeSkin(root, parsed(manifestJson("acme.ocean", "1.0.0"))));
  EXPECT_EQ(listed(root), std::vector<std::string>{"acme.ocean@1.2.0"});
  // As text "1.10.0" sorts before "1.2.0", so this holds only if versions compare as numbers.
  ASSERT_TRUE(installThemeSkin(root, parsed(manifestJson("acme.ocean", "1.10.0"))));
  EXPECT_EQ(listed(root), std::vector<std::string>{"acme.ocean@1.10.0"});

  // Installed files are the package's; no staging folder stays behind.
  EXPECT_EQ(ReadFile(root + "/acme.ocean/1.10.0/tokens/dark.json").value(), tokensJson("#8888ff"));
  for (const auto& e : std::filesystem::directory_iterator(root))
    EXPECT_FALSE(e.path().filename().string().starts_with(".staging-")) << e.path();
  struct stat sb {};
  ASSERT_EQ(stat((root + "/acme.ocean/1.10.0").c_str(), &sb), 0);
  // The mode of the staging folder made by mkdtemp, kept through the rename.
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
}

TEST(SkinStore, VersionOrderIsNumeric) {
  // Pre-release and build text make no difference, so "1.0.0-rc.1" equals "1.0.0" here, unlike in
  // full semver ordering.
  const std::vector<std::tuple<std::string, std::string, int>> cases{
      {"1.10.0", "1.9.0", 1},  {"1.9.0", "1.10.0", -1}, {"1.0.0-rc.1", "1.0.0", 0},
      {"2.0.0+b", "2.0.0", 0}, {"0.0.1", "0.0.2", -1},  {"10.0.0", "9.99.99", 1},
  };
  for (const auto& [a, b, want] : cases) EXPECT_EQ(compareSemverNumeric(a, b), want) << a << " vs " << b;

  TempDir tmp;
  for (const auto& v : {"1.0.0", "1.0.0-beta"})
    putFiles(tmp, "themes/acme.same/" + std::string(v), skinFiles(manifestJson("acme.same", v)));
  // The last two names are not strict versions and must not win despite their higher numbers. All
  // four manifests say 1.0.0, as the folder's name decides and is not compared with the manifest.
  for (const auto& v : {"1.9.0", "1.10.0", "v2.0.0", "2.0"})
    putFiles(tmp, "themes/acme.num/" + std::string(v), skinFiles(manifestJson("acme.num", "1.0.0")));
  auto recs = listThemeSkins(tmp.path() + "/themes");
  ASSERT_EQ(recs.size(), 2u);
  // Equal by comparison: the first in name order stays.
  EXPECT_EQ(recs[1].manifest.id, "acme.same");
  EXPECT_EQ(recs[1].manifest.version, "1.0.0");
}

TEST(SkinStore, BrokenSkinsListWithTheirIdAndCanBeRemoved) {
  TempDir tmp;
  std::string root = tmp.path() + "/themes";
  ASSERT_TRUE(installThemeSkin(root, parsed(manifestJson("acme.good"))));
  (void)MakeDirs(root + "/acme.empty");
  // The good 1.0.0 does not rescue this skin: 2.0.0 is the newest, fails to parse, and makes the
  // skin broken.
  putFiles(tmp, "themes/acme.bad/1.0.0", skinFiles(manifestJson("acme.bad")));
  putFiles(tmp, "themes/acme.bad/2.0.0", {{"theme.json", "{not json"}});
  // The manifest is valid, but the token file it names is absent.
  putFiles(tmp, "themes/acme.tok/1.0.0", {{"theme.json", manifestJson("acme.tok").dump()}});  // tokens missing
  // A manifest that names another skin than its folder: listed under the folder, to be removed.
  putFiles(tmp, "themes/acme.moved/1.0.0", skinFiles(manifestJson("acme.other")));
  // A capital, too few letters, an underscore and a leading dot: none is a valid id, so these
  // folders do not show up at all, not even as broken.
  for (const auto& hidden : {"Acme.caps", "ab", "acme_under", ".staging-x"})
    putFiles(tmp, "themes/" + std::string(hidden) + "/1.0.0", skinFiles(manifestJson("acme.hidden")));
  EXPECT_EQ(listed(root), (std::vector<std::string>{"acme.bad@broken", "acme.empty@broken", "acme.good@1.0.0",
                                                    "acme.moved@broken", "acme.tok@broken"}));
  // The list is sorted by id, so the first record is acme.bad. It must hold nothing of the
  // readable 1.0.0 beside it.
  auto bad = listThemeSkins(root)[0];
  EXPECT_TRUE(bad.manifest.name.empty());
  EXPECT_TRUE(bad.tokensLight.empty());

  EXPECT_EQ(findThemeSkinRecord(root, "acme.bad").error().Message(), "皮肤 acme.bad 已损坏，请删除后重装");
  EXPECT_EQ(findThemeSkinRecord(root, "acme.none").error().Message(), "皮肤 acme.none 未安装");
  EXPECT_TRUE(findThemeSkinRecord(root, "acme.good"));
  EXPECT_FALSE(loadAppliedThemeSkin(root, "acme.bad"));
  // A blank id stands for no skin applied and gives nothing.
  EXPECT_FALSE(loadAppliedThemeSkin(root, " "));
  ASSERT_TRUE(loadAppliedThemeSkin(root, "acme.good"));
  EXPECT_EQ(loadAppliedThemeSkin(root, "acme.good")->tokensDark->at("brand"), "#8888ff");

  ASSERT_TRUE(removeThemeSkin(root, "acme.bad"));
  // The first removal took the whole skin folder with both versions, so the second finds nothing.
  EXPECT_EQ(removeThemeSkin(root, "acme.bad").error().Message(), "皮肤 acme.bad 未安装");
  EXPECT_EQ(removeThemeSkin(root, "../x").error().Message(), "皮肤 id 不合法");
  // The id claimed inside acme.moved leads nowhere; only the folder's name finds and removes it.
  EXPECT_EQ(findThemeSkinRecord(root, "acme.other").error().Message(), "皮肤 acme.other 未安装");
  ASSERT_TRUE(removeThemeSkin(root, "acme.moved"));
  // Five were listed and two are removed.
  EXPECT_EQ(listed(root).size(), 3u);
}

TEST(SkinStore, WallpaperStateCarriesAssetURLs) {
  TempDir tmp;
  // The space makes the URLs below depend on the escaping of the root as well.
  std::string root = tmp.path() + "/my themes";
  Json v1 = manifestJson("acme.one");
  v1["schemaVersion"] = 1;
  v1["wallpaper"] = "assets/w.png";
  ASSERT_TRUE(installThemeSkin(root, parsed(v1, {{"assets/w.png", pngBytes()}})));
  Json v2 = manifestJson("acme.two");
  // The scrim is padded on purpose: the manifest accepts it and the wallpaper state has to return
  // it trimmed.
  v2["wallpapers"] = {{"chrome", {{"dark", "d.png"}, {"anchor", "left"}, {"fit", "contain"}, {"scrim", " #0008 "}}},
                      {"panel", {{"effect", "grid"}}}};
  ASSERT_TRUE(installThemeSkin(root, parsed(v2, {{"d.png", pngBytes()}})));
  ASSERT_TRUE(installThemeSkin(root, parsed(manifestJson("acme.zero"))));

  // Sorted by id, so the indexes 0, 1 and 2 are acme.one, acme.two and acme.zero.
  auto recs = listThemeSkins(root);
  ASSERT_EQ(recs.size(), 3u);
  ASSERT_TRUE(recs[0].wallpapers);
  ASSERT_EQ(recs[0].wallpapers->size(), 1u);
  // Version 1 knows a single image, which has to arrive as the light image of canvas with the
  // other fields empty.
  const auto& canvas = recs[0].wallpapers->at("canvas");
  EXPECT_EQ(canvas.light, themeAssetURL(root + "/acme.one/1.0.0/assets/w.png"));
  EXPECT_TRUE(canvas.dark.empty() && canvas.anchor.empty() && canvas.fit.empty() && canvas.effect.empty());
  const auto& chrome = recs[1].wallpapers->at("chrome");
  EXPECT_TRUE(chrome.light.empty());
  EXPECT_EQ(chrome.scrim, "#0008");
  EXPECT_EQ(chrome.anchor, "left");
  EXPECT_EQ(recs[1].wallpapers->at("panel").effect, "grid");
  // Without any wallpaper the state is unset, not an empty map.
  EXPECT_FALSE(recs[2].wallpapers);
  // Slashes become %2F and the space '+', while '~', '_', '-' and '.' stay as they are.
  EXPECT_EQ(themeAssetURL("/tmp/my themes/a~b_c-d.png"), "/kyn/theme-asset?path=%2Ftmp%2Fmy+themes%2Fa~b_c-d.png");
}

TEST(SkinStore, APackageCannotTakeABuiltinSkinsId) {
  TempDir tmp;
  std::string root = tmp.path() + "/themes";
  (void)materializeBuiltinThemeSkins(root);
  auto refused = installThemeSkin(root, parsed(manifestJson("kyn.nord", "9.0.0")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "皮肤 id kyn.nord 属于内置皮肤，导入的皮肤包不能使用它；请在 theme.json 中换一个 id");
  // The refusal comes before any folder is made.
  EXPECT_FALSE(std::filesystem::exists(root + "/kyn.nord/9.0.0"));
  // One put there before ids were checked does not take the built-in skin's place.
  putFiles(tmp, "themes/kyn.nord/9.0.0", skinFiles(manifestJson("kyn.nord", "9.0.0")));
  for (const auto& rec : listThemeSkins(root))
    if (rec.manifest.id == "kyn.nord") {
      EXPECT_FALSE(rec.broken);
      EXPECT_EQ(rec.manifest.version, builtinThemeSkinVersion("kyn.nord"));
      // Keeps the check above meaningful should the built-in version ever become 9.0.0.
      EXPECT_NE(rec.manifest.version, "9.0.0");
    }
  EXPECT_EQ(builtinThemeSkinVersion("kyn.aurora"), "1.1.0");
  // The empty string is how the store tells that an id is not built-in.
  EXPECT_EQ(builtinThemeSkinVersion("acme.ocean"), "");
}

TEST(SkinStore, AnInstallRefusedWhileWritingLeavesNoFolder) {
  TempDir tmp;
  std::string root = tmp.path() + "/themes";
  // A file and a folder of the same name: the second write fails.
  ParsedSkin half = parsed(manifestJson("acme.half"));
  // Added after parsing, straight into the file map, so that the failure happens in the middle of
  // writing and not in the parser.
  half.files["theme.json/x.png"] = pngBytes();
  ASSERT_FALSE(installThemeSkin(root, half));
  // The skin's folder was created by this very install, so the cleanup has to take it away again.
  EXPECT_FALSE(std::filesystem::exists(root + "/acme.half"));
  EXPECT_TRUE(listThemeSkins(root).empty());  // no broken skin
  // A skin already there keeps its folder when a new version fails.
  ASSERT_TRUE(installThemeSkin(root, parsed(manifestJson("acme.kept"))));
  ParsedSkin next = parsed(manifestJson("acme.kept", "2.0.0"));
  next.files["theme.json/x.png"] = pngBytes();
  ASSERT_FALSE(installThemeSkin(root, next));
  // Here the folder existed beforehand, so the cleanup removes only the staging folder and 1.0.0
  // stays listed.
  EXPECT_EQ(listed(root), std::vector<std::string>{"acme.kept@1.0.0"});
  for (const auto& e : std::filesystem::directory_iterator(root))
    EXPECT_FALSE(e.path().filename().string().starts_with(".staging-")) << e.path();
}

}  // namespace
}  // namespace kyn::skins
