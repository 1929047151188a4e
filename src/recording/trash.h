#pragma once
// The user's Trash in the freedesktop.org layout: the file moves into files/ under a free
// name and an info/<name>.trashinfo records where it came from and when.

#include <string>

#include "base/error.h"

namespace kyn::recording {

// Moves `path` into the home Trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) and
// returns its new path.
Result<std::string> MoveToTrash(const std::string& path);

}  // namespace kyn::recording
