#pragma once
// A skin package assembled in memory, so it passes the same reader as an imported file.

#include <string>

#include "base/error.h"
#include "skins/package.h"

namespace kyn::skins {

// Entries in byte order of their paths, deflated, without timestamps.
Result<std::string> buildThemeSkinZip(const FileMap& files);

}  // namespace kyn::skins
