#pragma once
// How the running app builds and binds the skin service.

#include <functional>
#include <memory>
#include <string>

#include "app/bindings_support.h"
#include "app/skins/theme_skin_service.h"

namespace kyn::app {

class AppContext;
class Desktop;

// The themes folder the user configured, else the default; resolved on every call, once
// the built-in skins being written are there.
std::string themeSkinRootDir();
// The built-in skins are written off the start-up's path: `write` runs on one of the
// app's background tasks, and whoever reads the themes folder first waits until every
// such write under way has ended (awaitBuiltinThemeSkins).
void writeBuiltinThemeSkinsInBackground(AppContext& ctx, std::function<void()> write);
void awaitBuiltinThemeSkins();
// Starts copying the built-in skins into the store on one of the app's background tasks
// and builds the service over `deps` (themeSkinDepsForApp); the facade owns it.
std::shared_ptr<ThemeSkinService> newThemeSkinServiceFor(AppContext& ctx, ThemeSkinServiceDeps deps);

// The service over the app's configuration file, storage folders, window and proxy.
ThemeSkinServiceDeps themeSkinDepsForApp(std::function<std::string()> configPath, std::function<Desktop*()> desktop,
                                         std::function<void()> requestSnapshot,
                                         std::function<Result<EgressTransport>()> egress);

void bindSkins(binding::Registry& reg, const std::shared_ptr<ThemeSkinService>& skins);

}  // namespace kyn::app
