// The model page's, the connection section's and the mode controls' bound methods.

#include "app/bindings_features.h"
#include "app/bindings_support.h"
#include "app/models/model_service.h"

namespace kyn::app {

void bindModels(binding::Registry& reg, ModelService* models) {
  using M = ModelService;
  reg.bind("UpsertModel", &M::UpsertModel, models);
  reg.bind("SaveModel", &M::SaveModel, models);
  reg.bind("VerifyModel", &M::VerifyModel, models);
  reg.bind("ActivateModel", &M::ActivateModel, models);
  reg.bind("SelectCurrentModel", &M::SelectCurrentModel, models);
  reg.bind("DeleteModel", &M::DeleteModel, models);
  reg.bind("ProviderConnections", &M::ProviderConnections, models);
  reg.bind("SetApprovalModeForUI", &M::SetApprovalModeForUI, models);
  reg.bind("SetSandboxModeForUI", &M::SetSandboxModeForUI, models);
  reg.bind("EnterFullAccessForUI", &M::EnterFullAccessForUI, models);
}

}  // namespace kyn::app
