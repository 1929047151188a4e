#pragma once
// Lexical path and text helpers shared by the configuration, storage and log code.
// Expansion of "$VAR", "${VAR}" and "~" is done here, never by a shell or wordexp.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"

namespace kyn::app {

// Trims ASCII white space at both ends.
std::string trimSpace(std::string_view s);
std::string toLowerASCII(std::string_view s);

// Replaces "$NAME" and "${NAME}" (NAME of letters, digits and '_') with the variable's
// value; unset variables expand to nothing. A '$' not followed by a name stays as it is.
std::string expandEnv(std::string_view s);

// Lexical clean: repeated separators, "." and ".." resolved; "" gives ".".
inline std::string cleanPath(std::string_view p) {
  return CleanPath(p);
}
// Joins the non-empty parts with '/' and cleans the result.
std::string joinPath(std::string_view a, std::string_view b);
// The last element of a path, as filepath.Base gives it: "." for "", "/" for "/".
std::string lastElement(std::string_view path);
bool isAbsPath(std::string_view p);
// Absolute and clean, against the current working folder.
Result<std::string> absPath(std::string_view p);
// Lexical relative path from `base` to `target`; fails when only one is absolute or
// when `base` climbs above what can be expressed.
Result<std::string> relPath(std::string_view base, std::string_view target);

// Trimmed, without blanks and repeats, in their first order.
std::vector<std::string> compactPaths(const std::vector<std::string>& paths);

// The path identity every part of the app uses to decide whether two workspace paths
// name the same folder. Trimmed, backslashes as slashes, lexically cleaned, case kept;
// blank gives "".
std::string workspacePathKey(std::string_view path);
// Both keys non-empty and equal.
bool sameWorkspacePath(std::string_view a, std::string_view b);

}  // namespace kyn::app
