#include "app/plugins/plugin_service.h"

#include "app/bindings_features.h"
#include "app/bindings_support.h"
#include "app/core/core_link.h"

namespace kyn::app {

using namespace plugins;

namespace {

constexpr const char* kInstallFailed = "插件安装失败";
constexpr const char* kInstallUnreadable = "解析安装结果失败";

}  // namespace

Result<PluginInstallResult> PluginService::install(const Json& params) {
  auto answer = gatewayRPC(ctx_, "plugin/install", params);
  if (!answer) return Fail(answer.error().Wrap(kInstallFailed));
  auto decoded = decodeInstallResult(*answer);
  if (!decoded) return Fail(decoded.error().Wrap(kInstallUnreadable));
  return decoded;
}

Result<PluginInstallResult> PluginService::PluginInstall(const std::string& source) {
  return install(Json{{"source", source}});
}

Result<PluginInstallResult> PluginService::PluginInstallConfirm(const std::string& source) {
  return install(Json{{"source", source}, {"confirm_permissions", true}});
}

Status PluginService::PluginRemove(const std::string& name) {
  // Whatever kyn-core answers on success is success.
  if (auto answer = gatewayRPC(ctx_, "plugin/remove", Json{{"name", name}}); !answer)
    return Fail(answer.error().Wrap("插件卸载失败"));
  return Ok();
}

Result<std::vector<PluginDetail>> PluginService::PluginList() {
  auto answer = gatewayRPC(ctx_, "plugin/list", Json());
  if (!answer) return Fail(answer.error().Wrap("获取插件列表失败"));
  auto decoded = decodePluginList(*answer);
  if (!decoded) return Fail(decoded.error().Wrap("解析插件列表失败"));
  return decoded;
}

Result<PluginSearchResult> PluginService::PluginSearch(const std::string& query) {
  auto answer = gatewayRPC(ctx_, "plugin/search", Json{{"query", query}});
  if (!answer) return Fail(answer.error().Wrap("搜索插件失败"));
  auto decoded = decodeSearchResult(*answer);
  if (!decoded) return Fail(decoded.error().Wrap("解析搜索结果失败"));
  return decoded;
}

void bindPlugins(binding::Registry& reg, PluginService* plugins) {
  reg.bind("PluginInstall", &PluginService::PluginInstall, plugins);
  reg.bind("PluginInstallConfirm", &PluginService::PluginInstallConfirm, plugins);
  reg.bind("PluginRemove", &PluginService::PluginRemove, plugins);
  reg.bind("PluginList", &PluginService::PluginList, plugins);
  reg.bind("PluginSearch", &PluginService::PluginSearch, plugins);
}

}  // namespace kyn::app
