#pragma once
// Runs one kyn-team command in bridge mode and lends it our kyn-core link: its
// agent requests come as JSON-RPC lines on its output, are relayed to kyn-core,
// and answered on its input; its last line carries the command's result.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace kyn::adapter {
class bridgeRuntimeGateway;
class teamCoreGateway;
}  // namespace kyn::adapter

namespace kyn::app {

class AppContext;

// A whole command, from start to kyn-team's exit.
inline constexpr std::chrono::seconds kTeamCommandLimit{310};
// The longest line kyn-team may write, its line break included.
inline constexpr size_t kTeamLineLimit = 8 * 1024 * 1024;

// The error of a failed team command: the key as its code, the Chinese text as
// its message whatever the interface language.
Error teamError(std::string_view key);

// kyn-team's command line for a command of the page; ids and targets that could
// be read as options are refused.
Result<std::vector<std::string>> teamArgs(const std::string& command, const std::string& target,
                                          const std::string& task);

// Starts kyn-team at `path`, relays its requests through `gateway` one at a time
// and returns the result of its "team/result" line. The child never outlives it.
Result<Json> runTeamBridge(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                           adapter::teamCoreGateway& gateway);

struct TeamBridgeDeps {
  // The running executable; kyn-team is looked for beside it.
  std::function<Result<std::string>()> executablePath;
  std::function<std::shared_ptr<adapter::bridgeRuntimeGateway>()> gateway;  // null: no kyn-core link
};

class TeamBridgeService {
 public:
  explicit TeamBridgeService(AppContext& ctx, TeamBridgeDeps deps = {});

  // command: "init", "step", "status", "pause", "resume" or "quit"; target: a team
  // id; task: the task of "init".
  Result<Json> LocalTeamCommand(const std::string& command, const std::string& target, const std::string& task);

 private:
  AppContext& ctx_;
  TeamBridgeDeps deps_;
};

}  // namespace kyn::app
