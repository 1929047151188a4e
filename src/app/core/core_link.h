#pragma once
// The link to kyn-core: the gateway, how it was started, and the helpers every
// feature uses to call it or report that it is missing.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/stdio_client.h"
#include "app/core/app_context.h"
#include "app/core/page_events.h"
#include "app/core/resource_check.h"
#include "app/core/service_options.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"

namespace kyn::adapter {
class bridgeRuntimeGateway;
class bridgeRuntimeGatewayReadCache;
}  // namespace kyn::adapter

namespace kyn::app {

BridgeServiceOptions defaultBridgeServiceOptions(std::string_view logFile, std::string_view startupWorkspace);
BridgeServiceOptions normalizeBridgeServiceOptions(BridgeServiceOptions options);
std::vector<std::string> splitBridgeRuntimeGatewayArgs(std::string_view text);
std::chrono::milliseconds bridgeRuntimeGatewayStartTimeoutFromEnv();

struct GatewayModeChoice {
  std::string mode;
  std::optional<Error> error;
};
GatewayModeChoice normalizeBridgeRuntimeGatewayMode(std::string_view value);

std::string bridgeRuntimeGatewayCoreBinDir();
std::string firstExistingBridgeCoreBinDir(const std::vector<std::string>& candidates);
// extraEnv goes to kyn-core alone, over what the storage settings give.
adapter::StdioClientOptions buildBridgeStdioClientOptions(const BridgeServiceOptions& options,
                                                          const std::string& coreBinDir,
                                                          const std::map<std::string, std::string>& extraEnv = {});
std::string bridgeCoreStoreDir();
bool bridgeAllowDevPlaceholder();
// The running executable's path; tests may substitute it (nullptr restores the default).
void setBridgeExecutablePathFunc(std::function<Result<std::string>()> fn);
// The folder used as workspace when no project is open; empty until settings provide one.
void setBridgeNoProjectWorkspaceFunc(std::function<std::string()> fn);

// What starting kyn-core gave: the gateway and its close operation, or an error. The
// resolved executable is reported in both cases.
struct BridgeGatewayStart {
  std::shared_ptr<adapter::bridgeRuntimeGateway> gateway;
  std::function<Status()> close;
  adapter::StdioResolvedBinary resolved;
  std::optional<Error> error;
};
BridgeGatewayStart startBridgeStdioGatewayProcess(const Context& ctx, const adapter::StdioClientOptions& options);

// A background context without deadline for kyn-core calls; callers add their limits.
Context coreCtx();

// While it lives, reads on other threads of what `method` changes wait: our own run of
// requests is on its way, each of which would drop what they read between two of them.
class OwnChangeRun {
 public:
  OwnChangeRun(std::shared_ptr<adapter::bridgeRuntimeGateway> gateway, std::string_view method);
  ~OwnChangeRun();
  OwnChangeRun(const OwnChangeRun&) = delete;
  OwnChangeRun& operator=(const OwnChangeRun&) = delete;

 private:
  std::shared_ptr<adapter::bridgeRuntimeGateway> gateway_;
  adapter::bridgeRuntimeGatewayReadCache* reads_;  // in gateway_, which keeps it alive
  uint64_t run_ = 0;
};

// While it lives, the watcher's word of these files (or folders), which we are writing,
// waits; at its end the kept reads that what changed in them can move are dropped.
class OwnFileWrite {
 public:
  OwnFileWrite(std::shared_ptr<adapter::bridgeRuntimeGateway> gateway, std::vector<std::string> paths);
  ~OwnFileWrite();
  OwnFileWrite(const OwnFileWrite&) = delete;
  OwnFileWrite& operator=(const OwnFileWrite&) = delete;

 private:
  std::shared_ptr<adapter::bridgeRuntimeGateway> gateway_;
  adapter::bridgeRuntimeGatewayReadCache* reads_;  // in gateway_, which keeps it alive
  std::vector<std::string> paths_;
};

// What the link tells its peers.
struct CoreLinkDeps {
  // Whether kyn-core answers, each time the link moves.
  std::function<void(bool answering)> linkChanged;
  // What kyn-core's environment gets besides the storage settings, asked at its start.
  std::function<std::map<std::string, std::string>()> coreEnvironment;
  Emitter emit;  // to the front end
};

class CoreLink {
 public:
  CoreLink(AppContext& ctx, CoreLinkDeps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  CoreLink(const CoreLink&) = delete;
  CoreLink& operator=(const CoreLink&) = delete;

  void configureRuntimeGateway(const BridgeServiceOptions& options, const BridgeGatewayStarter& starter);
  // Ends kyn-core once; later calls do nothing.
  void closeRuntimeGateway();
  void notifyRuntimeGatewayFallback();
  ResourceCheck runtimeGatewayResourceCheck() const;
  std::shared_ptr<adapter::bridgeRuntimeGateway> runtimeGatewayValue() const;
  OwnChangeRun holdReadsDuring(std::string_view method) const { return OwnChangeRun(runtimeGatewayValue(), method); }
  std::string runtimeGatewayModeValue() const;
  std::string runtimeGatewayStartErrorValue() const;
  std::string runtimeGatewayCoreBinDirValue() const;
  adapter::StdioResolvedBinary runtimeGatewayResolvedBinaryValue() const;
  void tryCoreRPC(const std::string& domain, const std::string& workspace, const std::string& sessionID,
                  const std::function<Status()>& operation);
  void warnCoreRPCWriteFailure(const std::string& domain, const std::string& workspace, const std::string& sessionID,
                               const Error* err);
  // "rust-stdio"/"legacy" with a running gateway, else "unavailable".
  std::string bridgeMode() const;
  // Gateway present and no start error recorded.
  bool coreReady() const;
  // How the link stands, for the badge and the failure notice; without a gateway,
  // failed with the start error.
  adapter::CoreLinkStatus coreLinkStatus() const;
  // The user's retry of a kyn-core that failed: started again now.
  Status retryCore();
  // One warning notice per feature key until clearDegraded; take the state lock themselves.
  void notifyDegraded(const std::string& key, const std::string& title, const std::string& message);
  void clearDegraded(const std::string& key);
  // Tests: as if kyn-core's start had failed with `error`.
  void setStartErrorForTest(std::string error);

 private:
  AppContext& ctx_;
  CoreLinkDeps deps_;
  mutable Mutex gatewayMu;
  std::shared_ptr<adapter::bridgeRuntimeGateway> runtimeGateway KYN_GUARDED_BY(gatewayMu);
  std::string runtimeGatewayMode KYN_GUARDED_BY(gatewayMu) = kGatewayModeRustStdio;
  std::function<Status()> runtimeGatewayClose KYN_GUARDED_BY(gatewayMu);  // emptied by the Close that uses it
  std::string runtimeGatewayCoreBinDir KYN_GUARDED_BY(gatewayMu);
  adapter::StdioResolvedBinary runtimeGatewayResolvedBinary KYN_GUARDED_BY(gatewayMu);
  std::string runtimeGatewayStartError KYN_GUARDED_BY(gatewayMu);
  // CoreFailureReason of that failure.
  std::string runtimeGatewayStartReason KYN_GUARDED_BY(gatewayMu);
};

// The page's form of a link status.
CoreLinkPayload coreLinkPayload(const adapter::CoreLinkStatus& s);

}  // namespace kyn::app
