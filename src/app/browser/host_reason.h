#pragma once

#include <string>

namespace kyn::app {

// The user's side of a browser host reason: the code that opens it for the agent
// ("browser.url_not_allowed: ") left out.
std::string hostReasonForUser(const std::string& reason);

}  // namespace kyn::app
