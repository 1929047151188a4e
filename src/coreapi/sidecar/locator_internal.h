#pragma once
// Steps of the locator, exposed for its tests, and the seams those tests use to
// stand in for the running executable's path and the recorded source folder.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coreapi/sidecar/locator.h"

namespace kyn::sidecar::detail {

Result<std::vector<std::string>> defaultSearchRoots();
Result<Resolved> resolveManifest(std::string_view manifestPath, std::string_view source,
                                 const std::vector<std::string>& accepted, const ResolveOptions& opts);
Result<ResolveOptions> enforceReleaseGate(ResolveOptions opts);
Result<std::string> requireFile(std::string_view path);
// Path of the manifest of the materialised copy.
Result<std::string> materializeEmbedded(std::string_view os, std::string_view arch);

// Process-wide; nullptr restores reading /proc/self/exe.
void SetExecutablePathFunc(std::function<Result<std::string>()> func);
// Process-wide; nullopt restores the folder recorded at build time, "" drops that root.
void SetRecordedSourceDir(std::optional<std::string> dir);

}  // namespace kyn::sidecar::detail
