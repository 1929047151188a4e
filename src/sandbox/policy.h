#pragma once
// The sandbox policy of a session as kyn-core holds it. Header-only: a plain wire
// record.

#include <string>
#include <vector>

#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::sandbox {

struct Policy {
  std::string Mode;                        // always present: a sandbox-mode name
  std::string WorkspaceRoot;               // omit
  std::vector<std::string> WritableRoots;  // omit
  bool AllowNetwork = false;               // omit when false

  bool operator==(const Policy&) const = default;
};
KYN_RECORD_FIELDS(Policy, json::Field("mode", &Self::Mode),
                  json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty),
                  json::Field("writable_roots", &Self::WritableRoots, json::Emit::OmitEmpty),
                  json::Field("allow_network", &Self::AllowNetwork, json::Emit::OmitEmpty));

}  // namespace kyn::sandbox
