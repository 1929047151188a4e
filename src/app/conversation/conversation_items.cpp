/*
 * Applies item events and status texts to the ChatMessage of a reply, in place. A start adds or
 * replaces the entry with its id in Items, deltas append to that entry, and a completion replaces
 * it with the payload's content while settleItemDuration carries the timing over. Status lines
 * share the same list as entries of kind "status", and appendStatusItemWithID decides whether a
 * text rewrites one of them or adds another. The session-level setters look the message up by id,
 * change State and Items, and compute RuntimeSummary last because it is derived from the changed
 * message.
 */
#include "app/conversation/conversation_items.h"

#include <algorithm>
#include <chrono>

#include "app/conversation/conversation_readers.h"
#include "app/conversation/session_title.h"
#include "app/conversation/status_text.h"
#include "app/conversation/transcript_codec.h"
#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "app/id/id.h"
#include "base/time.h"

namespace kyn::app::conv {
namespace {

// A value that is not a string reads as "", so an id sent as the number 7 becomes an empty id
// instead of an error.
std::string textOf(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool isStatusKind(std::string_view kind) {
  return toLowerASCII(trimSpace(kind)) == "status";
}

}  // namespace

// Array texts are joined with no separator and other elements are skipped: ["a", 1, "b", null]
// gives "ab".
std::string joinStringSlice(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return {};
  std::string out;
  for (const auto& v : value) {
    if (v.is_string()) out += v.get_ref<const std::string&>();
  }
  return out;
}

std::string formatToolResultOutput(const Json& object) {
  const Json& display = member(object, "display");
  // Trimming serves the blank test alone: "  " falls through to "output", while " shown " is
  // returned with its spaces.
  if (display.is_string() && !trimSpace(display.get_ref<const std::string&>()).empty())
    return display.get<std::string>();
  return textOf(object, "output");
}

// Reads just the fields that belong to the kind; an unknown kind keeps its id and kind. A "status"
// in the payload is not read, since the event handlers set Status themselves.
std::optional<ThreadItem> extractThreadItem(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ThreadItem item;
  item.ID = textOf(value, "id");
  item.Kind = textOf(value, "kind");
  if (item.Kind == "agent_message" || item.Kind == "plan") {
    item.Text = textOf(value, "text");
  } else if (item.Kind == "reasoning") {
    item.Reasoning = joinStringSlice(member(value, "content"));
  } else if (item.Kind == "tool_call") {
    item.ToolName = textOf(value, "name");
    item.ToolArgs = textOf(value, "arguments");
    item.Category = textOf(value, "category");
    const Json& result = member(value, "result");
    if (result.is_object()) item.ToolResult = extractItemToolResult(result);
  } else if (item.Kind == "status") {
    item.Text = textOf(value, "text");
    item.Level = textOf(value, "level");
  }
  return item;
}

void stampItemStarted(ThreadItem& item, const Clock& clock) {
  if (trimSpace(item.StartedAt).empty()) item.StartedAt = FormatRFC3339Nano(clock.Now().UTC());
}

// Picks the duration in order: a positive one reported by the tool, then the item's own, then the
// previous entry's, then the time since StartedAt. With 42 from the tool, 5 on the item and 9
// before, the result is 42.
void settleItemDuration(ThreadItem& item, const ThreadItem* previous, const Clock& clock) {
  // Must come before the elapsed time is worked out, which needs the start time taken over here.
  if (previous) {
    if (trimSpace(item.StartedAt).empty()) item.StartedAt = previous->StartedAt;
    if (item.DurationMS <= 0 && previous->DurationMS > 0) item.DurationMS = previous->DurationMS;
  }
  if (item.Kind == "tool_call" && item.ToolResult && item.ToolResult->DurationMS > 0) {
    item.DurationMS = item.ToolResult->DurationMS;
    return;
  }
  // A duration already set stays, so settling an item again later does not stretch it.
  if (item.DurationMS > 0 || trimSpace(item.StartedAt).empty()) return;
  // The parser takes the fraction as optional, so one attempt covers both layouts.
  auto started = ParseRFC3339(item.StartedAt);
  if (!started) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().Sub(*started)).count();
  // A start time later than the clock would give a negative span; it counts as 0.
  item.DurationMS = std::max<int64_t>(ms, 0);
}

// Ids are compared untrimmed, and "" matches an entry with an empty id, so events without an id
// all address the same entry.
std::ptrdiff_t findItemIndex(const std::vector<ThreadItem>& items, std::string_view id) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].ID == id) return static_cast<std::ptrdiff_t>(i);
  }
  return kNoIndex;
}

void applyItemStarted(ChatMessage* message, const Json& payload, const Clock& clock) {
  if (!message || payload.is_null()) return;
  auto item = extractThreadItem(member(payload, "item"));
  if (!item) return;
  item->Status = "streaming";
  auto idx = findItemIndex(message->Items, item->ID);
  if (idx == kNoIndex) {
    stampItemStarted(*item, clock);
    message->Items.push_back(std::move(*item));
    return;
  }
  // This reference points into Items, so its start time and duration have to be read before the
  // assignment at the end overwrites the entry.
  const ThreadItem& old = message->Items[static_cast<size_t>(idx)];
  if (!trimSpace(old.StartedAt).empty()) {
    item->StartedAt = old.StartedAt;
  } else {
    stampItemStarted(*item, clock);
  }
  // extractThreadItem leaves the duration at 0, so a repeated start takes over the earlier one.
  // Text, arguments and result come from the new payload.
  if (item->DurationMS == 0) item->DurationMS = old.DurationMS;
  message->Items[static_cast<size_t>(idx)] = std::move(*item);
}

// A delta for an id that is not in the list is dropped, not kept for a later start.
void applyItemDelta(ChatMessage* message, const Json& payload) {
  if (!message || payload.is_null()) return;
  std::string itemID = textOf(payload, "item_id");
  std::string deltaType = trimSpace(textOf(payload, "delta_type"));
  std::string delta = textOf(payload, "delta");
  if (delta.empty()) return;
  auto idx = findItemIndex(message->Items, itemID);
  if (idx == kNoIndex) return;
  ThreadItem& item = message->Items[static_cast<size_t>(idx)];
  if (deltaType == "reasoning") {
    item.Reasoning += delta;
  } else if (deltaType == "tool_args") {
    // The types are matched after trimming; an empty, missing or unknown type falls through to
    // Text, whatever the item's kind.
    item.ToolArgs += delta;
  } else {
    item.Text += delta;
  }
}

void applyItemCompleted(ChatMessage* message, const Json& payload, const Clock& clock) {
  if (!message || payload.is_null()) return;
  auto item = extractThreadItem(member(payload, "item"));
  if (!item) return;
  item->Status = "completed";
  auto idx = findItemIndex(message->Items, item->ID);
  if (idx == kNoIndex) {
    // Stamp before settling: an item that never started then measures from now and gets a duration
    // near 0, unless its tool reported one.
    stampItemStarted(*item, clock);
    settleItemDuration(*item, nullptr, clock);
    message->Items.push_back(std::move(*item));
    return;
  }
  ThreadItem& old = message->Items[static_cast<size_t>(idx)];
  // Settling reads the old entry's timing, so it has to run before the move replaces that entry.
  settleItemDuration(*item, &old, clock);
  old = std::move(*item);
}

void finalizeMessageItems(ChatMessage* message, const Clock& clock) {
  if (!message) return;
  for (auto& item : message->Items) {
    if (!item.Status.empty() && item.Status != "streaming") continue;
    item.Status = "completed";
    settleItemDuration(item, nullptr, clock);
  }
}

bool isOpenStatus(std::string_view status) {
  return status == "waiting" || status == "streaming";
}

// Looks for a line to rewrite in this order: the one with the same key, the last item if it is a
// status line with equal text or still open, then the newest waiting line. Failing these it adds a
// line. Blank text does nothing.
void appendStatusItemWithID(ChatMessage& message, std::string_view id, std::string_view text, std::string_view level,
                            std::string_view status, const Clock& clock) {
  std::string t = trimSpace(text);
  if (t.empty()) return;
  std::string st = fallbackText(status, "completed");
  std::string key = trimSpace(id);
  // Leaves the ID alone: a waiting "prompt:1" line rewritten by a call without a key is still
  // "prompt:1".
  auto set = [&](ThreadItem& item) {
    item.Text = t;
    item.Level = std::string(level);
    item.Status = st;
  };
  auto& items = message.Items;
  if (!key.empty()) {
    for (auto& item : items) {
      if (item.Kind == "status" && item.ID == key) return set(item);
    }
  }
  if (!items.empty() && items.back().Kind == "status") {
    ThreadItem& last = items.back();
    if (trimSpace(last.Text) == t) {
      last.Level = std::string(level);
      last.Status = st;
      return;
    }
    if (isOpenStatus(last.Status)) return set(last);
  }
  // Reaches a waiting line that has other items after it, such as a tool call; a "streaming" line
  // is reused this way just when it is last.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->Kind == "status" && it->Status == "waiting") return set(*it);
  }
  items.push_back({.ID = key.empty() ? newID("status", clock) : key,
                   .Kind = "status",
                   .Text = t,
                   .Level = std::string(level),
                   .Status = st});
}

void appendStatusItem(ChatMessage* message, std::string_view text, std::string_view level, std::string_view status,
                      const Clock& clock) {
  if (!message) return;
  appendStatusItemWithID(*message, "", text, level, status, clock);
}

std::ptrdiff_t findStatusItemIndex(const std::vector<ThreadItem>& items, std::string_view id) {
  std::string key = trimSpace(id);
  if (key.empty()) return kNoIndex;
  for (size_t i = 0; i < items.size(); ++i) {
    // The kind is checked too, because a tool call may carry the same id as a status line.
    if (items[i].ID == key && isStatusKind(items[i].Kind)) return static_cast<std::ptrdiff_t>(i);
  }
  return kNoIndex;
}

std::ptrdiff_t findPendingStatusIndex(const std::vector<ThreadItem>& items) {
  // Testing before the decrement lets the unsigned index stop at 0 without wrapping round.
  for (size_t i = items.size(); i-- > 0;) {
    if (isStatusKind(items[i].Kind) && items[i].Status == "waiting") return static_cast<std::ptrdiff_t>(i);
  }
  return kNoIndex;
}

std::string promptStatusKey(std::string_view promptID) {
  std::string id = trimSpace(promptID);
  return id.empty() ? std::string() : "prompt:" + id;
}

// The pointer refers to an element of session->Messages, so it must not be kept across a change
// that can move or remove messages.
ChatMessage* findSessionMessageByID(sessionState* session, std::string_view messageID) {
  if (!session) return nullptr;
  return session->messageIndex.find(session->Messages, messageID);
}

const ChatMessage* findSessionMessageByID(const sessionState* session, std::string_view messageID) {
  return findSessionMessageByID(const_cast<sessionState*>(session), messageID);
}

// `state` goes to the message and `itemState` to the line, so a settled prompt can show
// "completed" while the reply goes back to "streaming".
void setMessageStatusWithItemStateKey(sessionState* session, std::string_view messageID, std::string_view key,
                                      std::string_view text, std::string_view level, std::string_view state,
                                      std::string_view itemState, const Clock& clock) {
  ChatMessage* m = findSessionMessageByID(session, messageID);
  if (!m) return;
  m->State = std::string(state);
  if (state == "failed" || state == "completed") m->IsPlaceholder = false;
  if (!trimSpace(text).empty()) appendStatusItemWithID(*m, key, text, level, itemState, clock);
  // The summary names the state: a stop or a failure ends a "running" one.
  m->RuntimeSummary = runtimeSummaryForMessage(*m);
}

void beginMessageStatusWithKey(sessionState* session, std::string_view messageID, std::string_view key,
                               std::string_view text, std::string_view level, const Clock& clock) {
  ChatMessage* m = findSessionMessageByID(session, messageID);
  if (!m) return;
  m->State = "waiting";
  m->IsPlaceholder = false;
  // A line left waiting would be taken over by the append below and keep its old ID. Closing it
  // first lets a new text get its own entry under `key`. Waiting tool calls are left alone.
  for (auto& item : m->Items) {
    if (isStatusKind(item.Kind) && item.Status == "waiting") item.Status = "completed";
  }
  if (!trimSpace(text).empty()) appendStatusItemWithID(*m, key, text, level, "waiting", clock);
  m->RuntimeSummary = runtimeSummaryForMessage(*m);
}

void completeAssistantMessage(sessionState* session, std::string_view messageID, const Clock& clock) {
  ChatMessage* m = findSessionMessageByID(session, messageID);
  if (!m) return;
  m->State = "completed";
  m->IsPlaceholder = false;
  // Runs before the summary so that it sees the settled items. Items that are "waiting" or
  // "failed" keep that status.
  finalizeMessageItems(m, clock);
  m->RuntimeSummary = runtimeSummaryForMessage(*m);
}

}  // namespace kyn::app::conv
