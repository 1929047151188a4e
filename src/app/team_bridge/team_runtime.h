#pragma once
// Where kyn-team is found: an explicit path or command, else beside the running
// executable.

#include <string>

#include "base/error.h"

namespace kyn::teamruntime {

// kyn-team's default place for an executable at `executable` on `system`
// ("darwin", "windows", "linux", ...).
std::string BinaryPath(const std::string& executable, const std::string& system);

// The explicit path (trimmed) when given, else BinaryPath; either is looked up as
// a command: a text with a slash must name an executable file, a bare name is
// searched on PATH.
Result<std::string> Resolve(const std::string& executable, const std::string& explicitPath, const std::string& system);

}  // namespace kyn::teamruntime
