#pragma once
// The snapshot's cards for what the agent can use and what it is doing: MCP and
// language servers, skills, plugins, tasks and todos, cost rounds, saved versions,
// rules documents and memory. Times are RFC 3339 texts with whole seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kyn::app {

struct MCPServerCard {
  std::string name;
  std::string type;
  std::string target;
  bool enabled = false;
  friend bool operator==(const MCPServerCard&, const MCPServerCard&) = default;
};
void to_json(Json& j, const MCPServerCard& c);

struct LSPServerCard {
  std::string language;
  std::string status;
  std::string command;
  friend bool operator==(const LSPServerCard&, const LSPServerCard&) = default;
};
void to_json(Json& j, const LSPServerCard& c);

struct SkillCard {
  std::string name;
  std::string description;
  std::string source;
  std::string argumentHint;
  std::string baseDir;
  std::vector<std::string> allowedTools;
  bool enabled = false;
  bool active = false;
  bool disableModelInvocation = false;
  bool userInvocable = false;
  friend bool operator==(const SkillCard&, const SkillCard&) = default;
};
void to_json(Json& j, const SkillCard& c);

struct PluginCard {
  std::string name;
  std::string description;
  std::string source;
  std::string command;
  bool enabled = false;
  friend bool operator==(const PluginCard&, const PluginCard&) = default;
};
void to_json(Json& j, const PluginCard& c);

// Unknown figures stay null, never 0.
struct CostItemCard {
  std::string time;
  std::string model;
  std::optional<int64_t> inputTokens;
  std::optional<int64_t> replyTokens;
  std::optional<int64_t> cachedInputTokens;
  std::optional<int64_t> totalTokens;
  std::optional<int64_t> contextInputTokens;
  std::optional<double> costUsd;
  bool usageKnown = false;
  bool costKnown = false;
  friend bool operator==(const CostItemCard&, const CostItemCard&) = default;
};
void to_json(Json& j, const CostItemCard& c);

struct VersionCard {
  std::string id;
  std::string file;
  std::string createdAt;
  std::string summary;
  friend bool operator==(const VersionCard&, const VersionCard&) = default;
};
void to_json(Json& j, const VersionCard& c);

// "id" is "chat:<session id>" for a running chat turn; "source" the workspace,
// else "core" or "chat".
struct TaskCard {
  std::string id;
  std::string label;
  std::string status;
  bool canKill = false;
  std::string detail;
  std::string source;
  std::string updatedAt;
  friend bool operator==(const TaskCard&, const TaskCard&) = default;
};
void to_json(Json& j, const TaskCard& c);

struct TodoCard {
  std::string id;
  std::string content;
  std::string status;
  std::string updatedAt;
  friend bool operator==(const TodoCard&, const TodoCard&) = default;
};
void to_json(Json& j, const TodoCard& c);

// "updatedAt" is empty when kyn-core gave no time.
struct MemoryDocument {
  std::string scope;
  std::string path;
  bool exists = false;
  std::string content;
  std::string summary;
  std::string updatedAt;
  friend bool operator==(const MemoryDocument&, const MemoryDocument&) = default;
};
void to_json(Json& j, const MemoryDocument& d);

struct ProjectMemory {
  std::string key;
  std::string root;
  std::string name;
  std::vector<MemoryDocument> documents;
  friend bool operator==(const ProjectMemory&, const ProjectMemory&) = default;
};
void to_json(Json& j, const ProjectMemory& p);

struct MemorySnapshot {
  std::vector<MemoryDocument> documents;
  std::vector<ProjectMemory> projects;
  friend bool operator==(const MemorySnapshot&, const MemorySnapshot&) = default;
};
void to_json(Json& j, const MemorySnapshot& m);

// "workspacePath" and "workspaceName" are left out when empty.
struct RuleDocument {
  std::string id;
  std::string scope;
  std::string title;
  std::string path;
  std::string content;
  bool exists = false;
  bool active = false;
  std::string workspacePath;
  std::string workspaceName;
  // Why a document that is there could not be read (its code and words): it shows the
  // template, and nothing is written over it. Empty when it was read or is missing.
  std::string readErrorCode;
  std::string readError;
  friend bool operator==(const RuleDocument&, const RuleDocument&) = default;
};
void to_json(Json& j, const RuleDocument& d);
void from_json(const Json& j, RuleDocument& d);

struct RulesState {
  RuleDocument global;
  std::vector<RuleDocument> workspaces;
  friend bool operator==(const RulesState&, const RulesState&) = default;
};
void to_json(Json& j, const RulesState& r);

// What the rules page sends.
struct RulesSaveRequest {
  std::string scope;
  std::string workspacePath;
  std::string value;
};
void from_json(const Json& j, RulesSaveRequest& r);

struct RulesResetRequest {
  std::string scope;
  std::string workspacePath;
};
void from_json(const Json& j, RulesResetRequest& r);

}  // namespace kyn::app
