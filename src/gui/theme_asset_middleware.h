#pragma once
// The asset server's route for skin images.

#include <functional>
#include <string>

#include "shell/http.h"

namespace kyn {

// Serves "/kyn/theme-asset" from inside the themes folder and hands every other
// request to the next handler.
shell::Middleware ThemeAssetMiddleware(std::function<std::string()> themesDir);

}  // namespace kyn
