/*
 * Holds plain values: the structs have no behaviour beyond a defaulted ==, which compares member
 * by member. Strings and vectors are owned by value. Flags and counts start at false and zero,
 * while figures that may be unknown are optional, which keeps "not given" apart from 0.
 */
#pragma once
// The application's records of kyn-core's capabilities, settings, permissions,
// usage and versions. Secrets of the wire records (MCP credentials, commands and
// environments) have no place here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace kyn::adapter {

// An aggregate: MCPServer{"a", "b", "c"} fills Name, Type and Target by position, so swapping two
// string members would still compile but change what such code stores.
struct MCPServer {
  std::string Name;
  std::string Type;
  std::string Target;
  bool Enabled = false;

  bool operator==(const MCPServer&) const = default;
};

struct LSPServer {
  std::string Language;
  std::string Status;
  std::string Command;

  bool operator==(const LSPServer&) const = default;
};

struct GUISettings {
  std::string Language;
  std::string Theme;
  bool MidRiskConfirm = false;

  bool operator==(const GUISettings&) const = default;
};

struct PermissionSnapshot {
  std::string ExecutionMode;
  std::string SandboxMode;
  std::string ApprovalMode;
  bool AllowAll = false;
  std::vector<std::string> AllowedCategories;
  // Not tied to PendingDiffPath here: the flag can be true while the path is empty, so test the
  // flag and not the path.
  bool HasPendingDiff = false;
  std::string PendingDiffPath;

  bool operator==(const PermissionSnapshot&) const = default;
};

struct SkillInfo {
  std::string Name;
  std::string Description;
  std::string Source;
  std::string ArgumentHint;
  std::string Location;
  std::string BaseDir;
  std::vector<std::string> AllowedTools;
  bool Enabled = false;
  bool Active = false;
  bool DisableModelInvocation = false;
  bool UserInvocable = false;
  // UserInvocable is a plain bool, so its false may be just the default; this second flag lets a
  // stated false differ from that.
  bool UserInvocableDefined = false;

  bool operator==(const SkillInfo&) const = default;
};

struct PluginInfo {
  std::string Name;
  std::string Description;
  std::string Source;
  std::string Command;
  bool Enabled = false;

  bool operator==(const PluginInfo&) const = default;
};

struct UsageSummary {
  int64_t Rounds = 0;
  // An empty optional and one holding 0 are unequal, so filling a missing count with 0 changes the
  // record.
  std::optional<int64_t> InputTokens;
  std::optional<int64_t> ReplyTokens;
  std::optional<int64_t> CachedInputTokens;
  std::optional<int64_t> TotalTokens;
  std::optional<double> CostUSD;
  int64_t UnknownUsageRounds = 0;
  int64_t UnknownCostRounds = 0;

  bool operator==(const UsageSummary&) const = default;
};

struct CostItem {
  // The type is qualified because the member has the same name, which hides the type inside this
  // struct.
  kyn::Time Time;
  std::string Model;
  std::optional<int64_t> InputTokens;
  std::optional<int64_t> ReplyTokens;
  std::optional<int64_t> CachedInputTokens;
  std::optional<int64_t> TotalTokens;
  std::optional<int64_t> ContextInputTokens;
  std::optional<double> CostUSD;
  bool UsageKnown = false;
  bool CostKnown = false;

  bool operator==(const CostItem&) const = default;
};

struct VersionItem {
  std::string ID;
  std::string File;
  kyn::Time CreatedAt;
  std::string Summary;

  bool operator==(const VersionItem&) const = default;
};

}  // namespace kyn::adapter
