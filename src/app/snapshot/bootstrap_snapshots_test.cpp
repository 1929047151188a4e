/*
 * Runs whole snapshot loads against a scripted core and checks which workspace, session, messages
 * and notices come out. A test first scripts the gateway and only then calls make(), because
 * building the bridge already reads the core and settles the first selection. Later changes go
 * straight into the state store under its write lock, and the next load shows their effect. Log
 * records and call counts tell how a result was reached, for example whether a transcript came
 * from memory. Two stored JSON files pin the complete result of the immediate and the deferred
 * scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/bridge_service_test_support.h"
#include "app/models/model_cards.h"
#include "base/files.h"

namespace kyn::app {
namespace {
using testing::BridgeTest;

Time unixTime(int64_t unix) {
  return Time::FromUnix(unix, 0);
}

// Builds a session as the store holds it, without going through the core. Without an explicit time
// it dates from the Unix epoch, which makes it older than every session given a time in these
// tests.
std::shared_ptr<conv::sessionState> record(const std::string& id, const std::string& workspace,
                                           std::vector<conv::ChatMessage> messages = {}, int64_t updated = 0) {
  auto s = std::make_shared<conv::sessionState>();
  s->ID = id;
  s->WorkspacePath = workspace;
  s->Messages = std::move(messages);
  s->UpdatedAt = unixTime(updated);
  return s;
}

conv::ChatMessage message(const std::string& id, const std::string& role, const std::string& content) {
  conv::ChatMessage m;
  m.ID = id;
  m.Role = role;
  m.Content = content;
  // The same instant as Unix time 1'700'000'000, the base of the other times here.
  m.CreatedAt = "2023-11-14T22:13:20Z";
  return m;
}

std::string goldenPath(const std::string& name) {
  return (std::filesystem::path(KYN_APP_SNAPSHOT_TESTDATA) / name).string();
}

// Compares with the stored snapshot; GOLDEN_UPDATE=1 rewrites it instead (the test
// fixture clears every KYN_ variable).
void expectGolden(const std::string& name, const Json& got) {
  std::string path = goldenPath(name);
  // In update mode nothing is compared, so such a run cannot fail on a difference. The rewritten
  // file has to be read through before it is kept.
  if (std::getenv("GOLDEN_UPDATE")) {
    std::ofstream(path) << got.dump(2) << "\n";
    return;
  }
  auto want = ReadFile(path);
  // ASSERT leaves the function at once, which keeps the next line from using a value that is not
  // there.
  ASSERT_TRUE(want.has_value()) << path;
  // The stored text is parsed and written again, so its indentation and line breaks do not matter,
  // only its content.
  EXPECT_EQ(got.dump(2), Json::parse(*want).dump(2)) << "golden " << name;
}

// Replaces the run's temporary folder so the snapshot can be compared byte for byte.
// Diagnostics belong to another feature and are left out.
Json portable(Json j, const std::string& root) {
  // The presence of diagnostics is checked before it is erased; otherwise a snapshot that lost it
  // would still match.
  EXPECT_TRUE(j["diagnostics"].is_object());
  j.erase("diagnostics");
  std::string text = j.dump();
  // Each round searches from the start and replaces one occurrence until none is left. It ends
  // because "$ROOT" does not contain the folder's path.
  for (size_t pos; (pos = text.find(root)) != std::string::npos;) text.replace(pos, root.size(), "$ROOT");
  return Json::parse(text);
}

// Fixes the time zone so that formatted times are the same on every machine, and offers a filled
// core to the tests that need one.
class BootstrapLoadTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // Changing the variable is not enough: the C library keeps its own copy of the zone until
    // tzset reads the environment again.
    setEnv("TZ", "UTC");
    ::tzset();
  }
  void TearDown() override {
    // The base class goes first, so that tzset then picks up the environment it leaves behind and
    // later tests do not run on a stale zone.
    BridgeTest::TearDown();
    ::tzset();
  }

  // kyn-core with two workspaces, a current session with a saved transcript, a model,
  // a catalogue, a remote workspace, a worktree and a branch.
  void scriptCore() {
    startSucceeds();
    // The core's configuration lies inside the run's temporary folder, and portable() later
    // replaces that folder in the snapshot.
    gateway->SetConfigPath(path("home/.kyn.json"));
    adapter::RuntimeSnapshot snap;
    snap.ForegroundWorkspace = "/p/alpha";
    snap.Workspaces = {{"/p/alpha", "", true, false, 1, "s1"}, {"/p/beta", "Beta", false, false, 1, ""}};
    adapter::SessionSnapshot s1;
    s1.ID = "s1";
    s1.WorkspacePath = "/p/alpha";
    s1.Title = "Fix the build";
    s1.Preview = "the build fails";
    s1.UpdatedAt = unixTime(1'700'000'100);
    s1.MessageCount = 2;
    // The second session has neither title nor preview, so the snapshot also covers a session with
    // just an id, a workspace and a time.
    adapter::SessionSnapshot s2;
    s2.ID = "s2";
    s2.WorkspacePath = "/p/beta";
    s2.UpdatedAt = unixTime(1'700'000'050);
    snap.Sessions = {s1, s2};
    // The current session lies in the foreground workspace, so both point to the same selection.
    snap.CurrentSession = s1;
    // The saved messages carry no ids; just role, content and time are given.
    adapter::SessionMessage user;
    user.Role = "user";
    user.Content = "the build fails";
    user.Time = unixTime(1'700'000'010);
    adapter::SessionMessage reply;
    reply.Role = "assistant";
    reply.Content = "Fixed the include.";
    reply.Time = unixTime(1'700'000'020);
    snap.Messages = {user, reply};
    gateway->Answer("CoreRuntimeSnapshotRPC", snap);

    adapter::ModelConfig model;
    model.Name = "main";
    model.APIBase = "https://api.example/v1";
    // The key is handed over already masked, so the stored files hold no usable one.
    model.APIKeyMasked = "sk-***9";
    model.Model = "gpt-x";
    model.Source = "config";
    model.Active = true;
    model.ReasoningLevels = {"low", "high"};
    gateway->Answer("CoreListModelsRPC", std::vector<adapter::ModelConfig>{model});
    // The level "high" matters: a blank one would be shown as "off" and could not be told from a
    // failed call.
    gateway->Answer("CoreModeSnapshotRPC", coreapi::ModeSnapshot{"auto", "workspace-write", "high"});
    adapter::RemoteWorkspace remote;
    remote.ID = "r1";
    remote.RepoURL = "https://git.example/o/tool.git";
    remote.LocalPath = "/checkouts/tool";
    gateway->Answer("CoreListRemoteWorkspacesRPC", std::vector<adapter::RemoteWorkspace>{remote});
    gateway->Answer("CoreListWorktreesRPC",
                    std::vector<adapter::Worktree>{{"", "/p/alpha-wt/feature", "feature", "abc123", false, true}});
    gateway->Answer("CoreGitBranchesRPC", coreapi::GitBranchesResult{"main", {"main", "feature"}});
  }
};

// Both loads use one bridge, so the deferred snapshot is taken from a state the immediate load has
// already passed through. Swapping them could change what the files hold.
TEST_F(BootstrapLoadTest, GoldenImmediateAndDeferredSnapshots) {
  scriptCore();
  auto b = make();
  Json immediate = b->snapshots().loadBootstrapWithOptions(kSourceStartupInitial, kBootstrapScopeImmediate);
  Json deferred = b->snapshots().loadBootstrapWithOptions(kSourceRPC, kBootstrapScopeIncludeDeferred);
  // The parent of the home folder is replaced, so paths in home and beside it are covered alike.
  std::string root = std::filesystem::path(home()).parent_path().string();
  expectGolden("bootstrap_immediate.json", portable(immediate, root));
  expectGolden("bootstrap_deferred.json", portable(deferred, root));
}

// The core reports s1 in /p/alpha as current, while the store is set to a session it alone knows,
// in /p/beta. Every part of the snapshot has to follow the store.
TEST_F(BootstrapLoadTest, StoredCurrentSessionWinsOverKynCoresForegroundAndCurrent) {
  scriptCore();
  auto b = make();
  {
    // Written after make(), since the selection made at start-up would otherwise be the one in the
    // store. The three entries change under one lock, so no reader sees a session without its
    // workspace.
    b->state().Write([&](StateWriteLock& lk) {
      lk->sessions["local-1"] = record("local-1", "/p/beta", {message("u1", "user", "hello beta")}, 1'700'000'500);
      lk->activeWorkspace = "/p/beta";
      lk->currentSessionID = "local-1";
    });
  }
  auto s = b->snapshots().LoadBootstrap();
  EXPECT_EQ(s.activeWorkspace, "/p/beta");
  EXPECT_EQ(s.currentSessionId, "local-1");
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].Content, "hello beta");
  // Counting is needed beside the loop below: if the card of /p/beta were missing, the loop alone
  // would still pass.
  int active = 0;
  for (const auto& c : s.workspaces) active += c.active;
  EXPECT_EQ(active, 1);
  for (const auto& c : s.workspaces) EXPECT_EQ(c.active, c.path == "/p/beta") << c.path;
  for (const auto& c : s.sessions) EXPECT_EQ(c.active, c.id == "local-1") << c.id;
  // The transcript came from memory: kyn-core was not asked for it.
  EXPECT_EQ(gateway->CallCount("CoreLoadSessionMessagesRPC"), 0u);
}

// The scope is compared exactly. A different case or a trailing space already makes it an ordinary
// immediate load, without an error.
TEST_F(BootstrapLoadTest, ScopeOtherThanIncludeDeferredLoadsNothingDeferredAndNeverPrunes) {
  startSucceeds();
  auto b = make();
  // Both sessions share one workspace and have no messages, which makes them candidates for
  // pruning.
  auto addEmpty = [&](const std::string& id, int64_t updated) {
    b->state().Write([&](StateWriteLock& lk) { lk->sessions[id] = record(id, "/p/w", {}, updated); });
  };
  addEmpty("e1", 1'700'000'001);
  addEmpty("e2", 1'700'000'002);
  auto count = [&] { return b->state().Read([&](const StateReadLock& lk) { return lk->sessions.size(); }); };
  for (const std::string scope : {"immediate", "", "Include-Deferred", "include-deferred "}) {
    SCOPED_TRACE(scope);
    Json j = b->snapshots().loadBootstrapWithOptions("rpc", scope);
    EXPECT_TRUE(j["captures"].is_null());
    EXPECT_EQ(j["clipboard"]["supported"], false);
    EXPECT_EQ(j["worktrees"], Json::array());
    EXPECT_EQ(j["resourceChecks"], Json::array());
    // Checked after each scope, so the failing trace names the first one that dropped a session.
    EXPECT_EQ(count(), 2u);
  }
  auto logged = logs->Records("bridge.load_bootstrap");
  ASSERT_FALSE(logged.empty());
  // Asserted on the last record, which belongs to the scope with the trailing space, the closest
  // miss of the four.
  EXPECT_EQ(logged.back()["include_deferred"], false);

  Json first = b->snapshots().LoadBootstrap();
  EXPECT_EQ(first["captures"], Json::array());
  EXPECT_EQ(logs->Records("bridge.load_bootstrap").back()["include_deferred"], true);
  // The first full load keeps one empty session per workspace and drops the rest.
  EXPECT_EQ(count(), 1u);

  // Pruning happens once. The one session kept before plus e3 and e4 makes three, and neither
  // another full load nor a load for one session may lower that.
  addEmpty("e3", 1'700'000'003);
  addEmpty("e4", 1'700'000'004);
  b->snapshots().LoadBootstrap();
  b->snapshots().bootstrapForSessionWithSource("e3", "rpc");
  EXPECT_EQ(count(), 3u);
}

// The load runs three times to separate two rules: the notice shown to the user is not repeated,
// while the log gets a record for each failed load.
TEST_F(BootstrapLoadTest, KynCoreDownGivesACompleteSnapshotAndOneCatalogueNotice) {
  startFails("no kyn-core");
  auto b = make();
  BootstrapState s;
  for (int i = 0; i < 3; ++i) s = b->snapshots().LoadBootstrap();
  EXPECT_EQ(s.bridgeMode, "unavailable");
  EXPECT_TRUE(s.modelCatalog.allowCustomProvider);
  EXPECT_TRUE(s.modelCatalog.allowCustomModel);
  EXPECT_TRUE(s.models.empty());
  EXPECT_TRUE(s.remoteWorkspaces.empty());
  EXPECT_EQ(s.reasoningLevel, "off");
  EXPECT_EQ(s.gitBranch, "");
  int catalogueNotices = 0;
  // Title and text must both match, because the failed start may leave other notices under the
  // same title.
  for (const auto& n : s.notifications) {
    if (n.title == kCoreInitFailedTitle && n.message == kModelCatalogUnavailable) ++catalogueNotices;
  }
  EXPECT_EQ(catalogueNotices, 1);
  auto degraded = logs->Records("bridge.model_catalog.unavailable");
  ASSERT_EQ(degraded.size(), 3u);
  EXPECT_EQ(degraded[0]["reason"], "core_unavailable");
  EXPECT_EQ(degraded[0]["level"], "WARN");
  EXPECT_EQ(degraded[0]["resolved_path"], "/opt/kyn/kyn-core");
  // The default workspace is still shown, as the only card.
  ASSERT_EQ(s.workspaces.size(), 1u);
  EXPECT_EQ(s.activeWorkspace, home() + "/.kyn/workspace");
  EXPECT_TRUE(s.workspaces[0].active);
  // The default workspace has to exist on disk and not merely be named, even though the core never
  // answered.
  EXPECT_TRUE(std::filesystem::is_directory(s.activeWorkspace));
}

// loadModelCatalog is called directly, so each fallback reason can be provoked by itself. The core
// is ready here, which rules out the third reason.
TEST_F(BootstrapLoadTest, CatalogueFallbackReasons) {
  startSucceeds();
  auto b = make();
  // The call succeeds but brings neither providers nor presets. That is treated as a failure of
  // the catalogue, though there is no error to log.
  gateway->Answer("CoreModelCatalogRPC", adapter::ModelCatalogState{});
  auto [empty, message] = b->snapshots().loadModelCatalog();
  EXPECT_EQ(message, kModelCatalogUnavailable);
  // This replaces the answer given above, so the same method now takes the failed-call path.
  gateway->FailWith("CoreModelCatalogRPC", Error("boom"));
  auto [failed, again] = b->snapshots().loadModelCatalog();
  EXPECT_EQ(again, kModelCatalogUnavailable);
  auto logged = logs->Records("bridge.model_catalog.unavailable");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0]["reason"], "empty_catalog");
  EXPECT_FALSE(logged[0].contains("error"));
  EXPECT_EQ(logged[1]["reason"], "rpc_failed");
  EXPECT_EQ(logged[1]["error"], "boom");
  // Still one notice while it is among the kept ones.
  b->state().Read([&](const StateReadLock& lk) {
    int n = 0;
    // The comparison adds 1 for each match, which makes this a count: two fallbacks, one notice.
    for (const auto& item : lk->notifications) n += item.message == kModelCatalogUnavailable;
    EXPECT_EQ(n, 1);
  });
}

// Calls the selection on made-up inputs, so no load or store state gets in the way. Each row gives
// the expected workspace and session, and most rows add or remove one source to show which comes
// next.
TEST_F(BootstrapLoadTest, ResolveSelectionTable) {
  startSucceeds();
  auto b = make();
  SnapshotService& svc = b->snapshots();
  // The two cards differ on purpose: /w/a remembers a current session but is not active, and /w/b
  // is active but remembers none.
  std::vector<WorkspaceCard> cards(2);
  cards[0].path = "/w/a";
  cards[0].currentSessionId = "card-a";
  cards[1].path = "/w/b";
  cards[1].active = true;
  SessionCard newestB{.id = "b-new", .workspacePath = "/w/b", .updatedAt = "2023-11-15T00:00:02Z"};
  // In spite of the name, the time equals that of the other card. The tie is intended: "a-old"
  // sorts before "b-new" and must win, although it stands second in the list.
  SessionCard olderB{.id = "a-old", .workspacePath = "/w/b", .updatedAt = "2023-11-15T00:00:02Z"};
  adapter::SessionSnapshot coreCurrent;
  coreCurrent.ID = "core-cur";
  coreCurrent.WorkspacePath = "/w/a";

  struct Case {
    std::string name;
    bootstrapLocalPart local;
    adapter::RuntimeSnapshot snap;
    std::string defaultWorkspace;
    std::string wantWorkspace, wantSession;
  };
  // The core names both a foreground workspace and a current session in it, whereas foregroundOnly
  // below has no session to offer.
  adapter::RuntimeSnapshot withCurrent;
  withCurrent.ForegroundWorkspace = "/w/a";
  withCurrent.CurrentSession = coreCurrent;
  adapter::RuntimeSnapshot foregroundOnly;
  foregroundOnly.ForegroundWorkspace = "/w/a";
  // The last two rows show the end of the chain: "/d" is taken even though no card has that path,
  // and once the default is empty too, the active card /w/b is used. Its session is blank because
  // that card has none and no session cards are given.
  const std::vector<Case> cases = {
      {"kyn-core's current session and foreground when the store has none", {}, withCurrent, "/d", "/w/a", "core-cur"},
      {"a local current session ignores kyn-core",
       {.activeWorkspace = "/w/b", .currentSessionID = "b-new", .sessions = {newestB}, .preferLocal = true},
       withCurrent,
       "/d",
       "/w/b",
       "b-new"},
      {"kyn-core's current in another workspace: the card's current session",
       {.activeWorkspace = "/w/a"},
       [&] {
         // A changed copy: the core's session now lies in /w/other, so it cannot serve /w/a and
         // the card's own "card-a" is used.
         auto s = withCurrent;
         s.CurrentSession->WorkspacePath = "/w/other";
         return s;
       }(),
       "/d",
       "/w/a",
       "card-a"},
      {"no current anywhere: the newest card of the workspace, smaller id on a tie",
       {.activeWorkspace = "/w/b", .sessions = {newestB, olderB}},
       {},
       "/d",
       "/w/b",
       "a-old"},
      {"a session card moves the workspace to its own",
       {.activeWorkspace = "/w/a", .currentSessionID = "b-new", .sessions = {newestB}},
       foregroundOnly,
       "/d",
       "/w/b",
       "b-new"},
      {"nothing at all: the default workspace", {}, {}, "/d", "/d", ""},
      {"no default either: the first active card", {}, {}, "", "/w/b", ""},
  };
  for (const auto& c : cases) {
    // All rows share the same two checks, so the row's name is needed to find a failure.
    SCOPED_TRACE(c.name);
    auto [w, s] = svc.resolveBootstrapSelection(c.defaultWorkspace, cards, c.local, c.snap);
    EXPECT_EQ(w, c.wantWorkspace);
    EXPECT_EQ(s, c.wantSession);
  }
}

// A snapshot for one session is only a view: it shows that session as selected, while the store
// keeps the selection it had.
TEST_F(BootstrapLoadTest, SessionSnapshotShowsTheSessionWithoutChangingTheStore) {
  scriptCore();
  auto b = make();
  {
    b->state().Write([&](StateWriteLock& lk) {
      // The workspace /p/gamma is unknown to the scripted core, which forces the snapshot to find
      // a card for it somewhere else.
      lk->sessions["other"] = record("other", "/p/gamma", {message("u1", "user", "in gamma")}, 1'700'000'900);
    });
  }
  b->snapshots().LoadBootstrap();  // settles the store's own selection first
  // Both values are taken before the call, so that the comparison at the end proves nothing was
  // written back.
  std::string storeWorkspace = b->sessions().activeWorkspaceValue();
  std::string storeSession = b->sessions().currentSessionValue();
  auto s = b->snapshots().bootstrapForSessionWithSource("other", "rpc");
  EXPECT_EQ(s.activeWorkspace, "/p/gamma");
  EXPECT_EQ(s.currentSessionId, "other");
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].Content, "in gamma");
  for (const auto& c : s.sessions) EXPECT_EQ(c.active, c.id == "other") << c.id;
  // back() on an empty list would be undefined, so the test has to stop here if there are no
  // cards.
  ASSERT_FALSE(s.workspaces.empty());
  // The missing card is appended at the end, marked active and left without a kind.
  const auto& added = s.workspaces.back();
  EXPECT_EQ(added.path, "/p/gamma");
  EXPECT_TRUE(added.active);
  EXPECT_EQ(added.kind, "");
  EXPECT_EQ(b->sessions().activeWorkspaceValue(), storeWorkspace);
  EXPECT_EQ(b->sessions().currentSessionValue(), storeSession);

  // An id the store does not hold gives the plain full snapshot.
  auto plain = b->snapshots().bootstrapForSessionWithSource("nobody", "rpc");
  auto full = b->snapshots().LoadBootstrap();
  EXPECT_EQ(plain.currentSessionId, full.currentSessionId);
  EXPECT_EQ(plain.activeWorkspace, full.activeWorkspace);
  // Compares the whole session list, including which card is active, not just the selection.
  EXPECT_EQ(plain.sessions, full.sessions);
}

// Everything shown has to come from memory, because starting the core fails and no answer is
// scripted.
TEST_F(BootstrapLoadTest, LocalSnapshotNeedsNoKynCore) {
  startFails("no kyn-core");
  // The half second must not show: updatedAt is expected in whole seconds, as 22:13:21Z.
  clock.Advance(std::chrono::milliseconds(1500));
  auto b = make();
  {
    b->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      lk->sessions["m1"] = record("m1", "/p/one", {message("u1", "user", "local text")}, 1'700'000'001);
      lk->sessions["m2"] = record("m2", "/p/two");
      // The notice is pushed under the same lock as the sessions, as pushNotificationLocked takes
      // the held lock as an argument.
      b->context().pushNotificationLocked(lk, "t", "a notice", "info");
    });
  }
  auto s = b->snapshots().localBootstrapForSession("m1");
  EXPECT_EQ(s.activeWorkspace, "/p/one");
  EXPECT_EQ(s.currentSessionId, "m1");
  EXPECT_EQ(s.bridgeMode, "unavailable");
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.sessions.size(), 2u);
  ASSERT_FALSE(s.notifications.empty());
  EXPECT_EQ(s.notifications[0].message, "a notice");
  EXPECT_EQ(s.updatedAt, "2023-11-14T22:13:21Z");
  // Two sessions in two workspaces plus the default make three cards. The selected one comes
  // first, followed by the default, which cannot be removed.
  ASSERT_EQ(s.workspaces.size(), 3u);
  EXPECT_EQ(s.workspaces[0].path, "/p/one");
  EXPECT_TRUE(s.workspaces[0].active);
  EXPECT_EQ(s.workspaces[1].path, home() + "/.kyn/workspace");
  EXPECT_FALSE(s.workspaces[1].removable);
  EXPECT_EQ(s.workspaceCount, 3);
  // A snapshot from memory does not load captures, so they stay null as in the immediate scope.
  EXPECT_TRUE(Json(s)["captures"].is_null());
}

// A stop answers with a snapshot made from memory: it must mark the default workspace
// kyn-core named, as the full load did, not add the environment's as a second default.
TEST_F(BootstrapLoadTest, LocalSnapshotKeepsKynCoresDefaultWorkspace) {
  startSucceeds();
  // Set before make(), so the core's choice is known from the start and differs from the default
  // under the home folder.
  gateway->Answer<std::string>("CoreDefaultWorkspaceRPC", "/p/project");
  auto b = make();
  auto full = b->snapshots().LoadBootstrap();
  // The session lies in the default workspace itself, so it adds no card and a second default
  // would stand out.
  b->state().Write([&](StateWriteLock& lk) { lk->sessions["m1"] = record("m1", "/p/project"); });
  auto local = b->snapshots().localBootstrapForSession("m1");
  // Both snapshots are held to the same expected list: one card, not removable. Comparing them
  // just with each other would miss an error they share.
  for (const auto* s : {&full, &local}) {
    std::vector<std::pair<std::string, bool>> cards;
    for (const auto& c : s->workspaces) cards.emplace_back(c.path, c.removable);
    EXPECT_EQ(cards, (std::vector<std::pair<std::string, bool>>{{"/p/project", false}}));
  }
}

// The first call sets the mark and reports it. Repeating it twice more shows that it does not flip
// back.
TEST_F(BootstrapLoadTest, HydrationMarkIsTrueOnce) {
  startSucceeds();
  auto b = make();
  EXPECT_TRUE(b->snapshots().markBootstrapHydrated());
  EXPECT_FALSE(b->snapshots().markBootstrapHydrated());
  EXPECT_FALSE(b->snapshots().markBootstrapHydrated());
}

// A session in memory is final even when it has no messages. One that is not held is asked of the
// core, provided its workspace is known.
TEST_F(BootstrapLoadTest, MessagesComeFromMemoryElseKynCore) {
  startSucceeds();
  auto b = make();
  {
    b->state().Write([&](StateWriteLock& lk) { lk->sessions["empty"] = record("empty", "/p/w"); });
  }
  adapter::RuntimeSnapshot none;
  // "empty" is held without messages, and "stray" is not held but comes without a workspace.
  // Neither may cause a call, which the count below confirms.
  EXPECT_TRUE(b->snapshots().bootstrapMessages("empty", "/p/w", none).empty());
  EXPECT_TRUE(b->snapshots().bootstrapMessages("stray", "", none).empty());
  EXPECT_EQ(gateway->CallCount("CoreLoadSessionMessagesRPC"), 0u);

  adapter::SessionMessage saved;
  saved.Role = "user";
  saved.Content = "from kyn-core";
  saved.Time = unixTime(1'700'000'000);
  gateway->Answer("CoreLoadSessionMessagesRPC", std::vector<adapter::SessionMessage>{saved});
  // "stored" is not in the store and has a workspace, so this time the core is asked.
  auto loaded = b->snapshots().bootstrapMessages("stored", "/p/w", none);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].Content, "from kyn-core");
  gateway->FailWith("CoreLoadSessionMessagesRPC", Error("gone"));
  // The same session now comes back empty: a failed call gives no error to the caller, and the
  // messages loaded just before were not kept.
  EXPECT_TRUE(b->snapshots().bootstrapMessages("stored", "/p/w", none).empty());
}

// Covers the selection made while the bridge is built. The sessions and the selection file must
// therefore be in place before make() is called, and the tests then read the outcome from the
// store.
class StartupSelectionTest : public BootstrapLoadTest {
 protected:
  // kyn-core holds sessions a1, a2 in /p/a (current: a2) and b1 in /p/b.
  void scriptSessions() {
    startSucceeds();
    gateway->SetConfigPath(path("home/.kyn.json"));
    adapter::RuntimeSnapshot snap;
    snap.ForegroundWorkspace = "/p/a";
    snap.Workspaces = {{"/p/a", "", true, true, 2, "a2"}, {"/p/b", "", true, false, 1, ""}};
    adapter::SessionSnapshot cur;
    cur.ID = "a2";
    cur.WorkspacePath = "/p/a";
    snap.CurrentSession = cur;
    gateway->Answer("CoreRuntimeSnapshotRPC", snap);
    // The list depends on the workspace in the call, so a session turns up under its own workspace
    // alone; an unknown workspace gets an empty list.
    gateway->Handle<std::vector<coreapi::Session>>("CoreListSessionsRPC", [](const Json& args) {
      std::string ws = args.value("workspace", "");
      std::vector<coreapi::Session> out;
      auto add = [&](const std::string& id, int64_t updated) {
        coreapi::Session s;
        s.ID = id;
        s.WorkspaceRoot = ws;
        s.UpdatedAt = unixTime(updated);
        s.Metadata = Json{{"title", "title " + id}};
        out.push_back(s);
      };
      if (ws == "/p/a") {
        // a1 is the newer session although a2 is the core's current one. Because of that, the
        // tests can tell "latest" from "current".
        add("a1", 1'700'000'300);
        add("a2", 1'700'000'200);
      } else if (ws == "/p/b") {
        add("b1", 1'700'000'100);
      }
      return Result<std::vector<coreapi::Session>>(out);
    });
  }
  // The file's name is the core's configuration path with a suffix, so it has to match the path
  // set in scriptSessions.
  void storeSelection(const std::string& workspace, const std::string& session) {
    writeFile(path("home/.kyn.json.desktop-state.json"),
              Json{{"last_workspace", workspace}, {"last_session", session}}.dump(2));
  }
};

// An empty stored session is a choice and not a gap: neither the core's current a2 nor the newest
// a1 may take its place.
TEST_F(StartupSelectionTest, StoredEmptySessionOfTheForegroundWorkspaceKeepsNoneCurrent) {
  scriptSessions();
  storeSelection("/p/a", "");
  auto b = make();
  EXPECT_EQ(b->sessions().activeWorkspaceValue(), "/p/a");
  EXPECT_EQ(b->sessions().currentSessionValue(), "");
  EXPECT_EQ(gateway->CallCount("CoreResumeSessionRPC"), 0u);
  // No session is current, yet a1, a2 and b1 have all been read into the store.
  b->state().Read([&](const StateReadLock& lk) { EXPECT_EQ(lk->sessions.size(), 3u); });
}

// The stored a1 wins over the core's current a2, and the core is told of it by exactly one resume
// call.
TEST_F(StartupSelectionTest, StoredSessionOfTheForegroundWorkspaceIsResumed) {
  scriptSessions();
  storeSelection("/p/a", "a1");
  auto b = make();
  EXPECT_EQ(b->sessions().currentSessionValue(), "a1");
  auto resumed = gateway->CallsOf("CoreResumeSessionRPC");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].Args["sessionID"], "a1");
}

// b1 belongs to /p/b, so it does not fit the stored workspace /p/a. The workspace is kept and just
// the session is replaced, by the core's a2.
TEST_F(StartupSelectionTest, StoredSessionOfAnotherWorkspaceGivesWayToKynCoresCurrent) {
  scriptSessions();
  storeSelection("/p/a", "b1");
  auto b = make();
  EXPECT_EQ(b->sessions().activeWorkspaceValue(), "/p/a");
  EXPECT_EQ(b->sessions().currentSessionValue(), "a2");
}

TEST_F(StartupSelectionTest, WithoutKynCoresCurrentTheLatestSessionOfTheWorkspace) {
  scriptSessions();
  // Replaces the snapshot from scriptSessions with one that names no current session, neither for
  // the whole core nor on the card. The session list stays as scripted, so a1 wins with ...300
  // against ...200 for a2.
  adapter::RuntimeSnapshot snap;
  snap.ForegroundWorkspace = "/p/a";
  snap.Workspaces = {{"/p/a", "", true, true, 2, ""}};
  gateway->Answer("CoreRuntimeSnapshotRPC", snap);
  auto b = make();
  EXPECT_EQ(b->sessions().activeWorkspaceValue(), "/p/a");
  EXPECT_EQ(b->sessions().currentSessionValue(), "a1");
}

// make() has already filled the store, so a further call must leave the selection alone. Running
// the choice again would lead back to /p/a.
TEST_F(StartupSelectionTest, SecondCallChangesNothingOnceTheStoreHoldsSessions) {
  scriptSessions();
  auto b = make();
  {
    b->state().Write([&](StateWriteLock& lk) {
      lk->activeWorkspace = "/p/b";
      lk->currentSessionID = "b1";
    });
  }
  b->snapshots().bootstrapSessions();
  EXPECT_EQ(b->sessions().activeWorkspaceValue(), "/p/b");
  EXPECT_EQ(b->sessions().currentSessionValue(), "b1");
}

// The id "gone" matches no session in the store, so it is cleared. The workspace stays selected
// and is left without a session; none is created to fill the gap.
TEST_F(StartupSelectionTest, EnsureSelectionForAWorkspaceWithoutSessionsCreatesNothing) {
  startSucceeds();
  auto b = make();
  {
    b->state().Write([&](StateWriteLock& lk) {
      lk->activeWorkspace = "/p/empty";
      lk->currentSessionID = "gone";
    });
  }
  b->snapshots().ensureWorkspaceAndSession();
  EXPECT_EQ(b->sessions().activeWorkspaceValue(), "/p/empty");
  EXPECT_EQ(b->sessions().currentSessionValue(), "");
  EXPECT_EQ(gateway->CallCount("CoreCreateSessionRPC"), 0u);
}

// The reader must cope with whatever is on disk. A missing file is normal and stays silent, while
// unusable content gives an empty pair and one warning.
TEST_F(StartupSelectionTest, SelectionFileReadingTable) {
  startSucceeds();
  gateway->SetConfigPath(path("home/.kyn.json"));
  auto b = make();
  struct Case {
    std::optional<std::string> content;
    std::pair<std::string, std::string> want;
    bool warns;
  };
  // In the second row the values are trimmed and the unknown key is ignored. In the last, a number
  // where a text belongs is enough to reject the file.
  const std::vector<Case> cases = {
      {std::nullopt, {"", ""}, false},
      {R"({"last_workspace":" /p/x ","last_session":" s1 ","extra":1})", {"/p/x", "s1"}, false},
      {"[1,2]", {"", ""}, true},
      {"not json", {"", ""}, true},
      {R"({"last_workspace":5})", {"", ""}, true},
  };
  for (const auto& c : cases) {
    // Removed in each round, so the row without content really finds no file and no row can read
    // the one before it.
    std::filesystem::remove(path("home/.kyn.json.desktop-state.json"));
    if (c.content) writeFile(path("home/.kyn.json.desktop-state.json"), *c.content);
    // Log records pile up over the rows, so each row is judged by the difference from this count.
    size_t before = logs->Records("bridge.workspace.selection.read_failed").size();
    EXPECT_EQ(b->workspaces().persistedWorkspaceSelection(), c.want) << c.content.value_or("<none>");
    EXPECT_EQ(logs->Records("bridge.workspace.selection.read_failed").size() - before, c.warns ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kyn::app
