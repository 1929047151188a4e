/*
 * Plain records that carry automations, their runs, palette commands and shell output between the
 * services and the front end. Each struct is followed by a macro listing its fields, so a field
 * added to a struct needs an entry there too. A save request comes in from the page, while
 * template cards are also what the scheduler builds its jobs from.
 */
#pragma once
// The records of automations, the command palette and one-off shell commands, as
// the front end receives them.

#include <string>
#include <vector>

#include "app/id/id.h"
#include "base/json.h"
#include "base/record_fields.h"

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
  // Compares every field, so two cards that differ only in nextRunAt are unequal.
  friend bool operator==(const AutomationTemplateCard&, const AutomationTemplateCard&) = default;
};
KYN_RECORD_FIELDS(AutomationTemplateCard, KYN_FIELD(id), KYN_FIELD(title), KYN_FIELD(description), KYN_FIELD(prompt),
                  KYN_FIELD(schedule), KYN_FIELD(enabled), KYN_FIELD(preset), KYN_FIELD(workspacePath),
                  KYN_FIELD(nextRunAt));

struct AutomationSaveRequest {
  // Names the template being edited. As an Id it arrives from the page without surrounding white
  // space, so a padded id still finds its template.
  Id originalId;
  std::string title;
  std::string description;
  std::string prompt;
  std::string schedule;
  bool enabled = false;
  // Trimmed on arrival like originalId: "\t/w " becomes "/w".
  Id workspacePath;
};
KYN_RECORD_FIELDS(AutomationSaveRequest, KYN_FIELD(originalId), KYN_FIELD(title), KYN_FIELD(description),
                  KYN_FIELD(prompt), KYN_FIELD(schedule), KYN_FIELD(enabled), KYN_FIELD(workspacePath));
KYN_RECORD_OBJECT(AutomationSaveRequest, "the save request is not an object");

// Starts out invalid, so a result nobody filled in does not pass as a good schedule.
struct CronVerifyResult {
  bool valid = false;
  std::string nextRun;
  std::string error;
};
KYN_RECORD_FIELDS(CronVerifyResult, KYN_FIELD(valid), KYN_FIELD(nextRun), KYN_FIELD(error));

struct AutomationRunCard {
  std::string id;
  std::string templateId;
  std::string title;
  std::string status;  // "queued", "running" or "failed"
  // For a failed run, the message of the error that ended it.
  std::string detail;
  std::string sessionId;
  std::string createdAt;
  std::string updatedAt;
  friend bool operator==(const AutomationRunCard&, const AutomationRunCard&) = default;
};
KYN_RECORD_FIELDS(AutomationRunCard, KYN_FIELD(id), KYN_FIELD(templateId), KYN_FIELD(title), KYN_FIELD(status),
                  KYN_FIELD(detail), KYN_FIELD(sessionId), KYN_FIELD(createdAt), KYN_FIELD(updatedAt));

struct CommandAction {
  std::string id;
  std::string command;
  std::string label;
  std::string description;
  std::string target;
};
KYN_RECORD_FIELDS(CommandAction, KYN_FIELD(id), KYN_FIELD(command), KYN_FIELD(label), KYN_FIELD(description),
                  KYN_FIELD(target));

// The panel of the last one-off shell command; all empty before the first.
struct BashState {
  std::string command;
  std::vector<std::string> output;  // oldest first, at most kBashOutputLines
  std::string status;               // "running", "completed" or "failed"
  std::string updatedAt;
};
KYN_RECORD_FIELDS(BashState, KYN_FIELD(command), KYN_FIELD(output), KYN_FIELD(status), KYN_FIELD(updatedAt));

inline constexpr size_t kBashOutputLines = 48;
inline constexpr size_t kAutomationRunCards = 20;

}  // namespace kyn::app::automation
