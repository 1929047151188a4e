/*
 * Pins down the JSON that the snapshot records turn into, since the front end reads it by key.
 * Each test builds a record, converts it to Json by plain assignment and inspects the result, so
 * no files, sessions or services are involved. The first test covers the whole BootstrapState,
 * empty and then with a few values set; the second covers which members a WorkspaceCard leaves
 * out.
 */
#include "app/snapshot/bootstrap_state.h"

#include <gtest/gtest.h>

namespace kyn::app {
namespace {

// Starts from a default state, where a list or optional that is encoded wrongly shows up most
// plainly, then sets a few values to see the optional parts appear.
TEST(BootstrapStateJson, AllKeysInOrderAndListsNeverNull) {
  Json j = BootstrapState{};
  // Must match the KYN_RECORD_FIELDS list of BootstrapState in both content and order, less
  // currentRemoteRepo, which is OmitAbsent and unset here. A field added to the record has to be
  // added here at the same position.
  const std::vector<std::string> want = {"runtime",
                                         "bridgeMode",
                                         "executionMode",
                                         "reasoningLevel",
                                         "configPath",
                                         "activeWorkspace",
                                         "workspaceCount",
                                         "modelCount",
                                         "hasConfiguredModel",
                                         "taskCount",
                                         "currentSessionId",
                                         "workspaces",
                                         "remoteWorkspaces",
                                         "worktrees",
                                         "models",
                                         "modelContext",
                                         "modelCatalog",
                                         "mcpServers",
                                         "lspServers",
                                         "skills",
                                         "plugins",
                                         "usageSummary",
                                         "costItems",
                                         "versions",
                                         "permission",
                                         "settings",
                                         "rulesState",
                                         "rules",
                                         "bash",
                                         "terminal",
                                         "tasks",
                                         "todos",
                                         "captures",
                                         "sessions",
                                         "messages",
                                         "prompts",
                                         "notifications",
                                         "storedFileNotices",
                                         "automationTemplates",
                                         "automationRuns",
                                         "commandPalette",
                                         "diagnostics",
                                         "clipboard",
                                         "window",
                                         "inputSuggestions",
                                         "migrationBoundaries",
                                         "resourceChecks",
                                         "appVersion",
                                         "updateInfo",
                                         "updateInstall",
                                         "plan",
                                         "goal",
                                         "memory",
                                         "gitBranch",
                                         "updatedAt",
                                         "revision"};
  // Collects the keys in iteration order, so comparing the vectors catches a moved key as well as
  // a missing or extra one.
  std::vector<std::string> got;
  for (auto it = j.begin(); it != j.end(); ++it) got.push_back(it.key());
  // currentRemoteRepo is the 56th and only appears when kyn-core reports one.
  EXPECT_EQ(got, want);
  // A sample of the list members. Each is empty here and must still come out as an array, so that
  // the page can loop over it without a null check.
  for (const auto& key :
       {"workspaces", "sessions", "messages", "prompts", "tasks", "worktrees", "costItems", "storedFileNotices"}) {
    EXPECT_TRUE(j[key].is_array()) << key;
  }
  // The key comparison above has already shown that captures and updateInfo are present, so null
  // here is an explicit value and not a missing key.
  EXPECT_TRUE(j["captures"].is_null());
  EXPECT_TRUE(j["updateInfo"].is_null());
  // An unknown cost is null, which keeps it apart from a cost of zero; the rounds count simply
  // starts at 0.
  EXPECT_TRUE(j["usageSummary"]["costUsd"].is_null());
  EXPECT_EQ(j["usageSummary"]["rounds"], 0);
  EXPECT_TRUE(j["memory"]["projects"].is_array());
  EXPECT_EQ(j["clipboard"], (Json{{"supported", false}, {"text", ""}}));

  // Only mode is given, so updatedAt shows that an empty string inside the repo record is still
  // written.
  BootstrapState s;
  s.currentRemoteRepo = RemoteRepoState{.mode = "bound"};
  s.usageSummary.costUsd = 0.25;
  Json withRepo = s;
  EXPECT_EQ(withRepo["currentRemoteRepo"]["mode"], "bound");
  EXPECT_EQ(withRepo["currentRemoteRepo"]["updatedAt"], "");
  // 0.25 is exact in binary floating point, so plain equality is enough.
  EXPECT_EQ(withRepo["usageSummary"]["costUsd"], 0.25);
  // Setting the repo adds its one key; giving costUsd a value changes a key that was already
  // there.
  EXPECT_EQ(withRepo.size(), want.size() + 1);
}

TEST(BootstrapStateJson, WorkspaceCardOmitsEmptyRemoteMembers) {
  // active and removable are not named, so they take their defaults, yet both must appear as false
  // below. Comparing the whole object also proves that no other key is written.
  WorkspaceCard local{.path = "/w", .name = "w", .kind = "local", .trusted = true, .sessionCount = 2};
  Json j = local;
  EXPECT_EQ(j, (Json{{"path", "/w"},
                     {"name", "w"},
                     {"kind", "local"},
                     {"trusted", true},
                     {"active", false},
                     {"removable", false},
                     {"sessionCount", 2}}));
  // Copies the local card and fills in four members that were missing from its JSON; each must now
  // appear.
  WorkspaceCard remote = local;
  remote.currentSessionId = "s";
  remote.exists = true;
  remote.id = "r1";
  remote.branch = "main";
  Json r = remote;
  EXPECT_EQ(r["currentSessionId"], "s");
  EXPECT_EQ(r["exists"], true);
  EXPECT_EQ(r["id"], "r1");
  EXPECT_EQ(r["branch"], "main");
  // Omission is decided member by member: owner was never set, so it stays out even though id and
  // branch are present.
  EXPECT_FALSE(r.contains("owner"));
}

}  // namespace
}  // namespace kyn::app
