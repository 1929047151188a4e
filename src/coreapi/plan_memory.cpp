/*
 * Turns the plan and memory records into JSON and back, with one writer and one reader per record.
 * A writer starts from a fresh object and adds members in a fixed order, and the reader looks up
 * the same keys. A snapshot nests projects, and a project nests documents. The keys and omit
 * choices repeat the KYN_RECORD_FIELDS lists in the header, so a new member has to be added in
 * both places.
 */
#include "coreapi/plan_memory.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;

void to_json(Json& j, const PlanSnapshot& v) {
  j = Json::object();
  // Assigned directly, so false is written too: a zero snapshot still shows "has_plan":false.
  j["has_plan"] = v.HasPlan;
  PutOmitEmpty(j, "content", v.Content);
  PutOmitEmpty(j, "workspace_current", v.WorkspaceCurrent);
  PutOmitEmpty(j, "user_latest", v.UserLatest);
  PutOmitEmpty(j, "user_snapshot", v.UserSnapshot);
  wire::PutTime(j, "updated_at", v.UpdatedAt);
}

void from_json(const Json& j, PlanSnapshot& v) {
  Get(j, "has_plan", v.HasPlan);
  Get(j, "content", v.Content);
  Get(j, "workspace_current", v.WorkspaceCurrent);
  Get(j, "user_latest", v.UserLatest);
  Get(j, "user_snapshot", v.UserSnapshot);
  wire::GetTime(j, "updated_at", v.UpdatedAt);
}

void to_json(Json& j, const MemoryDocument& v) {
  j = Json::object();
  PutOmitEmpty(j, "scope", v.Scope);
  PutOmitEmpty(j, "path", v.Path);
  j["exists"] = v.Exists;
  PutOmitEmpty(j, "content", v.Content);
  PutOmitEmpty(j, "summary", v.Summary);
  wire::PutTime(j, "updated_at", v.UpdatedAt);
}

void from_json(const Json& j, MemoryDocument& v) {
  Get(j, "scope", v.Scope);
  Get(j, "path", v.Path);
  Get(j, "exists", v.Exists);
  Get(j, "content", v.Content);
  Get(j, "summary", v.Summary);
  wire::GetTime(j, "updated_at", v.UpdatedAt);
}

void to_json(Json& j, const ProjectMemorySummary& v) {
  j = Json::object();
  PutOmitEmpty(j, "key", v.Key);
  PutOmitEmpty(j, "root", v.Root);
  PutOmitEmpty(j, "name", v.Name);
  // Unlike the lists of MemorySnapshot below, an empty list is written here, as "documents":[].
  wire::PutRecords(j, "documents", v.Documents);
}

void from_json(const Json& j, ProjectMemorySummary& v) {
  Get(j, "key", v.Key);
  Get(j, "root", v.Root);
  Get(j, "name", v.Name);
  wire::GetRecords(j, "documents", v.Documents);
}

void to_json(Json& j, const MemorySnapshot& v) {
  j = Json::object();
  // With both lists empty the snapshot becomes {}.
  wire::PutRecordsOmit(j, "documents", v.Documents);
  wire::PutRecordsOmit(j, "projects", v.Projects);
}

void from_json(const Json& j, MemorySnapshot& v) {
  wire::GetRecords(j, "documents", v.Documents);
  wire::GetRecords(j, "projects", v.Projects);
}

}  // namespace kyn::coreapi
