#pragma once
// The built web front end, embedded into the program (library kyn_frontend_assets).

#include "shell/assets.h"

namespace kyn::shell {
const AssetTable& FrontendAssets();
}
