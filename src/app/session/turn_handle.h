#pragma once
// The handle of a started or resumed turn, apart from the session store so only
// the files that run turns need the gateway's declarations.

#include <functional>
#include <memory>
#include <string>

#include "adapter/gateway.h"
#include "app/id/id.h"
#include "base/context.h"
#include "base/error.h"

namespace kyn::app {

// A started or resumed turn. Interrupt is set only when a gateway and a turn id exist.
struct conversationTurnHandle {
  adapter::EventQueue Events;
  std::string TurnID;
  std::string SessionID;  // the session in use after resolution, creation or re-keying
  std::function<Status(const Context&)> Interrupt;
};
conversationTurnHandle conversationGatewayTurnHandle(const std::shared_ptr<adapter::bridgeRuntimeGateway>& gateway,
                                                     const Id& sessionID, adapter::EventQueue events, const Id& turnID);

}  // namespace kyn::app
