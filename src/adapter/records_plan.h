#pragma once
// The application's records of a workspace plan and of kyn-core's memory.

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace kyn::adapter {

struct PlanSnapshot {
  bool HasPlan = false;
  std::string Content;
  std::string WorkspaceCurrent;
  std::string UserLatest;
  std::string UserSnapshot;
  kyn::Time UpdatedAt;

  bool operator==(const PlanSnapshot&) const = default;
};

struct MemoryDocument {
  std::string Scope;
  std::string Path;
  bool Exists = false;
  std::string Content;  // as kyn-core wrote it, never trimmed
  std::string Summary;
  kyn::Time UpdatedAt;

  bool operator==(const MemoryDocument&) const = default;
};

struct ProjectMemorySummary {
  std::string Key;
  std::string Root;
  std::string Name;
  std::vector<MemoryDocument> Documents;

  bool operator==(const ProjectMemorySummary&) const = default;
};

struct MemorySnapshot {
  std::vector<MemoryDocument> Documents;
  // Absent, not empty, when kyn-core lists no projects.
  std::optional<std::vector<ProjectMemorySummary>> Projects;

  bool operator==(const MemorySnapshot&) const = default;
};

}  // namespace kyn::adapter
