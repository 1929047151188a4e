/*
 * Builds the service through the BridgeTest fixture, mostly with a scripted start of kyn-core, and
 * checks where the outcome shows up: the values kept by core(), the log records, and the notices
 * and resource rows of LoadBootstrap. The start runs while the service is built, so its outcome,
 * environment and log capture must be set before make(). The remaining tests call the free helpers
 * for options, timeout and bin folder directly, steering them through environment variables and
 * files under the fixture's folder.
 */
#include <filesystem>

#include "adapter/gateway.h"
#include "adapter/stdio_client.h"
#include "app/bridge_service_test_support.h"
#include "app/core/bridge_shared.h"
#include "app/core/event_hub.h"
#include "coreapi/sidecar/locator.h"

namespace kyn::app {
namespace {

using testing::BridgeTest;

// A failed start is recorded, not thrown or returned: construction still yields a service, and the
// same failure must be readable as a stored error, a log record, a notice and a resource row.
TEST_F(BridgeTest, FailedStartLeavesAWarningNoticeAnErrorCheckAndAWorkingService) {
  startFails("locate kyn-core: no manifest found");
  auto b = make();

  ASSERT_EQ(startCount(), 1u);
  EXPECT_EQ(b->core().runtimeGatewayStartErrorValue(), "locate kyn-core: no manifest found");
  EXPECT_EQ(b->core().runtimeGatewayValue(), nullptr);
  // BridgeGatewayStart reports the resolved executable in both cases, so the failure can still say
  // which file was picked.
  EXPECT_EQ(b->core().runtimeGatewayResolvedBinaryValue().Path, "/opt/kyn/kyn-core");

  auto failed = logs->Records("bridge.runtime_gateway.rust.start_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "WARN");
  EXPECT_EQ(failed[0]["error"], "locate kyn-core: no manifest found");
  EXPECT_EQ(failed[0]["resolved_path"], "/opt/kyn/kyn-core");

  BootstrapState s = b->snapshots().LoadBootstrap();
  // The start notice, and newer the load's own about the missing model catalogue.
  ASSERT_EQ(s.notifications.size(), 2u);
  EXPECT_EQ(s.notifications[0].message, "模型目录数据不可用。");
  EXPECT_EQ(s.notifications[1].title, "核心初始化失败");
  EXPECT_EQ(s.notifications[1].message, "核心服务未启动，模型目录不可用。");
  EXPECT_EQ(s.notifications[1].tone, "warning");
  EXPECT_TRUE(s.notifications[1].id.starts_with("notice-"));
  // Row 3 is kyn-core's readiness; the catalogue's fallback adds its own row after the window's.
  ASSERT_EQ(s.resourceChecks.size(), 10u);
  // Indexes count from zero: 2 is the third row, and 9 is the tenth and last, where the
  // catalogue's warning is added.
  EXPECT_EQ(s.resourceChecks[2], (ResourceCheck{"核心初始化失败", "error", "核心服务未启动，模型目录不可用。"}));
  EXPECT_EQ(s.resourceChecks[9], (ResourceCheck{"核心初始化失败", "warning", "模型目录数据不可用。"}));
  EXPECT_EQ(s.bridgeMode, "unavailable");

  // The rest of the facade still answers.
  auto theme = testing::callBound(b, "SetTheme", Json::array({"dark"}));
  ASSERT_TRUE(theme);
  // Still two, so answering a call neither repeats the notices nor drops them.
  EXPECT_EQ((*theme)["notifications"].size(), 2u);
  EXPECT_TRUE(testing::callBound(b, "ToggleFastMode"));
}

// Only the clock is put into deps here, so the start is not scripted: it goes looking for an
// executable at a path that was never created.
TEST_F(BridgeTest, MissingKynCoreExecutableFailsTheRealStartWithoutStoppingTheService) {
  BridgeServiceDeps deps;
  deps.clock = &clock;
  bridge = NewBridgeServiceWithOptions("", path("work"), {.CorePath = path("missing/kyn-core")}, std::move(deps));
  EXPECT_EQ(bridge->core().runtimeGatewayValue(), nullptr);
  // The wording is left open; the reason code below is what the page depends on, so that is
  // compared exactly.
  EXPECT_NE(bridge->core().runtimeGatewayStartErrorValue(), "");
  // The page words this one; the error's own text stays in the log.
  EXPECT_EQ(bridge->core().coreLinkStatus().Reason, adapter::kCoreFailureNotFound);
  EXPECT_EQ(logs->Records("bridge.runtime_gateway.rust.start_failed").size(), 1u);
  BootstrapState s = bridge->snapshots().LoadBootstrap();
  EXPECT_EQ(s.resourceChecks.at(2).status, "error");
  ASSERT_EQ(s.notifications.size(), 2u);
  EXPECT_EQ(s.notifications[1].tone, "warning");
  // With no gateway stored there is nothing to end, and Close must not log that as a failed close.
  bridge->Close();
  EXPECT_TRUE(logs->Records("bridge.runtime_gateway.close.error").empty());
}

TEST_F(BridgeTest, SuccessfulStartStoresTheGatewayWithoutNotice) {
  startSucceeds();
  // The padding is deliberate: the ready record below holds the path without it, so the options
  // were trimmed before being logged.
  auto b = make({.CorePath = "  /opt/kyn/kyn-core "});
  EXPECT_EQ(b->core().runtimeGatewayValue(), gateway);
  EXPECT_EQ(b->core().runtimeGatewayStartErrorValue(), "");
  EXPECT_EQ(b->core().bridgeMode(), "rust-stdio");
  EXPECT_EQ(b->core().runtimeGatewayResourceCheck(), (ResourceCheck{"核心就绪状态", "ready", "核心已就绪。"}));
  auto ready = logs->Records("bridge.runtime_gateway.rust.ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0]["core"], "/opt/kyn/kyn-core");
  EXPECT_EQ(ready[0]["resolved_source"], "search");
  EXPECT_TRUE(b->snapshots().LoadBootstrap().notifications.empty());
}

TEST_F(BridgeTest, StarterWithoutGatewayIsRecordedAsFailure) {
  // Neither a gateway nor an error: a starter that reports nothing must count as failed, with a
  // text supplied by the link itself, or callers would meet a null gateway without any
  // explanation.
  outcome = {};
  auto b = make();
  EXPECT_EQ(b->core().runtimeGatewayStartErrorValue(), "rust stdio gateway starter returned nil gateway");
  auto failed = logs->Records("bridge.runtime_gateway.rust.start_failed");
  ASSERT_EQ(failed.size(), 1u);
  // With no path resolved the field is left out of the record instead of being written empty.
  EXPECT_FALSE(failed[0].contains("resolved_path"));
  EXPECT_EQ(b->core().runtimeGatewayResourceCheck().status, "error");
}

// Modes are matched without regard to case or outer blanks, and an empty value starts kyn-core
// like the named ones. A refused mode never reaches the starter, yet leaves the same traces as a
// failed start: an error text, an error row and two notices.
TEST_F(BridgeTest, GatewayModeDecidesWhetherKynCoreStarts) {
  struct Case {
    std::string value;
    bool starts;
    std::string error;  // prefix of the recorded start error
    std::string logKey;
  };
  const std::vector<Case> cases = {
      {"  RUST_STDIO ", true, "", "bridge.runtime_gateway.rust.ready"},
      {"", true, "", "bridge.runtime_gateway.rust.ready"},
      {"Kyn-Core", true, "", "bridge.runtime_gateway.rust.ready"},
      {" Bogus ", false, "unsupported KYN_GUI_RUNTIME_GATEWAY=\"Bogus\"", "bridge.runtime_gateway.mode.unsupported"},
      {"in_process", false, "legacy in-process runtime is not available", "bridge.runtime_gateway.legacy_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Starts and log records are counted per row, so both begin afresh; otherwise the expected 1
    // would grow with each row.
    starts.clear();
    logs = std::make_shared<testing::LogCapture>();
    log::SetSink(logs);
    startSucceeds();
    auto b = make({.RuntimeGatewayMode = c.value});
    EXPECT_EQ(startCount(), c.starts ? 1u : 0u);
    // An empty prefix matches any text, so for the starting rows the proof lies in the start
    // count, the ready record and the status.
    EXPECT_TRUE(b->core().runtimeGatewayStartErrorValue().starts_with(c.error))
        << b->core().runtimeGatewayStartErrorValue();
    EXPECT_EQ(logs->Records(c.logKey).size(), 1u);
    EXPECT_EQ(b->core().runtimeGatewayResourceCheck().status, c.starts ? "ready" : "error");
    // A refused mode: the start notice and the catalogue notice.
    EXPECT_EQ(b->snapshots().LoadBootstrap().notifications.size(), c.starts ? 0u : 2u);
    // This row's service is closed and released before the next row builds another in the same
    // fixture.
    bridge->Close();
    bridge.reset();
  }
  auto unsupported = make({.RuntimeGatewayMode = " Bogus "});
  // The capture still in place is that of the in_process row, which logged under another key, so
  // the last record here comes from the service just made. The mode is logged trimmed but with its
  // case kept.
  EXPECT_EQ(logs->Records("bridge.runtime_gateway.mode.unsupported").back()["mode"], "Bogus");
}

TEST_F(BridgeTest, StartTimeoutFromEnvironment) {
  // Anything but a positive whole number gives the default of 5000. "15s" is refused as a whole,
  // not read as 15, while outer blanks as in " 1500 " are accepted.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"", 5000}, {"0", 5000}, {"-20", 5000}, {"abc", 5000}, {"15s", 5000}, {" 1500 ", 1500}, {"1", 1}};
  for (const auto& [value, ms] : cases) {
    setEnv("KYN_GUI_APP_SERVER_START_TIMEOUT_MS", value);
    EXPECT_EQ(bridgeRuntimeGatewayStartTimeoutFromEnv().count(), ms) << value;
  }
}

TEST_F(BridgeTest, OptionsFromEnvironmentAreNormalised) {
  setEnv("KYN_GUI_RUNTIME_GATEWAY", " stdio ");
  // Runs of blanks and tabs separate arguments, so this gives three of them and no empty ones.
  setEnv("KYN_GUI_APP_SERVER_ARGS", "  --trace \t --port  7 ");
  setEnv("KYN_GUI_CORE_MANIFEST", " /m/manifest.json ");
  auto o = normalizeBridgeServiceOptions(defaultBridgeServiceOptions(" /log/app.log ", " /ws "));
  EXPECT_EQ(o.LogFile, "/log/app.log");
  EXPECT_EQ(o.StartupWorkspace, "/ws");
  // Normalising only trims here; "stdio" is not rewritten to "rust-stdio" at this stage.
  EXPECT_EQ(o.RuntimeGatewayMode, "stdio");
  EXPECT_EQ(o.CoreManifest, "/m/manifest.json");
  EXPECT_EQ(o.AppServerArgs, (std::vector<std::string>{"--trace", "--port", "7"}));
  EXPECT_EQ(o.StartTimeout.count(), 5000);
  EXPECT_TRUE(splitBridgeRuntimeGatewayArgs("  \t ").empty());

  BridgeServiceOptions raw;
  // Arguments given as a list are trimmed one by one and blank ones dropped, so three entries
  // become two. The negative timeout falls back to 5000 in the same way as a bad variable.
  raw.AppServerArgs = {" a ", "  ", "b"};
  raw.StartTimeout = std::chrono::milliseconds(-3);
  auto n = normalizeBridgeServiceOptions(raw);
  EXPECT_EQ(n.AppServerArgs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(n.StartTimeout.count(), 5000);
}

TEST_F(BridgeTest, ClientOptionsPreferTheCorePathAndRequireVerification) {
  struct Case {
    std::string core, appServer, want;
  };
  // CorePath wins when both are set; a blank one gives way to the trimmed AppServerPath. Either
  // way the choice ends up in the client's CorePath and its AppServerPath stays empty, so the
  // client sees one candidate.
  for (const auto& c : std::vector<Case>{{"/a/core", "/b/server", "/a/core"}, {"  ", " /b/server ", "/b/server"}}) {
    BridgeServiceOptions o;
    o.CorePath = c.core;
    o.AppServerPath = c.appServer;
    o.StartupWorkspace = "/ws";
    o.AppServerArgs = {"--x"};
    auto co = buildBridgeStdioClientOptions(o, "/bin/dir");
    EXPECT_EQ(co.CorePath, c.want);
    EXPECT_EQ(co.AppServerPath, "");
    EXPECT_EQ(co.CoreBinDir, "/bin/dir");
    // Nothing in the options above asks for these two checks; they must be on regardless.
    EXPECT_TRUE(co.VerifyChecksum);
    EXPECT_TRUE(co.RequireSignature);
    EXPECT_EQ(co.SandboxMode, "workspace-write");
    EXPECT_EQ(co.Workspace, "/ws");
    EXPECT_EQ(co.ExtraArgs, (std::vector<std::string>{"--x"}));
    EXPECT_EQ(co.StoreDir, home() + "/.kyn/core");
  }
}

TEST_F(BridgeTest, DevPlaceholderAllowedByDevBuildOrVariable) {
  useBuild("stable", "v1.2.3");
  EXPECT_FALSE(bridgeAllowDevPlaceholder());
  for (const char* v : {"1", " ON ", "yes", "True"}) {
    setEnv("KYN_GUI_ALLOW_DEV_PLACEHOLDER", v);
    EXPECT_TRUE(bridgeAllowDevPlaceholder()) << v;
  }
  setEnv("KYN_GUI_ALLOW_DEV_PLACEHOLDER", "no");
  EXPECT_FALSE(bridgeAllowDevPlaceholder());
  // The variable still says "no" here, so the build's " DEV " alone is enough; case and outer
  // blanks do not matter.
  useBuild("stable", " DEV ");
  EXPECT_TRUE(bridgeAllowDevPlaceholder());
}

// Candidates are added from the lowest rank to the highest while the earlier ones stay on disk, so
// each new result proves precedence and not just presence.
TEST_F(BridgeTest, CoreBinDirFallsBackFromTheVariableToTheExecutableFolders) {
  namespace fs = std::filesystem;
  auto triple = sidecar::TargetTriples(sidecar::BuildOS(), sidecar::BuildArch()).front();
  std::string app = path("app/bin");
  fs::create_directories(app);
  fs::create_directories(path("empty"));
  setBridgeExecutablePathFunc([app]() -> Result<std::string> { return app + "/kyn-gui"; });
  // The substitute path function is shared by the whole process. A destructor restores the default
  // even when the test leaves early, so later tests don't see this folder.
  struct Reset {
    ~Reset() { setBridgeExecutablePathFunc(nullptr); }
  } reset;

  // A folder that exists but holds no manifest for this target triple doesn't count, even when the
  // variable names it.
  setEnv("KYN_GUI_CORE_BIN_DIR", path("empty"));
  EXPECT_EQ(bridgeRuntimeGatewayCoreBinDir(), "");

  // Resources sits beside the executable's bin folder, so this candidate is reached from its
  // parent, app.
  writeFile(path("app/Resources/core/" + triple + "/manifest.json"), "{}");
  EXPECT_EQ(bridgeRuntimeGatewayCoreBinDir(), path("app/Resources/core"));

  writeFile(path("app/bin/core/" + triple + "/manifest.json"), "{}");
  EXPECT_EQ(bridgeRuntimeGatewayCoreBinDir(), path("app/bin/core"));

  writeFile(path("chosen/" + triple + "/manifest.json"), "{}");
  // Both the outer blanks and the trailing "/./" must be gone from the result.
  setEnv("KYN_GUI_CORE_BIN_DIR", " " + path("chosen") + "/./ ");
  EXPECT_EQ(bridgeRuntimeGatewayCoreBinDir(), path("chosen"));

  // Blank entries and the folder without a manifest are passed over. "x" is never created, so
  // "x/../chosen" has to be shortened as text to yield the plain path.
  EXPECT_EQ(firstExistingBridgeCoreBinDir({"", "  ", path("empty"), path("x/../chosen")}), path("chosen"));
}

TEST_F(BridgeTest, CoreWriteFailuresAreLoggedWithTheNamesGiven) {
  startSucceeds();
  auto b = make();
  // Of the four calls only the two failing ones may log. A blank workspace or session is left out
  // of the record, and given ones are trimmed.
  b->core().tryCoreRPC("resume-session", "  ", "", [] { return Status(Fail("core down")); });
  b->core().tryCoreRPC("resume-session", " /ws ", " s1 ", [] { return Status(Fail("core down")); });
  b->core().tryCoreRPC("resume-session", "/ws", "s1", [] { return Ok(); });
  // An empty std::function throws when called, so the link has to test for it first; no record is
  // expected either.
  b->core().tryCoreRPC("resume-session", "/ws", "s1", nullptr);
  auto recs = logs->Records("bridge.core_rpc.write_failed");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["domain"], "resume-session");
  EXPECT_EQ(recs[0]["error"], "core down");
  EXPECT_FALSE(recs[0].contains("workspace"));
  EXPECT_FALSE(recs[0].contains("session_id"));
  EXPECT_EQ(recs[1]["workspace"], "/ws");
  EXPECT_EQ(recs[1]["session_id"], "s1");
}

}  // namespace
}  // namespace kyn::app
