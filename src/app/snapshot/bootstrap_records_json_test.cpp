// The snapshot's records against their JSON as the page has always received it: member
// order, members left out when empty or unset, nulls and every value's type.

#include <gtest/gtest.h>

#include "app/snapshot/bootstrap_state.h"
#include "base/files.h"

namespace kyn::app {
namespace {

// A non-void function cannot use ASSERT, so a file that cannot be read records a failure and
// yields an empty text. The comparison in the test then fails as well, with the read error already
// reported.
std::string golden(const char* name) {
  auto text = ReadFile(std::string(KYN_APP_SNAPSHOT_TESTDATA) + "/" + name);
  EXPECT_TRUE(text) << text.error().Message();
  return text.value_or("");
}

// Every member of the records the snapshot writes itself set, the remote workspace and
// terminal shell members both present and absent.
BootstrapState richState() {
  // The values are fixed, because the stored files contain them literally. Changing one here means
  // changing both files, unless the second case resets that member.
  BootstrapState s;
  s.runtime = "desktop";
  s.bridgeMode = "stdio";
  s.executionMode = "agent";
  s.reasoningLevel = "high";
  s.configPath = "/home/u/.kyn.json";
  s.activeWorkspace = "/w";
  // The counts are plain members and are not derived from the lists: modelCount is 3 and taskCount
  // is 4 although no models or tasks are set below.
  s.workspaceCount = 2;
  s.modelCount = 3;
  s.hasConfiguredModel = true;
  s.taskCount = 4;
  s.currentSessionId = "s1";
  // The first card is local and sets none of the repository members, the second sets them all.
  // Together they show, within one list, which members disappear when they are empty.
  s.workspaces = {
      WorkspaceCard{.path = "/w", .name = "w", .kind = "local", .trusted = true, .active = true, .sessionCount = 2},
      WorkspaceCard{.path = "/r",
                    .name = "r",
                    .kind = "remote",
                    .removable = true,
                    .currentSessionId = "s2",
                    .platform = "github",
                    .repoUrl = "https://example.org/o/r",
                    .owner = "o",
                    .repo = "r",
                    .branch = "dev",
                    .defaultBranch = "main",
                    .account = "me",
                    .exists = true,
                    .id = "rw1"},
  };
  // Here just the owner of the repository members is set, so the card shows that each one is
  // judged by itself and not as a group.
  s.remoteWorkspaces = {WorkspaceCard{.path = "/r2", .name = "r2", .kind = "remote", .owner = "o2"}};
  // The whole record is optional. The second case of the test resets it, so this one has to give
  // every member a value.
  s.currentRemoteRepo = RemoteRepoState{.mode = "bound",
                                        .platform = "github",
                                        .repoUrl = "https://example.org/o/r",
                                        .owner = "o",
                                        .repo = "r",
                                        .defaultBranch = "main",
                                        .workingBranch = "dev",
                                        .localPath = "/r",
                                        .accountLogin = "me",
                                        .accountName = "Me",
                                        .updatedAt = "2026-01-02T03:04:05+01:00"};
  s.worktrees = {WorktreeCard{.name = "wt", .path = "/w/wt", .branch = "b", .head = "abc", .active = true}};
  s.modelContext = ModelContextSnapshot{.workspaceRoot = "/w",
                                        .sessionId = "s1",
                                        .globalDefaultName = "g",
                                        .workspaceModelName = "wm",
                                        .sessionModelName = "sm",
                                        .resolvedModelName = "rm",
                                        .resolvedScope = "session"};
  // Only this flag of the catalogue is set, which leaves its lists empty and its other flag at the
  // default.
  s.modelCatalog.allowCustomProvider = true;
  // An unset count and a zero are different things: replyTokens is unset while cachedInputTokens
  // is a known 0. The total of 150 is not worked out from the other counts either, since the
  // record is written as it stands.
  s.usageSummary = UsageSummaryCard{.rounds = 5,
                                    .inputTokens = 100,
                                    .replyTokens = std::nullopt,
                                    .cachedInputTokens = 0,
                                    .totalTokens = 150,
                                    .costUsd = 0.125,
                                    .unknownUsageRounds = 1,
                                    .unknownCostRounds = 2};
  // This state does not pass through normalizeBootstrapState, so the mode names and allowAll reach
  // the JSON exactly as set here.
  s.permission = PermissionState{.executionMode = "agent",
                                 .sandboxMode = "workspace",
                                 .approvalMode = "ask",
                                 .allowAll = true,
                                 .allowedCategories = {"read", "write"},
                                 .hasPendingDiff = true,
                                 .pendingDiffPath = "/w/d.diff"};
  s.rules = "be kind";
  s.terminal.sessions = {TerminalSessionCard{.id = "t1",
                                             .title = "bash",
                                             .cwd = "/w",
                                             .shell = "/bin/bash",
                                             .status = "running",
                                             .createdAt = "2026-01-02T03:04:05+01:00",
                                             .updatedAt = "2026-01-02T03:04:06+01:00"}};
  s.terminal.activeSessionId = "t1";
  // The false is given on purpose beside a true, so the file shows how a false member of a present
  // record is written.
  s.terminal.shell = TerminalShellStatus{.available = true, .source = "system", .installing = false};
  // A set but empty list, as against the unset one in the second case.
  s.captures = std::vector<CaptureCard>{};
  // Most flags are true, and archived is false, so swapped flags would show up in the comparison
  // for at least this pair.
  s.sessions = {SessionCard{.id = "s1",
                            .title = "T",
                            .preview = "p",
                            .workspacePath = "/w",
                            .updatedAt = "2026-01-02T03:04:05+01:00",
                            .running = true,
                            .persisted = true,
                            .needsAttention = true,
                            .messageCount = 7,
                            .pendingPrompts = 1,
                            .archived = false,
                            .active = true}};
  s.notifications = {
      NotificationItem{.id = "n1", .title = "t", .message = "m", .tone = "info", .createdAt = "2026-01-02"}};
  // The schedule holds spaces and asterisks and must come out as the same text; the next run is
  // likewise a ready-made string that is not computed from it.
  s.automationTemplates = {automation::AutomationTemplateCard{.id = "a",
                                                              .title = "t",
                                                              .description = "d",
                                                              .prompt = "p",
                                                              .schedule = "0 9 * * *",
                                                              .enabled = true,
                                                              .preset = false,
                                                              .workspacePath = "/w",
                                                              .nextRunAt = "2026-01-03T09:00:00+01:00"}};
  s.automationRuns = {automation::AutomationRunCard{.id = "r",
                                                    .templateId = "a",
                                                    .title = "t",
                                                    .status = "running",
                                                    .detail = "d",
                                                    .sessionId = "s1",
                                                    .createdAt = "2026-01-02T03:04:05+01:00",
                                                    .updatedAt = "2026-01-02T03:04:06+01:00"}};
  s.commandPalette = {
      automation::CommandAction{.id = "c", .command = "cmd", .label = "C", .description = "d", .target = "t"}};
  // Each text differs from the others, so two members written under each other's key would change
  // the output.
  s.diagnostics = DiagnosticsState{.logFile = "/l",
                                   .logTail = {"a", "b"},
                                   .lspDiagnostics = {"x"},
                                   .contextPreview = {"y"},
                                   .contextSummary = "cs",
                                   .costSummary = "$",
                                   .pendingReviewPath = "/rp",
                                   .pendingReviewDiff = "diff",
                                   .pendingCrashPath = "/cp",
                                   .pendingCrashPanic = "panic",
                                   .exportDirectory = "/e"};
  s.clipboard = ClipboardState{.supported = true, .text = "clip"};
  // The negative x covers a window left of the screen's origin, so the position has to be written
  // as a signed number.
  s.window = WindowSnapshot{.width = 800, .height = 600, .x = -10, .y = 20, .maximised = true, .visible = true};
  s.inputSuggestions = {"hi"};
  // Boundaries are held as JSON already. Both lists are supplied because nothing fills them in on
  // this path.
  s.migrationBoundaries = {Json{{"targets", Json::array({"a"})}, {"notes", Json::array()}}};
  s.resourceChecks = {ResourceCheck{.name = "disk", .status = "ok", .detail = "fine"}};
  s.appVersion = "1.2.3";
  s.updateInstall.status = "idle";
  s.plan = PlanSnapshot{.hasPlan = true,
                        .content = "c",
                        .workspaceCurrent = "wc",
                        .userLatest = "ul",
                        .userSnapshot = "us",
                        .updatedAt = "u"};
  s.gitBranch = "main";
  // All nine decimals and the offset must survive, which works because the time is carried as
  // text.
  s.updatedAt = "2026-01-02T03:04:05.123456789+01:00";
  // Written as a number, unlike the time above it.
  s.revision = 42;
  return s;
}

// Both cases start from the same state, so the two stored files differ only through the members
// reset below.
TEST(BootstrapRecordsJson, WritesTheRecordsAsThePageReadsThem) {
  BootstrapState absent = richState();
  absent.currentRemoteRepo.reset();
  absent.captures.reset();
  absent.terminal.shell.reset();
  // Only the list is emptied; activeSessionId still says "t1" and is expected in the output
  // without a matching session.
  absent.terminal.sessions.clear();
  // Assigning an empty record puts the counts and the cost back to their defaults, including those
  // that were zero or unset before.
  absent.usageSummary = {};
  struct Case {
    const char* name;
    BootstrapState state;
    const char* file;
  };
  for (const auto& c : std::vector<Case>{{"every member set", richState(), "bootstrap_rich.json"},
                                         {"optional members unset", absent, "bootstrap_rich_absent.json"}}) {
    // Both cases fail on the same line, so the trace is what tells them apart.
    SCOPED_TRACE(c.name);
    // The comparison is on text, not on parsed values, so member order, the two-space indent,
    // number formats and the final newline all count. Parsing the file first would hide
    // differences in layout.
    EXPECT_EQ(Json(c.state).dump(2) + "\n", golden(c.file));
  }
}

}  // namespace
}  // namespace kyn::app
