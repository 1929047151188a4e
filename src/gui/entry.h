#pragma once
// Start-up decisions of kyn-gui that need no toolkit: the workspace named on the
// command line, the build's link scheme and the sign-in return link.

#include <string>
#include <string_view>
#include <vector>

namespace kyn::gui {

// The first "--workspace <path>" or "--workspace=<path>" after the program path,
// trimmed; "" when there is none.
std::string resolveStartupWorkspace(const std::vector<std::string>& args);

// "kynagent" followed by what the bundle identifier has after "com.velmora.kyn-app"
// (the whole identifier without that prefix), every "." made "-".
std::string urlSchemeFor(std::string_view bundleID);

// The sign-in return link: exactly <scheme>://login-done, nothing else.
bool isAccountReturn(std::string_view url, std::string_view scheme);

// The desktop application id: the bundle identifier with "." made "-".
std::string linuxApplicationID(std::string_view bundleID);

}  // namespace kyn::gui
