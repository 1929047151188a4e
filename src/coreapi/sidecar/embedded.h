#pragma once
// Hook for builds that carry kyn-core inside the program. Such a build installs a
// provider; the locator then writes the copy into the user cache and runs it from
// there. Without a provider the embedded step reports that nothing was found.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kyn::sidecar {

// Fills the executable's and the manifest's bytes for os/arch; false when it has none.
using EmbeddedProvider =
    std::function<bool(std::string_view os, std::string_view arch, std::string& binary, std::string& manifest)>;
using CacheDirFunc = std::function<Result<std::string>()>;

// Process-wide; nullptr removes the provider.
void SetEmbeddedProvider(EmbeddedProvider provider);
// Process-wide; nullptr restores defaultEmbeddedCacheDir.
void SetEmbeddedCacheDirFunc(CacheDirFunc func);
// <user cache folder>/kyn/core, the user cache folder being $XDG_CACHE_HOME or ~/.cache.
Result<std::string> defaultEmbeddedCacheDir();

}  // namespace kyn::sidecar
