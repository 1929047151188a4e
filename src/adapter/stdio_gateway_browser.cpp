// Browser operations: everything is sent as the caller gave it, except the profile
// names of the default-profile, launch and close requests.

#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_answers.h"
#include "adapter/stdio_gateway_call.h"
#include "coreapi/text.h"

namespace kyn::adapter {

using coreapi::Trim;

Status StdioGateway::CoreBrowserControlTakeoverRPC(const Context& ctx,
                                                   const coreapi::BrowserControlTakeoverRequest& req) {
  return discardObject(callInto<Json>(ctx, "browser/control_takeover", paramsOf(req)));
}

Status StdioGateway::CoreBrowserControlConfirmRPC(const Context& ctx) {
  return discardObject(
      callInto<Json>(ctx, "browser/control_confirm", paramsOf(coreapi::BrowserControlResumeRequest{})));
}

Status StdioGateway::CoreBrowserControlResumeRPC(const Context& ctx) {
  return discardObject(callInto<Json>(ctx, "browser/control_resume", paramsOf(coreapi::BrowserControlResumeRequest{})));
}

Status StdioGateway::CoreBrowserUploadProvideRPC(const Context& ctx, const std::string& requestID,
                                                 const std::vector<std::string>& paths) {
  return discardObject(
      callInto<Json>(ctx, "browser/upload_provide", paramsOf(coreapi::BrowserUploadProvideRequest{requestID, paths})));
}

Status StdioGateway::CoreBrowserFocusRPC(const Context& ctx, const coreapi::BrowserFocusRequest& req) {
  return discardObject(callInto<Json>(ctx, "browser/focus", paramsOf(req)));
}

Status StdioGateway::CoreBrowserSetDefaultProfileRPC(const Context& ctx, const std::string& profile) {
  return discardObject(callInto<Json>(ctx, "browser/set_default_profile",
                                      paramsOf(coreapi::BrowserSetDefaultProfileRequest{Trim(profile)})));
}

Status StdioGateway::CoreBrowserNavigateRPC(const Context& ctx, const std::string& url) {
  return discardObject(callInto<Json>(ctx, "browser/navigate", paramsOf(coreapi::BrowserNavigateRequest{url})));
}

Result<coreapi::BrowserTabInfo> StdioGateway::CoreBrowserTabNewRPC(const Context& ctx, const std::string& url) {
  return callInto<coreapi::BrowserTabInfo>(ctx, "browser/tab_new", paramsOf(coreapi::BrowserTabNewRequest{url}));
}

Result<coreapi::BrowserTabInfo> StdioGateway::CoreBrowserTabSwitchRPC(const Context& ctx, int64_t index) {
  return callInto<coreapi::BrowserTabInfo>(ctx, "browser/tab_switch",
                                           paramsOf(coreapi::BrowserTabSwitchRequest{index}));
}

Status StdioGateway::CoreBrowserTabCloseRPC(const Context& ctx, std::optional<int64_t> index) {
  return discardObject(callInto<Json>(ctx, "browser/tab_close", paramsOf(coreapi::BrowserTabCloseRequest{index})));
}

Status StdioGateway::CoreBrowserLiveStartRPC(const Context& ctx, const coreapi::BrowserLiveStartRequest& req) {
  return discardObject(callInto<Json>(ctx, "browser/live_start", paramsOf(req)));
}

Status StdioGateway::CoreBrowserLiveStopRPC(const Context& ctx) {
  return discardObject(callInto<Json>(ctx, "browser/live_stop"));
}

Status StdioGateway::CoreBrowserInputRPC(const Context& ctx, const coreapi::BrowserInputRequest& req) {
  return discardObject(callInto<Json>(ctx, "browser/input", paramsOf(req)));
}

Status StdioGateway::CoreBrowserHistoryRPC(const Context& ctx, const std::string& action) {
  return discardObject(callInto<Json>(ctx, "browser/history", paramsOf(coreapi::BrowserHistoryRequest{action})));
}

Result<coreapi::BrowserCopySelectionResult> StdioGateway::CoreBrowserCopySelectionRPC(const Context& ctx) {
  return callInto<coreapi::BrowserCopySelectionResult>(ctx, "browser/copy_selection");
}

Status StdioGateway::CoreBrowserHostRegisterRPC(const Context& ctx, const std::string& backend,
                                                const std::optional<std::vector<std::string>>& capabilities) {
  // kyn-core knows one host profile; members in alphabetical order.
  Json params = Json::object();
  params["backend"] = backend;
  params["capabilities"] = capabilities ? Json(*capabilities) : Json();
  params["profile"] = "default";
  return discardObject(callInto<Json>(ctx, "browser/host_register", jsonrpc::Params(std::move(params))));
}

Status StdioGateway::CoreBrowserHostRespondRPC(const Context& ctx, const std::string& requestID, bool ok,
                                               const Json& result, const std::string& errorText) {
  Json params = Json::object();
  params["error"] = errorText;
  params["ok"] = ok;
  params["request_id"] = requestID;
  params["result"] = result;
  return discardObject(callInto<Json>(ctx, "browser/host_respond", jsonrpc::Params(std::move(params))));
}

Status StdioGateway::CoreBrowserHostStateRPC(const Context& ctx, const Json& state) {
  return discardObject(callInto<Json>(ctx, "browser/host_state", jsonrpc::Params(state)));
}

Status StdioGateway::CoreBrowserPickStartRPC(const Context& ctx) {
  return discardObject(callInto<Json>(ctx, "browser/pick_start"));
}

Status StdioGateway::CoreBrowserPickStopRPC(const Context& ctx) {
  return discardObject(callInto<Json>(ctx, "browser/pick_stop"));
}

Result<std::vector<coreapi::BrowserProfileRecord>> StdioGateway::CoreBrowserProfilesRPC(const Context& ctx) {
  return callInto<std::vector<coreapi::BrowserProfileRecord>>(ctx, "browser/profiles");
}

Result<coreapi::BrowserRuntimeStatus> StdioGateway::CoreBrowserStatusRPC(const Context& ctx) {
  return callInto<coreapi::BrowserRuntimeStatus>(ctx, "browser/status");
}

Status StdioGateway::CoreBrowserLaunchRPC(const Context& ctx, const std::string& profile) {
  return discardObject(callInto<Json>(ctx, "browser/launch", paramsOf(coreapi::BrowserLaunchRequest{Trim(profile)})));
}

Status StdioGateway::CoreBrowserCloseRPC(const Context& ctx, const std::string& profile) {
  return discardObject(callInto<Json>(ctx, "browser/close", paramsOf(coreapi::BrowserCloseRequest{Trim(profile)})));
}

Result<coreapi::BrowserCredentialsImportResult> StdioGateway::CoreBrowserCredentialsImportRPC(
    const Context& ctx, const coreapi::BrowserCredentialsImportRequest& req) {
  return callInto<coreapi::BrowserCredentialsImportResult>(ctx, "browser/credentials_import", paramsOf(req));
}

Result<std::vector<coreapi::BrowserProfileRecord>> StdioGateway::CoreBrowserProfileUpsertRPC(const Context& ctx,
                                                                                             const Json& profile) {
  return callInto<std::vector<coreapi::BrowserProfileRecord>>(ctx, "browser/profile_upsert", jsonrpc::Params(profile));
}

}  // namespace kyn::adapter
