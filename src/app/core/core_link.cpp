/*
 * Works out how kyn-core is to be launched, starts it and holds the resulting gateway for the
 * bridge. Helpers trim and default the option and environment text; configureRuntimeGateway then
 * picks the mode, finds the binary directory, builds the client options and runs the starter,
 * storing either a gateway with its close function or a start error. That outcome is shared under
 * gatewayMu, and for readiness, mode and link status a non-blank start error outweighs a gateway
 * that is present. Degraded-feature notices live in the state store under its own lock, which must
 * not be held when a gateway is fetched. closeRuntimeGateway removes the link listener before it
 * runs the close function.
 */
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <set>

#include "adapter/gateway.h"
#include "adapter/stdio_client.h"
#include "adapter/stdio_gateway.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/buildinfo.h"
#include "app/core/config.h"
#include "app/core/core_link.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
#include "app/core/storage_paths.h"
#include "base/env.h"
#include "base/log.h"
#include "base/mutex.h"
#include "coreapi/sidecar/locator.h"

namespace kyn::app {

namespace {

// Guards both hooks below. They are also called while it is held, so a hook must not call the
// setters.
Mutex seamMu;
std::function<Result<std::string>()> executablePathFunc KYN_GUARDED_BY(seamMu);
std::function<std::string()> noProjectWorkspaceFunc KYN_GUARDED_BY(seamMu);

Result<std::string> executablePath() {
  {
    MutexLock lk(seamMu);
    if (executablePathFunc) return executablePathFunc();
  }
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail("executable path: " + ec.message());
  return p.string();
}

std::string noProjectWorkspace() {
  MutexLock lk(seamMu);
  if (noProjectWorkspaceFunc) return noProjectWorkspaceFunc();
  return ResolveNoProjectWorkspace(LoadNoProjectWorkspaceConfigured(configPath()));
}

bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// An empty function brings the default lookup back, since executablePath tests the hook before
// calling it.
void setBridgeExecutablePathFunc(std::function<Result<std::string>()> fn) {
  MutexLock lk(seamMu);
  executablePathFunc = std::move(fn);
}

void setBridgeNoProjectWorkspaceFunc(std::function<std::string()> fn) {
  MutexLock lk(seamMu);
  noProjectWorkspaceFunc = std::move(fn);
}

// White space always separates and quotes mean nothing: the text --root "/a b" gives three
// arguments, --root, "/a and b", with the quote marks kept. Blank text gives an empty list.
std::vector<std::string> splitBridgeRuntimeGatewayArgs(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (isWhite(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::chrono::milliseconds bridgeRuntimeGatewayStartTimeoutFromEnv() {
  std::string v = trimSpace(env::GetOr("KYN_GUI_APP_SERVER_START_TIMEOUT_MS"));
  int64_t ms = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
  // The whole text must be one positive number. 1500 gives 1500 ms; 1500ms leaves text unread, 0
  // is not above zero and an overflowing number sets ec, so those three give the default.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || ms <= 0) return kDefaultBridgeStartTimeout;
  return std::chrono::milliseconds(ms);
}

BridgeServiceOptions defaultBridgeServiceOptions(std::string_view logFile, std::string_view startupWorkspace) {
  BridgeServiceOptions o;
  o.LogFile = trimSpace(logFile);
  o.StartupWorkspace = trimSpace(startupWorkspace);
  o.RuntimeGatewayMode = env::GetOr("KYN_GUI_RUNTIME_GATEWAY");
  o.AppServerPath = env::GetOr("KYN_GUI_APP_SERVER_PATH");
  o.CorePath = env::GetOr("KYN_GUI_CORE_PATH");
  o.CoreManifest = env::GetOr("KYN_GUI_CORE_MANIFEST");
  o.AppServerArgs = splitBridgeRuntimeGatewayArgs(env::GetOr("KYN_GUI_APP_SERVER_ARGS"));
  o.StartTimeout = bridgeRuntimeGatewayStartTimeoutFromEnv();
  return o;
}

BridgeServiceOptions normalizeBridgeServiceOptions(BridgeServiceOptions o) {
  for (std::string* f :
       {&o.LogFile, &o.StartupWorkspace, &o.RuntimeGatewayMode, &o.AppServerPath, &o.CorePath, &o.CoreManifest})
    *f = trimSpace(*f);
  std::vector<std::string> args;
  for (const auto& a : o.AppServerArgs) {
    std::string t = trimSpace(a);
    if (!t.empty()) args.push_back(std::move(t));
  }
  o.AppServerArgs = std::move(args);
  if (o.StartTimeout <= std::chrono::milliseconds::zero()) o.StartTimeout = kDefaultBridgeStartTimeout;
  return o;
}

// Letter case and outer blanks do not matter: " Rust-Stdio " picks the stdio mode, as does an
// empty value. Unknown text returns the stdio mode together with an error, and
// configureRuntimeGateway stops at that error instead of starting the default.
GatewayModeChoice normalizeBridgeRuntimeGatewayMode(std::string_view value) {
  std::string trimmed = trimSpace(value);
  std::string v = toLowerASCII(trimmed);
  static const std::set<std::string> stdio = {"",         "core",     "rust",       "stdio",     "default",
                                              "kyn-core", "external", "rust-stdio", "rust_stdio"};
  static const std::set<std::string> legacy = {"legacy", "runtime", "inprocess", "in-process", "in_process"};
  if (stdio.contains(v)) return {kGatewayModeRustStdio, std::nullopt};
  if (legacy.contains(v)) return {kGatewayModeLegacy, std::nullopt};
  Json quoted = trimmed;
  return {kGatewayModeRustStdio, Error("unsupported KYN_GUI_RUNTIME_GATEWAY=" + quoted.dump())};
}

std::string firstExistingBridgeCoreBinDir(const std::vector<std::string>& candidates) {
  auto triples = sidecar::TargetTriples(sidecar::BuildOS(), sidecar::BuildArch());
  std::set<std::string> tried;
  for (const auto& c : candidates) {
    std::string t = trimSpace(c);
    if (t.empty()) continue;
    std::string dir = std::filesystem::path(t).lexically_normal().string();
    // lexically_normal keeps a trailing slash, so /opt/core/ and /opt/core would count as two
    // directories in `tried`. The size test leaves the root directory as it is.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!tried.insert(dir).second) continue;
    if (!sidecar::ExistingTargetTriple(dir, triples).empty()) return dir;
  }
  return {};
}

// A KYN_GUI_CORE_BIN_DIR without a matching binary does not end the search. For an executable
// /opt/kyn/bin/app the next places are /opt/kyn/bin/core and then /opt/kyn/Resources/core. Empty
// means that none matched or the executable path could not be read.
std::string bridgeRuntimeGatewayCoreBinDir() {
  std::string fromEnv = trimSpace(env::GetOr("KYN_GUI_CORE_BIN_DIR"));
  if (!fromEnv.empty()) {
    if (auto dir = firstExistingBridgeCoreBinDir({fromEnv}); !dir.empty()) return dir;
  }
  auto exe = executablePath();
  if (!exe) return {};
  std::string exeDir = std::filesystem::path(*exe).parent_path().string();
  return firstExistingBridgeCoreBinDir({exeDir + "/core", exeDir + "/../Resources/core"});
}

std::string bridgeCoreStoreDir() {
  return resolveStoragePaths(configuredStoragePaths()).CoreDataDir;
}

// The build version "dev" is enough by itself. Otherwise the variable has to be 1, on, yes or true
// in any letter case; other text, such as "enabled", counts as no.
bool bridgeAllowDevPlaceholder() {
  if (toLowerASCII(trimSpace(buildVersion())) == "dev") return true;
  std::string v = toLowerASCII(trimSpace(env::GetOr("KYN_GUI_ALLOW_DEV_PLACEHOLDER")));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

adapter::StdioClientOptions buildBridgeStdioClientOptions(const BridgeServiceOptions& options,
                                                          const std::string& coreBinDir,
                                                          const std::map<std::string, std::string>& extraEnv) {
  adapter::StdioClientOptions o;
  o.CorePath = firstNonEmptyString({options.CorePath, options.AppServerPath});
  o.ManifestPath = options.CoreManifest;
  o.CoreBinDir = coreBinDir;
  o.VerifyChecksum = true;
  o.RequireSignature = true;
  o.AllowDevPlaceholder = bridgeAllowDevPlaceholder();
  o.ExtraArgs = options.AppServerArgs;
  o.Workspace = firstNonEmptyString({options.StartupWorkspace, noProjectWorkspace()});
  o.SandboxMode = "workspace-write";
  o.StoreDir = bridgeCoreStoreDir();
  o.Env = storagePathsRuntimeEnv(configuredStoragePaths());
  if (std::string configured = LoadNoProjectWorkspaceConfigured(configPath()); !configured.empty())
    o.Env["KYN_NO_PROJECT_WORKSPACE"] = ResolveNoProjectWorkspace(configured);
  // Applied last, so a name in extraEnv replaces a storage path or workspace value set above.
  for (const auto& [name, value] : extraEnv) o.Env[name] = value;
  o.CoreLogDir = configuredLogDir();
  return o;
}

BridgeGatewayStart startBridgeStdioGatewayProcess(const Context& ctx, const adapter::StdioClientOptions& options) {
  auto client = adapter::NewStdioClient(options);
  BridgeGatewayStart out;
  auto st = client->Start(ctx);
  // Asked before the status is checked, so a failed start still reports the binary for
  // configureRuntimeGateway to log.
  out.resolved = client->ResolvedBinary();
  if (!st) {
    out.error = st.error();
    return out;
  }
  auto gateway = adapter::NewStdioGateway(client, options.Env);
  // Every snapshot asks the same reads; kyn-core answers them again only after a change.
  gateway->KeepReads();
  out.gateway = std::move(gateway);
  out.close = [client] { return client->Close(); };
  return out;
}

Context coreCtx() {
  return Context::Background();
}

// gatewayMu is taken in short scopes and is free while the starter runs, which can take as long as
// StartTimeout, so the getters do not wait for it. An empty starter means
// startBridgeStdioGatewayProcess; a given one replaces it.
void CoreLink::configureRuntimeGateway(const BridgeServiceOptions& options, const BridgeGatewayStarter& starter) {
  auto choice = normalizeBridgeRuntimeGatewayMode(options.RuntimeGatewayMode);
  {
    MutexLock lk(gatewayMu);
    runtimeGatewayMode = choice.mode;
  }
  if (choice.error) {
    {
      MutexLock lk(gatewayMu);
      // The stdio mode stays stored, but this error makes coreReady false and bridgeMode
      // "unavailable".
      runtimeGatewayStartError = choice.error->Message();
    }
    log::Warn("bridge.runtime_gateway.mode.unsupported",
              {{"mode", trimSpace(options.RuntimeGatewayMode)}, {"error", choice.error->Message()}});
    return;
  }
  if (choice.mode == kGatewayModeLegacy) {
    {
      MutexLock lk(gatewayMu);
      runtimeGatewayStartError =
          "legacy in-process runtime is not available in this build; it needs a build with the legacy runtime "
          "(KYN_GUI_RUNTIME_GATEWAY=legacy)";
    }
    log::Warn("bridge.runtime_gateway.legacy_unavailable");
    return;
  }

  Context ctx = Context::Background().WithTimeout(options.StartTimeout);
  CancelOnExit cancel(ctx);
  std::string binDir = bridgeRuntimeGatewayCoreBinDir();
  {
    MutexLock lk(gatewayMu);
    runtimeGatewayCoreBinDir = binDir;
  }
  auto clientOptions = buildBridgeStdioClientOptions(
      options, binDir, deps_.coreEnvironment ? deps_.coreEnvironment() : std::map<std::string, std::string>{});
  BridgeGatewayStart started =
      starter ? starter(ctx, clientOptions) : startBridgeStdioGatewayProcess(ctx, clientOptions);

  auto attrs = [&](const adapter::StdioResolvedBinary& r) {
    return Json{{"core", firstNonEmptyString({options.CorePath, options.AppServerPath})},
                {"root_dir", trimSpace(binDir)},
                {"resolved_path", trimSpace(r.Path)},
                {"resolved_manifest", trimSpace(r.ManifestPath)},
                {"resolved_source", trimSpace(r.Source)},
                {"workspace", options.StartupWorkspace}};
  };
  // Held to the end, so the resolved binary, gateway, close function and errors change together
  // for whoever takes the lock next.
  MutexLock lk(gatewayMu);
  runtimeGatewayResolvedBinary = started.resolved;
  if (started.error) {
    runtimeGatewayStartError = started.error->Message();
    runtimeGatewayStartReason = adapter::CoreFailureReason(*started.error);
    Json a = attrs(started.resolved);
    a["error"] = runtimeGatewayStartError;
    log::Warn("bridge.runtime_gateway.rust.start_failed", a);
    return;
  }
  if (!started.gateway) {
    runtimeGatewayStartError = "rust stdio gateway starter returned nil gateway";
    log::Warn("bridge.runtime_gateway.rust.start_failed", {{"error", runtimeGatewayStartError}});
    return;
  }
  // The page follows the link as it changes, not only when it loads the state.
  if (auto* health = dynamic_cast<adapter::bridgeRuntimeGatewayCoreHealth*>(started.gateway.get())) {
    // The listener holds plain pointers. health is part of the gateway, and an owning pointer here
    // could keep the gateway alive through its own listener. closeRuntimeGateway must therefore
    // remove the listener before this link goes away.
    health->SetCoreLinkListener([this, health] {
      adapter::CoreLinkStatus status = health->CoreLinkState();
      // Only a link that is not responding gives false; a failed link gives true, as a connected
      // one does.
      if (deps_.linkChanged) deps_.linkChanged(status.State != adapter::kCoreLinkNotResponding);
      if (deps_.emit) deps_.emit(kEventCoreLink, coreLinkPayload(status));
    });
  }
  runtimeGateway = std::move(started.gateway);
  runtimeGatewayClose = std::move(started.close);
  runtimeGatewayMode = kGatewayModeRustStdio;
  // A leftover error would outweigh the new gateway in coreReady, bridgeMode and coreLinkStatus.
  runtimeGatewayStartError.clear();
  runtimeGatewayStartReason.clear();
  log::Info("bridge.runtime_gateway.rust.ready", attrs(started.resolved));
}

void CoreLink::notifyRuntimeGatewayFallback() {
  // The getter releases gatewayMu before the state lock is taken, so the two are not nested here.
  // A blank error means no notice.
  if (trimSpace(runtimeGatewayStartErrorValue()).empty()) return;
  ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    ctx_.pushNotificationLocked(lk, "核心初始化失败", "核心服务未启动，模型目录不可用。", "warning");
  });
}

ResourceCheck CoreLink::runtimeGatewayResourceCheck() const {
  MutexLock lk(gatewayMu);
  if (!trimSpace(runtimeGatewayStartError).empty())
    return {"核心初始化失败", "error", "核心服务未启动，模型目录不可用。"};
  if (runtimeGateway) return {"核心就绪状态", "ready", "核心已就绪。"};
  // Reached with neither a gateway nor an error, as before configureRuntimeGateway has run; hence
  // a warning and not an error.
  return {"核心初始化失败", "warning", "核心服务未启动，模型目录不可用。"};
}

// Brackets a change made through the gateway: the run from BeginChangeRun goes back to
// EndChangeRun when the object dies, on early returns too. gateway_ keeps the object behind reads_
// alive until then. A null gateway, or one without a read cache, turns both steps into nothing.
OwnChangeRun::OwnChangeRun(std::shared_ptr<adapter::bridgeRuntimeGateway> gateway, std::string_view method)
    : gateway_(std::move(gateway)), reads_(dynamic_cast<adapter::bridgeRuntimeGatewayReadCache*>(gateway_.get())) {
  if (reads_) run_ = reads_->BeginChangeRun(method);
}

OwnChangeRun::~OwnChangeRun() {
  if (reads_) reads_->EndChangeRun(run_);
}

// Has to live across the whole file write: the cache is told the paths before it and again after
// it, which is why they are kept for the destructor.
OwnFileWrite::OwnFileWrite(std::shared_ptr<adapter::bridgeRuntimeGateway> gateway, std::vector<std::string> paths)
    : gateway_(std::move(gateway)),
      reads_(dynamic_cast<adapter::bridgeRuntimeGatewayReadCache*>(gateway_.get())),
      paths_(std::move(paths)) {
  if (reads_) reads_->BeginOwnWrite(paths_);
}

OwnFileWrite::~OwnFileWrite() {
  if (reads_) reads_->ForgetReadsAfterOwnWrite(paths_);
}

std::string CoreLink::bridgeMode() const {
  std::shared_ptr<adapter::bridgeRuntimeGateway> gateway;
  std::string mode;
  {
    MutexLock lk(gatewayMu);
    if (!runtimeGateway || !trimSpace(runtimeGatewayStartError).empty()) return "unavailable";
    // Copied under the lock, so CoreFailure can be asked after its release without the gateway
    // going away.
    gateway = runtimeGateway;
    mode = trimSpace(runtimeGatewayMode);
  }
  if (mode != kGatewayModeRustStdio && mode != kGatewayModeLegacy) return "unavailable";
  // A kyn-core that exited or whose link failed is unavailable until a call relaunches it.
  auto* health = dynamic_cast<adapter::bridgeRuntimeGatewayCoreHealth*>(gateway.get());
  if (health && !health->CoreFailure().empty()) return "unavailable";
  return mode;
}

// Null until a start has succeeded. The returned shared pointer keeps the gateway alive for the
// caller's use after gatewayMu is released. A start error is not looked at here; coreReady does
// that. The caller must not hold the state lock.
std::shared_ptr<adapter::bridgeRuntimeGateway> CoreLink::runtimeGatewayValue() const {
  // Every kyn-core call starts here.
  StateStore::CheckNotHeld("kyn-core");
  MutexLock lk(gatewayMu);
  return runtimeGateway;
}
std::string CoreLink::runtimeGatewayModeValue() const {
  MutexLock lk(gatewayMu);
  return runtimeGatewayMode;
}
std::string CoreLink::runtimeGatewayStartErrorValue() const {
  MutexLock lk(gatewayMu);
  return runtimeGatewayStartError;
}
std::string CoreLink::runtimeGatewayCoreBinDirValue() const {
  MutexLock lk(gatewayMu);
  return runtimeGatewayCoreBinDir;
}
adapter::StdioResolvedBinary CoreLink::runtimeGatewayResolvedBinaryValue() const {
  MutexLock lk(gatewayMu);
  return runtimeGatewayResolvedBinary;
}

// For writes whose failure must not stop the caller: a failed status ends in a warning and is not
// returned. Domain, workspace and session only label that warning, and an empty operation does
// nothing.
void CoreLink::tryCoreRPC(const std::string& domain, const std::string& workspace, const std::string& sessionID,
                          const std::function<Status()>& operation) {
  if (!operation) return;
  auto st = operation();
  if (!st) warnCoreRPCWriteFailure(domain, workspace, sessionID, &st.error());
}

void CoreLink::warnCoreRPCWriteFailure(const std::string& domain, const std::string& workspace,
                                       const std::string& sessionID, const Error* err) {
  if (!err) return;
  Json a{{"domain", trimSpace(domain)}, {"error", err->Message()}};
  if (!trimSpace(workspace).empty()) a["workspace"] = trimSpace(workspace);
  if (!trimSpace(sessionID).empty()) a["session_id"] = trimSpace(sessionID);
  log::Warn("bridge.core_rpc.write_failed", a);
}

bool CoreLink::coreReady() const {
  MutexLock lk(gatewayMu);
  return runtimeGateway && trimSpace(runtimeGatewayStartError).empty();
}

// Without a usable start the answer is built from the stored start error and reason. Otherwise the
// gateway's own live state is asked, after gatewayMu is released. A gateway that does not report
// its health gives a default status.
adapter::CoreLinkStatus CoreLink::coreLinkStatus() const {
  std::shared_ptr<adapter::bridgeRuntimeGateway> gateway;
  {
    MutexLock lk(gatewayMu);
    if (!runtimeGateway || !trimSpace(runtimeGatewayStartError).empty()) {
      std::string why = trimSpace(runtimeGatewayStartError);
      return {
          adapter::kCoreLinkFailed, why.empty() ? "kyn-core is not started" : why, {}, 0, runtimeGatewayStartReason};
    }
    gateway = runtimeGateway;
  }
  auto* health = dynamic_cast<adapter::bridgeRuntimeGatewayCoreHealth*>(gateway.get());
  return health ? health->CoreLinkState() : adapter::CoreLinkStatus{};
}

// Retrying needs a gateway that exists. After a failed first start there is none, so the stored
// start error comes back and nothing is launched.
Status CoreLink::retryCore() {
  auto gateway = runtimeGatewayValue();
  auto* health = dynamic_cast<adapter::bridgeRuntimeGatewayCoreHealth*>(gateway.get());
  if (!health)
    return Fail(
        Error(runtimeGatewayStartErrorValue().empty() ? "kyn-core is not started" : runtimeGatewayStartErrorValue()));
  log::Info("bridge.runtime_gateway.retry");
  return health->RetryCore();
}

void CoreLink::notifyDegraded(const std::string& key, const std::string& title, const std::string& message) {
  std::string k = trimSpace(key);
  if (k.empty()) return;
  ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    // insert tells whether the key is new. Test and push share one state write, so eight threads
    // failing on one key still push one notice.
    if (lk->degradedNotified.insert(k).second) ctx_.pushNotificationLocked(lk, title, message, "warning");
  });
}

void CoreLink::clearDegraded(const std::string& key) {
  // Trimmed as in notifyDegraded, or " skills " would not clear the key "skills". Erasing an
  // absent key does nothing.
  ctx_.state().Write([&](StateWriteLock& lk) { lk->degradedNotified.erase(trimSpace(key)); });
}

void CoreLink::setStartErrorForTest(std::string error) {
  MutexLock lk(gatewayMu);
  runtimeGatewayStartError = std::move(error);
}

CoreLinkPayload coreLinkPayload(const adapter::CoreLinkStatus& s) {
  return {.state = s.State, .failure = s.Failure, .reason = s.Reason, .logTail = s.LogTail, .retryInMs = s.RetryInMs};
}

void CoreLink::closeRuntimeGateway() {
  std::function<Status()> closeCore;
  std::string mode;
  {
    MutexLock lk(gatewayMu);
    // Nothing told after the end: the page and this link may be gone.
    if (auto* health = dynamic_cast<adapter::bridgeRuntimeGatewayCoreHealth*>(runtimeGateway.get()))
      health->SetCoreLinkListener(nullptr);
    closeCore = std::move(runtimeGatewayClose);
    // A moved-from std::function may still hold a target, so it is set to null for a second close
    // to return at the check below.
    runtimeGatewayClose = nullptr;
    mode = runtimeGatewayMode;
  }
  if (!closeCore) return;
  // Runs with gatewayMu free, so the getters do not wait for the shutdown. A failure is logged and
  // goes no further.
  if (auto st = closeCore(); !st)
    log::Warn("bridge.runtime_gateway.close.error", {{"mode", mode}, {"error", st.error().Message()}});
}

}  // namespace kyn::app
