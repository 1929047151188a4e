#pragma once
// The records of automations, the command palette and one-off shell commands, as
// the front end receives them.

#include <string>
#include <vector>

#include "base/json.h"

namespace kyn::app::automation {

struct AutomationTemplateCard {
  std::string id;
  std::string title;
  std::string description;
  std::string prompt;
  std::string schedule;  // empty: run by hand only
  bool enabled = false;
  bool preset = false;
  std::string workspacePath;
  std::string nextRunAt;
  friend bool operator==(const AutomationTemplateCard&, const AutomationTemplateCard&) = default;
};
void to_json(Json& j, const AutomationTemplateCard& c);

struct AutomationSaveRequest {
  std::string originalId;
  std::string title;
  std::string description;
  std::string prompt;
  std::string schedule;
  bool enabled = false;
  std::string workspacePath;
};
void from_json(const Json& j, AutomationSaveRequest& r);

struct CronVerifyResult {
  bool valid = false;
  std::string nextRun;
  std::string error;
};
void to_json(Json& j, const CronVerifyResult& r);

struct AutomationRunCard {
  std::string id;
  std::string templateId;
  std::string title;
  std::string status;  // "queued", "running" or "failed"
  std::string detail;
  std::string sessionId;
  std::string createdAt;
  std::string updatedAt;
  friend bool operator==(const AutomationRunCard&, const AutomationRunCard&) = default;
};
void to_json(Json& j, const AutomationRunCard& c);

struct CommandAction {
  std::string id;
  std::string command;
  std::string label;
  std::string description;
  std::string target;
};
void to_json(Json& j, const CommandAction& a);

// The panel of the last one-off shell command; all empty before the first.
struct BashState {
  std::string command;
  std::vector<std::string> output;  // oldest first, at most kBashOutputLines
  std::string status;               // "running", "completed" or "failed"
  std::string updatedAt;
};
void to_json(Json& j, const BashState& b);

inline constexpr size_t kBashOutputLines = 48;
inline constexpr size_t kAutomationRunCards = 20;

}  // namespace kyn::app::automation
