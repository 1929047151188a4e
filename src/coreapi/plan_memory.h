/*
 * Declares plain value records, each followed by a field list that ties a JSON key to a member and
 * says whether an empty value is left out. They nest: a MemorySnapshot holds documents and
 * projects, and a project holds documents of its own. Equality is memberwise, so two snapshots
 * match when their nested lists match in order as well.
 */
#pragma once
// The plan of a workspace and the memory documents kyn-core keeps.

#include <string>
#include <vector>

#include "base/record_fields.h"
#include "base/time.h"

namespace kyn::coreapi {

struct PlanSnapshot {
  bool HasPlan = false;
  std::string Content;           // omit
  std::string WorkspaceCurrent;  // omit
  std::string UserLatest;        // omit
  std::string UserSnapshot;      // omit
  // Has no omit mark: a zero time is still written, as year 1.
  kyn::Time UpdatedAt;

  bool operator==(const PlanSnapshot&) const = default;
};
// The entries stand in the order in which the golden tests expect the members, so a new one goes
// where it should appear in the text.
KYN_RECORD_FIELDS(PlanSnapshot, json::Field("has_plan", &Self::HasPlan),
                  json::Field("content", &Self::Content, json::Emit::OmitEmpty),
                  json::Field("workspace_current", &Self::WorkspaceCurrent, json::Emit::OmitEmpty),
                  json::Field("user_latest", &Self::UserLatest, json::Emit::OmitEmpty),
                  json::Field("user_snapshot", &Self::UserSnapshot, json::Emit::OmitEmpty),
                  json::Field("updated_at", &Self::UpdatedAt));

struct MemoryDocument {
  std::string Scope;  // omit
  std::string Path;   // omit
  bool Exists = false;
  std::string Content;  // omit
  std::string Summary;  // omit
  kyn::Time UpdatedAt;

  bool operator==(const MemoryDocument&) const = default;
};
KYN_RECORD_FIELDS(MemoryDocument, json::Field("scope", &Self::Scope, json::Emit::OmitEmpty),
                  json::Field("path", &Self::Path, json::Emit::OmitEmpty), json::Field("exists", &Self::Exists),
                  json::Field("content", &Self::Content, json::Emit::OmitEmpty),
                  json::Field("summary", &Self::Summary, json::Emit::OmitEmpty),
                  json::Field("updated_at", &Self::UpdatedAt));

struct ProjectMemorySummary {
  std::string Key;                        // omit
  std::string Root;                       // omit
  std::string Name;                       // omit
  std::vector<MemoryDocument> Documents;  // always written

  bool operator==(const ProjectMemorySummary&) const = default;
};
// Documents lacks OmitEmpty, so a project without documents gives "documents":[], where
// MemorySnapshot drops its empty list.
KYN_RECORD_FIELDS(ProjectMemorySummary, json::Field("key", &Self::Key, json::Emit::OmitEmpty),
                  json::Field("root", &Self::Root, json::Emit::OmitEmpty),
                  json::Field("name", &Self::Name, json::Emit::OmitEmpty), json::Field("documents", &Self::Documents));

struct MemorySnapshot {
  std::vector<MemoryDocument> Documents;       // omit
  std::vector<ProjectMemorySummary> Projects;  // omit

  bool operator==(const MemorySnapshot&) const = default;
};
KYN_RECORD_FIELDS(MemorySnapshot, json::Field("documents", &Self::Documents, json::Emit::OmitEmpty),
                  json::Field("projects", &Self::Projects, json::Emit::OmitEmpty));

}  // namespace kyn::coreapi
