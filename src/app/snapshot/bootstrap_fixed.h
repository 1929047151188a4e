#pragma once
// Fixed parts of every snapshot: the shell label, the composer's example prompts and
// the migration rows.

#include <string>
#include <vector>

#include "app/snapshot/bootstrap_state.h"

namespace kyn::app {

// Names the desktop shell hosting the front end; nothing reads it.
inline constexpr const char* kBootstrapShellLabel = "gtk3-webkit2gtk4-react";

std::vector<std::string> defaultInputSuggestions();
std::vector<MigrationBoundary> migrationBoundaries();

}  // namespace kyn::app
