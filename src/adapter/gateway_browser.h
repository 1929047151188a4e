#pragma once
// The browser family of the runtime gateway: the application's requests to kyn-core's
// agent browser, and the application as its browser host. Results are returned as
// kyn-core sent them; only the default-profile, launch and close operations trim.

#include <optional>
#include <string>
#include <vector>

#include "adapter/gateway_ops.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "coreapi/browser.h"

namespace kyn::adapter {

// The operations of bridgeRuntimeGatewayBrowser, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_BROWSER_OPS(OP)                                                                                  \
  OP(Status, CoreBrowserControlTakeoverRPC, (const Context& ctx, const coreapi::BrowserControlTakeoverRequest& req), \
     (req))                                                                                                          \
  OP(Status, CoreBrowserControlConfirmRPC, (const Context& ctx), ())                                                 \
  OP(Status, CoreBrowserControlResumeRPC, (const Context& ctx), ())                                                  \
  OP(Status, CoreBrowserUploadProvideRPC,                                                                            \
     (const Context& ctx, const std::string& requestID, const std::vector<std::string>& paths), (requestID, paths))  \
  OP(Status, CoreBrowserFocusRPC, (const Context& ctx, const coreapi::BrowserFocusRequest& req), (req))              \
  OP(Status, CoreBrowserSetDefaultProfileRPC, (const Context& ctx, const std::string& profile), (profile))           \
  OP(Status, CoreBrowserNavigateRPC, (const Context& ctx, const std::string& url), (url))                            \
  OP(Result<coreapi::BrowserTabInfo>, CoreBrowserTabNewRPC, (const Context& ctx, const std::string& url), (url))     \
  OP(Result<coreapi::BrowserTabInfo>, CoreBrowserTabSwitchRPC, (const Context& ctx, int64_t index), (index))         \
  /* Without an index kyn-core closes the active tab. */                                                             \
  OP(Status, CoreBrowserTabCloseRPC, (const Context& ctx, std::optional<int64_t> index), (index))                    \
  OP(Status, CoreBrowserLiveStartRPC, (const Context& ctx, const coreapi::BrowserLiveStartRequest& req), (req))      \
  OP(Status, CoreBrowserLiveStopRPC, (const Context& ctx), ())                                                       \
  OP(Status, CoreBrowserInputRPC, (const Context& ctx, const coreapi::BrowserInputRequest& req), (req))              \
  OP(Status, CoreBrowserHistoryRPC, (const Context& ctx, const std::string& action), (action))                       \
  OP(Result<coreapi::BrowserCopySelectionResult>, CoreBrowserCopySelectionRPC, (const Context& ctx), ())             \
  /* Host commands then arrive as runtime events. No capabilities are sent as null. */                               \
  OP(Status, CoreBrowserHostRegisterRPC,                                                                             \
     (const Context& ctx, const std::string& backend, const std::optional<std::vector<std::string>>& capabilities),  \
     (backend, capabilities))                                                                                        \
  /* Answers one host command; `result` is a JSON object or null. */                                                 \
  OP(Status, CoreBrowserHostRespondRPC,                                                                              \
     (const Context& ctx, const std::string& requestID, bool ok, const Json& result, const std::string& errorText),  \
     (requestID, ok, result, errorText))                                                                             \
  OP(Status, CoreBrowserHostStateRPC, (const Context& ctx, const Json& state), (state))                              \
  OP(Status, CoreBrowserPickStartRPC, (const Context& ctx), ())                                                      \
  OP(Status, CoreBrowserPickStopRPC, (const Context& ctx), ())                                                       \
  OP(Result<std::vector<coreapi::BrowserProfileRecord>>, CoreBrowserProfilesRPC, (const Context& ctx), ())           \
  OP(Result<coreapi::BrowserRuntimeStatus>, CoreBrowserStatusRPC, (const Context& ctx), ())                          \
  OP(Status, CoreBrowserLaunchRPC, (const Context& ctx, const std::string& profile), (profile))                      \
  OP(Status, CoreBrowserCloseRPC, (const Context& ctx, const std::string& profile), (profile))                       \
  OP(Result<coreapi::BrowserCredentialsImportResult>, CoreBrowserCredentialsImportRPC,                               \
     (const Context& ctx, const coreapi::BrowserCredentialsImportRequest& req), (req))                               \
  /* `profile` is sent unchanged; the answer is the updated list of profiles. */                                     \
  OP(Result<std::vector<coreapi::BrowserProfileRecord>>, CoreBrowserProfileUpsertRPC,                                \
     (const Context& ctx, const Json& profile), (profile))

class bridgeRuntimeGatewayBrowser {
 public:
  virtual ~bridgeRuntimeGatewayBrowser() = default;

  KYN_GATEWAY_BROWSER_OPS(KYN_GATEWAY_PURE)
};

}  // namespace kyn::adapter
