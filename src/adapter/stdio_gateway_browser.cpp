// Browser host operations: their params are built as JSON objects, members in
// alphabetical order.

#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_answers.h"
#include "adapter/stdio_gateway_call.h"

namespace kyn::adapter {

// Registers a browser host with kyn-core and answers its requests by ID, one call each. The reply
// need only be null or an object, so an "ok" of false in it still returns success.
Status StdioGateway::CoreBrowserHostRegisterRPC(const Context& ctx, const std::string& backend,
                                                const std::optional<std::vector<std::string>>& capabilities) {
  // kyn-core knows one host profile.
  Json params = Json::object();
  params["backend"] = backend;
  // No list is sent as null and an empty list as [], so the two stay distinct.
  params["capabilities"] = capabilities ? Json(*capabilities) : Json();
  params["profile"] = "default";
  return discardObject(callInto<Json>(ctx, coreMethod::CoreBrowserHostRegisterRPC, jsonrpc::Params(std::move(params))));
}

Status StdioGateway::CoreBrowserHostRespondRPC(const Context& ctx, const std::string& requestID, bool ok,
                                               const Json& result, const std::string& errorText) {
  Json params = Json::object();
  // Error and result both go out whatever ok is; an empty errorText is sent as "".
  params["error"] = errorText;
  params["ok"] = ok;
  params["request_id"] = requestID;
  params["result"] = result;
  return discardObject(callInto<Json>(ctx, coreMethod::CoreBrowserHostRespondRPC, jsonrpc::Params(std::move(params))));
}

}  // namespace kyn::adapter
