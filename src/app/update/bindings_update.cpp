/*
 * Registers the six update calls of UpdateService by name, so that checking, downloading and
 * installing are reached through one registry, with the same service pointer behind each of them.
 */
#include "app/bindings_features.h"
#include "app/update/update_service.h"

namespace kyn::app {

void bindUpdate(binding::Registry& reg, UpdateService* updates) {
  reg.bind("CheckForUpdates", &UpdateService::CheckForUpdates, updates);
  reg.bind("CheckForUpdatesManually", &UpdateService::CheckForUpdatesManually, updates);
  reg.bind("StartUpdateDownload", &UpdateService::StartUpdateDownload, updates);
  reg.bind("CancelUpdateDownload", &UpdateService::CancelUpdateDownload, updates);
  reg.bind("GetUpdateDownloadState", &UpdateService::GetUpdateDownloadState, updates);
  reg.bind("InstallUpdate", &UpdateService::InstallUpdate, updates);
}

}  // namespace kyn::app
