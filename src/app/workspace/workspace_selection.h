#pragma once
// The file that remembers the last workspace and session across runs.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace kyn::app {

// Two paths and a session id: a file larger than this is not the selection.
inline constexpr size_t kSelectionFileLimit = size_t{1} << 20;

// The stored {workspace, session}, each trimmed (a missing member reads as empty);
// refused when the text is not a JSON object whose members are texts.
Result<std::pair<std::string, std::string>> decodeWorkspaceSelection(std::string_view bytes);

// {"last_workspace", "last_session"} with two-space indentation, replaced atomically;
// identical bytes are not written again, so the file's mtime stays.
Status writeWorkspaceSelection(const std::string& path, const std::string& workspace, const std::string& session);

}  // namespace kyn::app
