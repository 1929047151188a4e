#pragma once

#include <string>
#include <utility>

#include "base/json.h"

namespace kyn::app {

// A browser command as kyn-core pushes it, for session "s1".
inline Json command(const std::string& id, const std::string& action, Json args = Json::object()) {
  return Json{{"request_id", id}, {"action", action}, {"session", "s1"}, {"args", std::move(args)}};
}

}  // namespace kyn::app
