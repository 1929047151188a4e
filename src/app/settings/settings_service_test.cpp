#include "app/settings/settings_service.h"
#include "app/core/config.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "adapter/core_link_status.h"
#include "app/bridge_service_test_support.h"
#include "app/system/system_service.h"

namespace kyn::app {
namespace {

using testing::BridgeTest;

// The global document is config(), and with no project workspace active the workspace keys go to
// .kyn/settings.json under home(). Neither is written by the fixture itself, so a test that needs
// contents puts them there.
class SettingsServiceTest : public BridgeTest {
 protected:
  std::string config() { return home() + "/.kyn.json"; }
  // The config path and the default workspace must be answered before make(), because starting the
  // bridge already talks to kyn-core. Those start-up calls are then cleared so that they do not
  // count in a test.
  std::shared_ptr<BridgeService> ready() {
    startSucceeds();
    gateway->SetConfigPath(config());
    // kyn-core's default workspace: its settings live in the home document.
    gateway->Answer<std::string>("CoreDefaultWorkspaceRPC", home() + "/.kyn/workspace");
    auto b = make();
    gateway->ClearCalls();
    return b;
  }
  // The save's own kyn-core calls, in order.
  std::vector<std::string> saveCalls() {
    // Calls outside this list are dropped, so a test can compare the whole sequence for equality
    // without depending on other reads the bridge happens to make.
    static const std::set<std::string> interesting = {
        "CoreSetSandboxModeRPC",  "CoreDeriveSandboxPolicyRPC", "CoreSetSandboxPolicyRPC", "CoreSetApprovalModeRPC",
        "CoreEnterFullAccessRPC", "CoreSetReasoningLevelRPC",   "CoreGetFullSettingsRPC",  "CoreSaveSettingsRPC"};
    std::vector<std::string> out;
    for (const auto& c : gateway->Calls())
      if (interesting.contains(c.Op)) out.push_back(c.Op);
    return out;
  }
  // Both folders lie under the test's own path because a save creates them; the remaining members
  // keep the defaults of the request.
  SettingsSaveRequest request() {
    SettingsSaveRequest r;
    r.LogDir = path("logs");
    r.NoProjectWorkspace = path("tasks");
    return r;
  }
};

TEST_F(SettingsServiceTest, SaveWritesBothDocumentsThenPushesTheModesInOrder) {
  auto b = ready();
  // The spelling 1e3 matters: the save must carry members it does not own through as they were
  // written, and a number parsed and printed again could come out as 1000.0.
  writeFile(config(), R"({"models": [{"name": "m"}], "threshold": 1e3})");
  SettingsSaveRequest r = request();
  // The inputs are deliberately untidy: "ro" must become "read-only", " High " must become "high"
  // and "Cute" must become "cute", both in the documents and in what kyn-core is sent.
  r.SandboxMode = "ro";
  r.ReasoningLevel = " High ";
  r.PromptTimeoutSecs = 45;
  r.StayInTray = false;
  r.Persona.replyStyle = "Cute";
  std::vector<bool> tray;
  b->shell().SetStayInTrayChangedListener([&](bool on) { tray.push_back(on); });

  auto saved = b->settings().SaveSettings(r);
  ASSERT_TRUE(saved) << saved.error().Message();
  // The sandbox group goes first, mode before derived policy before approvals, then the reasoning
  // level. The read of kyn-core's full settings comes directly before the write that carries the
  // time-out.
  EXPECT_EQ(saveCalls(),
            (std::vector<std::string>{"CoreSetSandboxModeRPC", "CoreDeriveSandboxPolicyRPC", "CoreSetSandboxPolicyRPC",
                                      "CoreSetApprovalModeRPC", "CoreSetReasoningLevelRPC", "CoreGetFullSettingsRPC",
                                      "CoreSaveSettingsRPC"}));
  EXPECT_EQ(gateway->CallsOf("CoreSetSandboxModeRPC").at(0).Args["mode"], "read-only");
  // No project workspace is active: the policy is derived for kyn-core's default one.
  EXPECT_EQ(gateway->CallsOf("CoreDeriveSandboxPolicyRPC").at(0).Args["mode"], "read-only");
  EXPECT_EQ(gateway->CallsOf("CoreDeriveSandboxPolicyRPC").at(0).Args["workspace"],
            defaultWorkspacePathFromEnvironment());
  EXPECT_EQ(gateway->CallsOf("CoreSetApprovalModeRPC").at(0).Args["mode"], "on-request");
  EXPECT_EQ(gateway->CallsOf("CoreSetReasoningLevelRPC").at(0).Args["level"], "high");
  EXPECT_EQ(gateway->CallsOf("CoreSaveSettingsRPC").at(0).Args["settings"]["prompt_timeout_secs"], 45);
  // One entry means the listener was told once, with the value just saved.
  EXPECT_EQ(tray, std::vector<bool>{false});

  // The global document is searched as text, since parsing it would hide whether 1e3 kept its
  // spelling.
  std::string global = readFile(config());
  EXPECT_NE(global.find("\"threshold\": 1e3"), std::string::npos);
  EXPECT_NE(global.find("\"reply_style\": \"cute\""), std::string::npos);
  EXPECT_NE(global.find("\"log_dir\": \"" + path("logs") + "\""), std::string::npos);
  // The document stores the chosen folder itself, while the log goes into an "app" folder created
  // below it.
  EXPECT_TRUE(std::filesystem::is_directory(path("logs") + "/app"));
  EXPECT_TRUE(std::filesystem::is_directory(path("tasks")));
  // No project workspace is active: the home document holds the workspace keys.
  auto local = ParseJson(readFile(home() + "/.kyn/settings.json"));
  ASSERT_TRUE(local);
  EXPECT_EQ((*local)["sandbox_mode"], "read-only");
  EXPECT_EQ((*local)["stay_in_tray"], false);
  EXPECT_EQ((*local)["prompt_timeout_secs"], 45);
  // The flag falls back to true when settings cannot be read, so false here can only come from the
  // saved document.
  EXPECT_FALSE(b->settings().StayInTrayEnabled());

  // The same values must also come back through the snapshot, which is what the page displays
  // after a save.
  const GUISettingsState settings = b->snapshots().LoadBootstrap().settings;
  EXPECT_EQ(settings.runtime.sandboxMode, "read-only");
  EXPECT_EQ(settings.context.promptTimeoutSecs, 45);
  EXPECT_EQ(settings.persona.replyStyle, "cute");
  EXPECT_EQ(settings.meta.logDir, path("logs"));
}

TEST_F(SettingsServiceTest, ALogFolderSavedWhileDiagnosticsAreReadMovesTheLogFile) {
  auto b = ready();
  std::atomic<int> reads{0};
  std::atomic<bool> stop{false};
  // The reader builds reports without pause, so that the saves below change the log file while
  // another thread is using the diagnostics.
  std::jthread reader([&] {
    while (!stop) {
      (void)b->system().buildDiagnosticsReport();
      ++reads;
    }
  });
  SettingsSaveRequest r = request();
  // Runs at least four saves and goes on until two reports have been built, so a slow reader
  // thread cannot let the test end with no overlap.
  for (int i = 0; i < 4 || reads < 2; ++i) {
    // Alternates between logs-0 and logs-1, so each save really moves the log file instead of
    // naming the folder already in use.
    r.LogDir = path("logs-" + std::to_string(i % 2));
    ASSERT_TRUE(b->settings().SaveSettings(r));
  }
  // The flag has to be set before the join, as the reader's loop ends on nothing else.
  stop = true;
  reader.join();
  // r still holds the last folder saved: after exactly four saves i was 3, so the log file must be
  // in logs-1/app. The path is read under the state lock because saves change it.
  b->state().Read([&](const StateReadLock&) { EXPECT_EQ(b->context().logFile, r.LogDir + "/app/kyn-app.log"); });
}

TEST_F(SettingsServiceTest, ARefusedSaveWritesNothing) {
  auto b = ready();
  const std::string original = R"({"keep": true})";
  writeFile(config(), original);
  // A regular file stands where a folder is wanted, so it cannot be used as the log or no-project
  // folder.
  writeFile(path("file"), "not a folder");
  struct Case {
    std::string name;
    std::function<void(SettingsSaveRequest&)> edit;
    // The start of the expected message; empty when only the refusal itself is checked.
    std::string want;
  };
  const std::vector<Case> cases = {
      {"proxy on, no address", [](auto& r) { r.UpdateProxyEnabled = true, r.UpdateProxyURL = "  "; },
       "更新代理已开启但地址为空，请填写代理地址"},
      {"bad proxy", [](auto& r) { r.UpdateProxyEnabled = true, r.UpdateProxyURL = "ftp://x"; }, ""},
      {"log folder is a file", [&](auto& r) { r.LogDir = path("file"); }, "日志目录不可用（" + path("file") + "）"},
      {"no-project folder is a file", [&](auto& r) { r.NoProjectWorkspace = path("file"); },
       "无项目任务文件夹不可用（" + path("file") + "）"},
      {"relative storage path", [](auto& r) { r.StoragePaths = GUIStoragePaths{.SkillsDir = "rel"}; }, ""},
      {"unknown skin", [](auto& r) { r.SkinID = "no-such-skin"; }, ""},
  };
  // The cases share the same files, so one refused save that wrote something would show up here at
  // once and in the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway->ClearCalls();
    SettingsSaveRequest r = request();
    c.edit(r);
    auto saved = b->settings().SaveSettings(r);
    ASSERT_FALSE(saved);
    if (!c.want.empty()) {
      // rfind with position 0 matches only at the very start, which makes this a prefix test; text
      // after the prefix is left open.
      EXPECT_EQ(saved.error().Message().rfind(c.want, 0), 0u) << saved.error().Message();
    }
    EXPECT_EQ(readFile(config()), original);
    EXPECT_FALSE(std::filesystem::exists(home() + "/.kyn/settings.json"));
    // No mode may be pushed either: the checks come before both the documents and kyn-core, or the
    // two would disagree after a refusal.
    EXPECT_TRUE(saveCalls().empty());
  }
}

// The documents are written before kyn-core is told: a push kyn-core refuses leaves the
// save standing, answered as saved, with a notice that kyn-core has not taken it.
TEST_F(SettingsServiceTest, APushKynCoreRefusesIsASavedPageWithANotice) {
  // The reason shown depends on the failure: a plain error is quoted as it is, the relaunch-paused
  // code is replaced by the page's own sentence, and a failed settings write gets "save kernel
  // settings: " in front.
  const struct {
    std::string op;
    Error err;
    std::string reason;
  } cases[] = {
      {"CoreSetSandboxModeRPC", Error("kyn-core busy"), "kyn-core busy"},
      {"CoreSetReasoningLevelRPC", Error("kyn-core relaunch paused after: exit 1", adapter::kCoreRelaunchPausedCode),
       "内核未能启动，原因见标题栏下方的提示"},
      {"CoreSaveSettingsRPC", Error("kyn-core busy"), "save kernel settings: kyn-core busy"},
  };
  auto b = ready();
  bool marker = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    gateway->ClearCalls();
    // Only the next call of this operation fails, and the count of one below shows that the save
    // does not try it again.
    gateway->FailOnce(c.op, c.err);
    SettingsSaveRequest r = request();
    // The marker goes true, false, true over the three rounds, so the value found in the document
    // must come from this round's save and not from the one before.
    r.GitCommitMarker = marker = !marker;
    std::vector<bool> tray;
    b->shell().SetStayInTrayChangedListener([&](bool on) { tray.push_back(on); });
    auto saved = b->settings().SaveSettings(r);
    ASSERT_TRUE(saved) << saved.error().Message();
    EXPECT_EQ(gateway->CallCount(c.op), 1u);
    auto local = ParseJson(readFile(home() + "/.kyn/settings.json"));
    ASSERT_TRUE(local);
    EXPECT_EQ((*local)["git_commit_marker"], marker);
    EXPECT_EQ(b->snapshots().LoadBootstrap().settings.context.gitCommitMarker, marker);
    // The tray listener is still told, although kyn-core refused its part.
    EXPECT_EQ(tray.size(), 1u);
    auto notices = b->state().Read([](const StateReadLock& lk) { return lk->notifications; });
    ASSERT_FALSE(notices.empty());
    // Notices from earlier rounds may still be listed; the newest is at the front.
    const auto& newest = notices.front();
    EXPECT_EQ(newest.title, "设置已保存，内核尚未应用");
    // The full-width colon and full stop around the reason make sure it is the whole reason, not a
    // piece of a longer one.
    EXPECT_NE(newest.message.find("：" + c.reason + "。"), std::string::npos) << newest.message;
    EXPECT_EQ(newest.tone, "warning");
  }
}

TEST_F(SettingsServiceTest, ReasoningAndTimeoutRules) {
  auto b = ready();
  // A save knows only "low", "medium" and "high", so "max" turns into "off" here, whereas
  // SetReasoningLevel below passes "max" on to kyn-core. Both trim, ignore case and take blank as
  // "off".
  const std::vector<std::pair<std::string, std::string>> save = {
      {"max", "off"}, {"", "off"}, {" Medium ", "medium"}, {"low", "low"}};
  for (const auto& [in, want] : save) EXPECT_EQ(normalizeReasoningLevel(in), want) << in;
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{{" Max ", "max"}, {"", "off"}}) {
    gateway->ClearCalls();
    ASSERT_TRUE(b->settings().SetReasoningLevel(in));
    EXPECT_EQ(gateway->CallsOf("CoreSetReasoningLevelRPC").at(0).Args["level"], want) << in;
  }

  SettingsSaveRequest r = request();
  // A negative time-out is stored as 0 in the workspace document, and the key is left out of the
  // settings sent to kyn-core.
  r.PromptTimeoutSecs = -10;
  gateway->ClearCalls();
  ASSERT_TRUE(b->settings().SaveSettings(r));
  EXPECT_FALSE(gateway->CallsOf("CoreSaveSettingsRPC").at(0).Args["settings"].contains("prompt_timeout_secs"));
  auto local = ParseJson(readFile(home() + "/.kyn/settings.json"));
  ASSERT_TRUE(local);
  EXPECT_EQ((*local)["prompt_timeout_secs"], 0);

  // Entering full access is a single call; the approval mode must not be set after it, since the
  // restricted modes use that call to put approvals back to "on-request".
  r.SandboxMode = "danger-full-access";
  gateway->ClearCalls();
  ASSERT_TRUE(b->settings().SaveSettings(r));
  EXPECT_EQ(gateway->CallsOf("CoreEnterFullAccessRPC").size(), 1u);
  EXPECT_TRUE(gateway->CallsOf("CoreSetApprovalModeRPC").empty());
}

TEST_F(SettingsServiceTest, AFullAccessSaveLetsTheWaitingApprovalsGoOn) {
  auto b = ready();
  std::string ws = path("p");
  // Seeds one waiting approval in the two places that must agree: the prompt card "ap1", and item
  // "i1" of message "m1", which refers to the card by its approval id. The active workspace equals
  // the card's, because full access settles only the approvals of the workspace it is entered for.
  b->state().Write([&](StateWriteLock& lk) {
    lk->activeWorkspace = ws;
    auto s = std::make_shared<conv::sessionState>();
    s->ID = "s1";
    s->WorkspacePath = ws;
    conv::ChatMessage reply{.ID = "m1", .Role = "assistant", .State = "waiting"};
    reply.Items = {{.ID = "i1",
                    .Kind = "tool",
                    .Approval = conv::ItemApprovalState{.ApprovalID = "ap1", .Kind = "approval", .State = "pending"}}};
    s->Messages = {reply};
    lk->sessions["s1"] = s;
    lk->prompts["ap1"] = conv::promptState{
        .Card = {.ID = "ap1", .Kind = "approval", .SessionID = "s1", .WorkspacePath = ws, .Status = "pending"},
        .AssistantMessageID = "m1"};
  });
  SettingsSaveRequest r = request();
  r.SandboxMode = "full-access";
  ASSERT_TRUE(b->settings().SaveSettings(r));
  auto calls = gateway->CallsOf("CoreEnterFullAccessRPC");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args["workspace"], ws);
  auto st = testing::stateOf(*b);
  // The card is gone and the item in the conversation reads approved, so neither side is left
  // waiting for an answer.
  EXPECT_FALSE(st.prompts.contains("ap1"));
  EXPECT_EQ(st.sessions.at("s1")->Messages[0].Items[0].Approval->State, "approved");
}

TEST_F(SettingsServiceTest, SelectingASessionInstallsThePolicyOfItsMode) {
  auto b = ready();
  // Selecting a session needs the same call sequences as a save: four calls for a restricted mode,
  // one for full access.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"read-only",
       {"CoreSetSandboxModeRPC", "CoreDeriveSandboxPolicyRPC", "CoreSetSandboxPolicyRPC", "CoreSetApprovalModeRPC"}},
      {"danger-full-access", {"CoreEnterFullAccessRPC"}},
  };
  for (const auto& [mode, want] : cases) {
    SCOPED_TRACE(mode);
    // The mode comes from the session's own metadata in kyn-core's session list.
    gateway->Answer("CoreListSessionsRPC",
                    std::vector<coreapi::Session>{{.ID = "s1", .Metadata = {{"sandbox_mode", mode}}}});
    gateway->ClearCalls();
    EXPECT_EQ(b->sessions().syncSandboxModeForSession("/w/a", "s1"), mode);
    EXPECT_EQ(saveCalls(), want);
  }
}

TEST_F(SettingsServiceTest, StartingPutsTheSandboxModeIntoKynCore) {
  // Does not use ready(), which would clear exactly the calls made during start-up that are
  // checked here. For the same reason the home document is written before make().
  startSucceeds();
  gateway->SetConfigPath(config());
  gateway->Answer<std::string>("CoreDefaultWorkspaceRPC", home() + "/.kyn/workspace");
  // No session yet: the home document decides.
  writeFile(home() + "/.kyn/settings.json", R"({"sandbox_mode": "read-only"})");
  make();
  EXPECT_EQ(saveCalls(), (std::vector<std::string>{"CoreSetSandboxModeRPC", "CoreDeriveSandboxPolicyRPC",
                                                   "CoreSetSandboxPolicyRPC", "CoreSetApprovalModeRPC"}));
  EXPECT_EQ(gateway->CallsOf("CoreDeriveSandboxPolicyRPC").at(0).Args["mode"], "read-only");
}

TEST_F(SettingsServiceTest, SandboxIsReappliedOncePerCoreRestart) {
  auto b = ready();
  writeFile(home() + "/.kyn/settings.json", R"({"sandbox_mode": "read-only"})");
  auto sandboxCalls = [&] { return gateway->CallsOf("CoreSetSandboxModeRPC"); };
  // The generation tells one kyn-core run from the next; the second call below sees the same one
  // and must push nothing.
  gateway->SetRestartGeneration(1);
  b->sessions().restoreSandboxAfterCoreRestart();
  b->sessions().restoreSandboxAfterCoreRestart();
  ASSERT_EQ(sandboxCalls().size(), 1u);
  // Without a current session the workspace document decides.
  EXPECT_EQ(sandboxCalls().at(0).Args["mode"], "read-only");
  gateway->SetRestartGeneration(2);
  // Four threads notice generation 2 together, yet only one may push the mode: one call from
  // before plus one now gives the two expected below.
  std::vector<std::jthread> racers;
  for (int i = 0; i < 4; ++i) racers.emplace_back([&] { b->sessions().restoreSandboxAfterCoreRestart(); });
  // Destroying a jthread joins it, so the calls are counted only after all four have finished.
  racers.clear();
  EXPECT_EQ(sandboxCalls().size(), 2u);
}

TEST_F(SettingsServiceTest, SettingsStateFallsBackWhenADocumentIsBroken) {
  auto b = ready();
  writeFile(path("p") + "/.kyn/settings.json", "{broken");
  // The card's path ends in a slash and the workspace passed below is padded with blanks; both
  // must come down to the same path, or the workspace would not be found trusted.
  std::vector<WorkspaceCard> cards = {{.path = path("p") + "/", .trusted = true}};
  // The blank execution mode must become "auto" and " medium " must be trimmed, while the values
  // of the broken document take their defaults.
  auto s = b->settings().loadSettingsState(" " + path("p") + " ", cards, "", " medium ", {});
  EXPECT_EQ(s.appearance.language, "zh");
  EXPECT_EQ(s.appearance.theme, "system");
  EXPECT_EQ(s.runtime.sandboxMode, "workspace-write");
  EXPECT_EQ(s.runtime.executionMode, "auto");
  EXPECT_EQ(s.runtime.reasoningLevel, "medium");
  EXPECT_TRUE(s.meta.workspaceTrusted);
  EXPECT_EQ(s.meta.activeWorkspace, path("p"));
  EXPECT_EQ(s.meta.workspaceSettingsPath, path("p") + "/.kyn/settings.json");
  EXPECT_EQ(s.meta.workspaceCount, 1);
  EXPECT_TRUE(s.appearance.skin.is_null());
  // In JSON a missing account scope is left out altogether, not written as null.
  Json j = s;
  EXPECT_FALSE(j["appearance"].contains("accountScope"));
  EXPECT_EQ(j["midRiskConfirm"], false);
}

// Unreadable settings used to open with defaults and say nothing: the user now hears
// once which file and why, in a notice that goes when dismissed or when the file reads.
TEST_F(SettingsServiceTest, AnUnreadableDocumentIsToldOnceUntilDismissedOrMended) {
  auto b = ready();
  // Opening a FIFO for reading normally blocks until a writer appears, so the kind of file has to
  // be found out without waiting on its contents.
  ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0);
  auto s = b->snapshots().LoadBootstrap();
  ASSERT_EQ(s.storedFileNotices.size(), 1u);
  const StoredFileNotice n = s.storedFileNotices[0];
  EXPECT_EQ(n.kind, kStoredSettings);
  EXPECT_EQ(n.path, config());
  EXPECT_EQ(n.reason, "not_regular");
  EXPECT_EQ(n.detail, "fifo");
  EXPECT_EQ(s.settings.appearance.language, "zh");  // defaults
  // Loading again gives the equal notice, not a second one beside it.
  EXPECT_EQ(b->snapshots().LoadBootstrap().storedFileNotices, std::vector<StoredFileNotice>{n});
  // Refused in the page's words, naming the file, never with the system's own text.
  auto refused = b->settings().SaveSettings(request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "无法读取应用保存的文件。为保留其中的内容，没有写入该文件；请修复或移走它后再试：" + config());
  // The refused save left the FIFO in place rather than putting a regular file there.
  EXPECT_TRUE(std::filesystem::is_fifo(config()));

  // Goes through the page's binding, whose answer is the snapshot loaded after the dismissal.
  auto dismissed = testing::callBound(b, "AcknowledgeStoredFileNotice", Json::array({n.id}));
  ASSERT_TRUE(dismissed) << dismissed.error().Message();
  EXPECT_EQ((*dismissed)["storedFileNotices"], Json::array());
  // The file is still unreadable, but the dismissed notice stays away on later loads.
  EXPECT_TRUE(b->snapshots().LoadBootstrap().storedFileNotices.empty());

  // Mended, then broken another way: told anew.
  std::filesystem::remove(config());
  // A good read ends the matter, so the next failure of the same file raises a new notice despite
  // the earlier dismissal.
  writeFile(config(), "{}");
  EXPECT_TRUE(b->snapshots().LoadBootstrap().storedFileNotices.empty());
  writeFile(config(), "[1, 2]");
  s = b->snapshots().LoadBootstrap();
  ASSERT_EQ(s.storedFileNotices.size(), 1u);
  EXPECT_EQ(s.storedFileNotices[0].reason, "not_object");
  // Valid JSON with a wrong type inside: the detail names the top-level key, not the member below
  // it.
  writeFile(config(), "{\"gui_storage_paths\": {\"skillsDir\": 5}}");
  s = b->snapshots().LoadBootstrap();
  ASSERT_EQ(s.storedFileNotices.size(), 1u);
  EXPECT_EQ(s.storedFileNotices[0].reason, "invalid_value");
  EXPECT_EQ(s.storedFileNotices[0].detail, "gui_storage_paths");
  writeFile(config(), "{\"gui_language\": \n  \"zh\",,}");
  s = b->snapshots().LoadBootstrap();
  ASSERT_EQ(s.storedFileNotices.size(), 1u);
  EXPECT_EQ(s.storedFileNotices[0].reason, "invalid_json");
  // Line and column count from 1: on the second line two blanks take columns 1 and 2, "zh" with
  // its quotes 3 to 6, the first comma 7 and the second 8.
  EXPECT_EQ(s.storedFileNotices[0].detail, "2:8");  // the second comma
}

// One unreadable document used to drop the other's settings too: the page opened in the
// default language although the global document chose English.
TEST_F(SettingsServiceTest, TheReadableDocumentStillAppliesWhenTheOtherCannotBeRead) {
  auto b = ready();
  const std::string workspace = home() + "/.kyn/settings.json";
  struct Case {
    std::string global, local;
    std::string language, theme, unreadable;
  };
  // In the middle case the global document parses and only its storage folders are wrong: it is
  // reported, yet its language still applies. When a document does not parse at all, its values
  // fall back, to "system" for the theme or "zh" for the language.
  for (const Case& c : std::vector<Case>{
           {R"({"gui_language": "en"})", "{broken", "en", "system", workspace},
           {R"({"gui_language": "en", "gui_storage_paths": {"skillsDir": 5}})", R"({"theme": "dark"})", "en", "dark",
            config()},
           {"{broken", R"({"theme": "dark"})", "zh", "dark", config()},
       }) {
    SCOPED_TRACE(c.global + " / " + c.local);
    writeFile(config(), c.global);
    writeFile(workspace, c.local);
    auto s = b->snapshots().LoadBootstrap();
    EXPECT_EQ(s.settings.appearance.language, c.language);
    EXPECT_EQ(s.settings.appearance.theme, c.theme);
    ASSERT_EQ(s.storedFileNotices.size(), 1u);
    EXPECT_EQ(s.storedFileNotices[0].path, c.unreadable);
  }
}

TEST_F(SettingsServiceTest, AByteOrderMarkIsReadPastWithoutANotice) {
  auto b = ready();
  // The three leading bytes are the UTF-8 byte order mark, which JSON parsers may reject; both
  // documents must be read past it.
  writeFile(config(), "\xEF\xBB\xBF{\"gui_language\": \"en\"}\n");
  writeFile(home() + "/.kyn/settings.json", "\xEF\xBB\xBF{\"theme\": \"dark\"}");
  auto s = b->snapshots().LoadBootstrap();
  EXPECT_TRUE(s.storedFileNotices.empty());
  EXPECT_EQ(s.settings.appearance.language, "en");
  EXPECT_EQ(s.settings.appearance.theme, "dark");
}

TEST(SettingsSaveRequestJson, ReadsWhatThePageSendsAndKeepsDefaultsForTheRest) {
  struct Case {
    const char* name;
    const char* json;
    std::function<void(const SettingsSaveRequest&)> check;
  };
  SettingsSaveRequest defaults;
  // Used for an empty object, a non-object and wrongly typed members alike: all three must give
  // the same defaults. A null for the storage folders counts as absent, not as a refusal.
  auto unchanged = [&](const SettingsSaveRequest& r) {
    EXPECT_EQ(r.AccountScope, std::nullopt);
    EXPECT_EQ(r.StoragePaths, std::nullopt);
    EXPECT_EQ(r.Language, "");
    EXPECT_TRUE(r.DesktopNotifications);
    EXPECT_TRUE(r.StayInTray);
    EXPECT_FALSE(r.UpdateProxyEnabled);
    EXPECT_EQ(r.PromptTimeoutSecs, 0);
    EXPECT_EQ(r.Persona, defaults.Persona);
  };
  for (
      const auto& c : std::vector<Case>{
          {"nothing sent", "{}", unchanged},
          {"not an object", "[1]", unchanged},
          {"members of the wrong type",
           R"({"accountScope":7,"language":5,"desktopNotifications":"no",)"
           R"("stayInTray":null,"promptTimeoutSecs":"9","persona":"p","storagePaths":null})",
           unchanged},
          {"every member",
           R"({"accountScope":"acct","storagePaths":{"skillsDir":"/s","pluginsDir":null},"language":"en",)"
           R"("theme":"dark","diffTheme":"d","executionMode":"plan","sandboxMode":"read-only","reasoningLevel":"high",)"
           R"("desktopNotifications":false,"gitCommitReminder":false,"gitCommitMarker":false,"useMemory":false,)"
           R"("promptTimeoutSecs":30.7,"runningMessageMode":"steer","updateProxyEnabled":true,"updateProxyUrl":"u",)"
           R"("persona":{"replyStyle":"cute","userName":"n"},"stayInTray":false,"skinId":"k","logDir":"/l",)"
           R"("noProjectWorkspace":"/w","defaultOpenApp":"code"})",
           [](const SettingsSaveRequest& r) {
             EXPECT_EQ(r.AccountScope, "acct");
             // A null folder among the storage paths is the same as one not sent.
             EXPECT_EQ(r.StoragePaths, GUIStoragePaths{.SkillsDir = "/s"});
             EXPECT_EQ(std::vector<std::string>({r.Language, r.Theme, r.DiffTheme, r.ExecutionMode, r.SandboxMode,
                                                 r.ReasoningLevel, r.RunningMessageMode, r.UpdateProxyURL, r.SkinID,
                                                 r.LogDir, r.NoProjectWorkspace, r.DefaultOpenApp}),
                       std::vector<std::string>(
                           {"en", "dark", "d", "plan", "read-only", "high", "steer", "u", "k", "/l", "/w", "code"}));
             // These five default to true, so the combined test fails if even one of them was not
             // read.
             EXPECT_FALSE(r.DesktopNotifications || r.GitCommitReminder || r.GitCommitMarker || r.UseMemory ||
                          r.StayInTray);
             EXPECT_TRUE(r.UpdateProxyEnabled);
             // A fractional time-out is cut, not rounded: 30.7 gives 30.
             EXPECT_EQ(r.PromptTimeoutSecs, 30);
             EXPECT_EQ(r.Persona.replyStyle, "cute");
             EXPECT_EQ(r.Persona.userName, "n");
             EXPECT_EQ(r.Persona.instructions, "");
           }},
          {"the skin's id arrives trimmed", R"({"skinId":" k\t"})",
           [](const SettingsSaveRequest& r) { EXPECT_EQ(r.SkinID, "k"); }},
          {"a persona without a style saves the default one", R"({"persona":{"instructions":" i "}})",
           [](const SettingsSaveRequest& r) {
             // Reading leaves the text untrimmed; it is normalizeGUIPersona that turns " i " into
             // "i".
             EXPECT_EQ(normalizeGUIPersona(r.Persona),
                       (GUISettingsPersonaState{.replyStyle = "concise", .instructions = "i"}));
           }},
      }) {
    SCOPED_TRACE(c.name);
    c.check(Json::parse(c.json).get<SettingsSaveRequest>());
  }
  // A storage folder that is no string refuses the whole request: the page sent something unusable.
  for (const char* bad : {R"({"storagePaths":{"skillsDir":5}})", R"({"storagePaths":{"themesDir":["/t"]}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_ANY_THROW(Json::parse(bad).get<SettingsSaveRequest>());
  }
}

TEST(SettingsSaveRequestJson, ThePersonaIsWrittenWithEveryMember) {
  // Empty members are written as "" instead of being left out, the order is fixed, and the style
  // is "concise" although it was not set.
  EXPECT_EQ(DumpJson(Json(GUISettingsPersonaState{.instructions = "i", .userName = "u"})),
            R"({"replyStyle":"concise","instructions":"i","userName":"u","assistantName":"","description":""})");
}

}  // namespace
}  // namespace kyn::app
