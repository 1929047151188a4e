// The capability pages' bound methods: MCP, LSP, skills, plugins, versions, rules,
// memory, input refinement, the sandbox switches and the archived sessions.

#include "app/bindings_support.h"
#include "app/capabilities/capability_service.h"

namespace kyn::app {

void bindCapabilities(binding::Registry& reg, CapabilityService* svc) {
  using C = CapabilityService;
  reg.bind("UpsertMCP", &C::UpsertMCP, svc);
  reg.bind("ImportMCPJSON", &C::ImportMCPJSON, svc);
  reg.bind("DeleteMCP", &C::DeleteMCP, svc);
  reg.bind("SetMCPEnabled", &C::SetMCPEnabled, svc);
  reg.bind("DetectLSP", &C::DetectLSP, svc);
  reg.bind("StartLSP", &C::StartLSP, svc);
  reg.bind("InstallLSP", &C::InstallLSP, svc);
  reg.bind("ReloadSkills", &C::ReloadSkills, svc);
  reg.bind("ReloadSkillsSilent", &C::ReloadSkillsSilent, svc);
  reg.bind("SetSkillEnabled", &C::SetSkillEnabled, svc);
  reg.bind("SetPluginEnabled", &C::SetPluginEnabled, svc);
  reg.bind("RollbackVersion", &C::RollbackVersion, svc);
  reg.bind("DeleteVersion", &C::DeleteVersion, svc);
  reg.bind("ClearVersions", &C::ClearVersions, svc);
  reg.bind("SaveRules", &C::SaveRules, svc);
  reg.bind("ResetRules", &C::ResetRules, svc);
  reg.bind("SaveMemoryNote", &C::SaveMemoryNote, svc);
  reg.bind("RefineInput", &C::RefineInput, svc);
  reg.bind("LoadArchivedSessions", &C::LoadArchivedSessions, svc);
}

}  // namespace kyn::app
