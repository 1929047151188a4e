/*
 * Checks the interface language, the translated texts that follow it, the storage folder chooser
 * and the build information binding. Each test makes the service with the fixture's make() after
 * deciding whether the start succeeds, then scripts the gateway's answers and reads the result
 * back. Chooser tests also attach a fake desktop with a main window, queue its answers and look at
 * the requests it recorded.
 */
#include "app/bindings.h"
#include "app/bridge_service_test_support.h"
#include "app/core/storage_paths.h"

namespace kyn::app {
namespace {
using testing::BridgeTest;

TEST_F(BridgeTest, GuiLanguageFollowsKynCoreSettings) {
  struct Case {
    std::string core;
    std::string want;
  };
  startSucceeds();
  auto b = make();
  // Covers trimming and case folding (" EN ") and the fall to "zh" for an empty or unsupported
  // language. The answer is replaced on each round while the service stays the same, so a value
  // cached from an earlier round would show.
  for (const Case& c : std::vector<Case>{{"en", "en"}, {" EN ", "en"}, {"zh", "zh"}, {"", "zh"}, {"fr", "zh"}}) {
    gateway->Answer<adapter::GUISettings>("CoreGetSettingsRPC", adapter::GUISettings{c.core, "", false});
    EXPECT_EQ(b->shell().guiLanguage(), c.want) << "core language " << c.core;
  }
  // A failing settings call is no error for the caller; it leaves no candidate, and that gives
  // "zh".
  gateway->FailWith("CoreGetSettingsRPC", Error("down"));
  EXPECT_EQ(b->shell().guiLanguage(), "zh");
}

// The language picked on the settings page (saved as gui_language) is the interface's,
// whatever kyn-core's own; "auto" and an unreadable file leave kyn-core's.
TEST_F(BridgeTest, GuiLanguageFollowsTheLanguagePickedOnTheSettingsPage) {
  startSucceeds();
  auto b = make();
  gateway->SetConfigPath(path("home/.kyn.json"));
  gateway->Answer<adapter::GUISettings>("CoreGetSettingsRPC", adapter::GUISettings{"zh", "", false});
  // kyn-core says "zh" throughout, so an "en" can only come from gui_language. "EN-us" is
  // normalized to "en", and the document's plain "language" key is not consulted.
  for (auto [saved, want] : std::initializer_list<std::pair<std::string, std::string>>{
           {R"({"gui_language":"en","language":"zh"})", "en"},
           {R"({"gui_language":"EN-us"})", "en"},
           {R"({"gui_language":"auto"})", "zh"},
           {R"({"language":"en"})", "zh"},
           {"not json", "zh"},
       }) {
    writeFile(path("home/.kyn.json"), saved);
    EXPECT_EQ(b->shell().guiLanguage(), want) << saved;
  }
  // The opposite pairing: kyn-core says "en" and the page's "zh" still wins.
  gateway->Answer<adapter::GUISettings>("CoreGetSettingsRPC", adapter::GUISettings{"en", "", false});
  writeFile(path("home/.kyn.json"), R"({"gui_language":"zh"})");
  EXPECT_EQ(b->shell().guiLanguage(), "zh");
}

// The start fails here, so neither a core setting nor a saved choice is available, and translated
// texts come out in Chinese as well.
TEST_F(BridgeTest, GuiLanguageWithoutKynCoreIsChinese) {
  startFails("no kyn-core");
  auto b = make();
  EXPECT_EQ(b->shell().guiLanguage(), "zh");
  EXPECT_EQ(b->context().t("error.settings.storage_path_invalid"), "目录不可用，请选择可访问的绝对路径");
}

// Each answer serves one call, English first and Chinese second. A language remembered between
// translations would make the second text English.
TEST_F(BridgeTest, TranslationTakesTheLanguageOfEachCall) {
  startSucceeds();
  auto b = make();
  gateway->AnswerOnce<adapter::GUISettings>("CoreGetSettingsRPC", adapter::GUISettings{"en", "", false});
  gateway->AnswerOnce<adapter::GUISettings>("CoreGetSettingsRPC", adapter::GUISettings{"zh", "", false});
  EXPECT_EQ(b->context().t("error.settings.storage_path_invalid"),
            "Directory unavailable; choose an accessible absolute path");
  EXPECT_EQ(b->context().t("error.settings.storage_path_invalid"), "目录不可用，请选择可访问的绝对路径");
}

TEST_F(BridgeTest, ChooseStorageDirectoryOpensTheFieldsChooserAndStoresNothing) {
  startSucceeds();
  auto b = make();
  // The desktop and its main window are set up before the chooser is called, since the dialog
  // needs a window to attach to.
  b->Attach(&desktop);
  desktop.SetMainWindow(WindowSnapshot{});
  desktop.QueueOpenAnswer(std::vector<std::string>{"/data/skills"});
  auto chosen = b->shell().ChooseStorageDirectory("skillsDir");
  ASSERT_TRUE(chosen) << chosen.error().Message();
  ASSERT_TRUE(chosen->Paths);
  EXPECT_EQ(*chosen->Paths, std::vector<std::string>{"/data/skills"});
  EXPECT_FALSE(chosen->Cancelled);
  ASSERT_EQ(desktop.OpenRequests().size(), 1u);
  EXPECT_TRUE(desktop.OpenRequests()[0].chooseDirectories);
  EXPECT_EQ(desktop.OpenRequests()[0].title, "技能读取目录");

  // Nothing more is queued, so this dialog ends as cancelled. That is a successful result with the
  // flag set, and its paths serialize as null, not as an empty list.
  auto cancelled = b->shell().ChooseStorageDirectory("themesDir");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->Cancelled);
  EXPECT_EQ(Json(*cancelled)["paths"], nullptr);
}

// Every folder's chooser is titled in the interface's language, never the other one.
TEST_F(BridgeTest, ChooseStorageDirectoryTitlesTheChooserInTheInterfaceLanguage) {
  startSucceeds();
  auto b = make();
  b->Attach(&desktop);
  desktop.SetMainWindow(WindowSnapshot{});
  struct Case {
    std::string key, language, title;
  };
  for (const Case& c : std::vector<Case>{{"coreDataDir", "en", "Sessions and memory data folder"},
                                         {"coreDataDir", "zh", "会话与记忆数据目录"},
                                         {"skillsDir", "en", "Skills folder"},
                                         {"pluginsDir", "en", "Plugins folder"},
                                         {"themesDir", "en", "Themes folder"},
                                         {"updateCacheDir", "en", "Update cache folder"},
                                         {"updateCacheDir", "zh", "更新缓存目录"}}) {
    // The language is switched on the same service between rounds, so each title must be
    // translated when its dialog opens.
    gateway->Answer<adapter::GUISettings>("CoreGetSettingsRPC", adapter::GUISettings{c.language, "", false});
    desktop.QueueOpenAnswer(std::vector<std::string>{"/data/x"});
    ASSERT_TRUE(b->shell().ChooseStorageDirectory(c.key)) << c.key;
    // Guards the back() below, which needs a non-empty list. Requests pile up over the rounds, so
    // the last one belongs to this case.
    ASSERT_FALSE(desktop.OpenRequests().empty());
    EXPECT_EQ(desktop.OpenRequests().back().title, c.title) << c.key << " in " << c.language;
  }
}

TEST_F(BridgeTest, ChooseStorageDirectoryRefusesOtherKeysWithTheTranslatedText) {
  startSucceeds();
  auto b = make();
  gateway->Answer<adapter::GUISettings>("CoreGetSettingsRPC", adapter::GUISettings{"en", "", false});
  // "SkillsDir" differs from the valid "skillsDir" only in case, so keys must match exactly; an
  // empty key is refused like an unknown one.
  for (std::string key : {"logDir", "", "SkillsDir"}) {
    auto r = b->shell().ChooseStorageDirectory(key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().Message(), "Directory unavailable; choose an accessible absolute path");
  }
}

TEST_F(BridgeTest, BuildInfoIsBoundUnchanged) {
  startSucceeds();
  auto methods = BridgeServiceBindings(make());
  // Looks the method up by its full bound name and calls it with an empty argument list. The
  // return after the checks means the failure at the end is reached only when the name is missing.
  for (const auto& [name, fn] : methods) {
    if (name != "BridgeService.GetBuildInfo") continue;
    auto r = fn(Json::array());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json(CurrentBuildMetadata()));
    EXPECT_FALSE((*r)["commit"].get<std::string>().empty());
    return;
  }
  FAIL() << "GetBuildInfo is not bound";
}

}  // namespace
}  // namespace kyn::app
