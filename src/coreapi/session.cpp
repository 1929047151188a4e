/*
 * Converts sessions, mode snapshots and workspaces to and from JSON, each pair of functions using
 * the same keys in both directions. Identifying members, flags and times are written
 * unconditionally, while optional texts are dropped when empty.
 */
#include "coreapi/session.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;

void to_json(Json& j, const Session& v) {
  j = Json::object();
  j["id"] = v.ID;
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
  // Metadata is free-form, so it goes through the object helpers instead of the text ones; an
  // empty object is not written.
  wire::PutObjectOmit(j, "metadata", v.Metadata);
  wire::PutTime(j, "created_at", v.CreatedAt);
  wire::PutTime(j, "updated_at", v.UpdatedAt);
}

void from_json(const Json& j, Session& v) {
  Get(j, "id", v.ID);
  Get(j, "workspace_root", v.WorkspaceRoot);
  wire::GetObject(j, "metadata", v.Metadata);
  wire::GetTime(j, "created_at", v.CreatedAt);
  wire::GetTime(j, "updated_at", v.UpdatedAt);
}

void to_json(Json& j, const ModeSnapshot& v) {
  j = Json::object();
  PutOmitEmpty(j, "execution_mode", v.ExecutionMode);
  PutOmitEmpty(j, "sandbox_mode", v.SandboxMode);
  PutOmitEmpty(j, "reasoning_level", v.ReasoningLevel);
}

void from_json(const Json& j, ModeSnapshot& v) {
  Get(j, "execution_mode", v.ExecutionMode);
  Get(j, "sandbox_mode", v.SandboxMode);
  Get(j, "reasoning_level", v.ReasoningLevel);
}

// Nothing is omitted here: a false trusted or active is sent as false.
void to_json(Json& j, const Workspace& v) {
  j = Json::object();
  j["path"] = v.Path;
  j["trusted"] = v.Trusted;
  j["active"] = v.Active;
}

void from_json(const Json& j, Workspace& v) {
  Get(j, "path", v.Path);
  Get(j, "trusted", v.Trusted);
  Get(j, "active", v.Active);
}

}  // namespace kyn::coreapi
