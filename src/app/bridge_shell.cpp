#include "app/bridge_service.h"
#include "app/path_text.h"
#include "app/storage_paths.h"
#include "app/system_dialogs.h"
#include "base/text.h"

namespace kyn::app {

BuildMetadata BridgeService::GetBuildInfo() const {
  return CurrentBuildMetadata();
}

// This build has no account service, so nobody can be signed in.
AccountAppearance BridgeService::accountAppearance() const {
  return {};
}

std::string BridgeService::guiLanguage() const {
  // Texts written under the state lock take kyn-core's last answer: kyn-core is
  // never asked with the lock held.
  if (StateStore::HeldByThisThread()) {
    std::lock_guard lk(languageMu_);
    return lastLanguage_;
  }
  std::string candidate;
  if (auto gateway = runtimeGatewayValue()) {
    auto settings = gateway->CoreGetSettingsRPC(coreCtx());
    if (settings) candidate = settings->Language;
  }
  if (auto account = accountAppearance(); !account.Scope.empty()) candidate = account.Language;
  std::string lang = toLowerASCII(TrimSpace(candidate)) == "en" ? "en" : "zh";
  std::lock_guard lk(languageMu_);
  lastLanguage_ = lang;
  return lang;
}

Result<FileDialogResult> BridgeService::ChooseStorageDirectory(const std::string& key) {
  const StoragePathField* field = storagePathFieldByKey(key);
  if (!field) return Fail(t("error.settings.storage_path_invalid"));
  return chooseDirectoryWithDialog(app.load(), std::string(field->dialogTitle), "", false);
}

}  // namespace kyn::app
