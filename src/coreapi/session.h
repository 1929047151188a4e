/*
 * Defines the session and mode records as plain values, each with a field list giving its JSON
 * keys and the rule for leaving a member out. session.cpp repeats those keys by hand, so the two
 * have to change together.
 */
#pragma once
// Sessions and execution modes as kyn-core reports them.

#include <string>

#include "base/record_fields.h"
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
// Metadata uses OmitUnlessObject because it is arbitrary JSON, not a text or list.
KYN_RECORD_FIELDS(Session, json::Field("id", &Self::ID),
                  json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty),
                  json::Field("metadata", &Self::Metadata, json::Emit::OmitUnlessObject),
                  json::Field("created_at", &Self::CreatedAt), json::Field("updated_at", &Self::UpdatedAt));

// With all three levels empty this encodes to {}.
struct ModeSnapshot {
  std::string ExecutionMode;   // omit
  std::string SandboxMode;     // omit
  std::string ReasoningLevel;  // omit

  bool operator==(const ModeSnapshot&) const = default;
};
KYN_RECORD_FIELDS(ModeSnapshot, json::Field("execution_mode", &Self::ExecutionMode, json::Emit::OmitEmpty),
                  json::Field("sandbox_mode", &Self::SandboxMode, json::Emit::OmitEmpty),
                  json::Field("reasoning_level", &Self::ReasoningLevel, json::Emit::OmitEmpty));

}  // namespace kyn::coreapi
