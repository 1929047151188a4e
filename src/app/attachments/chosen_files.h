#pragma once
// Files the user handed to this run of the app: picked in the attachment dialog, dropped
// on the composer or copied in a file manager. Previews may read exactly these wherever
// they lie, so a file attached from outside the workspace can be looked at before the
// turn copies it in; their neighbours stay out of reach.

#include <string>
#include <vector>

#include "base/error.h"

namespace kyn::app {

// The absolute path with every link resolved; fails for a path that does not exist.
Result<std::string> realPathOf(const std::string& path);

// Remembers each path as the file it leads to (links resolved); paths that do not resolve are skipped.
void rememberChosenFiles(const std::vector<std::string>& paths);
// True for a resolved path that was remembered.
bool isChosenFile(const std::string& resolved);

}  // namespace kyn::app
