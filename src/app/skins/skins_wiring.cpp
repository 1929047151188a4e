/*
 * Connects the theme skin service to the app's configuration, dialogs and network access. Creating
 * the service also starts a background write of the built-in skins, counted in a process-wide wait
 * group. Whoever asks for the skin folder through themeSkinRootDir waits for that count to reach
 * zero, so it does not see a half-written set.
 */
#include "app/skins/skins_wiring.h"

#include "app/core/app_context.h"
#include "app/core/config.h"
#include "app/core/egress.h"
#include "app/core/event_hub.h"
#include "app/core/json_document.h"
#include "app/core/storage_paths.h"
#include "app/core/wait_group.h"
#include "app/session/session_service.h"
#include "app/snapshot/snapshot_service.h"
#include "app/system/system_service.h"
#include "base/env.h"
#include "base/files.h"
#include "base/text.h"
#include "skins/builtin.h"

namespace kyn::app {

namespace {

// Does not wait for the built-in skins, so the code that starts their writing can use it.
std::string configuredThemesDir() {
  return resolveStoragePaths(configuredStoragePaths()).ThemesDir;
}

// Writes of the built-in skins under way in this process.
WaitGroup& builtinWrites() {
  static WaitGroup w;
  return w;
}

}  // namespace

void awaitBuiltinThemeSkins() {
  builtinWrites().Wait();
}

// The count is raised before the task is handed over; otherwise a caller could wait in between,
// find zero and read the folder too early.
void writeBuiltinThemeSkinsInBackground(AppContext& ctx, std::function<void()> write) {
  // Counted from now until the task is gone, however it ends (a task never run included).
  builtinWrites().Add();
  // The pointer holds nothing, but its deleter still runs when the last copy goes, and that lowers
  // the count once.
  std::shared_ptr<void> underWay(nullptr, [](void*) { builtinWrites().Done(); });
  // The task drops its copy as soon as the write returns, so waiters need not depend on when the
  // task object is destroyed.
  ctx.spawnBackground([underWay, write = std::move(write)]() mutable {
    write();
    underWay.reset();
  });
}

// Must not be called from within a built-in write, which would then wait for itself to finish.
std::string themeSkinRootDir() {
  awaitBuiltinThemeSkins();
  return configuredThemesDir();
}

std::shared_ptr<ThemeSkinService> newThemeSkinServiceFor(AppContext& ctx, ThemeSkinServiceDeps deps) {
  // The language callback keeps this bare pointer, so the context must outlive the service.
  AppContext* c = &ctx;
  deps.language = [c] { return c->language(); };
  // On a first start that is some forty files, each synced to disk: the first snapshot
  // does not wait for them, only what reads the folder does.
  writeBuiltinThemeSkinsInBackground(
      ctx, [root = configuredThemesDir()] { (void)skins::materializeBuiltinThemeSkins(root); });
  return std::make_shared<ThemeSkinService>(std::move(deps));
}

ThemeSkinServiceDeps themeSkinDepsForApp(std::function<std::string()> configPath, std::function<Desktop*()> desktop,
                                         std::function<void()> requestSnapshot,
                                         std::function<Result<EgressTransport>()> egress) {
  ThemeSkinServiceDeps d;
  d.themesDir = themeSkinRootDir;
  // A missing or unreadable document, a non-object and a value that is not a string all read as no
  // applied skin. The path is asked for again on each call.
  d.readAppliedSkinID = [configPath] {
    auto text = ReadFile(configPath(), kSettingsDocumentLimit);
    if (!text) return std::string();
    auto doc = ParseJson(*text);
    if (!doc || !doc->is_object()) return std::string();
    auto it = doc->find("gui_theme_skin");
    return it != doc->end() && it->is_string() ? Trim(it->get<std::string>()) : std::string();
  };
  // A blank ID is written as null, which the reader above takes as no skin.
  d.writeAppliedSkinID = [configPath](const std::string& id) {
    std::string trimmed = Trim(id);
    return writeAppConfigKeys(configPath(), Json{{"gui_theme_skin", trimmed.empty() ? Json(nullptr) : Json(trimmed)}});
  };
  d.openDialog = [desktop](const DesktopOpenDialog& options) -> Result<std::vector<std::string>> {
    Desktop* app = desktop ? desktop() : nullptr;
    // The dialog is refused until there is both a desktop and a main window.
    if (!app || !app->MainWindowSnapshot()) return Fail("current window is not ready");
    return app->OpenDialog(options);
  };
  d.requestSnapshot = std::move(requestSnapshot);
  d.egress = std::move(egress);
  // Read from the environment at each call, not once while wiring.
  d.token = [] { return env::GetOr("GITHUB_TOKEN"); };
  return d;
}

// Each method is bound under its own name, so renaming one here changes what callers must ask for.
void bindSkins(binding::Registry& reg, const std::shared_ptr<ThemeSkinService>& skins) {
  using S = ThemeSkinService;
  reg.bind("ListThemeSkins", &S::ListThemeSkins, skins);
  reg.bind("ImportThemeSkin", &S::ImportThemeSkin, skins);
  reg.bind("ImportThemeSkinFromDialog", &S::ImportThemeSkinFromDialog, skins);
  reg.bind("ImportThemeSkinFromPaths", &S::ImportThemeSkinFromPaths, skins);
  reg.bind("RemoveThemeSkin", &S::RemoveThemeSkin, skins);
  reg.bind("DefaultGitHubThemeSkinsRepo", &S::DefaultGitHubThemeSkinsRepo, skins);
  reg.bind("ListGitHubThemeSkins", &S::ListGitHubThemeSkins, skins);
  reg.bind("ImportThemeSkinFromGitHub", &S::ImportThemeSkinFromGitHub, skins);
}

}  // namespace kyn::app
