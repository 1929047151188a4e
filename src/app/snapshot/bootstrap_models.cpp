// The model keys of the snapshot: model cards, the catalogue with its fallback
// notice, and the reasoning level.

#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/models/model_cards.h"
#include "app/models/model_service.h"
#include "app/snapshot/snapshot_service.h"
#include "base/log.h"

namespace kyn::app {

// Each listed configuration becomes one card in the same order. The whole list then passes through
// projectModelConnections, whose result is what callers get.
std::vector<ModelCard> SnapshotService::loadModels() {
  auto configs = listModelsReadOnly(deps_.core);
  std::vector<ModelCard> cards;
  cards.reserve(configs.size());
  for (const auto& m : configs) cards.push_back(modelCardFromConfig(m));
  return projectModelConnections(deps_.core, std::move(cards));
}

// Only an answer with at least one provider or preset returns early, with an empty message. A
// failed call, an empty answer and a core that is not ready each log their own reason and then
// share the fallback below.
std::pair<ModelCatalogState, std::string> SnapshotService::loadModelCatalog() {
  if (deps_.core.coreReady()) {
    auto gw = deps_.core.runtimeGatewayValue();
    auto r = gw->CoreModelCatalogRPC(coreCtx());
    if (!r) {
      logModelCatalogDegradation("rpc_failed", &r.error());
    } else if (!r->Providers.empty() || !r->Presets.empty()) {
      return {buildModelCatalogState(*r), std::string()};
    } else {
      logModelCatalogDegradation("empty_catalog", nullptr);
    }
  } else {
    logModelCatalogDegradation("core_unavailable", nullptr);
  }
  recordModelCatalogFallbackNotification(kModelCatalogUnavailable);
  // The fallback has no providers or presets to choose from, so the two flags keep custom entries
  // possible.
  ModelCatalogState fallback;
  fallback.allowCustomProvider = true;
  fallback.allowCustomModel = true;
  return {std::move(fallback), kModelCatalogUnavailable};
}

void SnapshotService::logModelCatalogDegradation(const std::string& reason, const Error* err) {
  Json attrs{{"reason", reason}};
  if (err) attrs["error"] = err->Message();
  auto resolved = deps_.core.runtimeGatewayResolvedBinaryValue();
  // The four go in together: one non-empty field is enough, and the blank ones are then logged as
  // empty strings.
  if (!resolved.Path.empty() || !resolved.ManifestPath.empty() || !resolved.Source.empty() ||
      !resolved.Target.empty()) {
    attrs["resolved_path"] = trimSpace(resolved.Path);
    attrs["resolved_manifest"] = trimSpace(resolved.ManifestPath);
    attrs["resolved_source"] = trimSpace(resolved.Source);
    attrs["resolved_target"] = trimSpace(resolved.Target);
  }
  if (std::string root = trimSpace(deps_.core.runtimeGatewayCoreBinDirValue()); !root.empty()) attrs["root_dir"] = root;
  log::Warn("bridge.model_catalog.unavailable", attrs);
}

void SnapshotService::recordModelCatalogFallbackNotification(const std::string& message) {
  std::string text = trimSpace(message);
  if (text.empty()) return;
  // The search and the push share one write lock, so two loads at the same time cannot both miss
  // the notice and add it twice.
  ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    for (const auto& n : lk->notifications) {
      // Containment is enough, so a longer notice that includes this text also stops the new one.
      if (n.title.find(kCoreInitFailedTitle) != std::string::npos && n.message.find(text) != std::string::npos) return;
    }
    ctx_.pushNotificationLocked(lk, kCoreInitFailedTitle, text, "warning");
  });
}

std::string SnapshotService::loadReasoningLevel() {
  auto modes = coreValueOrNil<coreapi::ModeSnapshot>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreModeSnapshotRPC(coreCtx()); });
  // A blank level counts as off: "  " gives "off", while " high " gives "high".
  std::string level = trimSpace(modes.ReasoningLevel);
  return level.empty() ? "off" : level;
}

}  // namespace kyn::app
