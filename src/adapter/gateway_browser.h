/*
 * Declares the operations with which the application steers the agent browser and, in the other
 * direction, serves as the host that carries out browser commands. Steering covers taking,
 * confirming and resuming control, uploads, focus, input, live view, element picking and profiles.
 * As a host the application registers first, then answers each command under the request id it
 * came with, and reports its state separately. Only the two profile operations that return a list
 * and the credentials import give back data; the rest report success or failure through a Status.
 */
#pragma once
// The browser family of the runtime gateway: the application's requests to kyn-core's
// agent browser, and the application as its browser host. Results are returned as
// kyn-core sent them; only the default-profile operation trims.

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
     (req), "browser/control_takeover", AnyObject, (req))                                                            \
  OP(Status, CoreBrowserControlConfirmRPC, (const Context& ctx), (), "browser/control_confirm", AnyObject,           \
     (coreapi::BrowserControlResumeRequest{}))                                                                       \
  OP(Status, CoreBrowserControlResumeRPC, (const Context& ctx), (), "browser/control_resume", AnyObject,             \
     (coreapi::BrowserControlResumeRequest{}))                                                                       \
  OP(Status, CoreBrowserUploadProvideRPC,                                                                            \
     (const Context& ctx, const std::string& requestID, const std::vector<std::string>& paths), (requestID, paths),  \
     "browser/upload_provide", AnyObject, (coreapi::BrowserUploadProvideRequest{requestID, paths}))                  \
  OP(Status, CoreBrowserFocusRPC, (const Context& ctx, const coreapi::BrowserFocusRequest& req), (req),              \
     "browser/focus", AnyObject, (req))                                                                              \
  OP(Status, CoreBrowserSetDefaultProfileRPC, (const Context& ctx, const std::string& profile), (profile),           \
     "browser/set_default_profile", AnyObject, (coreapi::BrowserSetDefaultProfileRequest{Trim(profile)}))            \
  OP(Status, CoreBrowserLiveStartRPC, (const Context& ctx, const coreapi::BrowserLiveStartRequest& req), (req),      \
     "browser/live_start", AnyObject, (req))                                                                         \
  OP(Status, CoreBrowserLiveStopRPC, (const Context& ctx), (), "browser/live_stop", AnyObject, ())                   \
  OP(Status, CoreBrowserInputRPC, (const Context& ctx, const coreapi::BrowserInputRequest& req), (req),              \
     "browser/input", AnyObject, (req))                                                                              \
  /* Host commands then arrive as runtime events. No capabilities are sent as null. */                               \
  OP(Status, CoreBrowserHostRegisterRPC,                                                                             \
     (const Context& ctx, const std::string& backend, const std::optional<std::vector<std::string>>& capabilities),  \
     (backend, capabilities), "browser/host_register")                                                               \
  /* Answers one host command; `result` is a JSON object or null. */                                                 \
  OP(Status, CoreBrowserHostRespondRPC,                                                                              \
     (const Context& ctx, const std::string& requestID, bool ok, const Json& result, const std::string& errorText),  \
     (requestID, ok, result, errorText), "browser/host_respond")                                                     \
  OP(Status, CoreBrowserHostStateRPC, (const Context& ctx, const Json& state), (state), "browser/host_state",        \
     AnyObject, (state))                                                                                             \
  OP(Status, CoreBrowserPickStartRPC, (const Context& ctx), (), "browser/pick_start", AnyObject, ())                 \
  OP(Status, CoreBrowserPickStopRPC, (const Context& ctx), (), "browser/pick_stop", AnyObject, ())                   \
  OP(Result<std::vector<coreapi::BrowserProfileRecord>>, CoreBrowserProfilesRPC, (const Context& ctx), (),           \
     "browser/profiles", Decoded, ())                                                                                \
  OP(Result<coreapi::BrowserCredentialsImportResult>, CoreBrowserCredentialsImportRPC,                               \
     (const Context& ctx, const coreapi::BrowserCredentialsImportRequest& req), (req), "browser/credentials_import", \
     Decoded, (req))                                                                                                 \
  /* `profile` is sent unchanged; the answer is the updated list of profiles. */                                     \
  OP(Result<std::vector<coreapi::BrowserProfileRecord>>, CoreBrowserProfileUpsertRPC,                                \
     (const Context& ctx, const Json& profile), (profile), "browser/profile_upsert", Decoded, (profile))

// Abstract interface over the browser list. Several operations come in pairs that the caller has
// to balance itself, such as live start with live stop and pick start with pick stop, since the
// stop requests carry no handle saying which start they belong to. CoreBrowserProfileUpsertRPC
// returns the same type as CoreBrowserProfilesRPC, so a caller can replace its list of profiles
// with the answer and needs no second request. The profile to store is plain Json, so the compiler
// checks none of its fields.
class bridgeRuntimeGatewayBrowser {
 public:
  // Lets an owner that holds only this interface destroy the implementation behind it correctly.
  virtual ~bridgeRuntimeGatewayBrowser() = default;

  // Confirm and resume send the same empty BrowserControlResumeRequest, so the method string alone
  // tells them apart; take care when copying either entry. An empty pair of parentheses in the
  // request position, as for "browser/live_stop", means that the entry supplies no request object
  // at all. For host registration a missing capability list and an empty one are different inputs:
  // the first is sent as null, so do not turn one into the other on the way. A default profile of
  // " work " is sent as "work", whereas upload paths and request ids go as given.
  KYN_GATEWAY_BROWSER_OPS(KYN_GATEWAY_PURE)
};

}  // namespace kyn::adapter
