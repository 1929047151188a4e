#pragma once
// Token usage and cost, and file versions.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/time.h"

namespace kyn::coreapi {

struct UsageSummary {
  int64_t Rounds = 0;
  // Absent when unknown.
  std::optional<int64_t> InputTokens;
  std::optional<int64_t> ReplyTokens;
  std::optional<int64_t> CachedInputTokens;
  std::optional<int64_t> TotalTokens;
  std::optional<double> CostUSD;
  int64_t UnknownUsageRounds = 0;
  int64_t UnknownCostRounds = 0;

  bool operator==(const UsageSummary&) const = default;
};

// One model round.
struct CostItem {
  kyn::Time Time;
  std::string Model;  // omit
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
  std::string File;  // omit
  kyn::Time CreatedAt;
  std::string Summary;  // omit

  bool operator==(const VersionItem&) const = default;
};

struct VersionIDRequest {
  std::string ID;  // always written

  bool operator==(const VersionIDRequest&) const = default;
};

void to_json(Json& j, const UsageSummary& v);
void from_json(const Json& j, UsageSummary& v);
void to_json(Json& j, const CostItem& v);
void from_json(const Json& j, CostItem& v);
void to_json(Json& j, const VersionItem& v);
void from_json(const Json& j, VersionItem& v);
void to_json(Json& j, const VersionIDRequest& v);
void from_json(const Json& j, VersionIDRequest& v);

}  // namespace kyn::coreapi
