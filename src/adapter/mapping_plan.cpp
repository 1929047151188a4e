/*
 * Turns kyn-core's plan and memory records into the application's, building new values and leaving
 * the input as it was. Plan texts, names and paths are trimmed on the way.
 */
#include "adapter/mapping_plan.h"

#include "coreapi/text.h"

namespace kyn::adapter {

using coreapi::Trim;

namespace {

// Serves the snapshot's own documents and each project's alike. Content alone stays untrimmed, so
// its indentation and final newline survive.
std::vector<MemoryDocument> documentsFromCoreAPI(const std::vector<coreapi::MemoryDocument>& in) {
  std::vector<MemoryDocument> out;
  out.reserve(in.size());
  for (const auto& d : in)
    out.push_back(MemoryDocument{Trim(d.Scope), Trim(d.Path), d.Exists, d.Content, Trim(d.Summary), d.UpdatedAt});
  return out;
}

}  // namespace

PlanSnapshot planSnapshotFromCoreAPI(const coreapi::PlanSnapshot& in) {
  return PlanSnapshot{in.HasPlan,          Trim(in.Content),      Trim(in.WorkspaceCurrent),
                      Trim(in.UserLatest), Trim(in.UserSnapshot), in.UpdatedAt};
}

MemorySnapshot memorySnapshotFromCoreAPI(const coreapi::MemorySnapshot& in) {
  MemorySnapshot out;
  out.Documents = documentsFromCoreAPI(in.Documents);
  // Projects stays unset when kyn-core lists none; it never holds an empty list.
  if (!in.Projects.empty()) {
    out.Projects.emplace();
    out.Projects->reserve(in.Projects.size());
    for (const auto& p : in.Projects)
      out.Projects->push_back(
          ProjectMemorySummary{Trim(p.Key), Trim(p.Root), Trim(p.Name), documentsFromCoreAPI(p.Documents)});
  }
  return out;
}

}  // namespace kyn::adapter
