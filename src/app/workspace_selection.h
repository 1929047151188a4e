#pragma once
// Where the default workspace lives when nothing else names it.

#include <string>

namespace kyn::app {

// "<state home>/.kyn/workspace" (state home, else HOME, else USERPROFILE); touches no file.
std::string defaultWorkspacePathFromEnvironment();

}  // namespace kyn::app
