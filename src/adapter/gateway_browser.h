#pragma once
// The browser family of the runtime gateway: the application's requests to kyn-core's
// agent browser, and the application as its browser host. Results are returned as
// kyn-core sent them; only the default-profile, launch and close operations trim.

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "coreapi/browser.h"

namespace kyn::adapter {

class bridgeRuntimeGatewayBrowser {
 public:
  virtual ~bridgeRuntimeGatewayBrowser() = default;

  virtual Status CoreBrowserControlTakeoverRPC(const Context& ctx,
                                               const coreapi::BrowserControlTakeoverRequest& req) = 0;
  virtual Status CoreBrowserControlConfirmRPC(const Context& ctx) = 0;
  virtual Status CoreBrowserControlResumeRPC(const Context& ctx) = 0;
  virtual Status CoreBrowserUploadProvideRPC(const Context& ctx, const std::string& requestID,
                                             const std::vector<std::string>& paths) = 0;
  virtual Status CoreBrowserFocusRPC(const Context& ctx, const coreapi::BrowserFocusRequest& req) = 0;
  virtual Status CoreBrowserSetDefaultProfileRPC(const Context& ctx, const std::string& profile) = 0;
  virtual Status CoreBrowserNavigateRPC(const Context& ctx, const std::string& url) = 0;
  virtual Result<coreapi::BrowserTabInfo> CoreBrowserTabNewRPC(const Context& ctx, const std::string& url) = 0;
  virtual Result<coreapi::BrowserTabInfo> CoreBrowserTabSwitchRPC(const Context& ctx, int64_t index) = 0;
  // Without an index kyn-core closes the active tab.
  virtual Status CoreBrowserTabCloseRPC(const Context& ctx, std::optional<int64_t> index) = 0;
  virtual Status CoreBrowserLiveStartRPC(const Context& ctx, const coreapi::BrowserLiveStartRequest& req) = 0;
  virtual Status CoreBrowserLiveStopRPC(const Context& ctx) = 0;
  virtual Status CoreBrowserInputRPC(const Context& ctx, const coreapi::BrowserInputRequest& req) = 0;
  virtual Status CoreBrowserHistoryRPC(const Context& ctx, const std::string& action) = 0;
  virtual Result<coreapi::BrowserCopySelectionResult> CoreBrowserCopySelectionRPC(const Context& ctx) = 0;
  // Host commands then arrive as runtime events. No capabilities are sent as null.
  virtual Status CoreBrowserHostRegisterRPC(const Context& ctx, const std::string& backend,
                                            const std::optional<std::vector<std::string>>& capabilities) = 0;
  // Answers one host command; `result` is a JSON object or null.
  virtual Status CoreBrowserHostRespondRPC(const Context& ctx, const std::string& requestID, bool ok,
                                           const Json& result, const std::string& errorText) = 0;
  virtual Status CoreBrowserHostStateRPC(const Context& ctx, const Json& state) = 0;
  virtual Status CoreBrowserPickStartRPC(const Context& ctx) = 0;
  virtual Status CoreBrowserPickStopRPC(const Context& ctx) = 0;
  virtual Result<std::vector<coreapi::BrowserProfileRecord>> CoreBrowserProfilesRPC(const Context& ctx) = 0;
  virtual Result<coreapi::BrowserRuntimeStatus> CoreBrowserStatusRPC(const Context& ctx) = 0;
  virtual Status CoreBrowserLaunchRPC(const Context& ctx, const std::string& profile) = 0;
  virtual Status CoreBrowserCloseRPC(const Context& ctx, const std::string& profile) = 0;
  virtual Result<coreapi::BrowserCredentialsImportResult> CoreBrowserCredentialsImportRPC(
      const Context& ctx, const coreapi::BrowserCredentialsImportRequest& req) = 0;
  // `profile` is sent unchanged; the answer is the updated list of profiles.
  virtual Result<std::vector<coreapi::BrowserProfileRecord>> CoreBrowserProfileUpsertRPC(const Context& ctx,
                                                                                         const Json& profile) = 0;
};

}  // namespace kyn::adapter
