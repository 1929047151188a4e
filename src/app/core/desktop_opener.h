#pragma once
// The desktop's own opener (xdg-open): files in their default application, folders in
// the file manager, links in the browser.

#include <string_view>

#include "base/error.h"

namespace kyn::app {

// Opens the file in the desktop's default application for it.
Status OpenFileWithDefaultApp(std::string_view path);
// The code of the failure when the desktop has no opener installed.
inline constexpr std::string_view kOpenerMissingCode = "opener_missing";

}  // namespace kyn::app
