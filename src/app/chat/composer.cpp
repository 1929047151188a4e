#include "app/chat/composer.h"

#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "jsonrpc/message.h"

namespace kyn::app {

Result<Json> gatewayRPC(const AppContext& ctx, const std::string& method, const Json& params) {
  return coreValueOrRequire<Json>(&ctx.core(), [&](adapter::bridgeRuntimeGateway& gw) -> Result<Json> {
    // Null parameters leave the request's params out altogether.
    auto raw = KYN_TRY(gw.CoreCallRPC(coreCtx(), method, jsonrpc::RawMessage{params.is_null() ? "" : params.dump()}));
    if (raw.empty()) return Json(nullptr);
    Json value = Json::parse(raw.bytes, nullptr, false);
    if (value.is_discarded()) return Fail(method + ": kyn-core answered with malformed JSON");
    return value;
  });
}

Result<Json> Composer::ComposerInputBudget(const std::string& modelName, const std::string& text) {
  return gatewayRPC(ctx_, "model/input_budget", Json{{"model_name", modelName}, {"text", text}});
}

Result<std::string> Composer::PredictNextUserMessage(const std::string& draft) {
  Context ctx = coreCtx().WithTimeout(std::chrono::seconds(12));
  return coreValueOrRequire<std::string>(
      &ctx_.core(), [&](adapter::bridgeRuntimeGateway& gw) { return gw.CorePredictNextUserMessageRPC(ctx, draft); });
}

}  // namespace kyn::app
