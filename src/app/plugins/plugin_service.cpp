/*
 * Passes plugin requests to kyn-core's gateway and turns the JSON answers into records. Each
 * operation goes through core(), which supplies the gateway and a call context. A failed call and
 * an answer that cannot be decoded are wrapped in different texts, so the user can tell them
 * apart; removal has no decoding step.
 */
#include "app/plugins/plugin_service.h"

#include "adapter/gateway.h"
#include "app/bindings_features.h"
#include "app/bindings_support.h"
#include "app/core/core_calls.h"

namespace kyn::app {

using namespace plugins;

namespace {

constexpr const char* kInstallFailed = "插件安装失败";
constexpr const char* kInstallUnreadable = "解析安装结果失败";

}  // namespace

// The call on kyn-core's gateway; runtime core unavailable without one.
template <class Call>
Result<Json> PluginService::core(Call&& call) {
  // The context is made inside the lambda, so it belongs to the one gateway call being run.
  return coreValueOrRequire<Json>(&core_, [&](adapter::bridgeRuntimeGateway& gw) { return call(gw, coreCtx()); });
}

// Both public install methods end here and differ only in the flag, so their error texts stay the
// same.
Result<PluginInstallResult> PluginService::install(const std::string& source, bool confirmPermissions) {
  auto answer =
      core([&](auto& gw, const Context& c) { return gw.CorePluginInstallRPC(c, source, confirmPermissions); });
  if (!answer) return Fail(answer.error().Wrap(kInstallFailed));
  auto decoded = decodeInstallResult(*answer);
  if (!decoded) return Fail(decoded.error().Wrap(kInstallUnreadable));
  return decoded;
}

Result<PluginInstallResult> PluginService::PluginInstall(const std::string& source) {
  return install(source, false);
}

Result<PluginInstallResult> PluginService::PluginInstallConfirm(const std::string& source) {
  return install(source, true);
}

Status PluginService::PluginRemove(const std::string& name) {
  // Whatever kyn-core answers on success is success.
  if (auto answer = core([&](auto& gw, const Context& c) { return gw.CorePluginRemoveRPC(c, name); }); !answer)
    return Fail(answer.error().Wrap("插件卸载失败"));
  return Ok();
}

Result<std::vector<PluginDetail>> PluginService::PluginList() {
  auto answer = core([](auto& gw, const Context& c) { return gw.CorePluginListRPC(c); });
  if (!answer) return Fail(answer.error().Wrap("获取插件列表失败"));
  // A null answer decodes to an empty list, so only a value that is neither null nor an array, or
  // a bad entry, gets the unreadable text.
  auto decoded = decodePluginList(*answer);
  if (!decoded) return Fail(decoded.error().Wrap("解析插件列表失败"));
  return decoded;
}

Result<PluginSearchResult> PluginService::PluginSearch(const std::string& query) {
  auto answer = core([&](auto& gw, const Context& c) { return gw.CorePluginSearchRPC(c, query); });
  if (!answer) return Fail(answer.error().Wrap("搜索插件失败"));
  auto decoded = decodeSearchResult(*answer);
  if (!decoded) return Fail(decoded.error().Wrap("解析搜索结果失败"));
  return decoded;
}

// The registry gets a raw pointer, so the service has to live as long as the bound methods can be
// called. The names are plain strings: renaming a method does not change what callers must ask
// for.
void bindPlugins(binding::Registry& reg, PluginService* plugins) {
  reg.bind("PluginInstall", &PluginService::PluginInstall, plugins);
  reg.bind("PluginInstallConfirm", &PluginService::PluginInstallConfirm, plugins);
  reg.bind("PluginRemove", &PluginService::PluginRemove, plugins);
  reg.bind("PluginList", &PluginService::PluginList, plugins);
  reg.bind("PluginSearch", &PluginService::PluginSearch, plugins);
}

}  // namespace kyn::app
