#pragma once
// The skin package: a zip archive or an unpacked folder holding theme.json, colour
// token files and images. Everything is checked in memory before anything is stored.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kyn::skins {

inline constexpr size_t kMaxArchiveEntries = 200;
inline constexpr int64_t kMaxFileBytes = 8388608;
inline constexpr int64_t kMaxPackageBytes = 20971520;
// A package file chosen for import: its content (at most kMaxPackageBytes) and the zip
// records around it. A larger file is refused from its size, before it is read.
inline constexpr int64_t kMaxArchiveBytes = kMaxPackageBytes + (int64_t{1} << 20);

struct Wallpaper {
  std::string light;
  std::string dark;
  std::string anchor;
  std::string fit;
  std::string scrim;
  std::string effect;
};

struct Appearance {
  std::string light;
  std::string dark;
};

struct Manifest {
  int64_t schemaVersion = 0;
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::string author;
  std::string license;
  Appearance appearance;
  std::string preview;
  std::string wallpaper;                        // one canvas image, first schema only
  std::map<std::string, Wallpaper> wallpapers;  // region -> entry, second schema only
  std::map<std::string, std::string> i18n;
};

using TokenMap = std::map<std::string, std::string>;
// Package path -> content.
using FileMap = std::map<std::string, std::string>;

struct ParsedSkin {
  Manifest manifest;
  TokenMap tokensLight;
  std::optional<TokenMap> tokensDark;
  FileMap files;
};

// Regions in the order they are walked everywhere.
const std::vector<std::string>& themeSkinRegions();
const std::vector<std::string>& themeSkinRequiredTokens();
const std::vector<std::string>& themeSkinOptionalTokens();

bool isThemeSkinID(std::string_view id);
// Semantic Versioning 2.0.0, nothing looser.
bool isStrictSemver(std::string_view version);
// ".json", ".png", ".jpg", ".jpeg" or ".webp" after the last dot of the last segment.
bool allowedThemeSkinExtension(std::string_view path);

Result<ParsedSkin> parseThemeSkinPackage(std::string_view data);
// Symbolic links below the folder are skipped: a link could pull a private file
// into the store, where the asset route would serve it.
Result<ParsedSkin> parseThemeSkinDir(const std::string& dir);
Result<ParsedSkin> parseThemeSkinFiles(FileMap files);
Result<Manifest> parseThemeSkinManifest(std::string_view bytes);
// `label` is "浅色" or "深色".
Result<TokenMap> parseThemeSkinTokens(std::string_view bytes, std::string_view label);
// The caller trims first.
bool validateThemeSkinColorLiteral(std::string_view text);
Status validateThemeSkinWallpapers(const std::map<std::string, Wallpaper>& wallpapers);
Status validateThemeSkinRelPath(std::string_view path, std::string_view label, bool required);
Result<std::string> safeThemeSkinEntryName(std::string_view name);
Status validateThemeSkinImageMagic(std::string_view bytes);
std::vector<std::string> themeSkinWallpaperPaths(const Manifest& m);

// "<prefix><cause>": the cause's text follows the prefix directly, as the
// interface texts are written with a full-width colon.
Error wrapText(std::string prefix, const Error& cause);

}  // namespace kyn::skins
