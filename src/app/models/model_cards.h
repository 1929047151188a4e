#pragma once
// Model cards and the model catalogue as the snapshot carries them, and whether a
// usable model is configured.

#include <vector>

#include "adapter/records_models.h"
#include "app/models/model_records.h"

namespace kyn::app {

inline constexpr const char* kSubscriptionSource = "kyn_subscription";
inline constexpr const char* kSubscriptionConnectionName = "KYN Agent";
inline constexpr const char* kModelCatalogUnavailable = "模型目录数据不可用。";
inline constexpr const char* kCoreInitFailedTitle = "核心初始化失败";

// Every field copied; subscription models get their connection.
ModelCard modelCardFromConfig(const adapter::ModelConfig& model);
// A field-by-field copy: nothing filtered, order kept.
ModelCatalogState buildModelCatalogState(const adapter::ModelCatalogState& catalog);
// KYN_API_BASE, KYN_API_KEY and KYN_MODEL all set, or an active model with an
// address, a model id and a key (stored, in KYN_API_KEY, or the subscription).
bool hasConfiguredModel(const std::vector<ModelCard>& models);

}  // namespace kyn::app
