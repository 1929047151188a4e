#pragma once
// The sandbox policy of a session as kyn-core holds it. Header-only: a plain wire
// record.

#include <string>
#include <vector>

#include "base/json.h"

namespace kyn::sandbox {

struct Policy {
  std::string Mode;                        // always present: a sandbox-mode name
  std::string WorkspaceRoot;               // omit
  std::vector<std::string> WritableRoots;  // omit
  bool AllowNetwork = false;               // omit when false

  bool operator==(const Policy&) const = default;
};

inline void to_json(Json& j, const Policy& v) {
  j = Json{{"mode", v.Mode}};
  json::PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
  json::PutOmitEmpty(j, "writable_roots", v.WritableRoots);
  json::PutOmitEmpty(j, "allow_network", v.AllowNetwork);
}

inline void from_json(const Json& j, Policy& v) {
  json::Get(j, "mode", v.Mode);
  json::Get(j, "workspace_root", v.WorkspaceRoot);
  json::Get(j, "writable_roots", v.WritableRoots);
  json::Get(j, "allow_network", v.AllowNetwork);
}

}  // namespace kyn::sandbox
