#pragma once
// The four agent operations a team step needs, as kyn-core requests over any
// transport.

#include <string>
#include <string_view>

#include "base/error.h"
#include "team/core_client/rpc.h"

namespace kyn::team::core_client {

class CoreClient {
 public:
  // The transport must outlive the client.
  explicit CoreClient(Rpc& transport) : rpc_(transport) {}

  Status probe();
  // The new agent's id.
  Result<std::string> spawn(std::string_view role_id, std::string_view task);
  // The agent's output once it has completed.
  Result<std::string> run(std::string_view agent_id);
  Status cancel(std::string_view agent_id);

 private:
  Rpc& rpc_;
};

}  // namespace kyn::team::core_client
