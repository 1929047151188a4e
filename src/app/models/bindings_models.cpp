// The model page's, the connection section's and the mode controls' bound methods.

#include "app/bindings_features.h"
#include "app/bindings_support.h"
#include "app/models/model_service.h"

namespace kyn::app {

// The reload argument decides what is refreshed around a call: model changes take `published`, the
// mode setters take `snapshot`.
void bindModels(binding::Registry& reg, ModelService* models, const binding::Reload& snapshot,
                const binding::Reload& published) {
  using M = ModelService;
  reg.bind("UpsertModel", &M::UpsertModel, models, published);
  reg.bind("SaveModel", &M::SaveModel, models, published);
  // Bound without a reload, since the method hands back a verdict and saves nothing itself.
  reg.bind("VerifyModel", &M::VerifyModel, models);
  reg.bind("ActivateModel", &M::ActivateModel, models, published);
  reg.bind("SelectCurrentModel", &M::SelectCurrentModel, models, published);
  reg.bind("DeleteModel", &M::DeleteModel, models, published);
  // No reload is passed because the method calls shellUpdated itself, and only for actions outside
  // the read-only list.
  reg.bind("ProviderConnections", &M::ProviderConnections, models);
  reg.bind("SetApprovalModeForUI", &M::SetApprovalModeForUI, models, snapshot);
  reg.bind("SetSandboxModeForUI", &M::SetSandboxModeForUI, models, snapshot);
  reg.bind("EnterFullAccessForUI", &M::EnterFullAccessForUI, models, snapshot);
}

}  // namespace kyn::app
