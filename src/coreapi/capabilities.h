#pragma once
// kyn-core capabilities: MCP and language servers, skills, plugins and worktrees.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kyn::coreapi {

// Credentials of an MCP server. Holds secrets: never log it, and keep it out of
// the application's records.
struct MCPAuth {
  std::string Type;
  std::string Token;                              // omit
  std::map<std::string, std::string> Headers;     // omit
  std::map<std::string, std::string> HeadersEnv;  // omit

  bool operator==(const MCPAuth&) const = default;
};

struct MCPServer {
  std::string Name;  // identity in kyn-core
  std::string Type;
  std::string Target;                       // omit
  std::string Command;                      // omit
  std::vector<std::string> Args;            // omit
  std::map<std::string, std::string> Envs;  // omit
  std::string BaseURL;                      // omit
  bool Enabled = false;
  std::optional<MCPAuth> Auth;                              // omit
  std::string ApprovalMode;                                 // omit
  std::map<std::string, std::string> ToolApprovalOverride;  // omit

  bool operator==(const MCPServer&) const = default;
};

struct LSPServer {
  std::string Language;
  std::string Status;
  std::string Command;  // omit

  bool operator==(const LSPServer&) const = default;
};

struct SkillInfo {
  std::string Name;
  std::string Description;                // omit
  std::string Source;                     // omit
  std::string ArgumentHint;               // omit
  std::string Location;                   // omit
  std::string BaseDir;                    // omit
  std::vector<std::string> AllowedTools;  // omit
  bool AllowedToolsDefined = false;
  bool Enabled = false;
  bool Active = false;
  bool DisableModelInvocation = false;
  bool UserInvocable = false;
  bool UserInvocableDefined = false;

  bool operator==(const SkillInfo&) const = default;
};

struct PluginInfo {
  std::string Name;
  std::string Description;  // omit
  std::string Source;       // omit
  std::string Command;      // omit
  bool Enabled = false;

  bool operator==(const PluginInfo&) const = default;
};

struct Worktree {
  std::string Name;
  std::string Path;
  std::string Branch;  // omit
  std::string Head;    // omit
  bool Active = false;
  bool Removable = false;

  bool operator==(const Worktree&) const = default;
};

void to_json(Json& j, const MCPAuth& v);
void from_json(const Json& j, MCPAuth& v);
void to_json(Json& j, const MCPServer& v);
void from_json(const Json& j, MCPServer& v);
void to_json(Json& j, const LSPServer& v);
void from_json(const Json& j, LSPServer& v);
void to_json(Json& j, const SkillInfo& v);
void from_json(const Json& j, SkillInfo& v);
void to_json(Json& j, const PluginInfo& v);
void from_json(const Json& j, PluginInfo& v);
void to_json(Json& j, const Worktree& v);
void from_json(const Json& j, Worktree& v);

}  // namespace kyn::coreapi
