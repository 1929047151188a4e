#pragma once
// The daemon: one kyn-core child for a workspace, reached by later team commands
// through a unix socket that relays only the agent methods.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "team/bin/store.h"
#include "team/core_client/lines.h"

namespace kyn::team::daemon {

struct Options {
  // Each request a client sends, from the wait for it to its line feed, and each
  // answer written back: whole, however slowly the bytes go.
  std::chrono::milliseconds ioTimeout{std::chrono::seconds(10)};
  // One forwarded call to kyn-core.
  std::chrono::milliseconds coreCallLimit{std::chrono::seconds(300)};
};

// Runs until SIGINT or SIGTERM, which end it at once, open connections and a
// call in progress included; then kyn-core is stopped, the socket removed and
// the store's daemon lock released. Connections are served side by side, but
// their calls reach kyn-core one at a time. `workspace` is a canonical path.
Status serve(const store::Store& store, const std::string& socket, const std::string& workspace,
             const Options& options);
inline Status serve(const store::Store& store, const std::string& socket, const std::string& workspace) {
  return serve(store, socket, workspace, Options{});
}

// The answer line to one request line from a client; `call` forwards an agent method.
using CallFn = std::function<Result<Json>(const std::string& method, const Json& params)>;
std::string answerRequestLine(std::string_view line, const CallFn& call);

// The error of a call whose daemon ended before it answered.
inline constexpr const char* kCodeDaemonEnded = "team.daemon_ended";

// A line transport connected to the daemon at `socket`.
Result<std::unique_ptr<core_client::Lines>> connect(const std::string& socket);

}  // namespace kyn::team::daemon
