#pragma once
// Sessions, execution modes and known workspaces as kyn-core reports them.

#include <string>

#include "base/json.h"
#include "base/time.h"

namespace kyn::coreapi {

struct Session {
  std::string ID;
  std::string WorkspaceRoot;  // omit
  Json Metadata;              // omit when empty; free-form session data
  kyn::Time CreatedAt;
  kyn::Time UpdatedAt;

  bool operator==(const Session&) const = default;
};

struct ModeSnapshot {
  std::string ExecutionMode;   // omit
  std::string SandboxMode;     // omit
  std::string ReasoningLevel;  // omit

  bool operator==(const ModeSnapshot&) const = default;
};

struct Workspace {
  std::string Path;
  bool Trusted = false;
  bool Active = false;

  bool operator==(const Workspace&) const = default;
};

void to_json(Json& j, const Session& v);
void from_json(const Json& j, Session& v);
void to_json(Json& j, const ModeSnapshot& v);
void from_json(const Json& j, ModeSnapshot& v);
void to_json(Json& j, const Workspace& v);
void from_json(const Json& j, Workspace& v);

}  // namespace kyn::coreapi
