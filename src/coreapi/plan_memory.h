#pragma once
// The plan of a workspace and the memory documents kyn-core keeps.

#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace kyn::coreapi {

struct PlanSnapshot {
  bool HasPlan = false;
  std::string Content;           // omit
  std::string WorkspaceCurrent;  // omit
  std::string UserLatest;        // omit
  std::string UserSnapshot;      // omit
  kyn::Time UpdatedAt;

  bool operator==(const PlanSnapshot&) const = default;
};

struct MemoryDocument {
  std::string Scope;  // omit
  std::string Path;   // omit
  bool Exists = false;
  std::string Content;  // omit
  std::string Summary;  // omit
  kyn::Time UpdatedAt;

  bool operator==(const MemoryDocument&) const = default;
};

struct ProjectMemorySummary {
  std::string Key;                        // omit
  std::string Root;                       // omit
  std::string Name;                       // omit
  std::vector<MemoryDocument> Documents;  // always written

  bool operator==(const ProjectMemorySummary&) const = default;
};

struct MemorySnapshot {
  std::vector<MemoryDocument> Documents;       // omit
  std::vector<ProjectMemorySummary> Projects;  // omit

  bool operator==(const MemorySnapshot&) const = default;
};

void to_json(Json& j, const PlanSnapshot& v);
void from_json(const Json& j, PlanSnapshot& v);
void to_json(Json& j, const MemoryDocument& v);
void from_json(const Json& j, MemoryDocument& v);
void to_json(Json& j, const ProjectMemorySummary& v);
void from_json(const Json& j, ProjectMemorySummary& v);
void to_json(Json& j, const MemorySnapshot& v);
void from_json(const Json& j, MemorySnapshot& v);

}  // namespace kyn::coreapi
