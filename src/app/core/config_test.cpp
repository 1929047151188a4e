/*
 * Exercises configuration reading and writing on real files below a test root, with the
 * environment steered by the fixture. The reading tests go from no file at all, through single bad
 * members, to documents that cannot be used, and expect defaults rather than errors. The writing
 * tests expect the opposite attitude: a foreign key or an unusable document must be refused and
 * the file left as it was. Path and key helpers are covered by small tables.
 */
#include "app/core/config.h"

#include <sys/stat.h>
#include <filesystem>

#include "app/core/logging.h"
#include "app/core/test_support.h"

namespace kyn::app {
namespace {

using testing::AppEnvTest;

class ConfigTest : public AppEnvTest {};

TEST_F(ConfigTest, NoFileGivesDefaultsAndTheStateHomePath) {
  coreConfigView v = loadCoreConfig();
  EXPECT_EQ(v.ConfigPath, home() + "/.kyn.json");
  EXPECT_EQ(v.Language, "zh");
  EXPECT_EQ(v.LogDir, home() + "/.local/state/KYN/logs");
  EXPECT_EQ(v.StoragePaths, GUIStoragePaths{});
  EXPECT_TRUE(v.TrustedWorkspaces.empty());

  setEnv("XDG_STATE_HOME", path("state"));
  EXPECT_EQ(loadCoreConfig().LogDir, path("state") + "/KYN/logs");

  // On dev the logs move below the isolated state home, even though XDG_STATE_HOME is still set
  // from the step above.
  useBuild("dev");
  v = loadCoreConfig();
  EXPECT_EQ(v.ConfigPath, home() + "/.config/KYN Dev/.kyn.json");
  EXPECT_EQ(v.LogDir, home() + "/.config/KYN Dev/.kyn/logs");
}

TEST_F(ConfigTest, ConfigPathFromTheEnvironmentUnlessBlank) {
  setEnv("KYN_CONFIG_PATH", "   ");
  EXPECT_EQ(configPath(), home() + "/.kyn.json");
  setEnv("KYN_CONFIG_PATH", " /etc/elsewhere.json ");
  EXPECT_EQ(configPath(), "/etc/elsewhere.json");
  useBuild("beta");
  unsetEnv("KYN_CONFIG_PATH");
  // The relative folder makes the state home fail, which configPath() answers with a bare file
  // name instead of an error.
  setEnv("KYN_DESKTOP_DATA_DIR", "not/absolute");
  EXPECT_EQ(configPath(), ".kyn.json");  // state home unknown
}

TEST_F(ConfigTest, ReadsItsKeysAndIgnoresForeignOnes) {
  setEnv("KYN_CONFIG_PATH", path("cfg/kyn.json"));
  // The document mixes good and bad elements on purpose. The number 7 among the models and the 5
  // among the workspaces must become empty entries instead of shifting later ones, and a numeric
  // name must not cost its model the other members.
  writeFile(path("cfg/kyn.json"), R"({
    "provider_secrets": {"x": 1},
    "gui_storage_paths": {"skillsDir": "~/skills", "themesDir": "/t", "unknownDir": "/u"},
    "models": [{"name": "m1", "api_base": "https://a", "api_key": "sk-1", "model": "gpt"}, 7, {"name": 3, "model": "x"}],
    "active_model": "m1",
    "language": "  en ",
    "log_dir": "~/mylogs",
    "trusted_workspaces": ["/w1", 5, "/w2"],
    "sandbox": {"mode": "ro"}
  })");
  coreConfig c = readCoreConfig(configPath());
  EXPECT_EQ(c.StoragePaths.SkillsDir, "~/skills");  // as written; resolving happens later
  EXPECT_EQ(c.StoragePaths.ThemesDir, "/t");
  ASSERT_EQ(c.Models.size(), 3u);
  EXPECT_EQ(c.Models[0].APIKey, "sk-1");
  EXPECT_EQ(c.Models[1].Name, "");
  EXPECT_EQ(c.Models[2].Name, "");
  EXPECT_EQ(c.Models[2].Model, "x");
  EXPECT_EQ(c.ActiveModel, "m1");
  EXPECT_EQ(c.TrustedWorkspaces, (std::vector<std::string>{"/w1", "", "/w2"}));

  // The decoded values above are raw, while the view is processed: "  en " becomes "en" and
  // "~/mylogs" moves under home. Storage paths remain unresolved even in the view.
  coreConfigView v = loadCoreConfig();
  EXPECT_EQ(v.Language, "en");
  EXPECT_EQ(v.LogDir, home() + "/mylogs");
  EXPECT_EQ(v.ConfigPath, path("cfg/kyn.json"));
  EXPECT_EQ(v.StoragePaths.SkillsDir, "~/skills");
}

TEST_F(ConfigTest, BadMembersOnlyLoseThemselvesAndBadJsonLosesAll) {
  setEnv("KYN_CONFIG_PATH", path("kyn.json"));
  writeFile(
      path("kyn.json"),
      R"({"language": 5, "log_dir": "/l", "gui_storage_paths": {"skillsDir": 1, "pluginsDir": "/p"}, "models": "x"})");
  // Three members have a wrong type here, at the top level and inside the storage paths. Their
  // neighbours "log_dir" and "pluginsDir" must still come through.
  coreConfigView v = loadCoreConfig();
  EXPECT_EQ(v.Language, "zh");
  EXPECT_EQ(v.LogDir, "/l");
  EXPECT_EQ(v.StoragePaths.PluginsDir, "/p");
  EXPECT_EQ(v.StoragePaths.SkillsDir, "");

  // Covers text that does not parse (cut off or empty) and valid JSON whose top level is not an
  // object. Both must give the same defaults as a missing file.
  for (const char* text : {R"({"language": "en", )", "[1,2]", "", "null"}) {
    writeFile(path("kyn.json"), text);
    v = loadCoreConfig();
    EXPECT_EQ(v.Language, "zh") << text;
    EXPECT_EQ(v.LogDir, home() + "/.local/state/KYN/logs") << text;
  }
}

TEST_F(ConfigTest, EnvironmentModelIsReadFreshAndTheKeyMasked) {
  setEnv("KYN_API_BASE", " https://api.example ");
  setEnv("KYN_API_KEY", " sk-abcdefgh ");
  setEnv("KYN_MODEL", "m ");
  coreConfigView v = loadCoreConfig();
  EXPECT_EQ(v.APIBase, "https://api.example");
  EXPECT_EQ(v.APIKeyMasked, "****efgh");
  EXPECT_EQ(v.Model, "m");
  // Changing the variable between two calls shows that the view is not cached.
  setEnv("KYN_API_KEY", "new-key-9876");
  EXPECT_EQ(loadCoreConfig().APIKeyMasked, "****9876");
}

TEST(MaskKey, HidesAllButTheLastFourBytes) {
  struct Case {
    std::string in, want;
  };
  // "abcd" and "abcde" sit on both sides of the limit: four bytes are hidden completely, five show
  // the last four. The padded rows show that spaces and line ends are removed before counting.
  for (const auto& c : std::vector<Case>{{"", ""},
                                         {"   ", ""},
                                         {"abc", "****"},
                                         {"abcd", "****"},
                                         {"abcde", "****bcde"},
                                         {"sk-12345678", "****5678"},
                                         {"  sk-12345678\n", "****5678"}})
    EXPECT_EQ(maskKey(c.in), c.want) << "[" << c.in << "]";
}

TEST_F(ConfigTest, ResolvesLogAndDirectoryValues) {
  setEnv("KYN_T_LOGS", path("envlogs"));
  struct Case {
    std::string in, want;
  };
  // "~\\logs" shows that a backslash after the tilde is accepted as a separator, and "~other/x"
  // that another name after it is not expanded.
  const std::vector<Case> cases = {
      {"~/logs", home() + "/logs"},         {"~", home()},
      {"~\\logs", home() + "/logs"},        {"$KYN_T_LOGS/app", path("envlogs") + "/app"},
      {" ${KYN_T_LOGS} ", path("envlogs")}, {"rel/logs", work() + "/rel/logs"},
      {"~other/x", work() + "/~other/x"},   {"/a/./b/../c//", "/a/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveLogDir(c.in), c.want) << c.in;
  for (const char* blank : {"", "   ", "$KYN_T_UNSET"}) EXPECT_EQ(resolveLogDir(blank), defaultSystemLogDir()) << blank;
  // The same unset variable gives different results: the log resolver falls back to the system log
  // folder, while the general resolver ends at the working folder.
  EXPECT_EQ(resolveDirectoryPath("$KYN_T_UNSET"), work());
}

TEST_F(ConfigTest, WritingOwnKeysKeepsEverythingElse) {
  std::string file = path("cfg/.kyn.json");
  // "zeta" comes first and the file mode is 0640, so the checks below can tell kept content and a
  // kept mode from the writer's own choices.
  writeFile(file, R"({"zeta": {"deep": [1, 2.5, "x"]}, "log_dir": "/old", "models": [{"name": "m"}], "alpha": true})");
  ::chmod(file.c_str(), 0640);

  ASSERT_TRUE(writeAppConfigKeys(file, Json{{"log_dir", "/new"}, {"gui_language", "en"}}));
  auto doc = ParseJson(readFile(file));
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  // The order is checked along with the set of keys: the written document is alphabetical although
  // the input was not.
  EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "gui_language", "log_dir", "models", "zeta"}));
  EXPECT_EQ((*doc)["zeta"], Json::parse(R"({"deep": [1, 2.5, "x"]})"));
  EXPECT_EQ((*doc)["log_dir"], "/new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Null asks for removal, so the key must be gone rather than stored as null.
  ASSERT_TRUE(writeAppConfigKeys(file, Json{{"log_dir", nullptr}}));
  doc = ParseJson(readFile(file));
  EXPECT_FALSE(doc->contains("log_dir"));
  EXPECT_TRUE(doc->contains("models"));

  // "models" belongs to kyn-core. The error has to name the key, and the old list must still be in
  // the file.
  auto refused = writeAppConfigKeys(file, Json{{"models", Json::array()}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("models"), std::string::npos);
  EXPECT_EQ((*ParseJson(readFile(file)))["models"][0]["name"], "m");
}

TEST_F(ConfigTest, WritingNeverClobbersAnUnreadableDocument) {
  std::string file = path("broken.json");
  // One text is not JSON at all, the other parses but is not an object; both must be refused with
  // the file's bytes unchanged.
  for (const std::string bad : {R"({"models": [)", "[1]"}) {
    writeFile(file, bad);
    EXPECT_FALSE(writeAppConfigKeys(file, Json{{"gui_language", "en"}})) << bad;
    EXPECT_EQ(readFile(file), bad);
  }
  // A missing file, unlike a broken one, is a valid start: the folders are created and the new
  // file gets mode 0600.
  std::string fresh = path("new/dir/.kyn.json");
  ASSERT_TRUE(writeAppConfigKeys(fresh, Json{{"persona", "calm"}}));
  EXPECT_EQ((*ParseJson(readFile(fresh)))["persona"], "calm");
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace kyn::app
