// The capability pages' bound methods: MCP, LSP, skills, plugins, versions, rules,
// memory, input refinement, the sandbox switches and the archived sessions.

#include "app/bindings_support.h"
#include "app/capabilities/capability_service.h"

namespace kyn::app {

// Methods bound with published raise a shell update and answer a fresh snapshot once they succeed;
// a Status that carries an error is answered as that error, with no update. The registry gets svc
// as a plain pointer, so the service must live as long as its methods can be called.
void bindCapabilities(binding::Registry& reg, CapabilityService* svc, const binding::Reload& published) {
  using C = CapabilityService;
  reg.bind("UpsertMCP", &C::UpsertMCP, svc, published);
  reg.bind("ImportMCPJSON", &C::ImportMCPJSON, svc, published);
  reg.bind("DeleteMCP", &C::DeleteMCP, svc, published);
  reg.bind("SetMCPEnabled", &C::SetMCPEnabled, svc, published);
  // The three language server actions return void, so they publish even when kyn-core refuses
  // them.
  reg.bind("DetectLSP", &C::DetectLSP, svc, published);
  reg.bind("StartLSP", &C::StartLSP, svc, published);
  reg.bind("InstallLSP", &C::InstallLSP, svc, published);
  reg.bind("ReloadSkills", &C::ReloadSkills, svc, published);
  reg.bind("ReloadSkillsSilent", &C::ReloadSkillsSilent, svc, published);
  reg.bind("SetSkillEnabled", &C::SetSkillEnabled, svc, published);
  reg.bind("SetPluginEnabled", &C::SetPluginEnabled, svc, published);
  reg.bind("RollbackVersion", &C::RollbackVersion, svc, published);
  reg.bind("DeleteVersion", &C::DeleteVersion, svc, published);
  reg.bind("ClearVersions", &C::ClearVersions, svc, published);
  reg.bind("SaveRules", &C::SaveRules, svc, published);
  reg.bind("ResetRules", &C::ResetRules, svc, published);
  reg.bind("SaveMemoryNote", &C::SaveMemoryNote, svc, published);
  // These last two answer their own result, a text and a list of cards, and change nothing a
  // snapshot would show.
  reg.bind("RefineInput", &C::RefineInput, svc);
  reg.bind("LoadArchivedSessions", &C::LoadArchivedSessions, svc);
}

}  // namespace kyn::app
