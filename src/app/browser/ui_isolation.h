#pragma once
// How well plugin views are kept from the native runtime, as the plugin market is
// told: the desktop program's frame isolation answers; "none" until it is set up.

#include <functional>
#include <string>

namespace kyn::app {

void setUiIsolationReader(std::function<std::string()> reader);
// "opaque-frame" or "none".
std::string uiIsolation();

}  // namespace kyn::app
