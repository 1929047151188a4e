#pragma once
// The shell's own: build identity, language and appearance, storage folders,
// dropped files and the stay-in-tray listener.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/core/app_context.h"
#include "app/core/page_events.h"
#include "base/error.h"
#include "base/mutex.h"

namespace kyn::adapter {
class bridgeRuntimeGateway;
}

namespace kyn::app {

class Desktop;
struct BuildMetadata;
struct FileDialogResult;
struct WindowDropContext;
struct WindowDropEvent;

// What the account service caches of the signed-in account's appearance.
struct AccountAppearance {
  std::string Scope;  // lower-case hex SHA-256 naming the account; empty: nobody signed in
  std::string Language;
  std::string Theme;
  std::string DiffTheme;
};

// What the shell takes from its peers.
struct ShellServiceDeps {
  std::function<std::shared_ptr<adapter::bridgeRuntimeGateway>()> gateway;  // null: no kyn-core link
  Emitter emit;                                                             // to the front end
  std::function<Desktop*()> desktop;                                        // null: no window to attach a dialog to
};

class ShellService {
 public:
  ShellService(AppContext& ctx, ShellServiceDeps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  ShellService(const ShellService&) = delete;
  ShellService& operator=(const ShellService&) = delete;

  // The settings feature reports stay-in-tray changes here, outside the state lock.
  void SetStayInTrayChangedListener(std::function<void(bool)> listener);
  void notifyStayInTrayChanged(bool enabled);
  void HandleComposerFilesDropped(const WindowDropEvent* event);
  // Where dropped files go besides the composer; features install their handlers.
  struct DropHandlers {
    std::function<void(const std::vector<std::string>& paths)> browserFilesDropped;
    std::function<Status(const std::vector<std::string>& paths)> importThemeSkins;
  };
  void setDropHandlers(DropHandlers handlers);
  BuildMetadata GetBuildInfo() const;
  // The signed-in account's cached appearance; all empty when nobody is signed in.
  AccountAppearance accountAppearance() const;
  // (taken, error): taken when the appearance belongs to the account and went to it.
  std::pair<bool, Status> saveAccountAppearance(const std::string& scope, const std::string& language,
                                                const std::string& theme, const std::string& diffTheme) const;
  using AccountSaveHook = std::function<std::pair<bool, Status>(const std::string&, const std::string&,
                                                                const std::string&, const std::string&)>;
  // Installed by the account feature; until then nobody is signed in.
  void setAccountHooks(std::function<AccountAppearance()> appearance, AccountSaveHook save);
  // "zh" or "en", asked afresh on every call; takes no lock of the service. Under the
  // state lock the last answer stands.
  std::string guiLanguage() const;
  // A folder chooser for one of the five storage folders; nothing is stored.
  Result<FileDialogResult> ChooseStorageDirectory(const std::string& key);

 private:
  AppContext& ctx_;
  ShellServiceDeps deps_;
  Mutex stayInTrayMu;
  std::function<void(bool)> stayInTrayListener KYN_GUARDED_BY(stayInTrayMu);
  mutable Mutex languageMu_;
  mutable std::string lastLanguage_ KYN_GUARDED_BY(languageMu_) = "zh";  // guiLanguage's last answer
  mutable Mutex accountMu_;
  std::function<AccountAppearance()> accountAppearanceHook_ KYN_GUARDED_BY(accountMu_);
  AccountSaveHook accountSaveHook_ KYN_GUARDED_BY(accountMu_);
  Mutex dropMu_;
  DropHandlers dropHandlers_ KYN_GUARDED_BY(dropMu_);
};

// Drop routing.
bool isBrowserDropTarget(const WindowDropContext& ctx);
bool isComposerDropTarget(const WindowDropContext& ctx);
std::vector<std::string> droppedThemeSkinPaths(const WindowDropEvent* event);
bool isThemeSkinDropPath(const std::string& path);

}  // namespace kyn::app
