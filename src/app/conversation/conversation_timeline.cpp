/*
 * Builds runtime entries, appends them to a message's bounded timeline and merges structured turn
 * results into the same message. Both kinds of change end by recomputing RuntimeSummary, so the
 * summary follows the newest entry and the state held at that moment. The functions that take a
 * session look the message up by id and leave everything alone when it is not found. The title
 * readers walk the timeline from newest to oldest, and the text for a closed stream builds on one
 * of them.
 */
#include "app/conversation/conversation_timeline.h"

#include <algorithm>

#include "app/conversation/conversation_items.h"
#include "app/conversation/conversation_readers.h"
#include "app/conversation/session_title.h"
#include "app/conversation/status_text.h"
#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "app/id/id.h"

namespace kyn::app::conv {
namespace {

// The value is trimmed before the test, so one made of white space alone also takes the fallback.
std::string orDefault(std::string_view v, std::string_view fallback) {
  std::string t = trimSpace(v);
  return t.empty() ? std::string(fallback) : t;
}

}  // namespace

RuntimeEvent newRuntimeEvent(const ChatMessage& message, std::string_view type, std::string_view title,
                             std::string_view detail, std::string_view status, const Clock& clock) {
  Time now = clock.Now();
  RuntimeEvent e;
  e.ID = newID("runtime", clock);
  e.Type = orDefault(type, "progress");
  e.Title = orDefault(title, "正在运行");
  e.Detail = trimSpace(detail);
  e.Status = orDefault(status, "running");
  e.Timestamp = FormatRFC3339(localTime(now));
  // The duration runs from the message's creation to now. An unreadable CreatedAt leaves created
  // equal to now and gives 0, and the clamp below turns a creation time in the future into 0 as
  // well.
  Time created = now;
  if (auto parsed = ParseRFC3339(message.CreatedAt); parsed) created = *parsed;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.Sub(created)).count();
  e.DurationMS = std::max<int64_t>(ms, 0);
  return e;
}

void appendRuntimeEventToMessage(ChatMessage& message, RuntimeEvent entry, const Clock& clock) {
  if (trimSpace(entry.ID).empty()) entry.ID = newID("runtime", clock);
  if (trimSpace(entry.Timestamp).empty()) entry.Timestamp = nowText(clock);
  if (trimSpace(entry.Status).empty()) entry.Status = "running";
  // Has to be copied before the push_back below moves the entry away.
  message.UpdatedAt = entry.Timestamp;
  message.RuntimeEvents.push_back(std::move(entry));
  auto& events = message.RuntimeEvents;
  if (events.size() > kMaxTimelineEntries) {
    // Cuts from the front so that the newest entries stay: with 201 entries, end minus 200 is
    // index 1 and just the oldest one goes.
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kMaxTimelineEntries));
  }
  message.RuntimeSummary = runtimeSummaryForMessage(message);
}

void appendRuntimeEventLocked(sessionState* session, std::string_view messageID, std::string_view type,
                              std::string_view title, std::string_view detail, std::string_view status,
                              const Clock& clock) {
  ChatMessage* m = findSessionMessageByID(session, messageID);
  if (!m) return;
  appendRuntimeEventToMessage(*m, newRuntimeEvent(*m, type, title, detail, status, clock), clock);
}

StructuredResults structuredResultsFromPayload(const Json& payload) {
  StructuredResults r;
  r.ImplementationResult = runtimeNestedStringValue(payload, {"implementation_result"});
  r.VerificationResult = runtimeNestedStringValue(payload, {"verification_result"});
  std::string verdict = runtimeNestedStringValue(payload, {"verification_verdict"});
  // Touches ASCII letters only: 'a' (97) minus 32 is 'A' (65), while the bytes of multi-byte UTF-8
  // text pass through unchanged.
  std::transform(verdict.begin(), verdict.end(), verdict.begin(), [](unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c);
  });
  r.VerificationVerdict = verdict;
  r.VerificationSummary = runtimeNestedStringValue(payload, {"verification_summary"});
  r.VerificationCovered = compactStrings(runtimeNestedStringSliceValue(payload, {"verification_covered_checks"}));
  r.VerificationOpenRisks = compactStrings(runtimeNestedStringSliceValue(payload, {"verification_open_risks"}));
  r.VerificationEvidence = compactStrings(runtimeNestedStringSliceValue(payload, {"verification_evidence"}));
  return r;
}

void applyStructuredResultToMessageLocked(sessionState* session, std::string_view messageID, const Json& payload) {
  if (!payload.is_object() || payload.empty()) return;
  ChatMessage* m = findSessionMessageByID(session, messageID);
  if (!m) return;
  StructuredResults r = structuredResultsFromPayload(payload);
  // An empty value leaves the field alone, so a payload with only some of the results keeps what
  // earlier payloads set.
  auto setText = [](std::string& field, std::string& v) {
    if (!v.empty()) field = std::move(v);
  };
  auto setList = [](std::vector<std::string>& field, std::vector<std::string>& v) {
    if (!v.empty()) field = std::move(v);
  };
  setText(m->ImplementationResult, r.ImplementationResult);
  setText(m->VerificationResult, r.VerificationResult);
  setText(m->VerificationVerdict, r.VerificationVerdict);
  setText(m->VerificationSummary, r.VerificationSummary);
  setList(m->VerificationCovered, r.VerificationCovered);
  setList(m->VerificationOpenRisks, r.VerificationOpenRisks);
  setList(m->VerificationEvidence, r.VerificationEvidence);
  m->RuntimeSummary = runtimeSummaryForMessage(*m);
}

std::string lastRuntimeEventTitle(const sessionState* session, std::string_view messageID) {
  const ChatMessage* m = findSessionMessageByID(session, messageID);
  if (!m) return {};
  for (auto it = m->RuntimeEvents.rbegin(); it != m->RuntimeEvents.rend(); ++it) {
    std::string t = trimSpace(it->Title);
    if (!t.empty()) return t;
  }
  return {};
}

std::string lastRuntimeStepTitle(const sessionState* session, std::string_view messageID) {
  const ChatMessage* m = findSessionMessageByID(session, messageID);
  if (!m) return {};
  for (auto it = m->RuntimeEvents.rbegin(); it != m->RuntimeEvents.rend(); ++it) {
    // Either mark is enough: an entry of type "error" is passed over even while its status is
    // "running". Case and outer spaces do not matter.
    if (toLowerASCII(trimSpace(it->Status)) == "failed" || toLowerASCII(trimSpace(it->Type)) == "error") continue;
    std::string t = trimSpace(it->Title);
    if (!t.empty()) return t;
  }
  return {};
}

// Names the last step that did not fail, or gives the bare failure text when there is none. The
// joined text still passes through requestFailureMessage, which adds its prefix, or returns the
// timeout text if the step title holds the deadline phrase.
std::string runtimeClosedStreamMessage(const sessionState* session, std::string_view messageID) {
  std::string step = lastRuntimeStepTitle(session, messageID);
  if (step.empty()) return requestFailureMessage("");
  return requestFailureMessage("流式响应异常结束\n最近一步：" + step);
}

}  // namespace kyn::app::conv
