/*
 * Converts the usage, cost and version records to and from JSON with to_json and from_json pairs,
 * which the JSON library finds by argument-dependent lookup in the records' namespace. Both halves
 * of a pair spell out the same keys, and these match the field lists in usage.h, so renaming or
 * adding a key means changing all three places.
 */
#include "coreapi/usage.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;
using json::PutOptional;

void to_json(Json& j, const UsageSummary& v) {
  // Starting from an empty object discards whatever j held before, so the result carries this
  // record's keys alone.
  j = Json::object();
  j["rounds"] = v.Rounds;
  // The optional figures follow the OmitAbsent marks in usage.h: an unknown count leaves no key,
  // which a reader can tell from a known zero.
  PutOptional(j, "input_tokens", v.InputTokens);
  PutOptional(j, "reply_tokens", v.ReplyTokens);
  PutOptional(j, "cached_input_tokens", v.CachedInputTokens);
  PutOptional(j, "total_tokens", v.TotalTokens);
  PutOptional(j, "cost_usd", v.CostUSD);
  j["unknown_usage_rounds"] = v.UnknownUsageRounds;
  j["unknown_cost_rounds"] = v.UnknownCostRounds;
}

void from_json(const Json& j, UsageSummary& v) {
  Get(j, "rounds", v.Rounds);
  Get(j, "input_tokens", v.InputTokens);
  Get(j, "reply_tokens", v.ReplyTokens);
  Get(j, "cached_input_tokens", v.CachedInputTokens);
  Get(j, "total_tokens", v.TotalTokens);
  Get(j, "cost_usd", v.CostUSD);
  Get(j, "unknown_usage_rounds", v.UnknownUsageRounds);
  Get(j, "unknown_cost_rounds", v.UnknownCostRounds);
}

void to_json(Json& j, const CostItem& v) {
  j = Json::object();
  wire::PutTime(j, "time", v.Time);
  PutOmitEmpty(j, "model", v.Model);
  PutOptional(j, "input_tokens", v.InputTokens);
  PutOptional(j, "reply_tokens", v.ReplyTokens);
  PutOptional(j, "cached_input_tokens", v.CachedInputTokens);
  PutOptional(j, "total_tokens", v.TotalTokens);
  PutOptional(j, "context_input_tokens", v.ContextInputTokens);
  PutOptional(j, "cost_usd", v.CostUSD);
  j["usage_known"] = v.UsageKnown;
  j["cost_known"] = v.CostKnown;
}

void from_json(const Json& j, CostItem& v) {
  // Times go through the wire helpers in both directions; replace GetTime and PutTime together or
  // not at all.
  wire::GetTime(j, "time", v.Time);
  Get(j, "model", v.Model);
  Get(j, "input_tokens", v.InputTokens);
  Get(j, "reply_tokens", v.ReplyTokens);
  Get(j, "cached_input_tokens", v.CachedInputTokens);
  Get(j, "total_tokens", v.TotalTokens);
  Get(j, "context_input_tokens", v.ContextInputTokens);
  Get(j, "cost_usd", v.CostUSD);
  Get(j, "usage_known", v.UsageKnown);
  Get(j, "cost_known", v.CostKnown);
}

void to_json(Json& j, const VersionItem& v) {
  j = Json::object();
  // Written even when empty, unlike file and summary.
  j["id"] = v.ID;
  PutOmitEmpty(j, "file", v.File);
  wire::PutTime(j, "created_at", v.CreatedAt);
  PutOmitEmpty(j, "summary", v.Summary);
}

void from_json(const Json& j, VersionItem& v) {
  Get(j, "id", v.ID);
  Get(j, "file", v.File);
  wire::GetTime(j, "created_at", v.CreatedAt);
  Get(j, "summary", v.Summary);
}

void to_json(Json& j, const VersionIDRequest& v) {
  j = Json::object();
  j["id"] = v.ID;
}

void from_json(const Json& j, VersionIDRequest& v) {
  Get(j, "id", v.ID);
}

}  // namespace kyn::coreapi
