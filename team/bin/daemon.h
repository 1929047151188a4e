#pragma once
// The daemon: one kyn-core child for a workspace, reached by later team commands
// through a unix socket that relays only the agent methods.

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "team/bin/store.h"
#include "team/core_client/lines.h"

namespace kyn::team::daemon {

struct Options {
  // Each read and write of a client connection.
  std::chrono::milliseconds ioTimeout{std::chrono::seconds(10)};
  // One forwarded call to kyn-core.
  std::chrono::milliseconds coreCallLimit{std::chrono::seconds(300)};
};

// Runs until SIGINT or SIGTERM; then kyn-core is stopped, the socket removed and
// the store's daemon lock released. `workspace` is a canonical path.
Status serve(const store::Store& store, const std::string& socket, const std::string& workspace,
             const Options& options);
inline Status serve(const store::Store& store, const std::string& socket, const std::string& workspace) {
  return serve(store, socket, workspace, Options{});
}

// A line transport connected to the daemon at `socket`.
Result<std::unique_ptr<core_client::Lines>> connect(const std::string& socket);

}  // namespace kyn::team::daemon
