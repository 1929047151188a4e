#pragma once
// The skins behind the settings page's skin section: list, import (base64, a chooser,
// dropped paths, a code-hosting repository) and remove. The applied skin's id lives
// in the configuration file; the service keeps it consistent when its skin goes away.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/desktop.h"
#include "app/core/egress.h"
#include "app/core/http_client.h"
#include "base/error.h"
#include "base/record_fields.h"
#include "skins/store.h"

namespace kyn::app {

struct ThemeSkinTokensState {
  std::optional<skins::TokenMap> light;  // none when the skin gives no light tokens
  std::optional<skins::TokenMap> dark;
};
KYN_RECORD_FIELDS(ThemeSkinTokensState, KYN_FIELD(light), KYN_FIELD(dark));

struct ThemeSkinSummaryState {
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  bool hasDark = false;
  bool broken = false;
  bool builtin = false;
  std::string previewUrl;
  std::optional<skins::WallpapersState> wallpapers;
  ThemeSkinTokensState tokens;
};
KYN_RECORD_FIELDS(ThemeSkinSummaryState, KYN_FIELD(id), KYN_FIELD(name), KYN_FIELD(version), KYN_FIELD(author),
                  KYN_FIELD(description), KYN_FIELD(hasDark), KYN_FIELD(broken), KYN_FIELD(builtin),
                  KYN_FIELD(previewUrl), KYN_FIELD(wallpapers), KYN_FIELD(tokens));

struct ThemeSkinListResult {
  std::vector<ThemeSkinSummaryState> skins;
  std::string appliedSkinId;
};
KYN_RECORD_FIELDS(ThemeSkinListResult, KYN_FIELD(skins), KYN_FIELD(appliedSkinId));

struct GitHubThemeSkinSummary {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  bool hasDark = false;
};
KYN_RECORD_FIELDS(GitHubThemeSkinSummary, KYN_FIELD(id), KYN_FIELD(name), KYN_FIELD(version), KYN_FIELD(description),
                  KYN_FIELD(hasDark));

// The applied skin as the front end reads it from the settings.
struct ThemeSkinAppliedState {
  std::string id;
  ThemeSkinTokensState tokens;  // an empty light map as none
  std::optional<skins::WallpapersState> wallpapers;
};
KYN_RECORD_FIELDS(ThemeSkinAppliedState, KYN_FIELD(id), KYN_FIELD(tokens), KYN_FIELD(wallpapers));
// The store's record is written as that one.
void to_json(nlohmann::ordered_json& j, const skins::AppliedSkin& s);

inline constexpr const char* kDefaultThemeSkinsRepo = "velmora/kyn-themes";

struct ThemeSkinServiceDeps {
  // Resolved afresh on every call: the user may move the folder.
  std::function<std::string()> themesDir;
  // The trimmed "gui_theme_skin" of the configuration file; "" when unreadable.
  std::function<std::string()> readAppliedSkinID;
  // Sets the key, or removes it for a blank id.
  std::function<Status(const std::string& id)> writeAppliedSkinID;
  // Fails with "current window is not ready" without a window; a cancel is an
  // error whose text holds "cancelled by user".
  std::function<Result<std::vector<std::string>>(const DesktopOpenDialog&)> openDialog;
  // The interface's language for the dialog's texts; empty: Chinese.
  std::function<std::string()> language;
  // Asks for a fresh snapshot for the front end; returns at once.
  std::function<void()> requestSnapshot;
  // Outbound requests and the proxy they go through.
  std::function<Result<HttpResponse>(const HttpRequest&)> http = SendHttpRequest;
  std::function<Result<EgressTransport>()> egress;
  // The code host's REST and raw-content addresses; tests point them at a loopback server.
  std::string apiBase = "https://api.github.com";
  std::string rawBase = "https://raw.githubusercontent.com";
  // Sent to the REST address only, never to the raw-content one, never logged.
  std::function<std::string()> token;
};

class ThemeSkinService {
 public:
  explicit ThemeSkinService(ThemeSkinServiceDeps deps);

  ThemeSkinListResult ListThemeSkins();
  Result<ThemeSkinListResult> ImportThemeSkin(const std::string& fileName, const std::string& data);
  // `kind` "folder" chooses a folder; anything else a package file. GTK's chooser
  // cannot offer both in one dialog.
  Result<ThemeSkinListResult> ImportThemeSkinFromDialog(const std::string& kind);
  Status ImportThemeSkinFromPaths(const std::vector<std::string>& paths);
  Result<ThemeSkinListResult> RemoveThemeSkin(const std::string& id);

  std::string DefaultGitHubThemeSkinsRepo();
  Result<std::vector<GitHubThemeSkinSummary>> ListGitHubThemeSkins(const std::string& repo);
  Result<ThemeSkinListResult> ImportThemeSkinFromGitHub(const std::string& repo, const std::string& id);

  Status installThemeSkinFromBytes(const std::string& label, const std::string& data);

  // Limits and deadlines of repository work; tests shorten them.
  struct RepoLimits {
    std::chrono::milliseconds listDeadline{60000};
    std::chrono::milliseconds listRequestTimeout{10000};
    std::chrono::milliseconds installDeadline{120000};
    std::chrono::milliseconds installRequestTimeout{12000};
    size_t concurrency = 8;
  };
  void setRepoLimitsForTest(RepoLimits limits) { limits_ = limits; }

 private:
  std::string themesDir() const;
  void requestSnapshot() const;

  ThemeSkinServiceDeps deps_;
  RepoLimits limits_;
};

// Package candidates in the given paths: files as they are, folders holding a
// theme.json up to three levels down.
std::vector<std::string> discoverThemeSkinDirs(const std::vector<std::string>& paths);

}  // namespace kyn::app
