#include "app/core/storage_paths.h"

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include "app/core/test_support.h"

namespace kyn::app {
namespace {

using testing::AppEnvTest;
namespace fs = std::filesystem;

class StoragePathsTest : public AppEnvTest {
 protected:
  // A folder nobody may create files in (as root, chmod alone does not stop writes).
  std::string readOnlyDir() {
    if (::geteuid() == 0) return "/proc";
    std::string d = path("readonly");
    fs::create_directories(d);
    ::chmod(d.c_str(), 0555);
    return d;
  }
  void mkdirs(const std::string& rel) { fs::create_directories(root_ / rel); }
};

TEST_F(StoragePathsTest, NormaliseExpandsAndRequiresAbsoluteFolders) {
  setEnv("KYN_T_BASE", path("base"));
  struct Case {
    std::string in, want, err;
  };
  const std::vector<Case> cases = {
      {"~/skills", home() + "/skills", ""},
      {"~", home(), ""},
      {"$HOME/plugins", home() + "/plugins", ""},
      {" ${KYN_T_BASE}//themes/./x/.. ", path("base") + "/themes", ""},
      {"   ", "", ""},
      {" rel/dir ", "", "directory must be absolute: rel/dir"},
      {"~user/x", "", "directory must be absolute: ~user/x"},
      {"$KYN_T_UNSET/x", "/x", ""},  // unset variables expand to nothing
      {"${KYN_T_UNSET}x", "", "directory must be absolute: ${KYN_T_UNSET}x"},
  };
  for (const auto& c : cases) {
    GUIStoragePaths p;
    p.SkillsDir = c.in;
    auto st = normalizeStoragePaths(p);
    if (c.err.empty()) {
      ASSERT_TRUE(st) << c.in << ": " << st.error().Message();
      EXPECT_EQ(p.SkillsDir, c.want) << c.in;
    } else {
      ASSERT_FALSE(st) << c.in;
      EXPECT_EQ(st.error().Message(), c.err);
    }
  }

  GUIStoragePaths partial{.CoreDataDir = "~/core", .SkillsDir = "bad", .PluginsDir = " ~/p "};
  ASSERT_FALSE(normalizeStoragePaths(partial));
  EXPECT_EQ(partial.CoreDataDir, home() + "/core");
  EXPECT_EQ(partial.PluginsDir, " ~/p ");  // not reached
}

TEST_F(StoragePathsTest, DecodeReportsBadMembersAndKeepsTheRest) {
  struct Case {
    std::string doc;
    GUIStoragePaths want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {R"({"other": 1})", {}, ""},
      {R"({"gui_storage_paths": null})", {}, ""},
      {R"({"gui_storage_paths": {"coreDataDir": "/c", "updateCacheDir": "/u", "extra": 1}})",
       {.CoreDataDir = "/c", .UpdateCacheDir = "/u"},
       ""},
      {R"({"gui_storage_paths": {"skillsDir": 5, "themesDir": "/t"}})",
       {.ThemesDir = "/t"},
       "decode gui_storage_paths: skillsDir: expected a string, got number"},
      {R"({"gui_storage_paths": "/all"})", {}, "decode gui_storage_paths: expected an object, got string"},
  };
  for (const auto& c : cases) {
    GUIStoragePaths got{.CoreDataDir = "stale"};
    auto st = decodeStoragePaths(Json::parse(c.doc), got);
    EXPECT_EQ(got, c.want) << c.doc;
    if (c.err.empty())
      EXPECT_TRUE(st) << c.doc;
    else
      EXPECT_EQ(st ? std::string("ok") : st.error().Message(), c.err);
  }
  Json out = GUIStoragePaths{.SkillsDir = "/s", .ThemesDir = "/t"};
  EXPECT_EQ(out, Json::parse(R"({"skillsDir": "/s", "themesDir": "/t"})"));
}

TEST_F(StoragePathsTest, ValidateCreatesFoldersAndProbesWrites) {
  GUIStoragePaths p{.CoreDataDir = path("a/b/core"), .ThemesDir = path("themes")};
  ASSERT_TRUE(validateStoragePaths(p));
  EXPECT_TRUE(fs::is_directory(path("a/b/core")));
  EXPECT_TRUE(fs::is_empty(path("themes")));  // the probe file is gone

  std::string ro = readOnlyDir();
  EXPECT_TRUE(validateStoragePaths({.SkillsDir = ro})) << "a skills folder of its own is only read";
  auto shared = validateStoragePaths({.SkillsDir = ro, .PluginsDir = ro});
  ASSERT_FALSE(shared);
  EXPECT_TRUE(shared.error().Message().starts_with(ro + ": ")) << shared.error().Message();

  writeFile(path("file"), "x");
  auto blocked = validateStoragePaths({.CoreDataDir = path("ok"), .UpdateCacheDir = path("file/sub")});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Message().starts_with(path("file/sub") + ": ")) << blocked.error().Message();
  EXPECT_TRUE(fs::is_directory(path("ok")));
}

TEST_F(StoragePathsTest, ResolveFallsBackToEnvironmentAndDefaults) {
  GUIStoragePaths none = resolveStoragePaths({});
  EXPECT_EQ(none.CoreDataDir, home() + "/.kyn/core");
  EXPECT_EQ(none.SkillsDir, home() + "/.kyn/skills");
  EXPECT_EQ(none.PluginsDir, home() + "/.kyn/plugins");
  EXPECT_EQ(none.ThemesDir, home() + "/.kyn/themes");
  EXPECT_EQ(none.UpdateCacheDir, home() + "/.cache/kyn/updates");
  setEnv("XDG_CACHE_HOME", path("cache"));
  EXPECT_EQ(resolveStoragePaths({}).UpdateCacheDir, path("cache") + "/kyn/updates");

  setEnv("KYN_SKILLS_DIR", "~/env-skills");
  setEnv("KYN_PLUGINS_DIR", path("env-plugins"));
  GUIStoragePaths r = resolveStoragePaths({.SkillsDir = "   ", .PluginsDir = "~/mine", .ThemesDir = "rel"});
  EXPECT_EQ(r.SkillsDir, home() + "/env-skills");
  EXPECT_EQ(r.PluginsDir, home() + "/mine");
  EXPECT_EQ(r.ThemesDir, work() + "/rel");

  useBuild("dev");
  std::string devHome = home() + "/.config/KYN Dev";
  r = resolveStoragePaths({});
  EXPECT_EQ(r.CoreDataDir, devHome + "/.kyn/core");
  EXPECT_EQ(r.ThemesDir, devHome + "/.kyn/themes");
  EXPECT_EQ(r.UpdateCacheDir, devHome + "/.kyn/updates");
  EXPECT_EQ(defaultUserStorageDir("desktop-pet.json"), devHome + "/.kyn/desktop-pet.json");

  useBuild("beta");
  setEnv("KYN_DESKTOP_DATA_DIR", "relative");  // state home unknown
  EXPECT_EQ(bridgeDefaultCoreStoreDir(), ".kyn/core");
  EXPECT_EQ(defaultUserStorageDir("logs"), ".kyn/logs");
}

TEST_F(StoragePathsTest, ChildEnvironmentCarriesOnlyConfiguredFolders) {
  setEnv("KYN_SKILLS_DIR", path("env-skills"));
  EXPECT_TRUE(storagePathsRuntimeEnv({}).empty()) << "the child inherits KYN_SKILLS_DIR itself";
  EXPECT_EQ(storagePathsRuntimeEnv({.SkillsDir = "  "}),
            (std::map<std::string, std::string>{{"KYN_SKILLS_DIR", path("env-skills")}}));
  EXPECT_EQ(storagePathsRuntimeEnv({.SkillsDir = "~/s", .PluginsDir = " ", .ThemesDir = "/t"}),
            (std::map<std::string, std::string>{{"KYN_PLUGINS_DIR", home() + "/.kyn/plugins"},
                                                {"KYN_SKILLS_DIR", home() + "/s"}}));

  setEnv("KYN_CONFIG_PATH", path("kyn.json"));
  writeFile(path("kyn.json"), R"({"gui_storage_paths": {"pluginsDir": "/p"}})");
  EXPECT_EQ(configuredStoragePaths(), GUIStoragePaths{.PluginsDir = "/p"});
  writeFile(path("kyn.json"), "{broken");
  EXPECT_EQ(configuredStoragePaths(), GUIStoragePaths{});
}

TEST_F(StoragePathsTest, DiskPartsCountNestedFoldersOnce) {
  writeFile(path("p/a.bin"), std::string(100, 'x'));
  writeFile(path("p/themes/t.bin"), std::string(30, 'x'));
  writeFile(path("p/deep/er/d.bin"), std::string(7, 'x'));
  fs::create_symlink("/etc", path("p/link"));  // not followed
  writeFile(home() + "/.kyn/skills/s.bin", std::string(5, 'x'));

  std::vector<DiskPartMetrics> start = {{"工作区与记忆", home() + "/.kyn", 5}, {"old", path("p/deep"), 7}};
  auto parts = appendStorageDiskParts(start, {.PluginsDir = path("p"), .ThemesDir = path("p/themes")});
  std::vector<std::string> labels;
  for (const auto& p : parts) labels.push_back(p.label + "=" + p.path);
  EXPECT_EQ(labels, (std::vector<std::string>{"工作区与记忆=" + home() + "/.kyn", "插件=" + path("p"),
                                              "更新缓存=" + home() + "/.cache/kyn/updates"}));
  EXPECT_EQ(parts[1].bytes, 137 + static_cast<int64_t>(fs::read_symlink(path("p/link")).string().size()));
  EXPECT_EQ(parts[2].bytes, 0);

  // A plugins folder inside a listed part is skipped entirely.
  parts = appendStorageDiskParts({{"outer", path("p"), 1}}, {.PluginsDir = path("p/themes")});
  for (const auto& p : parts) EXPECT_NE(p.label, "插件");
  EXPECT_EQ(dirSize(path("p/themes")), 30);
  EXPECT_EQ(dirSize(""), 0);
  EXPECT_EQ(dirSize(path("missing")), 0);
}

TEST_F(StoragePathsTest, WatchRootsSkipHiddenVendorAndDeepFolders) {
  mkdirs(".skills/.git/objects");
  mkdirs(".skills/node_modules/pkg");
  mkdirs(".skills/a/b/c/d/e/f/g/h");
  mkdirs(".skills/tool");
  writeFile(path(".skills/file.txt"), "x");
  mkdirs("plug/x");
  fs::create_symlink(path("plug"), path(".skills/linked"));

  setEnv("KYN_PLUGINS_DIR", path("plug"));
  GUIStoragePaths cfg{.SkillsDir = path(".skills"), .ThemesDir = path("missing-themes")};
  EXPECT_EQ(storageWatchRoots(cfg), (std::vector<std::string>{path(".skills"), path("plug"), path("missing-themes")}));

  std::set<std::string> dirs;
  addStorageWatchDirectories(dirs, cfg);
  std::set<std::string> want = {path(".skills"), path(".skills/tool"), path("plug"), path("plug/x")};
  std::string deep = path(".skills");
  for (const char* level : {"a", "b", "c", "d", "e", "f"}) {
    deep += std::string("/") + level;
    want.insert(deep);
  }
  EXPECT_EQ(dirs, want);

  struct Case {
    std::string p;
    bool want;
  };
  for (const auto& c : std::vector<Case>{{path(".skills"), true},
                                         {path(".skills/x/y.md"), true},
                                         {path(".skills-other/x"), false},
                                         {path("plug/../plug/z"), true},
                                         {path("missing-themes/t.zip"), true},
                                         {home() + "/.kyn/themes/t", false},
                                         {"relative/path", false}})
    EXPECT_EQ(isStorageWatchEventPath(c.p, cfg), c.want) << c.p;
}

TEST_F(StoragePathsTest, PathWithinRootAndAddPathOrParent) {
  struct Case {
    std::string p, root;
    bool want;
  };
  for (const auto& c : std::vector<Case>{{"/a/b", "/a/b", true},
                                         {"/a/b/c", "/a/b", true},
                                         {"/a/b/../c", "/a/b", false},
                                         {"/a/bc", "/a/b", false},
                                         {"/a/..b", "/a", true},
                                         {"/a", "/a/b", false},
                                         {"a/b", "/a", false}})
    EXPECT_EQ(pathWithinRoot(c.p, c.root), c.want) << c.p << " in " << c.root;

  writeFile(path("d/f.txt"), "x");
  std::set<std::string> dirs;
  addPathOrParent(dirs, " " + path("d/f.txt") + " ");
  addPathOrParent(dirs, path("d//"));
  addPathOrParent(dirs, path("nope"));
  addPathOrParent(dirs, "   ");
  addPathOrParent(dirs, "../work");
  EXPECT_EQ(dirs, (std::set<std::string>{path("d"), work()}));
}

TEST(StoragePathFields, KeysLabelsAndTitles) {
  std::vector<std::string> keys;
  for (const auto& f : storagePathFields()) keys.emplace_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"coreDataDir", "skillsDir", "pluginsDir", "themesDir", "updateCacheDir"}));
  ASSERT_NE(storagePathFieldByKey("themesDir"), nullptr);
  EXPECT_EQ(storagePathFieldByKey("themesDir")->dialogTitleKey, "dialog.storage_dir.themes");
  EXPECT_EQ(storagePathFieldByKey("logDir"), nullptr);
  EXPECT_EQ(storagePathFieldByKey("SkillsDir"), nullptr);
}

}  // namespace
}  // namespace kyn::app
