#pragma once
// The user's folders on Linux, following the XDG base-directory rules
// (relative XDG values are ignored, as the rules require).

#include <string>

#include "base/error.h"

namespace kyn::app {

// $HOME, else the password database; an error when neither gives a folder.
Result<std::string> userHomeDir();
// $XDG_CONFIG_HOME, else ~/.config.
Result<std::string> userConfigDir();
// $XDG_CACHE_HOME, else ~/.cache.
Result<std::string> userCacheDir();
// $XDG_STATE_HOME, else ~/.local/state.
Result<std::string> userStateDir();
// $TMPDIR, else "/tmp".
std::string tempDir();

}  // namespace kyn::app
