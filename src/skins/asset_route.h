#pragma once
// "/kyn/theme-asset": serves skin images from inside the themes folder, and nothing else.

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kyn::skins {

inline constexpr const char* kThemeAssetPath = "/kyn/theme-asset";

// The file to serve; each refusal carries its reason, which the route never shows.
Result<std::string> resolveThemeSkinAssetPath(const std::string& path, const std::string& themesRoot);

struct AssetRequest {
  std::string method;
  std::string query;  // raw, without '?'
  std::string ifModifiedSince;
  std::string range;
};
struct AssetReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
AssetReply serveThemeSkinAsset(const AssetRequest& req, const std::string& themesRoot);

}  // namespace kyn::skins
