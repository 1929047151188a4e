/*
 * Holds plain value records with no behaviour beyond comparison. The mappers in projections.cpp
 * fill most of them, and to_json overloads in records.cpp write many of them as JSON. Several are
 * filled by position, and designated initialisers must also follow declaration order, so
 * reordering members affects the code that builds them. A new member needs adding to the mapper,
 * to the KYN_RECORD_FIELDS list after the struct and, where there is one, to the to_json overload.
 */
#pragma once
// The snapshot's cards for what the agent can use and what it is doing: MCP and
// language servers, skills, plugins, tasks and todos, cost rounds, saved versions,
// rules documents, memory, plan, usage and permissions. Times are RFC 3339 texts
// with whole seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/id/id.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

struct MCPServerCard {
  // Filled by position from name, type, target and enabled, so keep this order.
  std::string name;
  std::string type;
  std::string target;
  bool enabled = false;
  friend bool operator==(const MCPServerCard&, const MCPServerCard&) = default;
};
KYN_RECORD_FIELDS(MCPServerCard, KYN_FIELD(name), KYN_FIELD(type), KYN_FIELD(target), KYN_FIELD(enabled));

struct LSPServerCard {
  std::string language;
  std::string status;
  std::string command;
  friend bool operator==(const LSPServerCard&, const LSPServerCard&) = default;
};
KYN_RECORD_FIELDS(LSPServerCard, KYN_FIELD(language), KYN_FIELD(status), KYN_FIELD(command));

struct SkillCard {
  std::string name;
  std::string description;
  std::string source;
  std::string argumentHint;
  std::string baseDir;
  // Written as [] when empty, so a skill that names no tools still has the key.
  std::vector<std::string> allowedTools;
  bool enabled = false;
  bool active = false;
  bool disableModelInvocation = false;
  bool userInvocable = false;
  friend bool operator==(const SkillCard&, const SkillCard&) = default;
};
KYN_RECORD_FIELDS(SkillCard, KYN_FIELD(name), KYN_FIELD(description), KYN_FIELD(source), KYN_FIELD(argumentHint),
                  KYN_FIELD(baseDir), KYN_FIELD(allowedTools), KYN_FIELD(enabled), KYN_FIELD(active),
                  KYN_FIELD(disableModelInvocation), KYN_FIELD(userInvocable));

struct PluginCard {
  std::string name;
  std::string description;
  std::string source;
  std::string command;
  bool enabled = false;
  friend bool operator==(const PluginCard&, const PluginCard&) = default;
};
KYN_RECORD_FIELDS(PluginCard, KYN_FIELD(name), KYN_FIELD(description), KYN_FIELD(source), KYN_FIELD(command),
                  KYN_FIELD(enabled));

// Unknown figures stay null, never 0.
struct CostItemCard {
  // Whole-second text that also serves as the sort key of the cost list. A round with no time
  // holds 0001-01-01T00:00:00Z and not an empty text.
  std::string time;
  std::string model;
  std::optional<int64_t> inputTokens;
  std::optional<int64_t> replyTokens;
  std::optional<int64_t> cachedInputTokens;
  std::optional<int64_t> totalTokens;
  std::optional<int64_t> contextInputTokens;
  std::optional<double> costUsd;
  // These flags travel separately from the figures: a round can have usageKnown true while
  // replyTokens is still null.
  bool usageKnown = false;
  bool costKnown = false;
  friend bool operator==(const CostItemCard&, const CostItemCard&) = default;
};
KYN_RECORD_FIELDS(CostItemCard, KYN_FIELD(time), KYN_FIELD(model), KYN_FIELD(inputTokens), KYN_FIELD(replyTokens),
                  KYN_FIELD(cachedInputTokens), KYN_FIELD(totalTokens), KYN_FIELD(contextInputTokens),
                  KYN_FIELD(costUsd), KYN_FIELD(usageKnown), KYN_FIELD(costKnown));

struct VersionCard {
  std::string id;
  std::string file;
  // Sort key of the version list; year 0001 stands for a version with no time.
  std::string createdAt;
  std::string summary;
  friend bool operator==(const VersionCard&, const VersionCard&) = default;
};
KYN_RECORD_FIELDS(VersionCard, KYN_FIELD(id), KYN_FIELD(file), KYN_FIELD(createdAt), KYN_FIELD(summary));

// "id" is "chat:<session id>" for a running chat turn; "source" the workspace,
// else "core" or "chat".
struct TaskCard {
  std::string id;
  std::string label;
  std::string status;
  // False for a running chat; for a core task it is what kyn-core reports.
  bool canKill = false;
  // The log lines joined with " · ", else the workspace, else empty. For a chat it is a fixed
  // sentence ending in the workspace path.
  std::string detail;
  std::string source;
  // For a core task this is taken from the time it started, for a chat from the session's own
  // updatedAt.
  std::string updatedAt;
  friend bool operator==(const TaskCard&, const TaskCard&) = default;
};
KYN_RECORD_FIELDS(TaskCard, KYN_FIELD(id), KYN_FIELD(label), KYN_FIELD(status), KYN_FIELD(canKill), KYN_FIELD(detail),
                  KYN_FIELD(source), KYN_FIELD(updatedAt));

struct TodoCard {
  std::string id;
  std::string content;
  std::string status;
  std::string updatedAt;
  friend bool operator==(const TodoCard&, const TodoCard&) = default;
};
KYN_RECORD_FIELDS(TodoCard, KYN_FIELD(id), KYN_FIELD(content), KYN_FIELD(status), KYN_FIELD(updatedAt));

// "updatedAt" is empty when kyn-core gave no time.
struct MemoryDocument {
  std::string scope;
  std::string path;
  // Independent of the content: a document can be listed with its path while this is false.
  bool exists = false;
  std::string content;
  std::string summary;
  std::string updatedAt;
  friend bool operator==(const MemoryDocument&, const MemoryDocument&) = default;
};
KYN_RECORD_FIELDS(MemoryDocument, KYN_FIELD(scope), KYN_FIELD(path), KYN_FIELD(exists), KYN_FIELD(content),
                  KYN_FIELD(summary), KYN_FIELD(updatedAt));

struct ProjectMemory {
  std::string key;
  std::string root;
  std::string name;
  // Follows the same rules as the snapshot's own documents, since one mapper fills both.
  std::vector<MemoryDocument> documents;
  friend bool operator==(const ProjectMemory&, const ProjectMemory&) = default;
};
KYN_RECORD_FIELDS(ProjectMemory, KYN_FIELD(key), KYN_FIELD(root), KYN_FIELD(name), KYN_FIELD(documents));

struct MemorySnapshot {
  std::vector<MemoryDocument> documents;
  // Empty both when kyn-core gives no project list and when it gives an empty one, so the two
  // cases cannot be told apart here.
  std::vector<ProjectMemory> projects;
  friend bool operator==(const MemorySnapshot&, const MemorySnapshot&) = default;
};
KYN_RECORD_FIELDS(MemorySnapshot, KYN_FIELD(documents), KYN_FIELD(projects));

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
  // Neither this nor the code above is written by to_json, but both count in the comparison below:
  // two documents that differ only in their read error are not equal.
  std::string readError;
  friend bool operator==(const RuleDocument&, const RuleDocument&) = default;
};
// The OmitEmpty marks match the PutOmitEmpty calls in to_json, and the two should be changed
// together. The read error members are not on this list.
KYN_RECORD_FIELDS(RuleDocument, KYN_FIELD(id), KYN_FIELD(scope), KYN_FIELD(title), KYN_FIELD(path), KYN_FIELD(content),
                  KYN_FIELD(exists), KYN_FIELD(active), KYN_FIELD(workspacePath, json::Emit::OmitEmpty),
                  KYN_FIELD(workspaceName, json::Emit::OmitEmpty));

struct RulesState {
  RuleDocument global;
  // One document per entry, written as an array even when empty.
  std::vector<RuleDocument> workspaces;
  friend bool operator==(const RulesState&, const RulesState&) = default;
};
KYN_RECORD_FIELDS(RulesState, KYN_FIELD(global), KYN_FIELD(workspaces));

// What the rules page sends.
struct RulesSaveRequest {
  std::string scope;
  // An Id here, although RuleDocument holds its workspacePath as a plain string; from_json assigns
  // it from the JSON text.
  Id workspacePath;
  std::string value;
};
KYN_RECORD_FIELDS(RulesSaveRequest, KYN_FIELD(scope), KYN_FIELD(workspacePath), KYN_FIELD(value));

// Has no value member, since a reset names only which document is meant.
struct RulesResetRequest {
  std::string scope;
  Id workspacePath;
};
KYN_RECORD_FIELDS(RulesResetRequest, KYN_FIELD(scope), KYN_FIELD(workspacePath));

// Optional figures are null when kyn-core cannot tell them.
struct UsageSummaryCard {
  // A plain count, as are the two unknown counts below, so 0 is a real answer here, while an unset
  // optional means not known.
  int64_t rounds = 0;
  std::optional<int64_t> inputTokens;
  std::optional<int64_t> replyTokens;
  std::optional<int64_t> cachedInputTokens;
  std::optional<int64_t> totalTokens;
  std::optional<double> costUsd;
  int64_t unknownUsageRounds = 0;
  int64_t unknownCostRounds = 0;
};
KYN_RECORD_FIELDS(UsageSummaryCard, KYN_FIELD(rounds), KYN_FIELD(inputTokens), KYN_FIELD(replyTokens),
                  KYN_FIELD(cachedInputTokens), KYN_FIELD(totalTokens), KYN_FIELD(costUsd),
                  KYN_FIELD(unknownUsageRounds), KYN_FIELD(unknownCostRounds));

struct PlanSnapshot {
  bool hasPlan = false;
  std::string content;
  std::string workspaceCurrent;
  std::string userLatest;
  std::string userSnapshot;
  // Empty when the plan has no time, so a reader must allow for "" before parsing it.
  std::string updatedAt;
};
KYN_RECORD_FIELDS(PlanSnapshot, KYN_FIELD(hasPlan), KYN_FIELD(content), KYN_FIELD(workspaceCurrent),
                  KYN_FIELD(userLatest), KYN_FIELD(userSnapshot), KYN_FIELD(updatedAt));

struct PermissionState {
  std::string executionMode;
  // Normalised by permissionCard, so an empty mode from kyn-core shows here as workspace-write.
  std::string sandboxMode;
  // Trimmed but not checked against a list of modes, so an unfamiliar text is passed on.
  std::string approvalMode;
  bool allowAll = false;
  std::vector<std::string> allowedCategories;
  bool hasPendingDiff = false;
  // Copied whatever hasPendingDiff says, so test that flag and not whether this is empty.
  std::string pendingDiffPath;
};
KYN_RECORD_FIELDS(PermissionState, KYN_FIELD(executionMode), KYN_FIELD(sandboxMode), KYN_FIELD(approvalMode),
                  KYN_FIELD(allowAll), KYN_FIELD(allowedCategories), KYN_FIELD(hasPendingDiff),
                  KYN_FIELD(pendingDiffPath));

}  // namespace kyn::app
