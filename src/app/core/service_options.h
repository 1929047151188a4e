#pragma once
// How the application is built: where kyn-core comes from and the seams tests use.
// Light on purpose: the facade's header carries it.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kyn {
class Clock;
class Context;
namespace adapter {
struct StdioClientOptions;
}
}  // namespace kyn

namespace kyn::app {

struct BridgeServiceOptions {
  std::string LogFile;
  std::string StartupWorkspace;
  std::string RuntimeGatewayMode;
  std::string AppServerPath;
  std::string CorePath;
  std::string CoreManifest;
  std::vector<std::string> AppServerArgs;
  std::chrono::milliseconds StartTimeout{0};
};

inline constexpr std::chrono::milliseconds kDefaultBridgeStartTimeout{5000};
inline constexpr const char* kGatewayModeRustStdio = "rust-stdio";
inline constexpr const char* kGatewayModeLegacy = "legacy";

// What starting kyn-core gave (core_link.h).
struct BridgeGatewayStart;
using BridgeGatewayStarter =
    std::function<BridgeGatewayStart(const Context& ctx, const adapter::StdioClientOptions& options)>;

struct BridgeServiceDeps {
  Clock* clock = nullptr;        // null: the real clock
  BridgeGatewayStarter starter;  // empty: startBridgeStdioGatewayProcess
  // How long Close waits for turn runners before it logs and goes on.
  std::chrono::milliseconds turnRunnerWait{std::chrono::seconds(10)};
};

}  // namespace kyn::app
