/*
 * Answers what the rest of the program asks of the shell and passes drops and changes on to
 * handlers other features install. Hooks, listener and drop handlers each sit behind their own
 * mutex; they are copied under it and called after it is released, so a slow handler does not hold
 * up whoever installs a new one. A handler not yet installed has a defined outcome at each call.
 * The interface language is worked out from kyn-core, the settings document and the account, and
 * its last answer is kept for callers holding the state lock.
 */
#include "app/shell/shell_service.h"

#include "adapter/gateway.h"
#include "app/attachments/chosen_files.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/buildinfo.h"
#include "app/core/config.h"
#include "app/core/core_link.h"
#include "app/core/event_hub.h"
#include "app/core/json_document.h"
#include "app/core/path_text.h"
#include "app/core/storage_paths.h"
#include "app/system/system_dialogs.h"
#include "app/system/system_export.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text.h"

namespace kyn::app {

namespace {

std::string joinPaths(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += " | ";
    out += p;
  }
  return out;
}

}  // namespace

BuildMetadata ShellService::GetBuildInfo() const {
  return CurrentBuildMetadata();
}

// Without a hook the result is all empty, and the empty Scope is what guiLanguage reads as nobody
// signed in.
AccountAppearance ShellService::accountAppearance() const {
  std::function<AccountAppearance()> hook;
  {
    MutexLock lk(accountMu_);
    hook = accountAppearanceHook_;
  }
  return hook ? hook() : AccountAppearance{};
}

std::pair<bool, Status> ShellService::saveAccountAppearance(const std::string& scope, const std::string& language,
                                                            const std::string& theme,
                                                            const std::string& diffTheme) const {
  AccountSaveHook hook;
  {
    MutexLock lk(accountMu_);
    hook = accountSaveHook_;
  }
  // No hook means not taken and no error, which leaves the appearance for the caller to store.
  if (!hook) return {false, Ok()};
  return hook(scope, language, theme, diffTheme);
}

// Both hooks change under one lock, but each reader copies just the one it needs.
void ShellService::setAccountHooks(std::function<AccountAppearance()> appearance, AccountSaveHook save) {
  MutexLock lk(accountMu_);
  accountAppearanceHook_ = std::move(appearance);
  accountSaveHook_ = std::move(save);
}

// Later sources override earlier ones: kyn-core's setting, then the language picked on the page,
// then the account's. The winner is reduced to "en" or "zh" and remembered.
std::string ShellService::guiLanguage() const {
  // Texts written under the state lock take kyn-core's last answer: kyn-core is
  // never asked with the lock held.
  if (StateStore::HeldByThisThread()) {
    MutexLock lk(languageMu_);
    return lastLanguage_;
  }
  std::string candidate;
  if (auto gateway = deps_.gateway()) {
    // A failed call leaves the candidate empty and the page's choice can still decide; if nothing
    // does, the result is "zh".
    auto settings = gateway->CoreGetSettingsRPC(coreCtx());
    if (settings) candidate = settings->Language;
    // The language picked on the settings page is the page's: the native dialogs and the
    // back end's texts follow it rather than kyn-core's own.
    if (auto doc = loadJSONDocument(Trim(gateway->CoreConfigPath()))) {
      std::string picked = normalizeGUILanguageValue(loadJSONString(*doc, "gui_language", ""), "");
      // Values such as "auto" do not pass this test and leave kyn-core's language standing.
      if (picked == "en" || picked == "zh") candidate = picked;
    }
  }
  // The account's language wins even when it is empty, which then comes out as "zh".
  if (auto account = accountAppearance(); !account.Scope.empty()) candidate = account.Language;
  // Anything but English ends as Chinese: " EN " gives "en", while "fr" and "" give "zh".
  std::string lang = toLowerASCII(TrimSpace(candidate)) == "en" ? "en" : "zh";
  MutexLock lk(languageMu_);
  lastLanguage_ = lang;
  return lang;
}

// An unknown key is refused with a translated message before any dialog opens.
Result<FileDialogResult> ShellService::ChooseStorageDirectory(const std::string& key) {
  const StoragePathField* field = storagePathFieldByKey(key);
  if (!field) return Fail(ctx_.t("error.settings.storage_path_invalid"));
  return chooseDirectoryWithDialog(deps_.desktop(), ctx_.t(field->dialogTitleKey), "", false);
}

void ShellService::SetStayInTrayChangedListener(std::function<void(bool)> listener) {
  MutexLock lk(stayInTrayMu);
  stayInTrayListener = std::move(listener);
}

void ShellService::notifyStayInTrayChanged(bool enabled) {
  std::function<void(bool)> listener;
  {
    MutexLock lk(stayInTrayMu);
    listener = stayInTrayListener;
  }
  if (listener) listener(enabled);
}

void ShellService::setDropHandlers(DropHandlers handlers) {
  MutexLock lk(dropMu_);
  dropHandlers_ = std::move(handlers);
}

// A drop takes one route at most, tried in this order: browser panel, theme skins, composer. One
// skin among the paths claims the whole drop, so the composer gets no event for the others.
void ShellService::HandleComposerFilesDropped(const WindowDropEvent* event) {
  log::Info("bridge.drop.received", {{"hasEvent", event != nullptr}});
  DropHandlers handlers;
  {
    MutexLock lk(dropMu_);
    handlers = dropHandlers_;
  }
  const WindowDropContext* ctx = event && event->context ? &*event->context : nullptr;
  std::vector<std::string> paths;
  if (ctx) {
    paths = compactPaths(ctx->paths);
    if (!paths.empty())
      log::Info("bridge.drop.files", {{"count", static_cast<int64_t>(paths.size())}, {"paths", joinPaths(paths)}});
    if (isBrowserDropTarget(*ctx)) {
      if (handlers.browserFilesDropped)
        handlers.browserFilesDropped(paths);
      else
        log::Warn("bridge.browser_host.file_drop_failed", {{"error", "browser host is not available"}});
      // A drop on the browser panel ends here even without a handler, so its files are never tried
      // as skins.
      return;
    }
  }

  auto skins = droppedThemeSkinPaths(event);
  if (!skins.empty()) {
    log::Info("bridge.drop.theme_skin_hit", {{"count", static_cast<int64_t>(skins.size())}});
    // A missing handler is turned into a failed status so that both cases reach the one warning
    // below.
    Status st = handlers.importThemeSkins ? handlers.importThemeSkins(skins)
                                          : Status(Fail("theme skin installation is not available"));
    if (!st) log::Warn("bridge.drop.theme_skin_import_failed", {{"error", st.error().Message()}});
    return;
  }

  if (ctx && isComposerDropTarget(*ctx) && !paths.empty()) {
    // The files are remembered before the event goes out, so they are already recorded when the
    // front end reacts to it.
    rememberChosenFiles(paths);
    if (deps_.emit) deps_.emit(kEventComposerFilesDropped, {.paths = paths});
  }
}

}  // namespace kyn::app
