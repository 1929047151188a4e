/*
 * Passes the composer's questions, the input budget and the likely next message, to kyn-core.
 */
#include "app/chat/composer.h"

#include "adapter/gateway.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"

namespace kyn::app {

Result<Json> Composer::ComposerInputBudget(const std::string& modelName, const std::string& text) {
  return coreValueOrRequire<Json>(&core_, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreModelInputBudgetRPC(coreCtx(), modelName, text);
  });
}

Result<std::string> Composer::PredictNextUserMessage(const std::string& draft) {
  // A prediction is given twelve seconds at most; the budget call above sets no limit of its own.
  Context ctx = coreCtx().WithTimeout(std::chrono::seconds(12));
  return coreValueOrRequire<std::string>(
      &core_, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CorePredictNextUserMessageRPC(ctx, draft); });
}

}  // namespace kyn::app
