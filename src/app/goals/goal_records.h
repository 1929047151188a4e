#pragma once
// The current session's goal as the snapshot carries it. kyn-core keeps the goal;
// the application only shows it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

struct GoalSnapshot {
  std::string SessionID;  // empty when there is no current session
  std::string Objective;
  std::string Status;
  std::optional<int64_t> TokenBudget;  // left out when none was set
  int64_t TokensUsed = 0;
  int64_t TimeUsedSeconds = 0;
  std::string GoalID;
  double EstimatedProgress = 0;  // never filled; left out while zero
  friend bool operator==(const GoalSnapshot&, const GoalSnapshot&) = default;
};
KYN_RECORD_FIELDS(GoalSnapshot, json::Field("sessionId", &Self::SessionID), json::Field("objective", &Self::Objective),
                  json::Field("status", &Self::Status),
                  json::Field("tokenBudget", &Self::TokenBudget, json::Emit::OmitAbsent),
                  json::Field("tokensUsed", &Self::TokensUsed), json::Field("timeUsedSeconds", &Self::TimeUsedSeconds),
                  json::Field("goalId", &Self::GoalID),
                  json::Field("estimatedProgress", &Self::EstimatedProgress, json::Emit::OmitEmpty));

// The token budget the page may give with a new goal: null or absent is none.
struct GoalTokenBudget {
  std::optional<int64_t> value;
};
// Fails on anything but a whole number. A value, not a record: read by hand to check it.
void from_json(const Json& j, GoalTokenBudget& b);
KYN_PAGE_AS(GoalTokenBudget, std::optional<int64_t>)

}  // namespace kyn::app
