/*
 * Plain value records for what kyn-core reports about its servers, skills, plugins and worktrees,
 * each followed by a list that ties its members to their JSON names. The lists also say which
 * members are left out when empty, matching the "omit" notes on the members and the conversions in
 * capabilities.cpp. The flags start as false and are not marked for omission, so false is sent as
 * a value. A new member therefore needs its place in the struct, in the list and in both
 * conversions.
 */
#pragma once
// kyn-core capabilities: MCP and language servers, skills, plugins and worktrees.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/record_fields.h"

namespace kyn::coreapi {

// Credentials of an MCP server. Holds secrets: never log it, and keep it out of
// the application's records.
struct MCPAuth {
  std::string Type;
  std::string Token;                              // omit
  std::map<std::string, std::string> Headers;     // omit
  std::map<std::string, std::string> HeadersEnv;  // omit

  // Compares the token and headers by value along with the type. As the comparison is defaulted, a
  // new member joins it without any edit here.
  bool operator==(const MCPAuth&) const = default;
};
// Type is the one member without an omission rule, so it is present even when empty.
KYN_RECORD_FIELDS(MCPAuth, json::Field("type", &Self::Type), json::Field("token", &Self::Token, json::Emit::OmitEmpty),
                  json::Field("headers", &Self::Headers, json::Emit::OmitEmpty),
                  json::Field("headers_env", &Self::HeadersEnv, json::Emit::OmitEmpty));

// UpsertMCPRequest in capability_requests.h carries Name, Type, Target and Enabled of this record
// in the same order, so a rename or reorder here has to be followed there.
struct MCPServer {
  std::string Name;  // identity in kyn-core
  std::string Type;
  std::string Target;                       // omit
  std::string Command;                      // omit
  std::vector<std::string> Args;            // omit
  std::map<std::string, std::string> Envs;  // omit
  std::string BaseURL;                      // omit
  bool Enabled = false;
  // Unset and set-but-empty are different states: they compare unequal, and they are written
  // differently.
  std::optional<MCPAuth> Auth;                              // omit
  std::string ApprovalMode;                                 // omit
  std::map<std::string, std::string> ToolApprovalOverride;  // omit

  // The order of Args counts in the comparison, while the maps compare by their sorted keys, so
  // the order in which entries were added does not matter.
  bool operator==(const MCPServer&) const = default;
};
// Auth has OmitAbsent where the strings, lists and maps have OmitEmpty: it is left out when unset,
// not when its members are empty.
KYN_RECORD_FIELDS(MCPServer, json::Field("name", &Self::Name), json::Field("type", &Self::Type),
                  json::Field("target", &Self::Target, json::Emit::OmitEmpty),
                  json::Field("command", &Self::Command, json::Emit::OmitEmpty),
                  json::Field("args", &Self::Args, json::Emit::OmitEmpty),
                  json::Field("envs", &Self::Envs, json::Emit::OmitEmpty),
                  json::Field("base_url", &Self::BaseURL, json::Emit::OmitEmpty),
                  json::Field("enabled", &Self::Enabled), json::Field("auth", &Self::Auth, json::Emit::OmitAbsent),
                  json::Field("approval_mode", &Self::ApprovalMode, json::Emit::OmitEmpty),
                  json::Field("tool_approval_override", &Self::ToolApprovalOverride, json::Emit::OmitEmpty));

// Language and Status are written even when empty; an empty Command is left out.
struct LSPServer {
  std::string Language;
  std::string Status;
  std::string Command;  // omit

  bool operator==(const LSPServer&) const = default;
};
KYN_RECORD_FIELDS(LSPServer, json::Field("language", &Self::Language), json::Field("status", &Self::Status),
                  json::Field("command", &Self::Command, json::Emit::OmitEmpty));

struct SkillInfo {
  std::string Name;
  std::string Description;                // omit
  std::string Source;                     // omit
  std::string ArgumentHint;               // omit
  std::string Location;                   // omit
  std::string BaseDir;                    // omit
  std::vector<std::string> AllowedTools;  // omit
  // Kept apart from the list because an empty AllowedTools alone cannot tell "no list was defined"
  // from "a list with no tools was defined". UserInvocableDefined does the same for a false
  // UserInvocable.
  bool AllowedToolsDefined = false;
  bool Enabled = false;
  bool Active = false;
  bool DisableModelInvocation = false;
  bool UserInvocable = false;
  bool UserInvocableDefined = false;

  bool operator==(const SkillInfo&) const = default;
};
// Neither Defined flag has an omission rule, since dropping one would lose the difference it
// records.
KYN_RECORD_FIELDS(SkillInfo, json::Field("name", &Self::Name),
                  json::Field("description", &Self::Description, json::Emit::OmitEmpty),
                  json::Field("source", &Self::Source, json::Emit::OmitEmpty),
                  json::Field("argument_hint", &Self::ArgumentHint, json::Emit::OmitEmpty),
                  json::Field("location", &Self::Location, json::Emit::OmitEmpty),
                  json::Field("base_dir", &Self::BaseDir, json::Emit::OmitEmpty),
                  json::Field("allowed_tools", &Self::AllowedTools, json::Emit::OmitEmpty),
                  json::Field("allowed_tools_defined", &Self::AllowedToolsDefined),
                  json::Field("enabled", &Self::Enabled), json::Field("active", &Self::Active),
                  json::Field("disable_model_invocation", &Self::DisableModelInvocation),
                  json::Field("user_invocable", &Self::UserInvocable),
                  json::Field("user_invocable_defined", &Self::UserInvocableDefined));

struct PluginInfo {
  std::string Name;
  std::string Description;  // omit
  std::string Source;       // omit
  std::string Command;      // omit
  bool Enabled = false;

  bool operator==(const PluginInfo&) const = default;
};
// Name and Enabled are the two members that are present for every plugin.
KYN_RECORD_FIELDS(PluginInfo, json::Field("name", &Self::Name),
                  json::Field("description", &Self::Description, json::Emit::OmitEmpty),
                  json::Field("source", &Self::Source, json::Emit::OmitEmpty),
                  json::Field("command", &Self::Command, json::Emit::OmitEmpty),
                  json::Field("enabled", &Self::Enabled));

struct Worktree {
  std::string Name;
  std::string Path;
  std::string Branch;  // omit
  std::string Head;    // omit
  bool Active = false;
  bool Removable = false;

  bool operator==(const Worktree&) const = default;
};
// Name, Path and both flags are present for every worktree, so one with no branch or head set
// still carries four members.
KYN_RECORD_FIELDS(Worktree, json::Field("name", &Self::Name), json::Field("path", &Self::Path),
                  json::Field("branch", &Self::Branch, json::Emit::OmitEmpty),
                  json::Field("head", &Self::Head, json::Emit::OmitEmpty), json::Field("active", &Self::Active),
                  json::Field("removable", &Self::Removable));

}  // namespace kyn::coreapi
