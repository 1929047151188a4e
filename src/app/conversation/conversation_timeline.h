#pragma once
// The bounded timeline of an assistant message and the structured results of a
// completed turn. Callers hold the state lock for writing.

#include <string>
#include <string_view>
#include <vector>

#include "app/conversation/conversation_records.h"
#include "base/clock.h"
#include "base/json.h"

namespace kyn::app::conv {

inline constexpr size_t kMaxTimelineEntries = 200;

RuntimeEvent newRuntimeEvent(const ChatMessage& message, std::string_view type, std::string_view title,
                             std::string_view detail, std::string_view status,
                             const Clock& clock = Clock::Real());
void appendRuntimeEventToMessage(ChatMessage& message, RuntimeEvent entry, const Clock& clock = Clock::Real());
// Finds the message by exact id; nothing happens without a session or a match.
void appendRuntimeEventLocked(sessionState* session, std::string_view messageID, std::string_view type,
                              std::string_view title, std::string_view detail, std::string_view status,
                              const Clock& clock = Clock::Real());

struct StructuredResults {
  std::string ImplementationResult;
  std::string VerificationResult;
  std::string VerificationVerdict;
  std::string VerificationSummary;
  std::vector<std::string> VerificationCovered;
  std::vector<std::string> VerificationOpenRisks;
  std::vector<std::string> VerificationEvidence;
};
StructuredResults structuredResultsFromPayload(const Json& payload);
void applyStructuredResultToMessageLocked(sessionState* session, std::string_view messageID, const Json& payload);

std::string lastRuntimeEventTitle(const sessionState* session, std::string_view messageID);
// Like lastRuntimeEventTitle, passing over failed steps and errors.
std::string lastRuntimeStepTitle(const sessionState* session, std::string_view messageID);
std::string runtimeClosedStreamMessage(const sessionState* session, std::string_view messageID);

}  // namespace kyn::app::conv
