/*
 * Strips a leading "browser." code from a reason and leaves other text whole.
 */
#include "app/browser/host_reason.h"

namespace kyn::app {

std::string hostReasonForUser(const std::string& reason) {
  const size_t colon = reason.find(": ");
  // No space may come before the colon: "browser.x: no" gives "no", while "browser.x y: no" stays
  // unchanged.
  if (reason.starts_with("browser.") && colon != std::string::npos && reason.find(' ') > colon)
    return reason.substr(colon + 2);
  return reason;
}

}  // namespace kyn::app
