#pragma once
// The sandbox policy of a session as kyn-core holds it, and the state of kyn-core's
// sandbox back end. Header-only: these are plain wire records.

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

struct BackendStatus {
  std::string GOOS;  // "goos": the operating system
  std::string Backend;
  bool Enforced = false;
  bool Degraded = false;
  std::string Reason;                                // omit
  std::vector<std::string> UnsupportedCapabilities;  // omit

  bool operator==(const BackendStatus&) const = default;
};
KYN_RECORD_FIELDS(BackendStatus, json::Field("goos", &Self::GOOS), json::Field("backend", &Self::Backend),
                  json::Field("enforced", &Self::Enforced), json::Field("degraded", &Self::Degraded),
                  json::Field("reason", &Self::Reason, json::Emit::OmitEmpty),
                  json::Field("unsupported_capabilities", &Self::UnsupportedCapabilities, json::Emit::OmitEmpty));

}  // namespace kyn::sandbox
