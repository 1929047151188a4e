/*
 * Plain value records for token usage, cost and file versions, each followed by a field list that
 * ties its members to JSON keys. Optionals keep unknown apart from zero, and the emit marks say
 * when a key is left out. The converters in usage.cpp repeat the same keys and rules and have to
 * agree with these lists.
 */
#pragma once
// Token usage and cost, and file versions.

#include <cstdint>
#include <optional>
#include <string>

#include "base/record_fields.h"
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
  // Plain counts without an emit mark below, so they are written even at zero, as Rounds is.
  int64_t UnknownUsageRounds = 0;
  int64_t UnknownCostRounds = 0;

  // Compares member by member: an absent count differs from a zero one, and CostUSD must match
  // exactly, with no tolerance.
  bool operator==(const UsageSummary&) const = default;
};
KYN_RECORD_FIELDS(UsageSummary, json::Field("rounds", &Self::Rounds),
                  json::Field("input_tokens", &Self::InputTokens, json::Emit::OmitAbsent),
                  json::Field("reply_tokens", &Self::ReplyTokens, json::Emit::OmitAbsent),
                  json::Field("cached_input_tokens", &Self::CachedInputTokens, json::Emit::OmitAbsent),
                  json::Field("total_tokens", &Self::TotalTokens, json::Emit::OmitAbsent),
                  json::Field("cost_usd", &Self::CostUSD, json::Emit::OmitAbsent),
                  json::Field("unknown_usage_rounds", &Self::UnknownUsageRounds),
                  json::Field("unknown_cost_rounds", &Self::UnknownCostRounds));

// One model round.
struct CostItem {
  // The member hides the type's name inside this struct, so the type has to be written with its
  // kyn:: prefix.
  kyn::Time Time;
  std::string Model;  // omit
  std::optional<int64_t> InputTokens;
  std::optional<int64_t> ReplyTokens;
  std::optional<int64_t> CachedInputTokens;
  std::optional<int64_t> TotalTokens;
  std::optional<int64_t> ContextInputTokens;
  std::optional<double> CostUSD;
  // These flags are stored, not worked out from the optionals above, so code that fills a record
  // has to set both.
  bool UsageKnown = false;
  bool CostKnown = false;

  bool operator==(const CostItem&) const = default;
};
// OmitEmpty is used for the string, where empty means nothing to report, and OmitAbsent for the
// optionals, where a held zero is still a value to write.
KYN_RECORD_FIELDS(CostItem, json::Field("time", &Self::Time), json::Field("model", &Self::Model, json::Emit::OmitEmpty),
                  json::Field("input_tokens", &Self::InputTokens, json::Emit::OmitAbsent),
                  json::Field("reply_tokens", &Self::ReplyTokens, json::Emit::OmitAbsent),
                  json::Field("cached_input_tokens", &Self::CachedInputTokens, json::Emit::OmitAbsent),
                  json::Field("total_tokens", &Self::TotalTokens, json::Emit::OmitAbsent),
                  json::Field("context_input_tokens", &Self::ContextInputTokens, json::Emit::OmitAbsent),
                  json::Field("cost_usd", &Self::CostUSD, json::Emit::OmitAbsent),
                  json::Field("usage_known", &Self::UsageKnown), json::Field("cost_known", &Self::CostKnown));

struct VersionItem {
  std::string ID;
  std::string File;  // omit
  kyn::Time CreatedAt;
  std::string Summary;  // omit

  bool operator==(const VersionItem&) const = default;
};
KYN_RECORD_FIELDS(VersionItem, json::Field("id", &Self::ID), json::Field("file", &Self::File, json::Emit::OmitEmpty),
                  json::Field("created_at", &Self::CreatedAt),
                  json::Field("summary", &Self::Summary, json::Emit::OmitEmpty));

struct VersionIDRequest {
  std::string ID;  // always written

  bool operator==(const VersionIDRequest&) const = default;
};
KYN_RECORD_FIELDS(VersionIDRequest, json::Field("id", &Self::ID));

}  // namespace kyn::coreapi
