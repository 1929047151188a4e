/*
 * Matches a method name exactly, case included, against the three agent methods.
 */
#include "team/core_client/rpc.h"

namespace kyn::team::core_client {

bool IsTeamMethod(std::string_view method) {
  return method == kAgentRun || method == kAgentInput || method == kAgentControl;
}

}  // namespace kyn::team::core_client
