/*
 * Feeds the skin reader small inputs and compares the outcome, mostly the exact error text, so
 * rewording a message breaks these tests. Three ways in are covered: an archive as bytes, a folder
 * on disk and a ready map of files; the checks for entry names, colours, token files and manifests
 * are also called directly. The usual pattern starts from the valid fixture of skinFiles() or
 * manifestJson() and changes one thing, so a failure points at that change.
 */
#include "skins/package.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "skins/test_support.h"

namespace kyn::skins {
namespace {

using namespace testing;

// Turns either outcome into text, so an input that is wrongly accepted shows up as "<ok>" in the
// failed comparison and error() is never asked of a success.
std::string errorOf(const Result<ParsedSkin>& r) {
  return r ? std::string("<ok>") : r.error().Message();
}

// Equality over the whole map means the extra file has to come back too, with its bytes unchanged.
// ASSERT guards the lines that dereference the result.
TEST(SkinPackage, ArchiveRoundTripKeepsEveryFile) {
  FileMap files = skinFiles();
  files["assets/unused.webp"] = "RIFF0000WEBPVP8 ";
  auto parsed = parseThemeSkinPackage(zipOf(files));
  ASSERT_TRUE(parsed) << parsed.error().Message();
  EXPECT_EQ(parsed->manifest.id, "acme.ocean");
  EXPECT_EQ(parsed->files, files);
  EXPECT_EQ(parsed->tokensLight.at("brand"), "#4b3fe3");
  ASSERT_TRUE(parsed->tokensDark);
  EXPECT_EQ(parsed->tokensDark->at("brand"), "#8888ff");
}

// The limit is inclusive: 200 entries pass and 201 fail. About half of the added entries are
// directories, so a reader counting only files would stay well below 200 and accept the second
// archive.
TEST(SkinPackage, EntryCountIncludesDirectoriesAndStopsAt200) {
  // The loop runs on entries.size(), not on i, so the fixture's own files are part of the total.
  // Even i adds a file such as extra/0.json, odd i a directory such as dir1/.
  auto withEntries = [](int total) {
    auto entries = entriesOf(skinFiles());
    for (int i = 0; static_cast<int>(entries.size()) < total; ++i) {
      if (i % 2)
        entries.push_back({"dir" + std::to_string(i) + "/", "", true});
      else
        entries.push_back({"extra/" + std::to_string(i) + ".json", "{}"});
    }
    // An entry list is zipped as it stands, because a FileMap has no way to mark an entry as a
    // directory.
    return rawZip(entries);
  };
  EXPECT_TRUE(parseThemeSkinPackage(withEntries(200)));
  EXPECT_EQ(errorOf(parseThemeSkinPackage(withEntries(201))), "皮肤包条目数超上限（200）");
}

TEST(SkinPackage, FileAndPackageSizeLimits) {
  // Adds one file per size, named assets/f0.png, assets/f1.png and so on. The content is plain
  // 'x', which passes because the image check covers only files the manifest refers to.
  auto with = [](std::vector<size_t> sizes) {
    FileMap files = skinFiles();
    for (size_t i = 0; i < sizes.size(); ++i)
      files["assets/f" + std::to_string(i) + ".png"] = std::string(sizes[i], 'x');
    return parseThemeSkinPackage(zipOf(files));
  };
  const size_t mib8 = static_cast<size_t>(kMaxFileBytes);
  EXPECT_TRUE(with({mib8}));
  EXPECT_EQ(errorOf(with({mib8 + 1})), "皮肤包单文件超上限（assets/f0.png）");
  // What the fixture leaves of the package limit. The first map entry is taken to be theme.json,
  // which the loop then leaves out; a fixture file sorting before theme.json would be subtracted
  // twice and theme.json not at all.
  size_t rest = static_cast<size_t>(kMaxPackageBytes) - skinFiles().begin()->second.size();
  for (const auto& [k, v] : skinFiles())
    if (k != "theme.json") rest -= v.size();
  // Two files at the single-file limit plus the remainder hit the package limit to the byte. One
  // byte more in the third file must fail on the total, not on that file's own size.
  EXPECT_TRUE(with({mib8, mib8, rest - 2 * mib8}));
  EXPECT_EQ(errorOf(with({mib8, mib8, rest - 2 * mib8 + 1})), "皮肤包总大小超上限（20MB）");
}

// A name is either rewritten to a plain relative path or refused, and want holds whichever of the
// two applies.
TEST(SkinPackage, EntryNamesAreNormalisedOrRefused) {
  struct Case {
    std::string name;
    std::string want;  // normalised name, or the error text
  };
  // Backslashes count as slashes, so "..\evil.json" is refused just like "../evil.json", though
  // the message quotes the name as given. ".." may cancel an earlier element ("a/../b.json" gives
  // "b.json") but may not climb above the root or leave nothing ("a/.."). Names that are blank or
  // start with a slash of either kind get the message without a name.
  const std::vector<Case> cases{
      {"tokens/light.json", "tokens/light.json"},
      {"a//b/./c.json", "a/b/c.json"},
      {"a\\b.json", "a/b.json"},
      {"a/../b.json", "b.json"},
      {"  x.json ", "x.json"},
      {"../evil.json", "皮肤包含非法路径条目：../evil.json"},
      {"a/../../evil.json", "皮肤包含非法路径条目：a/../../evil.json"},
      {"..\\evil.json", "皮肤包含非法路径条目：..\\evil.json"},
      {"C:evil.json", "皮肤包含非法路径条目：C:evil.json"},
      {"a/..", "皮肤包含非法路径条目：a/.."},
      {"/etc/passwd.json", "皮肤包含非法路径条目"},
      {"\\evil.json", "皮肤包含非法路径条目"},
      {"   ", "皮肤包含非法路径条目"},
  };
  for (const auto& c : cases) {
    auto r = safeThemeSkinEntryName(c.name);
    EXPECT_EQ(r ? *r : r.error().Message(), c.want) << c.name;
  }
  // In an archive the refused name ends the reading.
  auto entries = entriesOf(skinFiles());
  // Appended behind valid entries, so the whole package fails because of this one name instead of
  // being read without it.
  entries.push_back({"../../outside.json", "{}"});
  EXPECT_EQ(errorOf(parseThemeSkinPackage(rawZip(entries))), "皮肤包含非法路径条目：../../outside.json");
}

// The extension decides, and a name without one is refused. Dot files such as .DS_Store are an
// error here, whereas the folder reader passes over them.
TEST(SkinPackage, OnlyJsonAndImagesInAnArchive) {
  for (const std::string name : {"README.md", "logo.svg", "notes.txt", "LICENSE", ".DS_Store", "sub/.hidden"}) {
    FileMap files = skinFiles();
    files[name] = "x";
    EXPECT_EQ(errorOf(parseThemeSkinPackage(zipOf(files))),
              "皮肤包含不允许的文件类型：" + name + "（皮肤包只允许 JSON 与图片）");
  }
  // Extensions match in any letter case. The "x" in b.JpEg goes unchecked since no manifest field
  // names that file.
  FileMap upper = skinFiles();
  upper["assets/A.PNG"] = pngBytes();
  upper["assets/b.JpEg"] = "x";
  EXPECT_TRUE(parseThemeSkinPackage(zipOf(upper)));
}

// The manifest is looked up at the top of the archive only: "ocean/theme.json" does not count, so
// zipping the folder itself instead of its contents gives this error.
TEST(SkinPackage, ManifestInsideATopFolderIsMissing) {
  FileMap nested;
  for (const auto& [k, v] : skinFiles()) nested["ocean/" + k] = v;
  EXPECT_EQ(errorOf(parseThemeSkinPackage(zipOf(nested))), "皮肤包缺少 theme.json 清单");
  EXPECT_EQ(errorOf(parseThemeSkinPackage("not a zip")), "皮肤包不是有效的 zip 文件");
}

TEST(SkinPackage, CorruptEntryIsReportedWithItsName) {
  FileMap files = skinFiles();
  files["assets/a.png"] = std::string(4096, 'a');
  std::string zip = zipOf(files);
  // Flip a byte inside the compressed data of the last local entry.
  auto at = zip.rfind("assets/a.png", zip.find("PK\x01\x02"));
  // Without a match the write below would index far outside the string.
  ASSERT_NE(at, std::string::npos);
  // The name is 12 bytes long, so at + 14 lies two bytes past its end. XOR with a nonzero value is
  // sure to change the byte.
  zip[at + 14] ^= 0x5a;
  // Only the start is compared, as the reason after the colon is not fixed by this test.
  EXPECT_TRUE(errorOf(parseThemeSkinPackage(zip)).starts_with("读取皮肤文件 assets/a.png 失败："))
      << errorOf(parseThemeSkinPackage(zip));
}

TEST(SkinPackage, ColourLiterals) {
  // Hex colours need 3, 4, 6 or 8 digits, so five fail. Keywords and function names are
  // case-sensitive, and inside the brackets a percent sign or a slash is fine but a unit such as
  // "deg" is not.
  const std::vector<std::pair<std::string, bool>> cases{
      {"transparent", true},
      {"#abc", true},
      {"#abcd", true},
      {"#a1b2c3", true},
      {"#a1b2c3d4", true},
      {"#abcde", false},
      {"#ggg", false},
      {"rgb(1, 2, 3)", true},
      {"rgba(1,2,3,.5)", true},
      {"rgb(1 2 3 / 50%)", true},
      {"hsl(120, 50%, 50%)", true},
      {"hsla(-1, 0%, 0%, 1)", true},
      {"hsl(120deg, 50%, 50%)", false},
      {"red", false},
      {"Transparent", false},
      {"var(--x)", false},
      {"rgb()", false},
      {"RGB(1,2,3)", false},
      {"rgb(1,2,3", false},
      {"", false},
  };
  for (const auto& [v, ok] : cases) EXPECT_EQ(validateThemeSkinColorLiteral(v), ok) << v;
  // 4 + 59 + 1 characters make exactly 64, the longest literal accepted; the 65 of the last check
  // fail. That 59 ones in a row pass also shows that the shape is checked and not the range of the
  // numbers.
  std::string longOne = "rgb(" + std::string(59, '1') + ")";
  ASSERT_EQ(longOne.size(), 64u);
  EXPECT_TRUE(validateThemeSkinColorLiteral(longOne));
  EXPECT_FALSE(validateThemeSkinColorLiteral("rgb(" + std::string(60, '1') + ")"));
}

TEST(SkinPackage, TokenFiles) {
  // Built from the live list of required tokens, so adding one there does not break the cases
  // below.
  Json base = Json::object();
  for (const auto& n : themeSkinRequiredTokens()) base[n] = "#000";
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // "" accepted
  };
  // Both helpers edit a copy, which leaves base complete for the next case.
  auto without = [&](const char* key) {
    Json j = base;
    j.erase(key);
    return j.dump();
  };
  auto with = [&](const char* key, Json v) {
    Json j = base;
    j[key] = v;
    return j.dump();
  };
  // The label given to the parser opens most of the messages. A value is trimmed before it is
  // judged and quoted: "  blue " is reported as "blue". A value that is no string fails the file
  // as a whole without naming its key, and empty text counts as a missing file, not as bad JSON.
  const std::vector<Case> cases{
      {"required only", base.dump(), ""},
      {"optional token", with("brand", "#fff"), ""},
      {"padded value", with("text", "  #abc "), ""},
      {"missing text4", without("text4"), "浅色 token 缺少必填键 \"text4\""},
      {"unknown token", with("accent", "#fff"), "浅色 token 含未知键 \"accent\"（请对照皮肤协议白名单）"},
      {"bad colour", with("text", "  blue "), "浅色 token \"text\" 的值不是合法纯色：blue"},
      {"number", with("text", 1), "浅色 token 文件必须是扁平的「键→颜色」JSON 对象"},
      {"nested", with("text", Json::object()), "浅色 token 文件必须是扁平的「键→颜色」JSON 对象"},
      {"array", "[]", "浅色 token 文件必须是扁平的「键→颜色」JSON 对象"},
      {"empty", "", "缺少浅色 token 文件"},
  };
  for (const auto& c : cases) {
    auto r = parseThemeSkinTokens(c.text, "浅色");
    EXPECT_EQ(r ? std::string() : r.error().Message(), c.want) << c.name;
  }
  // An accepted value is also stored trimmed, so users of the map need not trim again.
  EXPECT_EQ(parseThemeSkinTokens(with("text", "  #abc "), "浅色")->at("text"), "#abc");
}

// Every case edits a fresh valid manifest and sends it through dump(), so the parser sees text as
// it would from a package.
TEST(SkinPackage, ManifestRules) {
  struct Case {
    std::string name;
    std::function<void(Json&)> edit;
    std::string want;  // "" accepted
  };
  // A missing schemaVersion reads as 0, while one of the wrong type is reported as bad JSON. "ab"
  // and "a.b" sit on either side of the minimum id length of 3. Paths are refused, not tidied:
  // "./tokens/light.json" is an error here although entry names in an archive are normalised.
  const std::vector<Case> cases{
      {"valid", [](Json&) {}, ""},
      {"schema 3", [](Json& m) { m["schemaVersion"] = 3; }, "不支持的皮肤协议版本：3（本应用支持 1、2）"},
      {"no schema", [](Json& m) { m.erase("schemaVersion"); }, "不支持的皮肤协议版本：0（本应用支持 1、2）"},
      {"schema as text", [](Json& m) { m["schemaVersion"] = "2"; }, "theme.json 不是合法 JSON"},
      {"name as number", [](Json& m) { m["name"] = 5; }, "theme.json 不是合法 JSON"},
      {"two-letter id", [](Json& m) { m["id"] = "ab"; },
       "皮肤 id 不合法（3-128 位小写字母/数字/./-，不以 . 或 - 开头）"},
      {"dot first", [](Json& m) { m["id"] = ".abc"; }, "皮肤 id 不合法（3-128 位小写字母/数字/./-，不以 . 或 - 开头）"},
      {"capital", [](Json& m) { m["id"] = "Abc"; }, "皮肤 id 不合法（3-128 位小写字母/数字/./-，不以 . 或 - 开头）"},
      {"three with dot", [](Json& m) { m["id"] = "a.b"; }, ""},
      {"two parts", [](Json& m) { m["version"] = "1.0"; }, "皮肤版本必须是严格 semver（如 1.0.0）"},
      {"leading zero", [](Json& m) { m["version"] = "1.02.0"; }, "皮肤版本必须是严格 semver（如 1.0.0）"},
      {"pre and build", [](Json& m) { m["version"] = "1.0.0-rc.1+build.5"; }, ""},
      {"blank name", [](Json& m) { m["name"] = "   "; }, "皮肤名称必须为 1-64 个字符"},
      {"64 wide chars",
       [](Json& m) {
         std::string n;
         // Length is counted in characters: 64 of these are 192 bytes in UTF-8 and still pass.
         for (int i = 0; i < 64; ++i) n += "皮";
         m["name"] = n;
       },
       ""},
      {"65 chars", [](Json& m) { m["name"] = std::string(65, 'n'); }, "皮肤名称必须为 1-64 个字符"},
      {"long description", [](Json& m) { m["description"] = std::string(257, 'd'); }, "皮肤描述超过 256 个字符"},
      {"long author", [](Json& m) { m["author"] = std::string(65, 'a'); }, "作者名超过 64 个字符"},
      {"no light", [](Json& m) { m["appearance"].erase("light"); }, "清单缺少浅色 token 文件路径"},
      {"dot slash", [](Json& m) { m["appearance"]["light"] = "./tokens/light.json"; },
       "浅色 token 文件路径不合法：./tokens/light.json"},
      {"empty element", [](Json& m) { m["appearance"]["dark"] = "tokens//dark.json"; },
       "深色 token 文件路径不合法：tokens//dark.json"},
      {"backslash", [](Json& m) { m["preview"] = "assets\\p.png"; }, "preview 文件路径不合法：assets\\p.png"},
      {"dots in name", [](Json& m) { m["preview"] = "assets/a..png"; }, "preview 文件路径不允许包含 .."},
      {"padded path", [](Json& m) { m["preview"] = " a.png"; }, "preview 文件路径包含首尾空白"},
      {"v2 empty wallpaper", [](Json& m) { m["wallpaper"] = ""; }, ""},
      {"v2 wallpaper", [](Json& m) { m["wallpaper"] = "a.png"; },
       "schemaVersion 2 请用 wallpapers 取代 wallpaper（v1 单图字段已废弃）"},
      {"v1 empty wallpapers",
       [](Json& m) {
         // An empty wallpapers object is tolerated in version 1, just as an empty wallpaper string
         // is in version 2; only real content under the wrong version fails.
         m["schemaVersion"] = 1;
         m["wallpapers"] = Json::object();
       },
       ""},
      {"v1 wallpapers",
       [](Json& m) {
         m["schemaVersion"] = 1;
         m["wallpapers"] = {{"canvas", {{"effect", "grid"}}}};
       },
       "schemaVersion 1 不支持 wallpapers，请把 schemaVersion 升为 2"},
      {"only effect",
       [](Json& m) {
         // An effect is enough by itself, so a region needs no image.
         m["wallpapers"] = {{"canvas", {{"effect", "grid"}}}};
       },
       ""},
      {"only anchor",
       [](Json& m) {
         // An anchor only places something, so with neither image nor effect the region is
         // refused.
         m["wallpapers"] = {{"canvas", {{"anchor", "top"}}}};
       },
       "wallpapers.canvas 至少要声明 light/dark 之一或 effect"},
      {"unknown region",
       [](Json& m) {
         m["wallpapers"] = {{"footer", {{"effect", "grid"}}}};
       },
       "wallpapers 含未知区域 \"footer\"（支持 canvas/chrome/sidebar/panel）"},
      {"unknown effect",
       [](Json& m) {
         m["wallpapers"] = {{"panel", {{"effect", "Grid"}}}};
       },
       "wallpapers.panel.effect 取值非法：\"Grid\"（支持 drift/spotlight/grid）"},
      {"bad anchor",
       [](Json& m) {
         // The valid effect satisfies the rule that a region must declare something, so the anchor
         // is the only thing left to fail. The fit and scrim cases do the same.
         m["wallpapers"] = {{"chrome", {{"effect", "drift"}, {"anchor", "middle"}}}};
       },
       "wallpapers.chrome.anchor 取值非法：\"middle\""},
      {"bad fit",
       [](Json& m) {
         m["wallpapers"] = {{"sidebar", {{"effect", "drift"}, {"fit", "fill"}}}};
       },
       "wallpapers.sidebar.fit 取值非法：\"fill\"（支持 cover/contain/auto）"},
      {"bad scrim",
       [](Json& m) {
         // The message quotes the scrim with its spaces, unlike a token value, which is quoted
         // trimmed.
         m["wallpapers"] = {{"canvas", {{"effect", "drift"}, {"scrim", " red "}}}};
       },
       "wallpapers.canvas.scrim 不是合法纯色： red "},
      {"bad light path",
       [](Json& m) {
         m["wallpapers"] = {{"canvas", {{"light", "../x.png"}}}};
       },
       "wallpapers.canvas.light 文件路径不合法：../x.png"},
      {"blank i18n key",
       [](Json& m) {
         // A key of one space counts as empty.
         m["i18n"] = {{" ", "i18n/zh.json"}};
       },
       "i18n 语言键不能为空"},
      {"i18n without path",
       [](Json& m) {
         m["i18n"] = {{"zh", ""}};
       },
       "清单缺少i18n 文件路径"},
  };
  for (const auto& c : cases) {
    Json m = manifestJson();
    c.edit(m);
    auto r = parseThemeSkinManifest(m.dump());
    EXPECT_EQ(r ? std::string() : r.error().Message(), c.want) << c.name;
  }
  EXPECT_EQ(parseThemeSkinManifest("{").error().Message(), "theme.json 不是合法 JSON");
}

// Works on a file map without any zip, to check that declared files exist and that images used as
// preview or wallpaper really are images.
TEST(SkinPackage, DeclaredFilesAndImages) {
  struct Case {
    std::string name;
    std::function<void(Json&, FileMap&)> edit;
    std::string want;
  };
  const std::vector<Case> cases{
      {"png named jpg",
       [](Json& m, FileMap& f) {
         // PNG bytes under a .jpg name pass: the content must be one of the known formats but need
         // not match the extension.
         m["preview"] = "p.jpg";
         f["p.jpg"] = pngBytes();
       },
       ""},
      {"text as png preview",
       [](Json& m, FileMap& f) {
         m["preview"] = "p.png";
         f["p.png"] = "hello";
       },
       "预览图 p.png：不是合法的 png/jpg/webp 图片"},
      {"text as png, unreferenced", [](Json&, FileMap& f) { f["p.png"] = "hello"; }, ""},
      {"text as wallpaper",
       [](Json& m, FileMap& f) {
         m["wallpapers"] = {{"chrome", {{"dark", "w.webp"}}}};
         // The RIFF mark alone does not make a WebP.
         f["w.webp"] = "RIFF";
       },
       "壁纸 w.webp：不是合法的 png/jpg/webp 图片"},
      {"jpeg wallpaper",
       [](Json& m, FileMap& f) {
         m["wallpapers"] = {{"chrome", {{"light", "w.jpeg"}}}};
         // Four leading bytes are enough for a JPEG, so the check recognises a signature and does
         // not decode the picture.
         f["w.jpeg"] = "\xFF\xD8\xFF\xE0";
       },
       ""},
      {"missing dark", [](Json&, FileMap& f) { f.erase("tokens/dark.json"); },
       "清单声明的文件不在包内：tokens/dark.json"},
      {"missing i18n",
       [](Json& m, FileMap&) {
         m["i18n"] = {{"en", "i18n/en.json"}};
       },
       "清单声明的文件不在包内：i18n/en.json"},
      {"bad dark tokens", [](Json&, FileMap& f) { f["tokens/dark.json"] = "{\"x\":\"#fff\"}"; },
       "深色 token 含未知键 \"x\"（请对照皮肤协议白名单）"},
  };
  for (const auto& c : cases) {
    Json m = manifestJson();
    FileMap files = skinFiles();
    c.edit(m, files);
    // Has to follow the edit, or the map would still hold the fixture's manifest and the changes
    // to m would be lost.
    files["theme.json"] = m.dump();
    auto r = parseThemeSkinFiles(files);
    EXPECT_EQ(r ? std::string() : r.error().Message(), c.want) << c.name;
  }
}

TEST(SkinPackage, FolderSkipsDotEntriesAndLinks) {
  TempDir tmp;
  FileMap files = skinFiles();
  // A dot file at the top, a dot folder and a nested dot file. None has an allowed extension, so
  // reading any of them would fail the parse instead of merely adding a file.
  files[".DS_Store"] = "finder";
  files[".git/config"] = "x";
  files["assets/.hidden.txt"] = "x";
  std::string dir = putFiles(tmp, "skin", files);
  std::string secret = putFiles(tmp, "private", {{"secret.json", "{\"key\":\"s3cret\"}"}});
  // The link's name ends in .json, so the file type check would let it in; only the rule against
  // links keeps the outside content away. ASSERT, because without the link the test would pass and
  // prove nothing.
  ASSERT_EQ(::symlink((secret + "/secret.json").c_str(), (dir + "/assets/linked.json").c_str()), 0);
  ASSERT_EQ(::symlink(secret.c_str(), (dir + "/linkdir").c_str()), 0);
  auto parsed = parseThemeSkinDir(dir);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  // Equality with the plain fixture shows that neither the dot entries nor anything behind the two
  // links was read.
  EXPECT_EQ(parsed->files, skinFiles());

  // A folder has no entry limit, only the size limits.
  FileMap many = skinFiles();
  // 205 files are already more than the 200 entries an archive may have.
  for (int i = 0; i < 205; ++i) many["extra/" + std::to_string(i) + ".json"] = "{}";
  EXPECT_TRUE(parseThemeSkinDir(putFiles(tmp, "many", many)));
  FileMap bad = skinFiles();
  // A visible file of a wrong type is still an error in a folder, with wording that says folder
  // instead of package.
  bad["notes.md"] = "x";
  EXPECT_EQ(errorOf(parseThemeSkinDir(putFiles(tmp, "bad", bad))),
            "皮肤文件夹含不允许的文件类型：notes.md（皮肤包只允许 JSON 与图片）");
  EXPECT_TRUE(errorOf(parseThemeSkinDir(tmp.path() + "/absent")).starts_with("皮肤文件夹不存在："));
  EXPECT_EQ(errorOf(parseThemeSkinDir(dir + "/theme.json")), "皮肤路径不是文件夹");
}

// The result follows the region order, canvas before panel, and not the order written here. Within
// a region light comes before dark, which plain sorting would reverse, as "c-dark.png" sorts
// before "c.png". A region with only an effect adds no path.
TEST(SkinPackage, WallpaperPathsInRegionOrder) {
  Json m = manifestJson();
  m["wallpapers"] = {{"panel", {{"light", "p.png"}}},
                     {"canvas", {{"dark", "c-dark.png"}, {"light", "c.png"}}},
                     {"chrome", {{"effect", "drift"}}}};
  auto parsed = parseThemeSkinManifest(m.dump());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(themeSkinWallpaperPaths(*parsed), (std::vector<std::string>{"c.png", "c-dark.png", "p.png"}));
}

}  // namespace
}  // namespace kyn::skins
