#include "app/bindings.h"

#include <cerrno>
#include <cstring>

#include "adapter/core_link_status.h"
#include "app/automation/bindings.h"
#include "app/automation/feature.h"
#include "app/bindings_features.h"
#include "app/bindings_support.h"
#include "app/bridge_service.h"
#include "app/core/core_calls.h"
#include "app/core/shell_sources.h"
#include "app/skins/skins_wiring.h"
#include "app/snapshot/snapshot_service.h"
#include "app/terminal/terminal_service.h"
#include "app/workspace/workspace_tools.h"
#include "base/log.h"
#include "i18n/i18n.h"
#include "jsonrpc/message.h"

namespace kyn::app {

namespace {

// What the features' changes answer: the whole snapshot loaded after them; a published
// change first tells every view with a shell update. None to run, to describe.
struct SnapshotReloads {
  binding::Reload snapshot;
  binding::Reload published;
};

SnapshotReloads snapshotReloads(SnapshotService* s) {
  if (!s) return {binding::reloadOf<BootstrapState>({}), binding::reloadOf<BootstrapState>({})};
  return {binding::reloadOf<BootstrapState>([s] { return s->LoadBootstrap(); }), binding::reloadOf<BootstrapState>([s] {
            s->emitShellUpdatedForSessionWithSource("", kSourceRuntime);
            return s->LoadBootstrap();
          })};
}

// Every feature's registry function, with the facade's services or, to describe, none.
void bindAll(binding::Registry& reg, BridgeService* bridge) {
  // The facade's service that `get` hands out; none to describe.
  auto of = [bridge](auto get) { return bridge ? &(bridge->*get)() : nullptr; };
  const SnapshotReloads reload = snapshotReloads(of(&BridgeService::snapshots));
  bindSnapshot(reg, of(&BridgeService::snapshots));
  bindSettings(reg, of(&BridgeService::settings), reload.snapshot, reload.published);
  bindWorkspaceSelection(reg, of(&BridgeService::workspaces), reload.published);
  bindShell(reg, of(&BridgeService::shell));
  bindConversation(reg, of(&BridgeService::conversation));
  bindChat(reg, of(&BridgeService::chat));
  bindSystem(reg, of(&BridgeService::system), reload.snapshot);
  bindSkins(reg, bridge ? bridge->themeSkins() : nullptr);
  bindTerminal(reg, of(&BridgeService::terminal));
  bindCapabilities(reg, of(&BridgeService::capabilities), reload.published);
  bindGoals(reg, of(&BridgeService::goals), reload.snapshot);
  bindAttachments(reg, of(&BridgeService::attachments));
  bindPlugins(reg, of(&BridgeService::plugins));
  bindTeamBridge(reg, of(&BridgeService::teamBridge));
  bindModels(reg, of(&BridgeService::models), reload.snapshot, reload.published);
  bindBrowserHost(reg, of(&BridgeService::browserHost));
  bindUpdate(reg, of(&BridgeService::updates));
  bindChromeTabs(reg, of(&BridgeService::chromeTabs));
  bindBrowser(reg, of(&BridgeService::browser));
  bindRecording(reg, of(&BridgeService::recording));
  bindAccount(reg, of(&BridgeService::account));
  bindDesktop(reg, of(&BridgeService::desktop));
  // Features a facade may be built without; described always.
  if (auto a = bridge ? bridge->automation() : nullptr)
    bindAutomation(reg, a->templates, a->commands, a->bash, reload.snapshot);
  else if (!bridge)
    bindAutomation(reg, nullptr, nullptr, nullptr, reload.snapshot);
  if (auto w = bridge ? bridge->workspaceTools() : nullptr)
    bindWorkspaceTools(reg, *w, reload.snapshot, reload.published);
  else if (!bridge)
    bindWorkspaceTools(reg, WorkspaceToolsFeature{}, reload.snapshot, reload.published);
}

// Every feature's registry function, in one registry that holds the facade alive.
std::pair<BoundMethods, std::vector<Error>> collectBindings(const std::shared_ptr<BridgeService>& bridge) {
  BoundMethods out;
  binding::Registry reg(out, bridge);
  bindAll(reg, bridge.get());
  return {std::move(out), reg.faults()};
}

}  // namespace

BoundMethods BridgeServiceBindings(std::shared_ptr<BridgeService> bridge) {
  auto [methods, faults] = collectBindings(bridge);
  for (const auto& fault : faults) log::Error("binding.invalid", {{"error", fault.Message()}});
  return std::move(methods);
}

Result<BoundMethods> BridgeServiceBindingsChecked(std::shared_ptr<BridgeService> bridge) {
  auto [methods, faults] = collectBindings(bridge);
  if (!faults.empty()) return Fail(faults.front());
  return std::move(methods);
}

Result<std::vector<BoundSignature>> DescribeBindings(json::TsTypes& types) {
  std::vector<BoundSignature> out;
  binding::Registry reg(types, out);
  bindAll(reg, nullptr);
  KYN_TRY(reg.status());
  return out;
}

namespace {

constexpr int kMethodNotFound = -32601;
constexpr const char* kUnsupportedByCore = "当前内核不支持此操作";
constexpr const char* kRequestFailed = "请求失败";
constexpr const char* kCoreNotResponding = "内核没有响应，请稍后再试";
constexpr const char* kCoreFailedToStart = "内核未能启动，原因见标题栏下方的提示";
// The desktop registry's code for a handler that threw: the library's words (a JSON
// exception, say) are for the log.
constexpr const char* kHandlerFailed = "shell.handler_failed";

}  // namespace

std::optional<std::string> storageFailureText(const Error& err, std::string_view language) {
  const Error* sys = errors::FindErrno(err);
  if (!sys) return std::nullopt;
  const char* key = nullptr;
  switch (sys->OwnErrno()) {
    case ENOSPC:
    case EDQUOT:
      key = "error.storage.no_space";
      break;
    case EROFS:
      key = "error.storage.read_only";
      break;
    case EACCES:
    case EPERM:
      key = "error.storage.permission";
      break;
    case EIO:
    case EFBIG:
      key = "error.storage.failed";
      break;
    default:
      return std::nullopt;
  }
  std::string path = errors::FindPath(err);
  if (path.empty()) return std::nullopt;
  return i18n::T(key, language, path, std::string(strerrorname_np(sys->OwnErrno()) ?: ""));
}

namespace {

// The title bar says what is wrong with kyn-core; a call says only that it could not reach it.
std::optional<std::string> coreLinkFailureText(const Error& err) {
  if (errors::FindCode(err, adapter::kCoreRelaunchPausedCode)) return kCoreFailedToStart;
  if (errors::FindCode(err, adapter::kCoreNotRespondingCode)) return kCoreNotResponding;
  if (errors::FindCode(err, kRuntimeCoreUnavailableCode)) return kCoreFailedToStart;
  return std::nullopt;
}

}  // namespace

std::string shownFailureText(const Error& err, std::string_view language) {
  if (auto text = storageFailureText(err, language)) return *text;
  if (auto text = coreLinkFailureText(err)) return *text;
  return err.Message();
}

BoundFailure EncodeBoundError(const Error& err, std::string_view language) {
  BoundFailure f;
  f.message = err.Message();
  if (auto text = storageFailureText(err, language)) {
    log::Warn("bridge.storage_failed", {{"error", err.Message()}});
    f.message = std::move(*text);
    f.data = Json{{"code", "storage"}, {"path", errors::FindPath(err)}};
    return f;
  }
  if (err.Code() == kHandlerFailed) {
    log::Error("bridge.call_threw", {{"error", err.Message()}});
    f.message = i18n::T("error.internal", language);
    return f;
  }
  if (auto rpc = jsonrpc::AsRPCError(err)) {
    // kyn-core's own wording ("jsonrpc error -32601: method not found: …") is for the
    // log; the page shows what it means to the user.
    log::Warn("bridge.core_call_failed", {{"code", rpc->Code}, {"method", rpc->Method}, {"message", rpc->Message}});
    f.message = rpc->Code == kMethodNotFound ? kUnsupportedByCore : kRequestFailed;
    f.category = rpc->ErrorCategory;
    // Views that can do without the operation tell it by its category.
    if (rpc->Code == kMethodNotFound && f.category.empty()) f.category = "unsupported";
    f.reason = rpc->Reason;
    if (!rpc->Data.empty()) {
      Json data = Json::parse(rpc->Data.bytes, nullptr, false);
      if (!data.is_discarded()) f.data = std::move(data);
    }
    return f;
  }
  if (auto code = err.Code(); !code.empty()) f.data = Json{{"code", code}};
  if (auto text = coreLinkFailureText(err)) f.message = std::move(*text);
  return f;
}

}  // namespace kyn::app
