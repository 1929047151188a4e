#pragma once
// The sandbox policy of a session as kyn-core holds it, and the state of kyn-core's
// sandbox back end. Header-only: these are plain wire records.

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

struct BackendStatus {
  std::string GOOS;  // "goos": the operating system
  std::string Backend;
  bool Enforced = false;
  bool Degraded = false;
  std::string Reason;                                // omit
  std::vector<std::string> UnsupportedCapabilities;  // omit

  bool operator==(const BackendStatus&) const = default;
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

inline void to_json(Json& j, const BackendStatus& v) {
  j = Json{{"goos", v.GOOS}, {"backend", v.Backend}, {"enforced", v.Enforced}, {"degraded", v.Degraded}};
  json::PutOmitEmpty(j, "reason", v.Reason);
  json::PutOmitEmpty(j, "unsupported_capabilities", v.UnsupportedCapabilities);
}

inline void from_json(const Json& j, BackendStatus& v) {
  json::Get(j, "goos", v.GOOS);
  json::Get(j, "backend", v.Backend);
  json::Get(j, "enforced", v.Enforced);
  json::Get(j, "degraded", v.Degraded);
  json::Get(j, "reason", v.Reason);
  json::Get(j, "unsupported_capabilities", v.UnsupportedCapabilities);
}

}  // namespace kyn::sandbox
