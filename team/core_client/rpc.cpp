#include "team/core_client/rpc.h"

namespace kyn::team::core_client {

bool IsTeamMethod(std::string_view method) {
  return method == "agent/run" || method == "agent/input" || method == "agent/control";
}

}  // namespace kyn::team::core_client
