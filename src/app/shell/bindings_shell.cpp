/*
 * Registers two ShellService methods under their own names: the build information and the storage
 * folder chooser.
 */
#include "app/bindings_features.h"
#include "app/core/buildinfo.h"
#include "app/shell/shell_service.h"
#include "app/system/system_export.h"

namespace kyn::app {

void bindShell(binding::Registry& reg, ShellService* s) {
  reg.bind("GetBuildInfo", &ShellService::GetBuildInfo, s);
  reg.bind("ChooseStorageDirectory", &ShellService::ChooseStorageDirectory, s);
}

}  // namespace kyn::app
