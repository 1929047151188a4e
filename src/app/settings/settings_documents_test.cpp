#include "app/settings/settings_documents.h"
#include "app/core/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "app/core/bridge_shared.h"
#include "app/core/logging.h"
#include "app/core/test_support.h"
#include "base/files.h"

namespace kyn::app {
namespace {

using testing::AppEnvTest;

class SettingsDocumentsTest : public AppEnvTest {
 protected:
  std::string global() { return path("cfg/.kyn.json"); }
  std::string project() { return path("proj"); }
  std::string local() { return project() + "/.kyn/settings.json"; }
  Result<GUISettingsSnapshot> load() { return LoadGUISettings(global(), project(), "", ""); }
  GUISettingsInput inputFrom(const GUISettingsSnapshot& s) {
    GUISettingsInput in;
    in.Language = s.Language;
    in.Theme = s.Workspace.Theme;
    in.DiffTheme = s.Workspace.DiffTheme;
    in.SandboxMode = s.Workspace.SandboxMode;
    in.RunningMessageMode = s.Workspace.RunningMessageMode;
    in.Persona = s.Persona;
    return in;
  }
  mode_t modeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }
};

TEST_F(SettingsDocumentsTest, NoFilesGiveTheDefaults) {
  auto s = load();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Language, "zh");
  EXPECT_EQ(s->Workspace.Theme, "system");
  EXPECT_EQ(s->Workspace.DiffTheme, "github");
  EXPECT_EQ(s->Workspace.SandboxMode, "workspace-write");
  for (bool flag : {s->Workspace.DesktopNotifications, s->Workspace.GitCommitReminder, s->Workspace.GitCommitMarker,
                    s->Workspace.StayInTray, s->Workspace.UseMemory})
    EXPECT_TRUE(flag);
  EXPECT_EQ(s->Workspace.PromptTimeoutSecs, 0);
  EXPECT_EQ(s->Workspace.RunningMessageMode, "queue");
  EXPECT_FALSE(s->Workspace.Trusted);
  EXPECT_EQ(s->Persona.replyStyle, "concise");
  EXPECT_EQ(s->LogDir, defaultSystemLogDir());
  EXPECT_EQ(s->GlobalConfigPath, global());
  EXPECT_EQ(s->WorkspaceSettingsPath, local());
}

TEST_F(SettingsDocumentsTest, NormalisersMapEveryAcceptedSpelling) {
  const std::vector<std::pair<std::string, std::string>> sandbox = {
      {"ro", "read-only"},
      {" ReadOnly ", "read-only"},
      {"read_only", "read-only"},
      {"ww", "workspace-write"},
      {"Workspace_Write", "workspace-write"},
      {"full", "danger-full-access"},
      {"Danger_Full_Access", "danger-full-access"},
      {"allow-all", "danger-full-access"},
      {"完全访问权限", "danger-full-access"},
      {"strict", "workspace-write"},
      {"", "workspace-write"},
  };
  for (const auto& [in, want] : sandbox) EXPECT_EQ(NormalizeSandboxMode(in), want) << in;
  const std::vector<std::pair<std::string, std::string>> running = {
      {"steer", "steer"}, {" STEER ", "steer"}, {"引导", "steer"}, {"queue", "queue"}, {"", "queue"}, {"x", "queue"}};
  for (const auto& [in, want] : running) EXPECT_EQ(NormalizeRunningMessageMode(in), want) << in;
  const std::vector<std::pair<std::string, std::string>> language = {
      {"EN-us", "en"}, {"zh-CN", "zh"}, {" system ", "auto"}, {"Auto", "auto"}, {"fr", "fallback"}, {"", "fallback"}};
  for (const auto& [in, want] : language) EXPECT_EQ(normalizeGUILanguageValue(in, "fallback"), want) << in;
  EXPECT_EQ(normalizeGUISettingsDefaults(" ", ""), (std::pair<std::string, std::string>{"zh", "system"}));
  EXPECT_EQ(normalizeGUISettingsDefaults("en_GB", " dark "), (std::pair<std::string, std::string>{"en", "dark"}));

  GUISettingsPersonaState p;
  p.replyStyle = " Cute ";
  p.instructions = std::string(1490, 'a') + "  " + std::string(8, 'b') + std::string(100, 'c');
  p.userName = " me ";
  auto n = normalizeGUIPersona(p);
  EXPECT_EQ(n.replyStyle, "cute");
  EXPECT_EQ(n.instructions, std::string(1490, 'a') + "  " + std::string(8, 'b'));
  EXPECT_EQ(n.userName, "me");
  p.replyStyle = "grumpy";
  p.instructions = std::string(1499, 'x') + "字字";  // counted in characters, not bytes
  n = normalizeGUIPersona(p);
  EXPECT_EQ(n.replyStyle, "concise");
  EXPECT_EQ(n.instructions, std::string(1499, 'x') + "字");
}

TEST_F(SettingsDocumentsTest, ValuesOfTheWrongKindReadAsDefaults) {
  struct Case {
    std::string global;
    std::string local;
    std::function<void(const GUISettingsSnapshot&)> check;
  };
  const std::vector<Case> cases = {
      {R"({"gui_language": "EN-us"})", "{}", [](auto& s) { EXPECT_EQ(s.Language, "en"); }},
      {R"({"gui_language": "fr"})", "{}", [](auto& s) { EXPECT_EQ(s.Language, "zh"); }},
      {R"({"language": "zh-CN"})", "{}", [](auto& s) { EXPECT_EQ(s.Language, "zh"); }},
      {R"({"language": "en", "gui_language": "system"})", "{}", [](auto& s) { EXPECT_EQ(s.Language, "auto"); }},
      {"{}", R"({"sandbox_mode": "Danger_Full_Access"})",
       [](auto& s) { EXPECT_EQ(s.Workspace.SandboxMode, "danger-full-access"); }},
      {"{}", R"({"sandbox_mode": "strict"})", [](auto& s) { EXPECT_EQ(s.Workspace.SandboxMode, "workspace-write"); }},
      {"{}", R"({"prompt_timeout_secs": -5})", [](auto& s) { EXPECT_EQ(s.Workspace.PromptTimeoutSecs, 0); }},
      {"{}", R"({"prompt_timeout_secs": 0})", [](auto& s) { EXPECT_EQ(s.Workspace.PromptTimeoutSecs, 0); }},
      {"{}", R"({"prompt_timeout_secs": 30.5})", [](auto& s) { EXPECT_EQ(s.Workspace.PromptTimeoutSecs, 0); }},
      {"{}", R"({"prompt_timeout_secs": "30"})", [](auto& s) { EXPECT_EQ(s.Workspace.PromptTimeoutSecs, 0); }},
      {"{}", R"({"prompt_timeout_secs": 120})", [](auto& s) { EXPECT_EQ(s.Workspace.PromptTimeoutSecs, 120); }},
      {"{}", R"({"use_memory": null})", [](auto& s) { EXPECT_FALSE(s.Workspace.UseMemory); }},
      {"{}", R"({"use_memory": "no"})", [](auto& s) { EXPECT_TRUE(s.Workspace.UseMemory); }},
      {"{}", R"({"theme": {"x": 1}, "diff_theme": 3})",
       [](auto& s) {
         EXPECT_EQ(s.Workspace.Theme, "system");
         EXPECT_EQ(s.Workspace.DiffTheme, "github");
       }},
      {R"({"persona": {"reply_style": 7}})", "{}", [](auto& s) { EXPECT_EQ(s.Persona.replyStyle, "concise"); }},
      {"null", "  \n", [](auto& s) { EXPECT_EQ(s.Language, "zh"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.global + " | " + c.local);
    writeFile(global(), c.global);
    writeFile(local(), c.local);
    auto s = load();
    ASSERT_TRUE(s) << s.error().Message();
    c.check(*s);
  }
}

TEST_F(SettingsDocumentsTest, SaveKeepsForeignMembersAsReadSortedWithFinalNewline) {
  writeFile(global(), R"({"zeta": {"n": 1e3, "list": [1.50, {"a": -0}], "empty": {}, "none": []},
    "models": [{"name": "m", "api_key": "sk-1"}], "log_dir": "/old", "alpha": 1E-2, "gui_theme_skin": "old"})");
  ::chmod(global().c_str(), 0640);
  writeFile(local(), R"({"trusted": true, "trusted_at": "t", "auto_context": true, "max_inject_kb": 3,
    "watch_debounce_ms": 1, "poll_interval_sec": 2, "plan_prompt_style": "x", "custom": 2.0})");

  auto before = load();
  ASSERT_TRUE(before);
  GUISettingsInput in = inputFrom(*before);
  in.SkinID = "  ";
  in.LogDir = "   ";
  in.PromptTimeoutSecs = 45;
  ASSERT_TRUE(SaveGUISettings(global(), project(), "", "", in));

  EXPECT_EQ(readFile(global()),
            "{\n"
            "  \"alpha\": 1E-2,\n"
            "  \"gui_language\": \"zh\",\n"
            "  \"models\": [{\"name\": \"m\", \"api_key\": \"sk-1\"}],\n"
            "  \"persona\": {\n"
            "    \"reply_style\": \"concise\",\n"
            "    \"instructions\": \"\",\n"
            "    \"user_name\": \"\",\n"
            "    \"assistant_name\": \"\",\n"
            "    \"description\": \"\"\n"
            "  },\n"
            "  \"update_proxy_enabled\": false,\n"
            "  \"zeta\": {\"n\": 1e3, \"list\": [1.50, {\"a\": -0}], \"empty\": {}, \"none\": []}\n"
            "}\n");
  EXPECT_EQ(modeOf(global()), 0640u);

  auto doc = ParseJson(readFile(local()));
  ASSERT_TRUE(doc);
  for (const char* legacy :
       {"auto_context", "max_inject_kb", "watch_debounce_ms", "poll_interval_sec", "plan_prompt_style"})
    EXPECT_FALSE(doc->contains(legacy)) << legacy;
  EXPECT_EQ((*doc)["trusted"], true);
  EXPECT_EQ((*doc)["trusted_at"], "t");
  EXPECT_EQ((*doc)["prompt_timeout_secs"], 45);
  EXPECT_NE(readFile(local()).find("\"custom\": 2.0,"), std::string::npos);
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(readFile(local()).back(), '\n');
}

TEST_F(SettingsDocumentsTest, NewGlobalDocumentIsPrivateAndAccountScopeKeepsAppearance) {
  writeFile(local(), R"({"theme": "dark", "diff_theme": "monokai"})");
  writeFile(global(), R"({"gui_language": "en"})");
  ::chmod(global().c_str(), 0600);
  GUISettingsInput in;
  in.AccountScoped = true;
  in.Language = "zh";
  in.Theme = "light";
  in.DiffTheme = "github";
  in.UpdateProxyEnabled = true;
  in.UpdateProxyURL = "http://user:secret@proxy:8080";
  auto saved = SaveGUISettings(global(), project(), "", "", in);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->Language, "en");
  EXPECT_EQ(saved->Workspace.Theme, "dark");
  EXPECT_EQ(saved->Workspace.DiffTheme, "monokai");
  EXPECT_EQ(saved->UpdateProxyURL, "http://user:secret@proxy:8080");
  EXPECT_EQ(modeOf(global()), 0600u);

  std::string fresh = path("newcfg/.kyn.json");
  ASSERT_TRUE(SaveGUISettings(fresh, project(), "", "", in));
  EXPECT_EQ(modeOf(fresh), 0600u);
}

TEST_F(SettingsDocumentsTest, UnparsableDocumentIsNeverOverwritten) {
  for (const std::string bad : {R"({"models": [)", "[1, 2]", "\"text\"", R"({"a": 1} trailing)"}) {
    for (bool badGlobal : {true, false}) {
      SCOPED_TRACE(bad + (badGlobal ? " global" : " workspace"));
      writeFile(global(), badGlobal ? bad : R"({"keep": 1})");
      writeFile(local(), badGlobal ? R"({"keep": 2})" : bad);
      std::string g = readFile(global()), l = readFile(local());
      EXPECT_FALSE(load());
      EXPECT_FALSE(SaveGUISettings(global(), project(), "", "", GUISettingsInput{}));
      EXPECT_EQ(readFile(global()), g);
      EXPECT_EQ(readFile(local()), l);
    }
  }
}

// A save is all or nothing: when either document cannot be written (a full disk, a
// read-only folder), neither changes.
TEST_F(SettingsDocumentsTest, ADocumentThatCannotBeWrittenLeavesBothAsTheyWere) {
  for (int fault : {ENOSPC, EROFS}) {
    for (bool globalFails : {true, false}) {
      SCOPED_TRACE(std::to_string(fault) + (globalFails ? " global" : " workspace"));
      writeFile(global(), R"({"persona": {"assistantName": "old"}})");
      writeFile(local(), R"({"theme": "dark"})");
      const std::string g = readFile(global()), l = readFile(local());
      const std::string failing = globalFails ? global() : local();
      SetWriteFaultForTest([&](const std::string& p) { return p == failing ? fault : 0; });
      GUISettingsInput in;
      in.Theme = "light";
      in.Persona.assistantName = "new";
      auto saved = SaveGUISettings(global(), project(), "", "", in);
      SetWriteFaultForTest(nullptr);
      ASSERT_FALSE(saved);
      EXPECT_EQ(errors::FindPath(saved.error()), failing);
      EXPECT_EQ(readFile(global()), g);
      EXPECT_EQ(readFile(local()), l);
      for (const auto& dir : {path("cfg"), project() + "/.kyn"})
        for (const auto& e : std::filesystem::directory_iterator(dir))
          EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
  }
}

TEST_F(SettingsDocumentsTest, StoragePathsAreValidatedBeforeAnythingIsWritten) {
  writeFile(global(), R"({"gui_storage_paths": {"skillsDir": 5}})");
  auto failed = load();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("decode gui_storage_paths"), std::string::npos);

  GUISettingsInput in;
  in.StoragePaths = GUIStoragePaths{.SkillsDir = "relative/skills"};
  EXPECT_FALSE(SaveGUISettings(global(), project(), "", "", in));
  EXPECT_EQ(readFile(global()), R"({"gui_storage_paths": {"skillsDir": 5}})");
  EXPECT_FALSE(PathExists(local()));

  in.StoragePaths = GUIStoragePaths{.SkillsDir = " " + path("skills") + " "};
  auto saved = SaveGUISettings(global(), project(), "", "", in);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->StoragePaths.SkillsDir, path("skills"));
}

TEST_F(SettingsDocumentsTest, DocumentPathsAndTheNoProjectFolder) {
  EXPECT_EQ(ResolveWorkspaceSettingsPath(" /w/p "), "/w/p/.kyn/settings.json");
  EXPECT_EQ(ResolveWorkspaceSettingsPath("  "), home() + "/.kyn/settings.json");
  EXPECT_EQ(resolveGlobalConfigPath(" "), home() + "/.kyn.json");
  EXPECT_EQ(ResolveNoProjectWorkspace(" /a/b/../c/ "), "/a/c");
  EXPECT_EQ(ResolveNoProjectWorkspace(""), home() + "/.kyn/workspace");
  EXPECT_EQ(LoadNoProjectWorkspaceConfigured(global()), "");
  writeFile(global(), R"({"no_project_workspace": "  /tasks  "})");
  EXPECT_EQ(LoadNoProjectWorkspaceConfigured(global()), "/tasks");
  writeFile(global(), "{broken");
  EXPECT_EQ(LoadNoProjectWorkspaceConfigured(global()), "");
}

TEST_F(SettingsDocumentsTest, KeyOperations) {
  JSONDocument doc = {{"s", R"("  x ")"}, {"blank", R"("  ")"}, {"n", "7"}, {"neg", "-1"}, {"b", "true"}};
  EXPECT_EQ(loadJSONString(doc, "s", "f"), "x");
  EXPECT_EQ(loadJSONString(doc, "blank", "f"), "f");
  EXPECT_EQ(loadJSONString(doc, "n", "f"), "f");
  EXPECT_EQ(loadJSONInt(doc, "n", 9), 7);
  EXPECT_EQ(loadJSONInt(doc, "neg", 9), 9);
  EXPECT_EQ(loadJSONBool(doc, "b", false), true);
  EXPECT_EQ(loadJSONBool(doc, "n", false), false);
  setJSONValueOrDeleteEmptyString(doc, "s", " \t");
  EXPECT_FALSE(doc.contains("s"));
  setJSONValueOrDeleteEmptyString(doc, "s", " kept ");
  EXPECT_EQ(doc["s"], R"(" kept ")");
  EXPECT_EQ(indentJSON(R"({"a":[ ],"b" : { "c":"}\"{" } })"),
            "{\n  \"a\": [],\n  \"b\": {\n    \"c\": \"}\\\"{\"\n  }\n}");
}

TEST_F(SettingsDocumentsTest, AByteOrderMarkBeforeEitherDocumentIsReadPast) {
  writeFile(global(), "\xEF\xBB\xBF{\"gui_language\": \"en\", \"log_dir\": \"" + path("logs") + "\"}\n");
  writeFile(local(), "\xEF\xBB\xBF{\r\n  \"theme\": \"dark\",\r\n  \"use_memory\": false\r\n}\r\n");
  auto s = load();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Language, "en");
  EXPECT_EQ(s->LogDir, path("logs"));
  EXPECT_EQ(s->Workspace.Theme, "dark");
  EXPECT_FALSE(s->Workspace.UseMemory);
  // Saved without the mark, the members kept.
  ASSERT_TRUE(SaveGUISettings(global(), project(), "", "", inputFrom(*s)));
  EXPECT_EQ(readFile(global()).rfind("{\n", 0), 0u) << readFile(global());
  EXPECT_EQ(readFile(local()).rfind("{\n", 0), 0u);
  auto again = load();
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->Workspace.Theme, "dark");
}

TEST_F(SettingsDocumentsTest, NoTextMakesTheDocumentReaderThrow) {
  const std::vector<std::string> texts = {
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF\xEF\xBB\xBF{}",
      "\xEF\xBB{}",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{\"\\ud800\": 1}",
      "{\"a\": \"\\",
      "\xEF\xBB\xBF null",
      std::string(50000, '[') + std::string(50000, ']'),
      "{\"a\": " + std::string(50000, '[') + std::string(50000, ']') + "}",
      std::string("{\"a\":\0}", 7),
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.substr(0, 40));
    Result<JSONDocument> doc = Fail("unset");
    EXPECT_NO_THROW(doc = parseJSONDocument(t, "doc"));
    if (doc) {
      EXPECT_NO_THROW((void)encodeJSONDocument(*doc));
    }
  }
  auto bad = parseJSONDocument("[1]", "doc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code(), kDocumentNotObject);
  bad = parseJSONDocument("{\"a\":", "doc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code(), kDocumentInvalidJSON);
}

// A member nested `depth` levels deep, as a 10 KB settings file may hold.
std::string nestedMember(size_t depth) {
  return "{\"deep\": " + std::string(depth, '[') + "1" + std::string(depth, ']') + ", \"gui_language\": \"zh\"}\n";
}

TEST_F(SettingsDocumentsTest, SavingADeeplyNestedMemberIsLinearInItsSize) {
  // Re-indented, a member 5,000 levels deep grew to 50 MB; kept members are written as
  // read, so the saved document is the size of the one read plus the app's own keys.
  for (size_t depth : {1000, 5000, 20000}) {
    SCOPED_TRACE(depth);
    std::string text = nestedMember(depth);
    writeFile(global(), text);
    writeFile(local(), nestedMember(depth));
    auto s = load();
    ASSERT_TRUE(s) << s.error().Message();
    ASSERT_TRUE(SaveGUISettings(global(), project(), "", "", inputFrom(*s)));
    ASSERT_LT(readFile(global()).size(), text.size() + 1024);
    ASSERT_LT(readFile(local()).size(), text.size() + 1024);
    EXPECT_NE(readFile(global()).find(std::string(depth, '[') + "1" + std::string(depth, ']')), std::string::npos);
    EXPECT_TRUE(ParseJson(readFile(global())));
  }
}

TEST_F(SettingsDocumentsTest, IndentingIsLinearInItsInput) {
  for (size_t depth : {10, 1000, 100000}) {
    std::string deep = std::string(depth, '[') + std::string(depth, ']');
    std::string out = indentJSON(deep, 1);
    EXPECT_LE(out.size(), deep.size() * (2 * kIndentDepthLimit + 4)) << depth;
    EXPECT_TRUE(ParseJson(out)) << depth;
    std::string objects;
    for (size_t i = 0; i < depth; ++i) objects += "{\"k\":";
    objects += "1" + std::string(depth, '}');
    out = indentJSON(objects, 1);
    EXPECT_LE(out.size(), objects.size() * (2 * kIndentDepthLimit + 4)) << depth;
    EXPECT_TRUE(ParseJson(out)) << depth;
  }
  // Unbalanced text never indents below the margin.
  EXPECT_EQ(indentJSON("]]1", 0), "\n]\n]1");
}

TEST_F(SettingsDocumentsTest, KeptMembersAreWrittenAsTheyWereRead) {
  std::string text = "{\n  \"custom\": {\n      \"odd\":   [1,2,\n 3]\n  },\n  \"gui_language\": \"zh\"\n}\n";
  writeFile(global(), text);
  auto s = load();
  ASSERT_TRUE(s);
  ASSERT_TRUE(SaveGUISettings(global(), project(), "", "", inputFrom(*s)));
  EXPECT_NE(readFile(global()).find("  \"custom\": {\n      \"odd\":   [1,2,\n 3]\n  },\n"), std::string::npos)
      << readFile(global());
}

TEST_F(SettingsDocumentsTest, AFifoOrAnOversizedFileIsUnreadableAtOnce) {
  ::mkdir(path("cfg").c_str(), 0755);
  ASSERT_EQ(::mkfifo(global().c_str(), 0600), 0);
  auto s = load();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Code(), kFileNotRegular);
  EXPECT_FALSE(SaveGUISettings(global(), project(), "", "", GUISettingsInput{}));
  ::unlink(global().c_str());
  writeFile(global(), "{\"a\": \"" + std::string(kSettingsDocumentLimit, 'x') + "\"}");
  s = load();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Code(), kFileTooLarge);
}

}  // namespace
}  // namespace kyn::app
