/*
 * Builds an adapter event in one call; a payload left out becomes an empty JSON object, not null.
 */
#pragma once

#include <string>
#include <utility>

#include "adapter/event.h"
#include "base/json.h"

namespace kyn::app::conv {

inline adapter::Event event(std::string type, Json payload = Json::object(), std::string requestID = "") {
  adapter::Event e;
  e.EventType = std::move(type);
  e.Payload = std::move(payload);
  e.RequestID = std::move(requestID);
  return e;
}

}  // namespace kyn::app::conv
