// The records the page receives against their JSON as it has always received them: member
// order, members left out when empty or unset, nulls and every value's type.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "account/account.h"
#include "app/account/account_service.h"
#include "app/attachments/attachment_service.h"
#include "app/automation/records.h"
#include "app/bindings_support.h"
#include "app/capabilities/records.h"
#include "app/captures/capture_service.h"
#include "app/conversation/conversation_records.h"
#include "app/core/buildinfo.h"
#include "app/core/external_apps.h"
#include "app/core/stored_files.h"
#include "app/desktop/desktop_ai.h"
#include "app/diagnostics/diagnostics_metrics.h"
#include "app/goals/goal_records.h"
#include "app/models/model_records.h"
#include "app/models/model_service.h"
#include "app/plugins/plugin_records.h"
#include "app/recording/recording_records.h"
#include "app/search/global_search.h"
#include "app/settings/settings_records.h"
#include "app/snapshot/bootstrap_state.h"
#include "app/system/feedback.h"
#include "app/system/system_export.h"
#include "app/system/system_service.h"
#include "app/workspace/workspace_files.h"
#include "app/workspace/workspace_git.h"
#include "app/workspace/workspace_remote.h"
#include "update/check.h"
#include "update/downloader.h"

namespace kyn::app {
namespace {

// One row of a write check. The record turns into `Json` when the row is built, so a row's type
// needs a conversion to `Json`, and the helper can mix record types in a single list. `name`
// appears only in failure output. `json` is a borrowed pointer: the text behind it has to outlive
// the `expectJson` call that reads it.
struct Case {
  const char* name;
  Json value;
  const char* json;
};

// Compares serialized text rather than parsed values, so a change in member order, a null in place
// of an absent member, or `0` in place of `0.0` fails the row even where the two documents would
// mean the same to a parser.
void expectJson(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Adds the row's name to a failure message; without it, failures from different rows would all
    // point at the same comparison line.
    SCOPED_TRACE(c.name);
    // `EXPECT_EQ` records a mismatch and lets the loop go on, so one run shows every row that
    // differs.
    EXPECT_EQ(DumpJson(c.value), c.json);
  }
}

// `unavailable` and `truncated` appear only when true, while an empty `path` and an empty
// `entries` are still written. A folder's zero `size` also stays, as the first entry of the second
// row shows.
TEST(PageRecordsJson, ListingAndShell) {
  expectJson({
      {"an empty listing", DirectoryListing{}, R"({"path":"","entries":[]})"},
      {"a listing cut short of a folder no longer there",
       DirectoryListing{.path = "/w",
                        .entries = {{"a", true, 0, "t"}, {"b", false, 12, "u"}},
                        .unavailable = true,
                        .truncated = true},
       R"({"path":"/w","entries":[{"name":"a","isDir":true,"size":0,"modTime":"t"},)"
       R"({"name":"b","isDir":false,"size":12,"modTime":"u"}],"unavailable":true,"truncated":true})"},
      {"a shell found on a path", TerminalShellStatus{true, "system", false, "/bin/sh"},
       R"({"available":true,"source":"system","installing":false,"path":"/bin/sh"})"},
  });
}

TEST(PageRecordsJson, CapabilityCards) {
  // Sets all members, including `readErrorCode` and `readError`, which the expected text of the
  // "rules" row does not contain. Those two stay on the C++ side, and setting them here is what
  // proves it: left empty, their absence could be mistaken for an omitted empty member.
  RuleDocument rule{.id = "r",
                    .scope = "workspace",
                    .title = "T",
                    .path = "/w/R.md",
                    .content = "c",
                    .exists = true,
                    .active = true,
                    .workspacePath = "/w",
                    .workspaceName = "w",
                    .readErrorCode = "E",
                    .readError = "e"};
  // Used twice in the memory row, once in the top-level `documents` and once inside a project, so
  // both places are held to the same document layout.
  MemoryDocument doc{.scope = "global",
                     .path = "/m",
                     .exists = true,
                     .content = "c",
                     .summary = "s",
                     .updatedAt = "2026-01-02T03:04:05Z"};
  // Two ways of saying "nothing here" meet in this list. A cost round with unknown figures keeps
  // its keys and writes null, so a known zero such as `cachedInputTokens` 0 stays distinct from
  // unknown. A rule with an empty `workspacePath` or `workspaceName` drops those keys, although
  // its other empty texts are written as `""`.
  expectJson({
      {"mcp server", MCPServerCard{"n", "stdio", "t", true},
       R"({"name":"n","type":"stdio","target":"t","enabled":true})"},
      {"language server", LSPServerCard{"go", "ok", "gopls"}, R"({"language":"go","status":"ok","command":"gopls"})"},
      {"skill", SkillCard{"n", "d", "s", "h", "/b", {"a", "b"}, true, true, true, true},
       R"({"name":"n","description":"d","source":"s","argumentHint":"h","baseDir":"/b","allowedTools":["a","b"],)"
       R"("enabled":true,"active":true,"disableModelInvocation":true,"userInvocable":true})"},
      {"plugin", PluginCard{"n", "d", "s", "c", true},
       R"({"name":"n","description":"d","source":"s","command":"c","enabled":true})"},
      {"cost round, figures unknown", CostItemCard{},
       R"({"time":"","model":"","inputTokens":null,"replyTokens":null,"cachedInputTokens":null,)"
       R"("totalTokens":null,"contextInputTokens":null,"costUsd":null,"usageKnown":false,"costKnown":false})"},
      {"cost round", CostItemCard{"t", "m", 1, 2, 0, 3, 4, 0.5, true, true},
       R"({"time":"t","model":"m","inputTokens":1,"replyTokens":2,"cachedInputTokens":0,)"
       R"("totalTokens":3,"contextInputTokens":4,"costUsd":0.5,"usageKnown":true,"costKnown":true})"},
      {"version", VersionCard{"i", "f", "c", "s"}, R"({"id":"i","file":"f","createdAt":"c","summary":"s"})"},
      {"task", TaskCard{"i", "l", "running", true, "d", "core", "u"},
       R"({"id":"i","label":"l","status":"running","canKill":true,"detail":"d","source":"core","updatedAt":"u"})"},
      {"todo", TodoCard{"i", "c", "done", "u"}, R"({"id":"i","content":"c","status":"done","updatedAt":"u"})"},
      {"memory", MemorySnapshot{{doc}, {ProjectMemory{"k", "/r", "n", {doc}}}},
       R"({"documents":[{"scope":"global","path":"/m","exists":true,"content":"c","summary":"s",)"
       R"("updatedAt":"2026-01-02T03:04:05Z"}],"projects":[{"key":"k","root":"/r","name":"n","documents":[)"
       R"({"scope":"global","path":"/m","exists":true,"content":"c","summary":"s","updatedAt":"2026-01-02T03:04:05Z"}]}]})"},
      {"rules, workspace names empty", RulesState{},
       R"({"global":{"id":"","scope":"","title":"","path":"","content":"","exists":false,"active":false},)"
       R"("workspaces":[]})"},
      {"rules", RulesState{rule, {rule}},
       R"({"global":{"id":"r","scope":"workspace","title":"T","path":"/w/R.md","content":"c","exists":true,)"
       R"("active":true,"workspacePath":"/w","workspaceName":"w"},"workspaces":[{"id":"r","scope":"workspace",)"
       R"("title":"T","path":"/w/R.md","content":"c","exists":true,"active":true,"workspacePath":"/w",)"
       R"("workspaceName":"w"}]})"},
  });
}

// Reading these requests does not throw on a member of the wrong type: the member keeps its
// default and the rest of the object is still read.
TEST(PageRecordsJson, CapabilityRequestsAreReadLeniently) {
  auto save = Json::parse(R"({"scope":"workspace","workspacePath":"/w","value":"v"})").get<RulesSaveRequest>();
  EXPECT_EQ(save.scope, "workspace");
  EXPECT_EQ(save.workspacePath, "/w");
  EXPECT_EQ(save.value, "v");
  // A number for `scope` and a null for `value` both end as empty text, the same result as leaving
  // the members out, so code that receives the request cannot tell these cases apart.
  auto odd = Json::parse(R"({"scope":1,"value":null})").get<RulesSaveRequest>();
  EXPECT_EQ(odd.scope, "");
  EXPECT_EQ(odd.value, "");
  auto reset = Json::parse(R"({"scope":"global","workspacePath":"/w"})").get<RulesResetRequest>();
  EXPECT_EQ(reset.scope, "global");
  EXPECT_EQ(reset.workspacePath, "/w");
  // Reading a rule mirrors writing it: `readError` is ignored on input just as it is dropped on
  // output, so a page that sends the member cannot set it. The `"e"` in the input has to end as
  // empty text.
  auto read = Json::parse(R"({"id":"r","exists":true,"workspaceName":"w","readError":"e"})").get<RuleDocument>();
  EXPECT_EQ(read.id, "r");
  EXPECT_TRUE(read.exists);
  EXPECT_EQ(read.workspaceName, "w");
  EXPECT_EQ(read.readError, "");
}

// Covers which model members vanish when empty and which stay, a choice that differs between the
// card, the preset and the plan model even for members of the same name.
TEST(PageRecordsJson, ModelCards) {
  // Gives every member a non-default value, so an omitted member or a wrong key shows up in the
  // text. The inner pair `{"probe", 7}` fills `source` and `checkedAt` in that order and is
  // written as an object under the key `vision`.
  ModelCard full{.label = "L",
                 .capabilitySources = {{"vision", {"probe", 7}}},
                 .connectionId = "c",
                 .connectionName = "C",
                 .name = "n",
                 .apiBase = "b",
                 .apiKeyMasked = "k",
                 .model = "m",
                 .source = "s",
                 .active = true,
                 .supportsReasoningEffort = true,
                 .reasoningLevels = {"low"},
                 .supportsVision = true,
                 .supportsTools = true,
                 .providerId = "p",
                 .format = "f",
                 .presetId = "pr",
                 .contextWindow = 8,
                 .editKind = "e",
                 .canEdit = true,
                 .canDelete = true};
  // Two flags are set to false on purpose. They are written as `false` here, whereas the default
  // `PlanModel{}` in the first preset row leaves all three flags out, so "not stated" and "stated
  // as no" must remain separate values.
  PlanModel plan{.modelId = "i",
                 .label = "l",
                 .contextWindow = 2,
                 .supportsReasoningEffort = false,
                 .supportsVision = true,
                 .supportsTools = false,
                 .reasoningLevels = {"high"}};
  // `reasoningLevels` shows the difference between the types: an empty `ModelCard` writes it as
  // `[]`, while an empty preset or plan model leaves it out. The empty card also drops `label`,
  // `capabilitySources`, `connectionId` and `connectionName` but keeps its other empty texts.
  // Sharing one omission rule among these writers would change what the page gets.
  expectJson({
      {"model, optional members empty", ModelCard{},
       R"({"name":"","apiBase":"","apiKeyMasked":"","model":"","source":"","active":false,)"
       R"("supportsReasoningEffort":false,"reasoningLevels":[],"supportsVision":false,"supportsTools":false,)"
       R"("providerId":"","format":"","presetId":"","contextWindow":0,"editKind":"","canEdit":false,"canDelete":false})"},
      {"model", full,
       R"({"label":"L","capabilitySources":{"vision":{"source":"probe","checkedAt":7}},"connectionId":"c",)"
       R"("connectionName":"C","name":"n","apiBase":"b","apiKeyMasked":"k","model":"m","source":"s","active":true,)"
       R"("supportsReasoningEffort":true,"reasoningLevels":["low"],"supportsVision":true,"supportsTools":true,)"
       R"("providerId":"p","format":"f","presetId":"pr","contextWindow":8,"editKind":"e","canEdit":true,"canDelete":true})"},
      {"provider", ModelProviderOption{"i", "n", "w", "E", {{"p", "f", "b"}}, {"m"}},
       R"({"id":"i","name":"n","website":"w","apiKeyEnv":"E","endpoints":[{"plan":"p","format":"f","apiBase":"b"}],)"
       R"("defaultModels":["m"]})"},
      {"preset, optional members empty", ModelPresetOption{.planModels = {PlanModel{}}},
       R"({"id":"","name":"","providerId":"","modelName":"","plan":"","format":"","contextWindow":0,"tags":[],)"
       R"("description":"","supportsReasoningEffort":false,"supportsVision":false,"supportsTools":false,)"
       R"("planModels":[{"modelId":"","label":"","contextWindow":0}]})"},
      {"preset", ModelPresetOption{"i", "n", "p", "m", "pl", "f", 4, {"t"}, "d", true, {"low"}, true, true, {plan}},
       R"({"id":"i","name":"n","providerId":"p","modelName":"m","plan":"pl","format":"f","contextWindow":4,)"
       R"("tags":["t"],"description":"d","supportsReasoningEffort":true,"reasoningLevels":["low"],)"
       R"("supportsVision":true,"supportsTools":true,"planModels":[{"modelId":"i","label":"l","contextWindow":2,)"
       R"("supportsReasoningEffort":false,"supportsVision":true,"supportsTools":false,"reasoningLevels":["high"]}]})"},
  });
}

// Checks the results of git operations, where success and failure share a type and the written
// members tell them apart.
TEST(PageRecordsJson, GitResults) {
  // `changes` is given as an explicit vector because an unset list and a list with entries are
  // written differently: the unnamed repo card below, whose summary is left at its defaults, gets
  // `"changes":null`. The same summary is reused inside the repos row to hold the nested layout to
  // the standalone one.
  WorkspaceGitSummary summary{.ok = true,
                              .branch = "b",
                              .upstream = "u",
                              .ahead = 1,
                              .behind = 2,
                              .changes = std::vector<WorkspaceGitChange>{{"p", "M", true}}};
  // An empty `error` is left out, and so are the empty result texts: a failed commit has no `hash`
  // or `branch`, and a failed push has no `conflicts`. A failed repos answer is different, since
  // `repos` stays as null. In the unnamed card `name`, `branch` and `upstream` disappear while the
  // counts `ahead` and `behind` are written as 0.
  expectJson({
      {"operation failed", GitOpResult{false, "e"}, R"({"ok":false,"error":"e"})"},
      {"operation", GitOpResult{true, ""}, R"({"ok":true})"},
      {"commit", GitCommitOpResult{true, "", "h", "b"}, R"({"ok":true,"hash":"h","branch":"b"})"},
      {"commit failed", GitCommitOpResult{false, "e"}, R"({"ok":false,"error":"e"})"},
      {"push", GitPushOpResult{true, "", "s", "b", {"c"}},
       R"({"ok":true,"status":"s","branch":"b","conflicts":["c"]})"},
      {"push failed", GitPushOpResult{false, "e"}, R"({"ok":false,"error":"e"})"},
      {"suggested message", GitSuggestMessageOpResult{true, "", "m"}, R"({"ok":true,"message":"m"})"},
      {"suggestion failed", GitSuggestMessageOpResult{false, "e"}, R"({"ok":false,"error":"e"})"},
      {"summary", summary,
       R"({"ok":true,"branch":"b","upstream":"u","ahead":1,"behind":2,)"
       R"("changes":[{"path":"p","state":"M","staged":true}]})"},
      {"repos", WorkspaceGitRepos{true, "", std::vector<WorkspaceGitRepoCard>{{"/r", "r", true, summary}}},
       R"({"ok":true,"repos":[{"root":"/r","name":"r","primary":true,"summary":{"ok":true,"branch":"b",)"
       R"("upstream":"u","ahead":1,"behind":2,"changes":[{"path":"p","state":"M","staged":true}]}}]})"},
      {"repos failed", WorkspaceGitRepos{false, "e"}, R"({"ok":false,"error":"e","repos":null})"},
      {"repo card unnamed", WorkspaceGitRepoCard{.root = "/r"},
       R"({"root":"/r","primary":false,"summary":{"ok":false,"ahead":0,"behind":0,"changes":null}})"},
  });
}

// Keys here follow no single spelling rule, for example `currentSessionID` beside `sessionId` in
// other records, so they cannot be derived from a common naming scheme.
TEST(PageRecordsJson, SystemResults) {
  // A cancelled dialog writes `paths` as null rather than as an empty list or no member, because
  // the path list is unset and not merely empty. The probe drops an empty `error` but keeps an
  // empty `completedAt`, and the two feedback results drop whichever of `url` and `error` is
  // empty.
  expectJson({
      {"runtime status", RuntimeStatus{"stdio", "/w", "s", "1m", 2, 3},
       R"({"bridgeMode":"stdio","activeWorkspace":"/w","currentSessionID":"s","uptime":"1m","sessionCount":2,)"
       R"("notificationCount":3})"},
      {"session stats", SessionStats{1, 2, 3, 4},
       R"({"sessionCount":1,"totalMessages":2,"totalUserMessages":3,"totalAssistantMessages":4})"},
      {"probe", BridgeProbe{"s", "i", {{"t", "m", "e"}}, true, "x", "c"},
       R"({"source":"s","input":"i","events":[{"type":"t","message":"m","eventType":"e"}],"completed":true,)"
       R"("error":"x","completedAt":"c"})"},
      {"probe without error", BridgeProbe{},
       R"({"source":"","input":"","events":[],"completed":false,"completedAt":""})"},
      {"dialog cancelled", FileDialogResult{std::nullopt, true}, R"({"paths":null,"cancelled":true})"},
      {"dialog", FileDialogResult{std::vector<std::string>{"/a"}, false}, R"({"paths":["/a"],"cancelled":false})"},
      {"export", ExportResult{"/p", false}, R"({"path":"/p","cancelled":false})"},
      {"feedback", FeedbackResult{true, ""}, R"({"ok":true})"},
      {"feedback failed", FeedbackResult{false, "e"}, R"({"ok":false,"error":"e"})"},
      {"upload", FeedbackAttachmentUploadResult{true, "u", ""}, R"({"ok":true,"url":"u"})"},
      {"upload failed", FeedbackAttachmentUploadResult{false, "", "e"}, R"({"ok":false,"error":"e"})"},
  });
}

TEST(PageRecordsJson, PluginAnswers) {
  // Plugin answers mix one-word keys with snake_case ones such as `mcp_registered`,
  // `skills_installed` and `index_url`, unlike the camelCase of the git and model records. The
  // tests compare whole texts, so renaming a key to match the others fails here.
  expectJson({
      {"install", plugins::PluginInstallResult{"n", "1", true, true, {"s"}, "/p"},
       R"({"name":"n","version":"1","installed":true,"mcp_registered":true,"skills_installed":["s"],"path":"/p"})"},
      {"detail", plugins::PluginDetail{"n", "d", "1", "a", {"net"}, true, "s", "/p", "m", {"k"}},
       R"({"name":"n","description":"d","version":"1","author":"a","permissions":["net"],"enabled":true,)"
       R"("source":"s","path":"/p","mcp_server_name":"m","skills":["k"]})"},
      {"search", plugins::PluginSearchResult{{{"n", "d", "1", "a", "s", {"net"}, {"t"}}}, 1, "u"},
       R"({"results":[{"name":"n","description":"d","version":"1","author":"a","source":"s","permissions":["net"],)"
       R"("tags":["t"]}],"total":1,"index_url":"u"})"},
  });
}

// Holds the written form of goals and update states, then the reading of a goal from input with
// odd types.
TEST(PageRecordsJson, GoalAndUpdates) {
  // `tokenBudget` depends on whether it is set and not on its value: unset leaves the key out, and
  // a budget of 0 is written as `"tokenBudget":0`. `AdminVersionID` is 9 in both update checks and
  // appears in neither text, so it is not passed on to the page. The check that found nothing
  // drops its empty download details, including a zero `assetSizeBytes`, but keeps `latestVersion`
  // and `checkedAt`.
  expectJson({
      {"goal without budget", GoalSnapshot{"s", "o", "active", std::nullopt, 1, 2, "g"},
       R"({"sessionId":"s","objective":"o","status":"active","tokensUsed":1,"timeUsedSeconds":2,"goalId":"g"})"},
      {"goal", GoalSnapshot{"s", "o", "active", 0, 1, 2, "g", 0.5},
       R"({"sessionId":"s","objective":"o","status":"active","tokenBudget":0,"tokensUsed":1,"timeUsedSeconds":2,)"
       R"("goalId":"g","estimatedProgress":0.5})"},
      {"update check, nothing found", update::UpdateCheckResult{.CurrentVersion = "v1", .AdminVersionID = 9},
       R"({"currentVersion":"v1","latestVersion":"","hasUpdate":false,"checkedAt":""})"},
      {"update check", update::UpdateCheckResult{"v1", "v2", true, "d", "a", "sha", 3, "n", "r", 9, "c", "e"},
       R"({"currentVersion":"v1","latestVersion":"v2","hasUpdate":true,"downloadUrl":"d","assetName":"a",)"
       R"("assetDigest":"sha","assetSizeBytes":3,"releaseNotes":"n","releaseUrl":"r","checkedAt":"c","error":"e"})"},
      {"download before the first", update::UpdateDownloadState{},
       R"({"stage":"","receivedBytes":0,"totalBytes":0,"percent":0})"},
      {"download", update::UpdateDownloadState{"ready", "v2", "a", 1, 2, 50, "/l", "e"},
       R"({"stage":"ready","version":"v2","assetName":"a","receivedBytes":1,"totalBytes":2,"percent":50,)"
       R"("localPath":"/l","error":"e"})"},
  });
  // Three members show how a goal is read. The text `"5"` is not converted to a number, so the
  // budget stays unset; the fraction 2.7 is cut to 2 and not rounded to 3; and 0.25 comes through
  // unchanged.
  GoalSnapshot read = Json::parse(R"({"sessionId":"s","tokenBudget":"5","tokensUsed":2.7,"estimatedProgress":0.25})")
                          .get<GoalSnapshot>();
  EXPECT_EQ(read.SessionID, "s");
  EXPECT_EQ(read.TokenBudget, std::nullopt);
  EXPECT_EQ(read.TokensUsed, 2);
  // An exact comparison works because 0.25 is a power of two and has an exact binary form; a value
  // such as 0.1 would rest on both sides being rounded alike.
  EXPECT_EQ(read.EstimatedProgress, 0.25);
}

// Gathers results from several small services whose optional members are dropped when empty, next
// to ones like the capture card and the resource metrics.
TEST(PageRecordsJson, ToolResults) {
  // `editor` is written only when true, so the Warp row ends after `installed`, which is written
  // even when false. A build drops an empty `commit`, `build_date`, `main_path` and
  // `main_version`, each by itself. The screenshot's attachment writes just the three members that
  // were set, and `rssIsPeak` stays in the metrics although it is false.
  expectJson({
      {"search hit, optional members empty", GlobalSearchHit{"session", "i", "t", "d"},
       R"({"kind":"session","id":"i","title":"t","detail":"d"})"},
      {"search", GlobalSearchResult{"q", {{"file", "i", "t", "d", "s", "m", "/w", "/p", "x"}}, true},
       R"({"query":"q","hits":[{"kind":"file","id":"i","title":"t","detail":"d","sessionId":"s","messageId":"m",)"
       R"("workspace":"/w","path":"/p","snippet":"x"}],"truncated":true})"},
      {"search without hits", GlobalSearchResult{"q"}, R"({"query":"q","hits":[],"truncated":false})"},
      {"capture", CaptureCard{"i", "t", "c", "s", "m", "st", "/w", "a", "b"},
       R"({"id":"i","title":"t","content":"c","sourceSessionId":"s","sourceMessageId":"m",)"
       R"("sourceSessionTitle":"st","workspacePath":"/w","createdAt":"a","updatedAt":"b"})"},
      {"screenshot", ScreenshotResult{conv::AttachmentRef{.Name = "n", .Path = "/p", .MIME = "image/png"}, 2, 3},
       R"({"attachment":{"name":"n","path":"/p","mime":"image/png"},"width":2,"height":3})"},
      {"external app", ExternalAppInfo{"code", "VS Code", true, true},
       R"({"id":"code","name":"VS Code","installed":true,"editor":true})"},
      {"external app, no editor", ExternalAppInfo{"warp", "Warp", false, false},
       R"({"id":"warp","name":"Warp","installed":false})"},
      {"build, optional members empty", BuildMetadata{"dev", "e", "o", "a", "v", "", "", "t", "linux", "amd64"},
       R"({"update_channel":"dev","environment":"e","api_origin":"o","app_name":"a","version":"v","toolchain":"t",)"
       R"("os":"linux","arch":"amd64"})"},
      {"build", BuildMetadata{"dev", "e", "o", "a", "v", "c", "d", "t", "linux", "amd64", "p", "mv"},
       R"({"update_channel":"dev","environment":"e","api_origin":"o","app_name":"a","version":"v","commit":"c",)"
       R"("build_date":"d","toolchain":"t","os":"linux","arch":"amd64","main_path":"p","main_version":"mv"})"},
      {"stored file notice", StoredFileNotice{"i", "k", "/p", "too_large", "8 MiB", "/c"},
       R"({"id":"i","kind":"k","path":"/p","reason":"too_large","detail":"8 MiB","copyPath":"/c"})"},
      {"resource metrics", AppResourceMetrics{"t", 1, 2, 3, 4, false, 5, 6, {{"l", "/p", 7}}, "gcc"},
       R"({"sampledAt":"t","cpuCumMs":1,"heapAllocBytes":2,"heapSysBytes":3,"rssBytes":4,"rssIsPeak":false,)"
       R"("threads":5,"diskBytes":6,"diskParts":[{"label":"l","path":"/p","bytes":7}],"toolchain":"gcc"})"},
  });
  // The number given for `title` is ignored instead of failing the read. Comparing against a whole
  // card, not member by member, also requires every other member to be left at its default, so a
  // value landing in the wrong member is noticed.
  CaptureCard read = Json::parse(R"({"id":"i","title":3,"updatedAt":"u"})").get<CaptureCard>();
  EXPECT_EQ(read, (CaptureCard{.id = "i", .updatedAt = "u"}));
}

// The cron row keeps `"error":""` on success, where the git and feedback results would leave the
// member out. The page gets all three members of that answer in either outcome the record can
// describe.
TEST(PageRecordsJson, AutomationCards) {
  expectJson({
      {"template", automation::AutomationTemplateCard{"i", "t", "d", "p", "* * * * *", true, true, "/w", "n"},
       R"({"id":"i","title":"t","description":"d","prompt":"p","schedule":"* * * * *","enabled":true,"preset":true,)"
       R"("workspacePath":"/w","nextRunAt":"n"})"},
      {"cron", automation::CronVerifyResult{true, "n", ""}, R"({"valid":true,"nextRun":"n","error":""})"},
      {"run", automation::AutomationRunCard{"i", "t", "ti", "queued", "d", "s", "c", "u"},
       R"({"id":"i","templateId":"t","title":"ti","status":"queued","detail":"d","sessionId":"s","createdAt":"c",)"
       R"("updatedAt":"u"})"},
      {"command", automation::CommandAction{"i", "c", "l", "d", "t"},
       R"({"id":"i","command":"c","label":"l","description":"d","target":"t"})"},
      {"bash", automation::BashState{"ls", {"a"}, "completed", "u"},
       R"({"command":"ls","output":["a"],"status":"completed","updatedAt":"u"})"},
  });
}

// A signed-out state still carries its empty `userId`, `email` and `displayName`; `profileError`
// and `avatarUrl` are the members that go when empty. Desktop control does the same with `reason`
// and `target_title`, and its keys are snake_case.
TEST(PageRecordsJson, AccountAndDesktopControl) {
  expectJson({
      {"signed out", account::State{}, R"({"loggedIn":false,"userId":"","email":"","displayName":""})"},
      {"signed in", account::State{true, "u", "e", "d", "p", "a"},
       R"({"loggedIn":true,"userId":"u","email":"e","displayName":"d","profileError":"p","avatarUrl":"a"})"},
      {"login", AccountLoginResult{"https://x", true}, R"({"url":"https://x","browserOpened":true})"},
      {"desktop control idle", DesktopAIState{},
       R"({"capture_allowed":false,"enabled":false,"desktop_session_id":"","chat_session_id":"","epoch":"",)"
       R"("ready":false,"generation":0})"},
      {"desktop control", DesktopAIState{true, true, "d", "c", "e", true, 3, "r", "t"},
       R"({"capture_allowed":true,"enabled":true,"desktop_session_id":"d","chat_session_id":"c","epoch":"e",)"
       R"("ready":true,"generation":3,"reason":"r","target_title":"t"})"},
  });
}

TEST(PageRecordsJson, PreviewsAndSmallResults) {
  expectJson({
      {"attachment preview", AttachmentPreview{"n", "/p", "image/png", "u"},
       R"({"name":"n","path":"/p","mime":"image/png","url":"u"})"},
      {"file preview", WorkspaceFilePreview{"n", "/p", "go", "c", 3, true},
       R"({"name":"n","path":"/p","language":"go","content":"c","line":3,"truncated":true})"},
      {"file preview without a line", WorkspaceFilePreview{"n", "/p", "go", "c", 0, false},
       R"({"name":"n","path":"/p","language":"go","content":"c","truncated":false})"},
      {"model verified", ModelVerifyResult{true, 12, "m"}, R"({"ok":true,"latencyMs":12,"message":"m"})"},
      {"recordings trashed", recording::BulkTrashResult{{"a"}, {{"b", "busy"}}},
       R"({"deleted_ids":["a"],"failures":[{"id":"b","reason":"busy"}]})"},
  });
  // The repository request is read leniently too. The number 7 and the null both become empty
  // text, and the valid `repoUrl` and `branch` around them are kept, so a mistyped member does not
  // spoil its neighbours.
  auto flow = Json::parse(R"({"repoUrl":"u","platform":7,"branch":"b","goal":null})").get<RemoteRepoFlowRequest>();
  EXPECT_EQ(flow.repoUrl, "u");
  EXPECT_EQ(flow.platform, "");
  EXPECT_EQ(flow.branch, "b");
  EXPECT_EQ(flow.goal, "");
}

// Settings are written from nested groups, so this test builds one state by assigning group by
// group and sets it against the defaults.
TEST(PageRecordsJson, SettingsPage) {
  GUISettingsState full;
  // Filled by position: account scope, language, theme, diff theme, tray flag, skin id, skin. The
  // doubled braces make an object, because the JSON library reads a list of two-element lists that
  // start with a text as key and value: `Json{{"id", "sk"}}` becomes `{"id":"sk"}`. The account
  // scope is dropped from the text when empty, as the defaults row shows.
  full.appearance = {"acct", "en", "dark", "github", false, "sk", Json{{"id", "sk"}}};
  full.runtime = {"plan", "read-only", "high"};
  // The four flags default to true, so false is the value that proves they are copied and not just
  // left at their defaults. The mode likewise moves away from its default, `queue`.
  full.context = {false, false, false, false, 30, "steer"};
  // A different member is set in each of the two path groups, `SkillsDir` here and `CoreDataDir`
  // in the resolved one. Writing one group under the other's key would therefore be seen. Unset
  // paths are left out, which is why both groups are `{}` in the defaults row.
  full.meta.storagePaths.SkillsDir = "/s";
  full.meta.storagePathsResolved.CoreDataDir = "/c";
  full.meta.globalConfigPath = "/g";
  full.meta.workspaceSettingsPath = "/w/s";
  full.meta.activeWorkspace = "/w";
  full.meta.logDir = "/l";
  full.meta.noProjectWorkspace = "/n";
  full.meta.noProjectWorkspaceResolved = "/nr";
  full.meta.defaultOpenApp = "code";
  full.meta.workspaceTrusted = true;
  full.meta.trustedAt = "t";
  full.meta.workspaceCount = 2;
  // Positional values in the order width, height, x, y and then the window flags. The four numbers
  // differ so that a swapped pair shows in the text.
  full.meta.windowSnapshot = {1, 2, 3, 4, true, false, true, true};
  full.persona = {"detailed", "i", "u", "a", "d"};
  full.midRiskConfirm = true;
  full.updateProxyEnabled = true;
  full.updateProxyUrl = "http://p";
  // The defaults row also pins the starting values themselves, such as `stayInTray` true, message
  // mode `queue` and reply style `concise`; changing a default in the record breaks it. A skin
  // that was not set is written as null and not left out.
  expectJson({
      {"settings, defaults", GUISettingsState{},
       R"({"appearance":{"language":"","theme":"","diffTheme":"","stayInTray":true,"skinId":"","skin":null},)"
       R"("runtime":{"executionMode":"","sandboxMode":"","reasoningLevel":""},)"
       R"("context":{"desktopNotifications":true,"gitCommitReminder":true,"gitCommitMarker":true,"useMemory":true,)"
       R"("promptTimeoutSecs":0,"runningMessageMode":"queue"},)"
       R"("meta":{"storagePaths":{},"storagePathsResolved":{},"globalConfigPath":"","workspaceSettingsPath":"",)"
       R"("activeWorkspace":"","logDir":"","noProjectWorkspace":"","noProjectWorkspaceResolved":"",)"
       R"("defaultOpenApp":"","workspaceTrusted":false,"trustedAt":"","workspaceCount":0,)"
       R"("windowSnapshot":{"width":0,"height":0,"x":0,"y":0,"maximised":false,"minimised":false,)"
       R"("fullscreen":false,"visible":false}},)"
       R"("persona":{"replyStyle":"concise","instructions":"","userName":"","assistantName":"","description":""},)"
       R"("midRiskConfirm":false,"updateProxyEnabled":false,"updateProxyUrl":""})"},
      {"settings", full,
       R"({"appearance":{"accountScope":"acct","language":"en","theme":"dark","diffTheme":"github",)"
       R"("stayInTray":false,"skinId":"sk","skin":{"id":"sk"}},)"
       R"("runtime":{"executionMode":"plan","sandboxMode":"read-only","reasoningLevel":"high"},)"
       R"("context":{"desktopNotifications":false,"gitCommitReminder":false,"gitCommitMarker":false,)"
       R"("useMemory":false,"promptTimeoutSecs":30,"runningMessageMode":"steer"},)"
       R"("meta":{"storagePaths":{"skillsDir":"/s"},"storagePathsResolved":{"coreDataDir":"/c"},)"
       R"("globalConfigPath":"/g","workspaceSettingsPath":"/w/s","activeWorkspace":"/w","logDir":"/l",)"
       R"("noProjectWorkspace":"/n","noProjectWorkspaceResolved":"/nr","defaultOpenApp":"code",)"
       R"("workspaceTrusted":true,"trustedAt":"t","workspaceCount":2,)"
       R"("windowSnapshot":{"width":1,"height":2,"x":3,"y":4,"maximised":true,"minimised":false,)"
       R"("fullscreen":true,"visible":true}},)"
       R"("persona":{"replyStyle":"detailed","instructions":"i","userName":"u","assistantName":"a","description":"d"},)"
       R"("midRiskConfirm":true,"updateProxyEnabled":true,"updateProxyUrl":"http://p"})"},
  });
}

// One row of a read check. Here `json` is the input, the opposite of its part in `Case`. The `!`
// marker cannot be confused with a record, since no JSON text starts with that character.
struct ReadCase {
  const char* name;
  const char* json;
  const char* want;  // the record written back, or the error when it starts with "!"
};

// What the page sends, read as it has always been read: the record read from `json` and
// written back field by field, or "!" and the error a bound call reports.
template <class T, class Show>
void expectRead(const std::vector<ReadCase>& cases, Show show) {
  // `T` has to be named by the caller because it appears in no parameter, while `Show` is deduced.
  // `show` turns the record into `Json` in whatever form the test picks, so a request type needs
  // no writer of its own to be checked here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    try {
      // Parsing, reading and showing all happen inside the `try`, so an exception from any of them
      // becomes the row's result. One row that throws does not end the test, and the rows after it
      // still run.
      got = DumpJson(show(Json::parse(c.json).get<T>()));
    } catch (const std::exception& e) {
      // Uses the same text a bound call would report. For errors raised by the JSON library, the
      // expected strings hold just the message, such as `type must be string, but is number`,
      // without the bracketed exception id that the library puts in front.
      got = "!" + binding::describe(e);
    }
    EXPECT_EQ(got, c.want);
  }
}

// A zip entry is read strictly, unlike the capability requests: an absent member takes its
// default, but a present one of the wrong type throws, and null counts as a wrong type. Unknown
// members such as `extra` are ignored.
TEST(PageRequestsJson, Zip) {
  // Lists the members by position in an array, so the expected text shows exactly what was read,
  // empty values included, whatever the record's own writer would do.
  auto show = [](const ZipEntry& e) { return Json::array({e.Name, e.Content}); };
  expectRead<ZipEntry>(
      {
          {"both", R"({"name":"a.md","content":"c","extra":1})", R"(["a.md","c"])"},
          {"absent keeps the default", R"({})", R"(["",""])"},
          {"a mistyped member fails", R"({"name":1})", "!type must be string, but is number"},
          {"null fails", R"({"content":null})", "!type must be string, but is null"},
          {"no object fails", R"("x")", "!cannot use value() with string"},
      },
      show);
  // Also holds the writing side, where an empty name and content are kept and not dropped.
  EXPECT_EQ(DumpJson(Json(ZipEntry{"n", "c"})), R"({"name":"n","content":"c"})");
  EXPECT_EQ(DumpJson(Json(ZipEntry{})), R"({"name":"","content":""})");
}

TEST(PageRequestsJson, Feedback) {
  // Feedback mixes two policies in one record. The texts are strict, so a null `contact` throws,
  // while `attachments` is filtered: from `["u",1,null,{"a":1},"v"]` only `u` and `v` remain, and
  // a value that is no list gives an empty list instead of an error.
  auto submission = [](const FeedbackSubmission& s) {
    return Json::array({s.Category, s.Message, s.Contact, s.Env, s.Attachments});
  };
  expectRead<FeedbackSubmission>(
      {
          {"every member", R"({"category":"problem","message":"m","contact":"c","env":"e","attachments":["u1","u2"]})",
           R"(["problem","m","c","e",["u1","u2"]])"},
          {"absent keeps the defaults", R"({})", R"(["","","","",[]])"},
          {"attachments keep only their texts", R"({"attachments":["u",1,null,{"a":1},"v"]})",
           R"(["","","","",["u","v"]])"},
          {"attachments that are no list are none", R"({"attachments":"u"})", R"(["","","","",[]])"},
          {"a mistyped text fails", R"({"message":["m"]})", "!type must be string, but is array"},
          {"a null text fails", R"({"contact":null})", "!type must be string, but is null"},
          {"no object fails", R"([1])", "!cannot use value() with array"},
      },
      submission);
  // An upload has only texts and follows the strict side: `dataBase64` given as 7 fails the whole
  // read instead of leaving an empty upload behind.
  auto upload = [](const FeedbackAttachmentUpload& u) {
    return Json::array({u.FileName, u.ContentType, u.DataBase64});
  };
  expectRead<FeedbackAttachmentUpload>(
      {
          {"every member", R"({"fileName":"a.png","contentType":"image/png","dataBase64":"AA=="})",
           R"(["a.png","image/png","AA=="])"},
          {"absent keeps the defaults", R"({})", R"(["","",""])"},
          {"a mistyped text fails", R"({"dataBase64":7})", "!type must be string, but is number"},
          {"no object fails", R"(true)", "!cannot use value() with boolean"},
      },
      upload);
}

TEST(PageRequestsJson, Automation) {
  // This request is lenient for its members but not for its outer value. A wrong type leaves the
  // default, so `enabled` given as 1 or `"yes"` ends as false, and an automation is not switched
  // on by a value that merely looks true. Input that is no object throws with a message of its
  // own.
  auto show = [](const automation::AutomationSaveRequest& r) {
    return Json::array({r.originalId, r.title, r.description, r.prompt, r.schedule, r.enabled, r.workspacePath});
  };
  expectRead<automation::AutomationSaveRequest>(
      {
          {"every member",
           R"({"originalId":"o","title":"t","description":"d","prompt":"p","schedule":"* * * * *","enabled":true,)"
           R"("workspacePath":"/w"})",
           R"(["o","t","d","p","* * * * *",true,"/w"])"},
          {"odd members keep the defaults", R"({"title":1,"enabled":"yes","schedule":null,"prompt":[]})",
           R"(["","","","","",false,""])"},
          {"enabled only as a boolean", R"({"enabled":1})", R"(["","","","","",false,""])"},
          {"no object fails", R"([])", "!the save request is not an object"},
      },
      show);
}

TEST(PageRequestsJson, ModelsAndConnections) {
  auto model = [](const ModelSaveRequest& r) {
    // Writes an unset flag as the text `"unset"` so that it stands apart from `false`. The
    // difference matters because a missing, null or numeric flag leaves the choice open, whereas
    // an explicit `false` answers it.
    auto flag = [](const std::optional<bool>& b) { return b ? Json(*b) : Json("unset"); };
    return Json::array({r.originalName, r.mode, r.providerId, r.presetId, r.name, r.apiKey, r.apiBase, r.model,
                        flag(r.supportsReasoningEffort), flag(r.supportsVision), flag(r.supportsTools)});
  };
  expectRead<ModelSaveRequest>(
      {
          {"every member",
           R"({"originalName":"o","mode":"m","providerId":"p","presetId":"s","name":"n","apiKey":"k","apiBase":"b",)"
           R"("model":"x","supportsReasoningEffort":true,"supportsVision":false,"supportsTools":true})",
           R"(["o","m","p","s","n","k","b","x",true,false,true])"},
          {"odd members keep the defaults", R"({"name":5,"apiKey":null,"supportsVision":1,"supportsTools":null})",
           R"(["","","","","","","","","unset","unset","unset"])"},
          {"no object fails", R"(3)", "!model request must be an object"},
      },
      model);
  // Reuses `model` for the nested record, so it captures by reference and must stay below that
  // lambda. For `{"name":"m","supportsTools":false}` the inner array has `m` in fifth place and
  // ends in `"unset","unset",false`. A request without a usable model shows a single `"unset"` in
  // place of the array.
  auto connection = [&](const ProviderConnectionRequest& r) {
    return Json::array({r.action, r.id, r.name, r.providerId, r.plan, r.apiBase, r.format, r.apiKey,
                        r.model ? model(*r.model) : Json("unset")});
  };
  // A `model` member that is no object is treated as absent and does not fail the connection
  // request, although the same value passed as a model request by itself would throw. Only the
  // outer value has to be an object.
  expectRead<ProviderConnectionRequest>(
      {
          {"every member",
           R"({"action":"save","id":"i","name":"n","providerId":"p","plan":"l","apiBase":"b","format":"f",)"
           R"("apiKey":"k","model":{"name":"m","supportsTools":false}})",
           R"(["save","i","n","p","l","b","f","k",["","","","","m","","","","unset","unset",false]])"},
          {"odd members keep the defaults", R"({"action":1,"plan":null})", R"(["","","","","","","","","unset"])"},
          {"a model that is no object is none", R"({"model":"m"})", R"(["","","","","","","","","unset"])"},
          {"no object fails", R"("save")", "!connection request must be an object"},
      },
      connection);
}

TEST(PageRequestsJson, Attachments) {
  // Shows the record through its own writer, so these rows cover reading and writing together: the
  // empty `mime`, `kind` and paths vanish, as does a false `copied`, but `name` and `path` stay.
  // The parentheses matter, since `Json{a}` would be taken as a list and give an array holding one
  // element.
  auto show = [](const conv::AttachmentRef& a) { return Json(a); };
  expectRead<conv::AttachmentRef>(
      {
          {"every member",
           R"({"name":"n","path":"/p","mime":"image/png","kind":"image","workspacePath":"/w","originalPath":"/o",)"
           R"("copied":true})",
           R"({"name":"n","path":"/p","mime":"image/png","kind":"image","workspacePath":"/w","originalPath":"/o",)"
           R"("copied":true})"},
          {"odd members keep the defaults", R"({"name":1,"path":null,"copied":"yes"})", R"({"name":"","path":""})"},
          {"no object fails", R"(["n"])", "!attachment must be an object"},
      },
      show);
}

// Recording input sits between the strict and the lenient records: null counts as absent and keeps
// the default, but any other wrong type throws. A null `video` therefore gives zeroed video
// settings, while `[1]` fails with an error that names the member.
TEST(PageRequestsJson, RecordingConfigAndSources) {
  // A generic lambda, so the same one serves `Config` and `Source` as well, each through its own
  // writer.
  auto show = [](const auto& v) { return Json(v); };
  // Numbers go into whole-number members by cutting, not rounding: a frame rate of 29.9 is read as
  // 29. Errors inside `video` come through unchanged, so the message for a bad `format` does not
  // say which level it came from.
  expectRead<recording::Config>(
      {
          {"every member",
           R"({"video":{"fps":30,"max_width":1,"max_height":2,"format":"f"},"request_id":"r","source_id":"s",)"
           R"("cursor":true,"microphone":true,"system_audio":true,"directory":"/d"})",
           R"({"video":{"fps":30,"max_width":1,"max_height":2,"format":"f"},"request_id":"r","source_id":"s",)"
           R"("cursor":true,"microphone":true,"system_audio":true,"directory":"/d"})"},
          {"absent and null keep the defaults", R"({"video":null,"cursor":null})",
           R"({"video":{"fps":0,"max_width":0,"max_height":0,"format":""},"request_id":"","source_id":"",)"
           R"("cursor":false,"microphone":false,"system_audio":false,"directory":""})"},
          {"a fraction is cut off", R"({"video":{"fps":29.9}})",
           R"({"video":{"fps":29,"max_width":0,"max_height":0,"format":""},"request_id":"","source_id":"",)"
           R"("cursor":false,"microphone":false,"system_audio":false,"directory":""})"},
          {"a mistyped member fails", R"({"cursor":"yes"})", "!type must be boolean, but is string"},
          {"a mistyped video member fails", R"({"video":{"format":1}})", "!type must be string, but is number"},
          {"a video that is no object fails", R"({"video":[1]})", "!video is not an object"},
          {"no object fails", R"("x")", "!config is not an object"},
      },
      show);
  // An empty `thumbnail` is left out when written, while empty `kind` and `name` are kept, as the
  // second row shows.
  expectRead<recording::Source>(
      {
          {"without a thumbnail", R"({"id":"i","kind":"screen","name":"n"})",
           R"({"id":"i","kind":"screen","name":"n"})"},
          {"with one", R"({"id":"i","thumbnail":"data:"})", R"({"id":"i","kind":"","name":"","thumbnail":"data:"})"},
          {"a mistyped member fails", R"({"name":3})", "!type must be string, but is number"},
          {"no object fails", R"([])", "!source is not an object"},
      },
      show);
}

TEST(PageRecordsJson, RecordingSessionsLeaveOutAZeroCreationTime) {
  // Both times are given in nanoseconds since 1970. 1'700'000'000'123'000'000 is 1,700,000,000.123
  // seconds and is written as `2023-11-14T22:13:20.123Z`, with the unused zeros of the fraction
  // trimmed. The countdown ends on a whole second shortly after and is written with no fraction,
  // `22:13:23Z`.
  recording::Session full{.name = "n",
                          .created_at = Time::FromUnixNano(1'700'000'000'123'000'000),
                          .deleted = true,
                          .id = "r1",
                          .config = {.video = recording::defaultVideo(), .request_id = "q", .cursor = true},
                          .phase = "recording",
                          .reason = "why",
                          .target = "t",
                          .path = "/p.mp4",
                          .temporary = "/p.tmp",
                          .duration = 1.5,
                          .size = 2,
                          .width = 3,
                          .height = 4,
                          .frames = 5,
                          .dropped_frames = 6,
                          .countdown_until = Time::FromUnixNano(1'700'000'003'000'000'000)};
  // The config's `source_id` and `directory` were not set and still appear as empty texts, because
  // a config writes all its members at any depth. The video figures come from `defaultVideo()`, so
  // a change to those defaults has to be repeated here.
  const char* fullJson =
      R"({"name":"n","created_at":"2023-11-14T22:13:20.123Z","deleted":true,"id":"r1",)"
      R"("config":{"video":{"fps":30,"max_width":1920,"max_height":1080,"format":"mp4_h264"},"request_id":"q",)"
      R"("source_id":"","cursor":true,"microphone":false,"system_audio":false,"directory":""},)"
      R"("phase":"recording","reason":"why","target":"t","path":"/p.mp4","temporary":"/p.tmp","duration":1.5,)"
      R"("size":2,"width":3,"height":4,"frames":5,"dropped_frames":6,"countdown_until":"2023-11-14T22:13:23Z"})";
  // The two times are treated differently at zero: `created_at` is left out, but `countdown_until`
  // is written as year 1. `name`, `deleted`, `reason` and `temporary` go as well. `duration` reads
  // `0.0` and not `0` because it is a floating-point member.
  const char* emptyJson =
      R"({"id":"","config":{"video":{"fps":0,"max_width":0,"max_height":0,"format":""},"request_id":"",)"
      R"("source_id":"","cursor":false,"microphone":false,"system_audio":false,"directory":""},"phase":"",)"
      R"("target":"","path":"","duration":0.0,"size":0,"width":0,"height":0,"frames":0,"dropped_frames":0,)"
      R"("countdown_until":"0001-01-01T00:00:00Z"})";
  // A history entry adds `available` to the session's own members instead of nesting the session.
  // The expected text is therefore the session text without its closing brace, followed by the
  // extra member. The strings behind `c_str()` are temporaries that live until this whole call
  // ends; building the rows in a named list first would leave their pointers dangling.
  expectJson({
      {"every member set", full, fullJson},
      {"nothing set", recording::Session{}, emptyJson},
      {"a history entry is its session and whether its file is there",
       recording::HistoryEntry{.session = full, .available = true},
       (std::string(fullJson, std::strlen(fullJson) - 1) + R"(,"available":true})").c_str()},
      {"an empty history entry", recording::HistoryEntry{},
       (std::string(emptyJson, std::strlen(emptyJson) - 1) + R"(,"available":false})").c_str()},
  });
  auto show = [](const recording::Session& v) { return Json(v); };
  // Feeding the two expected texts back in proves the round trip: the full text returns unchanged,
  // and `{}` gives the same text as a fresh session. Times fail in two ways, by type for the
  // number 5 and by format for `soon`. A bad nested config reports the same message it would give
  // when read alone.
  expectRead<recording::Session>(
      {
          {"every member", fullJson, fullJson},
          {"nothing set", "{}", emptyJson},
          {"null keeps the default", R"({"created_at":null,"id":null,"config":null,"size":null})", emptyJson},
          {"a mistyped member fails", R"({"id":1})", "!type must be string, but is number"},
          {"a mistyped time fails", R"({"created_at":5})", "!type must be string, but is number"},
          {"a bad time fails", R"({"countdown_until":"soon"})", "!parse time soon: not RFC 3339"},
          {"a mistyped config member fails", R"({"config":{"cursor":"yes"}})", "!type must be boolean, but is string"},
          {"a config that is no object fails", R"({"config":[]})", "!config is not an object"},
          {"no object fails", "[]", "!session is not an object"},
      },
      show);
}

TEST(PageRecordsJson, ChatMessagesWriteTheirChangeSetInFull) {
  // Sets every member, including `Rollback`, `turnID` and `retryStart`, which are missing from the
  // expected text: they stay on the C++ side and must not reach the page. `VerificationCovered` is
  // written under a longer key, `verificationCoveredChecks`.
  conv::ChatMessage full{.ID = "m",
                         .Role = "assistant",
                         .Content = "c",
                         .State = "done",
                         .CreatedAt = "t0",
                         .UpdatedAt = "t1",
                         .Attachments = {{.Name = "a.png", .Path = "/a.png"}},
                         .RuntimeEvents = {{.ID = "e", .Type = "tool"}},
                         .RuntimeSummary = "rs",
                         .ImplementationResult = "ir",
                         .VerificationResult = "vr",
                         .VerificationVerdict = "vv",
                         .VerificationSummary = "vs",
                         .VerificationCovered = {"c1"},
                         .VerificationOpenRisks = {"r1"},
                         .VerificationEvidence = {"e1"},
                         .Prompts = {{.ID = "p", .Kind = "ask"}},
                         .ChangeSet = conv::MessageChangeSet{.ID = "cs", .Additions = 1, .Files = {{.Path = "f"}}},
                         .IsPlaceholder = true,
                         .Items = {{.ID = "i", .Kind = "text"}},
                         .Rollback = conv::TurnRollback{.UserMessageID = "u"},
                         .turnID = "turn",
                         .retryStart = true};
  Json written = full;
  // What the page reads of the nested records is theirs to pin; the message's own members here.
  for (const char* nested : {"attachments", "runtimeEvents", "prompts", "items"}) {
    // Must come before the assignment, because indexing a JSON object with an unknown key adds it.
    // Without the check, a member the writer had dropped would be put back by the test itself.
    // `ASSERT_TRUE` ends the test at that point.
    ASSERT_TRUE(written.contains(nested)) << nested;
    // Assigning to an existing key changes its value but not its position, so the order of the
    // message's members is still compared.
    written[nested] = "…";
  }
  // A change set is written in full once it is present, even if nothing in it is set: the last row
  // has `"files":[]` and zero counts, while a message without one has no `changeSet` key. The same
  // holds for a file in it, which writes empty `status` and `diff`. Of the message's own
  // optional-looking texts, `runtimeSummary` stays when empty, but the verification texts are
  // dropped.
  expectJson({
      {"every member set", written,
       R"({"id":"m","role":"assistant","content":"c","state":"done","createdAt":"t0","updatedAt":"t1",)"
       R"("attachments":"…","runtimeEvents":"…","runtimeSummary":"rs","implementationResult":"ir",)"
       R"("verificationResult":"vr","verificationVerdict":"vv","verificationSummary":"vs",)"
       R"("verificationCoveredChecks":["c1"],"verificationOpenRisks":["r1"],"verificationEvidence":["e1"],)"
       R"("prompts":"…","changeSet":{"id":"cs","workspacePath":"","createdAt":"","summary":"","additions":1,)"
       R"("deletions":0,"truncated":false,"files":[{"path":"f","status":"","additions":0,"deletions":0,"diff":"",)"
       R"("truncated":false}]},"isPlaceholder":true,"items":"…"})"},
      {"nothing set", conv::ChatMessage{},
       R"({"id":"","role":"","content":"","state":"","createdAt":"","updatedAt":"","runtimeSummary":""})"},
      {"an empty change set", conv::ChatMessage{.ChangeSet = conv::MessageChangeSet{}},
       R"({"id":"","role":"","content":"","state":"","createdAt":"","updatedAt":"","runtimeSummary":"",)"
       R"("changeSet":{"id":"","workspacePath":"","createdAt":"","summary":"","additions":0,"deletions":0,)"
       R"("truncated":false,"files":[]}})"},
  });
}

}  // namespace
}  // namespace kyn::app
