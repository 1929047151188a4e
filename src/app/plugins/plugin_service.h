#pragma once
// Installing, removing, listing and searching plugins through kyn-core. Nothing is
// kept here: each call passes the request on and decodes kyn-core's answer.

#include <string>
#include <vector>

#include "app/plugins/plugin_records.h"
#include "base/error.h"

namespace kyn::app {

class CoreLink;

class PluginService {
 public:
  explicit PluginService(CoreLink& core) : core_(core) {}

  // Without confirmation kyn-core may stop at the permissions the plugin asks for.
  Result<plugins::PluginInstallResult> PluginInstall(const std::string& source);
  // Installs granting the permissions the user has just confirmed.
  Result<plugins::PluginInstallResult> PluginInstallConfirm(const std::string& source);
  Status PluginRemove(const std::string& name);
  Result<std::vector<plugins::PluginDetail>> PluginList();
  Result<plugins::PluginSearchResult> PluginSearch(const std::string& query);

 private:
  Result<plugins::PluginInstallResult> install(const std::string& source, bool confirmPermissions);
  template <class Call>
  Result<Json> core(Call&& call);
  CoreLink& core_;
};

}  // namespace kyn::app
