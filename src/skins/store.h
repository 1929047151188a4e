#pragma once
// Installed skins as plain folders: <root>/<id>/<version>/. Nothing is cached; every
// read validates the manifest and tokens again, so a skin damaged on disk lists as broken.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record_fields.h"
#include "skins/package.h"

namespace kyn::skins {

struct WallpaperState {
  std::string light;  // theme asset URLs, empty when the package gives no image
  std::string dark;
  std::string anchor;
  std::string fit;
  std::string effect;
  std::string scrim;
};
KYN_RECORD_FIELDS(WallpaperState, KYN_FIELD(light), KYN_FIELD(dark), KYN_FIELD(anchor), KYN_FIELD(fit),
                  KYN_FIELD(effect), KYN_FIELD(scrim));
using WallpapersState = std::map<std::string, WallpaperState>;

struct SkinRecord {
  Manifest manifest;
  TokenMap tokensLight;
  std::optional<TokenMap> tokensDark;
  std::optional<WallpapersState> wallpapers;
  bool broken = false;
};

struct AppliedSkin {
  std::string id;
  TokenMap tokensLight;
  std::optional<TokenMap> tokensDark;
  std::optional<WallpapersState> wallpapers;
};

// "/kyn/theme-asset?path=<absolute path, query-escaped>".
std::string themeAssetURL(const std::string& absolutePath);
// -1, 0 or 1 on the three numbers only; pre-release and build text are ignored.
int compareSemverNumeric(std::string_view a, std::string_view b);

Status installThemeSkin(const std::string& root, const ParsedSkin& parsed);
// Sorted by id; an unreadable root gives an empty list.
std::vector<SkinRecord> listThemeSkins(const std::string& root);
Result<SkinRecord> readThemeSkinLatestVersion(const std::string& skinDir);
Result<SkinRecord> readThemeSkinVersionDir(const std::string& versionDir);
std::optional<WallpapersState> buildThemeSkinWallpaperState(const std::string& versionDir, const Manifest& m);
Result<SkinRecord> findThemeSkinRecord(const std::string& root, const std::string& id);
Status removeThemeSkin(const std::string& root, const std::string& id);
std::optional<AppliedSkin> loadAppliedThemeSkin(const std::string& root, const std::string& id);

}  // namespace kyn::skins
