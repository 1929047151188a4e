/*
 * Holds one constant JSON object, action "list", for including files to share.
 */
#pragma once

#include "base/json.h"

namespace kyn::team::core_client {

inline const Json kList = Json{{"action", "list"}};

}  // namespace kyn::team::core_client
