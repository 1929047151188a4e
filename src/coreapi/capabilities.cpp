/*
 * Turns the capability records into JSON and back, with one to_json and from_json pair for each
 * record. Every to_json starts from an empty object and adds members in the order of the record's
 * field list in capabilities.h: some are written whatever their value, the others go through
 * PutOmitEmpty. The from_json beside it reads the same names, so a member added to one has to be
 * added to the other and to that field list.
 */
#include "coreapi/capabilities.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;

// The tree built here holds the token and the headers in plain text, so it needs the same care as
// the record: keep it out of logs too.
void to_json(Json& j, const MCPAuth& v) {
  j = Json::object();
  j["type"] = v.Type;
  PutOmitEmpty(j, "token", v.Token);
  PutOmitEmpty(j, "headers", v.Headers);
  PutOmitEmpty(j, "headers_env", v.HeadersEnv);
}

void from_json(const Json& j, MCPAuth& v) {
  Get(j, "type", v.Type);
  Get(j, "token", v.Token);
  Get(j, "headers", v.Headers);
  Get(j, "headers_env", v.HeadersEnv);
}

// A server with nothing set still gives {"name":"","type":"","enabled":false}; those three are
// written whatever they hold.
void to_json(Json& j, const MCPServer& v) {
  j = Json::object();
  j["name"] = v.Name;
  j["type"] = v.Type;
  PutOmitEmpty(j, "target", v.Target);
  PutOmitEmpty(j, "command", v.Command);
  PutOmitEmpty(j, "args", v.Args);
  PutOmitEmpty(j, "envs", v.Envs);
  PutOmitEmpty(j, "base_url", v.BaseURL);
  j["enabled"] = v.Enabled;
  // Presence decides here, not content: a set Auth with empty members still writes
  // "auth":{"type":""}, while an unset one writes no member. The nested object comes from
  // MCPAuth's own to_json.
  if (v.Auth) j["auth"] = *v.Auth;
  PutOmitEmpty(j, "approval_mode", v.ApprovalMode);
  PutOmitEmpty(j, "tool_approval_override", v.ToolApprovalOverride);
}

void from_json(const Json& j, MCPServer& v) {
  Get(j, "name", v.Name);
  Get(j, "type", v.Type);
  Get(j, "target", v.Target);
  Get(j, "command", v.Command);
  Get(j, "args", v.Args);
  Get(j, "envs", v.Envs);
  Get(j, "base_url", v.BaseURL);
  Get(j, "enabled", v.Enabled);
  // Auth is a record inside an optional, so it is read with GetRecord, unlike the plain members
  // around it.
  wire::GetRecord(j, "auth", v.Auth);
  Get(j, "approval_mode", v.ApprovalMode);
  Get(j, "tool_approval_override", v.ToolApprovalOverride);
}

void to_json(Json& j, const LSPServer& v) {
  j = Json::object();
  j["language"] = v.Language;
  j["status"] = v.Status;
  PutOmitEmpty(j, "command", v.Command);
}

void from_json(const Json& j, LSPServer& v) {
  Get(j, "language", v.Language);
  Get(j, "status", v.Status);
  Get(j, "command", v.Command);
}

void to_json(Json& j, const SkillInfo& v) {
  j = Json::object();
  j["name"] = v.Name;
  PutOmitEmpty(j, "description", v.Description);
  PutOmitEmpty(j, "source", v.Source);
  PutOmitEmpty(j, "argument_hint", v.ArgumentHint);
  PutOmitEmpty(j, "location", v.Location);
  PutOmitEmpty(j, "base_dir", v.BaseDir);
  PutOmitEmpty(j, "allowed_tools", v.AllowedTools);
  // Written even when the list above was left out, so a list that is defined but empty goes out as
  // "allowed_tools_defined":true with no "allowed_tools".
  j["allowed_tools_defined"] = v.AllowedToolsDefined;
  j["enabled"] = v.Enabled;
  j["active"] = v.Active;
  j["disable_model_invocation"] = v.DisableModelInvocation;
  j["user_invocable"] = v.UserInvocable;
  j["user_invocable_defined"] = v.UserInvocableDefined;
}

void from_json(const Json& j, SkillInfo& v) {
  Get(j, "name", v.Name);
  Get(j, "description", v.Description);
  Get(j, "source", v.Source);
  Get(j, "argument_hint", v.ArgumentHint);
  Get(j, "location", v.Location);
  Get(j, "base_dir", v.BaseDir);
  Get(j, "allowed_tools", v.AllowedTools);
  Get(j, "allowed_tools_defined", v.AllowedToolsDefined);
  Get(j, "enabled", v.Enabled);
  Get(j, "active", v.Active);
  Get(j, "disable_model_invocation", v.DisableModelInvocation);
  Get(j, "user_invocable", v.UserInvocable);
  Get(j, "user_invocable_defined", v.UserInvocableDefined);
}

void to_json(Json& j, const PluginInfo& v) {
  j = Json::object();
  j["name"] = v.Name;
  PutOmitEmpty(j, "description", v.Description);
  PutOmitEmpty(j, "source", v.Source);
  PutOmitEmpty(j, "command", v.Command);
  j["enabled"] = v.Enabled;
}

void from_json(const Json& j, PluginInfo& v) {
  Get(j, "name", v.Name);
  Get(j, "description", v.Description);
  Get(j, "source", v.Source);
  Get(j, "command", v.Command);
  Get(j, "enabled", v.Enabled);
}

void to_json(Json& j, const Worktree& v) {
  j = Json::object();
  j["name"] = v.Name;
  j["path"] = v.Path;
  PutOmitEmpty(j, "branch", v.Branch);
  PutOmitEmpty(j, "head", v.Head);
  // Both flags are written when false as well, unlike an empty branch or head.
  j["active"] = v.Active;
  j["removable"] = v.Removable;
}

void from_json(const Json& j, Worktree& v) {
  Get(j, "name", v.Name);
  Get(j, "path", v.Path);
  Get(j, "branch", v.Branch);
  Get(j, "head", v.Head);
  Get(j, "active", v.Active);
  Get(j, "removable", v.Removable);
}

}  // namespace kyn::coreapi
