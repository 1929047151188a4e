#pragma once
// Where the default workspace lives when nothing else names it, and the file that
// remembers the last workspace and session across runs.

#include <string>

#include "base/error.h"

namespace kyn::app {

// "<state home>/.kyn/workspace" (state home, else HOME, else USERPROFILE); touches no file.
std::string defaultWorkspacePathFromEnvironment();

// {"last_workspace", "last_session"} with two-space indentation, replaced atomically;
// identical bytes are not written again, so the file's mtime stays.
Status writeWorkspaceSelection(const std::string& path, const std::string& workspace, const std::string& session);

}  // namespace kyn::app
