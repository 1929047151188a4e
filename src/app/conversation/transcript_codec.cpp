/*
 * Converts chat messages to the session messages kyn-core stores and back. An assistant message
 * with items becomes one record per item plus one per tool result, tied together by "turn_id";
 * other messages become a single record, and interface fields travel under "kyn_gui". Decoding
 * joins neighbouring records of one turn into a message, rebuilds its items and then matches tool
 * results to their calls by id. TranscriptEncoder keeps its last input and output side by side, so
 * unchanged messages need no second encoding.
 */
#include "app/conversation/transcript_codec.h"

#include <cstdint>
#include <limits>
#include <unordered_map>

#include "adapter/core_handle.h"
#include "adapter/gateway.h"
#include "app/conversation/conversation_readers.h"
#include "app/conversation/file_references.h"
#include "app/conversation/session_title.h"
#include "app/conversation/status_text.h"
#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "app/id/id.h"

namespace kyn::app::conv {
namespace {

// A blank value writes no key, so a reader sees a missing member and keeps its default.
void putTrimmed(Json& obj, const char* key, std::string_view value) {
  std::string t = trimSpace(value);
  if (!t.empty()) obj[key] = std::move(t);
}

void putList(Json& obj, const char* key, const std::vector<std::string>& values) {
  auto list = compactStrings(values);
  if (!list.empty()) obj[key] = std::move(list);
}

// A tool name alone is enough, so an item with a blank or unfamiliar kind can still be written as
// a call.
bool isToolCall(const ThreadItem& item) {
  return item.Kind == "tool_call" || !trimSpace(item.ToolName).empty();
}

}  // namespace

// ---------------------------------------------------------------- encoding

Json runtimeEventsToMetadata(const std::vector<RuntimeEvent>& events) {
  Json out = Json::array();
  for (const auto& e : events) {
    Json o = Json::object();
    putTrimmed(o, "id", e.ID);
    putTrimmed(o, "type", e.Type);
    putTrimmed(o, "title", e.Title);
    putTrimmed(o, "detail", e.Detail);
    putTrimmed(o, "status", e.Status);
    putTrimmed(o, "timestamp", e.Timestamp);
    if (e.DurationMS > 0) o["durationMs"] = e.DurationMS;
    out.push_back(std::move(o));
  }
  return out;
}

Json runtimeMetadataFromChatMessage(const ChatMessage& m) {
  Json gui = Json::object();
  if (m.retryStart) gui["retryStart"] = true;
  // The typed text is kept separately because the outgoing Content of a user message gets file
  // references added by fileReferenceSessionContent.
  if (m.Role == "user" && !m.Attachments.empty()) {
    gui["fileReferenceContent"] = m.Content;
    gui["fileReferences"] = m.Attachments;
  }
  putTrimmed(gui, "id", m.ID);
  putTrimmed(gui, "state", m.State);
  putTrimmed(gui, "updatedAt", m.UpdatedAt);
  putTrimmed(gui, "runtimeSummary", m.RuntimeSummary);
  putTrimmed(gui, "implementationResult", m.ImplementationResult);
  putTrimmed(gui, "verificationResult", m.VerificationResult);
  putTrimmed(gui, "verificationVerdict", m.VerificationVerdict);
  putTrimmed(gui, "verificationSummary", m.VerificationSummary);
  putList(gui, "verificationCoveredChecks", m.VerificationCovered);
  putList(gui, "verificationOpenRisks", m.VerificationOpenRisks);
  putList(gui, "verificationEvidence", m.VerificationEvidence);
  if (!m.RuntimeEvents.empty()) gui["runtimeEvents"] = runtimeEventsToMetadata(m.RuntimeEvents);
  // Null when no field was set, so a plain message carries no empty "kyn_gui" wrapper.
  if (gui.empty()) return nullptr;
  return Json{{"kyn_gui", std::move(gui)}};
}

std::shared_ptr<coreapi::MessageChangeSet> coreAPIChangeSetFromChatMessage(const std::optional<MessageChangeSet>& cs) {
  return cs ? std::make_shared<coreapi::MessageChangeSet>(*cs) : nullptr;
}

std::shared_ptr<coreapi::TurnRollback> coreAPITurnRollbackFromChatMessage(const std::optional<TurnRollback>& rb) {
  return rb ? std::make_shared<coreapi::TurnRollback>(*rb) : nullptr;
}

SessionMessage sessionMessageContentFromChat(const ChatMessage& m, const Clock& clock) {
  SessionMessage out;
  out.Role = trimSpace(m.Role);
  out.Type = "text";
  out.Content = m.Role == "user" ? fileReferenceSessionContent(m) : m.Content;
  out.Time = parseTime(m.CreatedAt, clock);
  out.ImagePaths = imagePathsFromAttachments(m.Attachments);
  out.Metadata = runtimeMetadataFromChatMessage(m);
  out.ChangeSet = coreAPIChangeSetFromChatMessage(m.ChangeSet);
  out.Rollback = coreAPITurnRollbackFromChatMessage(m.Rollback);
  return out;
}

std::shared_ptr<const Json> sharedItemMetadata(const Json& messageMetadata) {
  const Json& gui = member(messageMetadata, "kyn_gui");
  // A null pointer tells buildItemMetadata that there is no block to reserve a place for.
  if (!gui.is_object() || gui.empty()) return nullptr;
  // Cloned here: the mapping to kyn-core's records clones only an item's own metadata.
  return std::make_shared<const Json>(adapter::cloneSessionMessageMetadata(Json{{"kyn_gui", gui}}));
}

Json buildItemMetadata(std::string_view turnID, const ThreadItem& item, const std::shared_ptr<const Json>& shared) {
  Json md = Json::object();
  // This key marks a record as an item: threadItemFromSessionMessage gives nothing for a record
  // without it.
  md["item_id"] = item.ID;
  putTrimmed(md, "turn_id", turnID);
  if (!trimSpace(item.StartedAt).empty()) md["startedAt"] = item.StartedAt;
  if (item.DurationMS > 0) md["durationMs"] = item.DurationMS;
  if (shared && shared->contains("kyn_gui")) md["kyn_gui"] = nullptr;  // its place; the value is shared
  return md;
}

SessionMessage sessionMessageFromThreadItem(std::string_view turnID, const ThreadItem& item, std::string_view createdAt,
                                            std::shared_ptr<const Json> shared,
                                            std::shared_ptr<coreapi::MessageChangeSet> changeSet,
                                            std::shared_ptr<coreapi::TurnRollback> rollback, const Clock& clock) {
  SessionMessage out;
  out.Role = "assistant";
  out.Type = "assistant";
  out.Time = parseTime(createdAt, clock);
  out.Metadata = buildItemMetadata(turnID, item, shared);
  // The block is attached only where buildItemMetadata has reserved its key. The pointer may be
  // moved here because that call has already read it.
  if (out.Metadata.contains("kyn_gui")) out.SharedMetadata = std::move(shared);
  out.ChangeSet = std::move(changeSet);
  out.Rollback = std::move(rollback);
  // The named kinds are tested ahead of isToolCall, which is also true for a reasoning, plan or
  // status item that happens to have a tool name.
  std::string kind = trimSpace(item.Kind);
  if (kind == "reasoning") {
    out.Metadata["kind"] = "reasoning";
    out.Content = item.Reasoning;
  } else if (kind == "plan") {
    out.Metadata["kind"] = "plan";
    out.Content = item.Text;
  } else if (kind == "status") {
    out.Metadata["kind"] = "status";
    if (!trimSpace(item.Level).empty()) out.Metadata["level"] = item.Level;
    out.Content = item.Text;
  } else if (isToolCall(item)) {
    out.Metadata["tool_call"] = Json{{"id", item.ID}, {"name", item.ToolName}, {"arguments", item.ToolArgs}};
    if (item.Approval) out.Metadata["approval"] = *item.Approval;
  } else {
    // No kind is written here: on reading, a record with neither a known kind nor a "tool_call" is
    // taken for an agent message.
    out.Content = item.Text;
  }
  return out;
}

SessionMessage sessionMessageToolResult(std::string_view turnID, const ThreadItem& item, std::string_view createdAt,
                                        const Clock& clock) {
  ItemToolResult r = item.ToolResult.value_or(ItemToolResult{});
  SessionMessage out;
  out.Role = "tool";
  out.Type = "tool";
  // Content gets the trimmed output, while "display" below keeps the output with its white space,
  // and extractItemToolResult prefers that one.
  out.Content = trimSpace(r.Output);
  out.Time = parseTime(createdAt, clock);
  out.Metadata = Json{{"tool_call_id", item.ID}};
  putTrimmed(out.Metadata, "turn_id", turnID);
  out.Metadata["kyn_gui_tool_result"] =
      Json{{"status", r.Status}, {"display", r.Output}, {"error", r.Error}, {"duration_ms", r.DurationMS}};
  return out;
}

std::vector<SessionMessage> sessionMessagesFromChatMessages(const std::vector<ChatMessage>& messages,
                                                            const Clock& clock) {
  std::vector<SessionMessage> out;
  for (const auto& m : messages) {
    auto part = sessionMessagesFromChatMessage(m, clock);
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return out;
}

std::vector<SessionMessage> sessionMessagesFromChatMessage(const ChatMessage& m, const Clock& clock) {
  // Without items the message is one record with no "turn_id", even for an assistant, so decoding
  // sends it through fromRuntime and not through a turn group.
  if (trimSpace(m.Role) != "assistant" || m.Items.empty()) return {sessionMessageContentFromChat(m, clock)};
  // Built once per message and shared by pointer, so a turn of many items does not carry a copy of
  // the timeline, change set and rollback in each record.
  auto gui = sharedItemMetadata(runtimeMetadataFromChatMessage(m));
  auto cs = coreAPIChangeSetFromChatMessage(m.ChangeSet);
  auto rb = coreAPITurnRollbackFromChatMessage(m.Rollback);
  std::string turnID = trimSpace(m.turnID);
  std::vector<SessionMessage> out;
  out.reserve(m.Items.size() + 1);
  for (const auto& item : m.Items) {
    out.push_back(sessionMessageFromThreadItem(turnID, item, m.CreatedAt, gui, cs, rb, clock));
    // The result follows its call directly and has the same turn id, which keeps both in one group
    // when the list is read back.
    if (item.Kind == "tool_call" && item.ToolResult) {
      out.push_back(sessionMessageToolResult(turnID, item, m.CreatedAt, clock));
    }
  }
  return out;
}

namespace {

constexpr size_t kNone = SIZE_MAX;

// For each message, the earlier one it continues: the one at its place when the ids
// agree, else the first with its id; `keeps(i, j)` has the last word, and each earlier
// one is continued at most once.
template <class Now, class Before, class Keeps>
std::vector<size_t> continuedFrom(const Now& now, const Before& before, Keeps keeps) {
  std::vector<size_t> from(now.size(), kNone);
  // Repeated ids must not claim the same earlier message twice: the encoder moves the earlier
  // records out, and a second claim would find them emptied.
  std::vector<bool> taken(before.size());
  // Usually a message sits where it sat last time; the index is for inserts and removals.
  std::optional<std::unordered_map<std::string_view, size_t>> byID;
  for (size_t i = 0; i < now.size(); ++i) {
    const ChatMessage& m = now[i];
    size_t j = kNone;
    // With a, b, c before and a, c now, a is found at its own place; c at place 1 meets b, and the
    // index gives 2.
    if (i < before.size() && before[i]->ID == m.ID) {
      j = i;
    } else {
      if (!byID) {
        // The keys are views of the id strings held by the earlier messages, which must therefore
        // stay alive and unchanged while the index is used. try_emplace keeps the first of
        // repeated ids.
        byID.emplace();
        byID->reserve(before.size());
        for (size_t k = 0; k < before.size(); ++k) byID->try_emplace(before[k]->ID, k);
      }
      if (auto it = byID->find(m.ID); it != byID->end()) j = it->second;
    }
    // When the candidate is taken or refused, no other with the same id is tried; the message then
    // counts as new.
    if (j != kNone && !taken[j] && keeps(i, j)) {
      taken[j] = true;
      from[i] = j;
    }
  }
  return from;
}

// The messages of a snapshot as references, for continuedFrom.
struct derefView {
  // Only a reference, so the snapshot must outlive the view.
  const TranscriptSnapshot& v;
  size_t size() const { return v.size(); }
  const ChatMessage& operator[](size_t i) const { return *v[i]; }
};

}  // namespace

// An unchanged message costs a comparison and a shared pointer instead of a deep copy. A changed
// one gets a new object and the earlier one is left alone, so older snapshots keep showing what
// they showed.
TranscriptSnapshot snapshotTranscript(const std::vector<ChatMessage>& messages, const TranscriptSnapshot& previous) {
  auto from = continuedFrom(messages, previous, [&](size_t i, size_t j) { return *previous[j] == messages[i]; });
  TranscriptSnapshot out;
  out.reserve(messages.size());
  for (size_t i = 0; i < messages.size(); ++i)
    out.push_back(from[i] != kNone ? previous[from[i]] : std::make_shared<const ChatMessage>(messages[i]));
  return out;
}

const std::vector<SessionMessage>& TranscriptEncoder::encode(const std::vector<ChatMessage>& messages,
                                                             const Clock& clock) {
  // Taking the snapshot against sources_ gives matched messages the very pointers the encoder
  // already holds, so the overload below can accept them without comparing contents again.
  return encode(snapshotTranscript(messages, sources_), clock);
}

// The returned reference is to encoded_, whose contents the next call moves out and replaces, so a
// caller has to be done with it or copy it by then.
const std::vector<SessionMessage>& TranscriptEncoder::encode(const TranscriptSnapshot& messages, const Clock& clock) {
  // Which earlier encoding each message keeps, if any.
  auto from = continuedFrom(derefView{messages}, sources_, [&](size_t i, size_t j) {
    // Messages stamped with the clock are ruled out first. The pointer test comes before the
    // comparison of contents because it is cheap and often settles the matter.
    return stable_[j] && (sources_[j] == messages[i] || *sources_[j] == *messages[i]);
  });

  // A kept message stays marked true, which is right because only stable ones can be kept.
  std::vector<bool> stable(messages.size(), true);
  // Message i owns the records from starts[i] up to, but not including, starts[i + 1]. Messages
  // that yield 1, 3 and 1 records give 0, 1, 4, 5, one entry more than there are messages.
  std::vector<size_t> starts;
  starts.reserve(messages.size() + 1);
  std::vector<SessionMessage> out;
  out.reserve(encoded_.size() + 4);
  try {
    for (size_t i = 0; i < messages.size(); ++i) {
      starts.push_back(out.size());
      if (size_t j = from[i]; j != kNone) {
        for (size_t k = starts_[j]; k < starts_[j + 1]; ++k) out.push_back(std::move(encoded_[k]));
        continue;
      }
      const ChatMessage& m = *messages[i];
      // An unreadable time is stamped with the clock at each save.
      stable[i] = ParseRFC3339(m.CreatedAt).has_value();
      for (auto& s : sessionMessagesFromChatMessage(m, clock)) out.push_back(std::move(s));
    }
  } catch (...) {
    // Some earlier encodings are moved out already.
    sources_.clear();
    // All four lists describe the same messages and are emptied together, so the next call encodes
    // everything afresh.
    stable_.clear();
    starts_.clear();
    encoded_.clear();
    throw;
  }
  // The closing bound, without which starts_[j + 1] would run past the end for the last message.
  starts.push_back(out.size());
  sources_ = messages;
  stable_ = std::move(stable);
  starts_ = std::move(starts);
  encoded_ = std::move(out);
  return encoded_;
}

// ---------------------------------------------------------------- decoding

std::string metadataTurnID(const Json& metadata) {
  if (!metadata.is_object() || metadata.empty()) return {};
  return metadataString(member(metadata, "turn_id"));
}

std::optional<MessageChangeSet> chatMessageChangeSetFromCoreAPI(const std::shared_ptr<coreapi::MessageChangeSet>& cs) {
  // A change set that lacks its id or has no files counts as absent, so fromTurnGroup goes on to
  // the next record.
  if (!cs || trimSpace(cs->ID).empty() || cs->Files.empty()) return std::nullopt;
  return *cs;
}

std::optional<TurnRollback> chatMessageTurnRollbackFromCoreAPI(const std::shared_ptr<coreapi::TurnRollback>& rb) {
  if (!rb) return std::nullopt;
  // Any one of the three is enough to keep a rollback; a record with none of them says nothing and
  // counts as absent.
  if (trimSpace(rb->UserMessageID).empty() && trimSpace(rb->AssistantMessageID).empty() && rb->Files.empty()) {
    return std::nullopt;
  }
  return *rb;
}

namespace {

// Looks in both places because an item's own metadata holds just a null under this key while the
// value sits in SharedMetadata.
const Json& guiMetadata(const SessionMessage& s) {
  return coreapi::MetadataMember(s.Metadata, s.SharedMetadata, "kyn_gui");
}

// Lays stored values over a message that already has its defaults: a blank or missing text or list
// leaves the field as it is. retryStart differs, for it becomes false unless a stored true is
// found.
void applyGuiMetadata(ChatMessage& m, const Json& value) {
  auto gui = metadataMap(value);
  if (!gui) return;
  // Acts on the user role alone, so the caller must set m.Role first. It replaces the attachments
  // that fromRuntime made from the image paths.
  restoreFileReferenceMetadata(m, *gui);
  const Json& retry = member(*gui, "retryStart");
  m.retryStart = retry.is_boolean() && retry.get<bool>();
  auto setText = [&](const char* key, std::string& field) {
    std::string v = metadataString(member(*gui, key));
    if (!v.empty()) field = std::move(v);
  };
  setText("id", m.ID);
  setText("state", m.State);
  setText("updatedAt", m.UpdatedAt);
  setText("runtimeSummary", m.RuntimeSummary);
  setText("implementationResult", m.ImplementationResult);
  setText("verificationResult", m.VerificationResult);
  setText("verificationVerdict", m.VerificationVerdict);
  setText("verificationSummary", m.VerificationSummary);
  auto setList = [&](const char* key, std::vector<std::string>& field) {
    auto v = metadataStringSlice(member(*gui, key));
    if (v && !v->empty()) field = std::move(*v);
  };
  setList("verificationCoveredChecks", m.VerificationCovered);
  setList("verificationOpenRisks", m.VerificationOpenRisks);
  setList("verificationEvidence", m.VerificationEvidence);
  if (auto events = metadataRuntimeEvents(member(*gui, "runtimeEvents")); events && !events->empty()) {
    m.RuntimeEvents = std::move(*events);
  }
  // fromTurnGroup and fromRuntime look at the records' own ChangeSet and Rollback after this, so
  // usable ones there override these two.
  if (auto cs = metadataChangeSet(member(*gui, "changeSet"))) m.ChangeSet = std::move(cs);
  if (auto rb = metadataTurnRollback(member(*gui, "rollback"))) m.Rollback = std::move(rb);
}

}  // namespace

// Sees only the metadata passed in, so for an item record it would find the null placeholder and
// change nothing.
void applyRuntimeMetadataToChatMessage(ChatMessage& m, const Json& metadata) {
  applyGuiMetadata(m, member(metadata, "kyn_gui"));
}

std::vector<bridgeRequestUserInputQuestion> requestUserInputQuestionsFromAny(const Json& list) {
  std::vector<bridgeRequestUserInputQuestion> out;
  if (!list.is_array()) return out;
  for (const auto& q : list) {
    // Questions and options that are not objects are skipped one by one, so a single bad entry
    // does not cost the rest of the list.
    if (!q.is_object()) continue;
    bridgeRequestUserInputQuestion question{.ID = metadataString(member(q, "id")),
                                            .Header = metadataString(member(q, "header")),
                                            .Question = metadataString(member(q, "question"))};
    const Json& options = member(q, "options");
    if (options.is_array()) {
      for (const auto& o : options) {
        if (!o.is_object()) continue;
        question.Options.push_back(
            {.Label = metadataString(member(o, "label")), .Description = metadataString(member(o, "description"))});
      }
    }
    out.push_back(std::move(question));
  }
  return out;
}

void populateApprovalFromMetadata(ThreadItem& item, const Json& value) {
  if (!value.is_object()) return;
  const Json& state = member(value, "state");
  // A state with text in it is what makes an approval; without one item.Approval stays unset
  // instead of holding an empty record.
  if (!state.is_string() || trimSpace(state.get_ref<const std::string&>()).empty()) return;
  ItemApprovalState a;
  a.State = state.get<std::string>();
  a.ApprovalID = metadataString(member(value, "approvalId"));
  a.Kind = metadataString(member(value, "kind"));
  a.Title = metadataString(member(value, "title"));
  a.Message = metadataString(member(value, "message"));
  a.RiskLevel = metadataString(member(value, "riskLevel"));
  a.Reason = metadataString(member(value, "reason"));
  a.Diff = metadataString(member(value, "diff"));
  a.DiffPath = metadataString(member(value, "diffPath"));
  a.ResolvedAt = metadataString(member(value, "resolvedAt"));
  if (member(value, "questions").is_array()) a.Questions = requestUserInputQuestionsFromAny(member(value, "questions"));
  item.Approval = std::move(a);
}

std::optional<ThreadItem> threadItemFromSessionMessage(const SessionMessage& message) {
  const Json& md = message.Metadata;
  std::string id = metadataString(member(md, "item_id"));
  // Tool results have no "item_id" and drop out here; backfillToolResults reads them once the
  // items exist.
  if (id.empty()) return std::nullopt;
  ThreadItem item;
  item.ID = id;
  item.StartedAt = metadataString(member(md, "startedAt"));
  item.DurationMS = json::SaturatedInteger<int64_t>(member(md, "durationMs"));
  // buildItemMetadata does not store an item's status, so a restored item counts as completed.
  item.Status = "completed";
  std::string kind = metadataString(member(md, "kind"));
  std::string content = trimSpace(message.Content);
  if (kind == "reasoning") {
    item.Kind = "reasoning";
    item.Reasoning = content;
  } else if (kind == "plan") {
    item.Kind = "plan";
    item.Text = content;
  } else if (kind == "status") {
    item.Kind = "status";
    item.Text = content;
    item.Level = metadataString(member(md, "level"));
  } else if (md.is_object() && md.contains("tool_call")) {
    item.Kind = "tool_call";
    // Operator[] on a const value requires the key to exist, which the branch condition has just
    // checked.
    const Json& call = md["tool_call"];
    if (call.is_object()) {
      if (const Json& n = member(call, "name"); n.is_string()) item.ToolName = n.get<std::string>();
      if (const Json& a = member(call, "arguments"); a.is_string()) item.ToolArgs = a.get<std::string>();
    }
    populateApprovalFromMetadata(item, member(md, "approval"));
  } else {
    item.Kind = "agent_message";
    item.Text = content;
  }
  return item;
}

ItemToolResult extractItemToolResult(const Json& object) {
  ItemToolResult r;
  if (const Json& s = member(object, "status"); s.is_string()) r.Status = s.get<std::string>();
  if (const Json& e = member(object, "error"); e.is_string()) r.Error = e.get<std::string>();
  // A missing status and "ok" both become "completed", and the three failure words become
  // "failed"; another value, such as "running", stays as it is.
  if (r.Status.empty() || r.Status == "ok")
    r.Status = "completed";
  else if (r.Status == "error" || r.Status == "denied" || r.Status == "failed")
    r.Status = "failed";
  // The text under "display" wins if it holds more than white space; otherwise "output" is used
  // when it is a string, and Output stays empty when neither fits.
  const Json& display = member(object, "display");
  if (display.is_string() && !trimSpace(display.get_ref<const std::string&>()).empty()) {
    r.Output = display.get<std::string>();
  } else if (const Json& out = member(object, "output"); out.is_string()) {
    r.Output = out.get<std::string>();
  }
  if (const Json& d = member(object, "duration_ms"); d.is_number()) r.DurationMS = json::SaturatedInteger<int64_t>(d);
  return r;
}

void backfillToolResults(const std::vector<const SessionMessage*>& group, std::vector<ThreadItem>& items) {
  std::unordered_map<std::string, size_t> byID;
  for (size_t i = 0; i < items.size(); ++i) {
    // If two calls share an id, the later one gets the result. Likewise, when several results name
    // one call, the last in the group replaces the earlier ones.
    if (items[i].Kind == "tool_call") byID[items[i].ID] = i;
  }
  if (byID.empty()) return;
  for (const SessionMessage* m : group) {
    if (toLowerASCII(trimSpace(m->Role)) != "tool") continue;
    auto hit = byID.find(metadataString(member(m->Metadata, "tool_call_id")));
    if (hit == byID.end()) continue;
    // A tool record without this block still gives a result: its plain text becomes the output and
    // the status is taken as completed.
    const Json& stored = member(m->Metadata, "kyn_gui_tool_result");
    items[hit->second].ToolResult = stored.is_object()
                                        ? extractItemToolResult(stored)
                                        : ItemToolResult{.Status = "completed", .Output = trimSpace(m->Content)};
  }
}

namespace {

ChatMessage fromTurnGroup(const std::vector<const SessionMessage*>& group, std::string id) {
  ChatMessage m;
  m.ID = std::move(id);
  m.Role = "assistant";
  m.State = "completed";
  if (group.empty()) return m;
  // The first record is enough for the time, turn id and interface fields, since the encoder gives
  // the items of a turn the same values.
  const SessionMessage& first = *group.front();
  m.CreatedAt = FormatRFC3339(first.Time);
  m.UpdatedAt = m.CreatedAt;
  m.turnID = metadataTurnID(first.Metadata);
  applyGuiMetadata(m, guiMetadata(first));
  // The first usable change set wins. The search has to go through the group because tool results
  // are written without one; the rollback below is found the same way.
  for (const SessionMessage* s : group) {
    if (auto cs = chatMessageChangeSetFromCoreAPI(s->ChangeSet)) {
      m.ChangeSet = std::move(cs);
      break;
    }
  }
  for (const SessionMessage* s : group) {
    if (auto rb = chatMessageTurnRollbackFromCoreAPI(s->Rollback)) {
      m.Rollback = std::move(rb);
      break;
    }
  }
  for (const SessionMessage* s : group) {
    if (auto item = threadItemFromSessionMessage(*s)) m.Items.push_back(std::move(*item));
  }
  // Has to come after the loop above, since results are matched to items that already exist.
  backfillToolResults(group, m.Items);
  // Computed late because the summary depends on the state and timeline, which the metadata may
  // have replaced.
  if (trimSpace(m.RuntimeSummary).empty()) m.RuntimeSummary = runtimeSummaryForMessage(m);
  return m;
}

ChatMessage fromRuntime(const SessionMessage& s, std::string id) {
  ChatMessage m;
  // Falls back from Role to Type and then to "assistant". This comes before applyGuiMetadata,
  // which restores file references by role.
  m.Role = trimSpace(s.Role);
  if (m.Role.empty()) m.Role = trimSpace(s.Type);
  if (m.Role.empty()) m.Role = "assistant";
  // Copied and not moved, because the id is needed again below if m.ID should turn out blank.
  m.ID = id;
  m.Content = trimSpace(s.Content);
  m.State = "completed";
  m.CreatedAt = FormatRFC3339(s.Time);
  m.UpdatedAt = m.CreatedAt;
  m.Attachments = makeAttachments(s.ImagePaths);
  applyGuiMetadata(m, guiMetadata(s));
  if (auto cs = chatMessageChangeSetFromCoreAPI(s.ChangeSet)) m.ChangeSet = std::move(cs);
  if (auto rb = chatMessageTurnRollbackFromCoreAPI(s.Rollback)) m.Rollback = std::move(rb);
  if (trimSpace(m.ID).empty()) m.ID = std::move(id);
  if (trimSpace(m.State).empty()) m.State = "completed";
  if (trimSpace(m.UpdatedAt).empty()) m.UpdatedAt = m.CreatedAt;
  if (trimSpace(m.RuntimeSummary).empty()) m.RuntimeSummary = runtimeSummaryForMessage(m);
  return m;
}

// A message kyn-core keeps without our own id is named after its time, kept rising
// through the list: every reading of the same stored list names it alike, so a
// refreshed transcript keeps the user's place and a search hit names the message
// the page shows.
struct storedIDs {
  // Starting at the lowest value lets a first message dated before 1970 keep its own number.
  int64_t last = std::numeric_limits<int64_t>::min();
  int64_t beyond = 0;  // named after the last nanosecond 64 bits hold (times after 2262)
};

std::string storedMessageID(const SessionMessage& s, storedIDs& ids) {
  // Records at 100, 100 and 90 nanoseconds are named history-100, history-101 and history-102. A
  // record without a time starts from 0 and is raised in the same way.
  int64_t t = s.Time.IsZero() ? 0 : s.Time.UnixNano();
  if (t <= ids.last) {
    // The highest number cannot be raised without overflow, so the names after it repeat that
    // number and add a counter: -1, -2 and so on.
    if (ids.last == std::numeric_limits<int64_t>::max())
      return "history-" + std::to_string(ids.last) + "-" + std::to_string(++ids.beyond);
    t = ids.last + 1;
  }
  ids.last = t;
  return "history-" + std::to_string(t);
}

}  // namespace

// The id comes from newID, so two readings may differ unless the metadata holds one;
// chatMessagesFromRuntime derives its ids from the stored times instead.
ChatMessage chatMessageFromTurnGroup(const std::vector<const SessionMessage*>& group, const Clock& clock) {
  return fromTurnGroup(group, newID("history", clock));
}

ChatMessage chatMessageFromRuntime(const SessionMessage& s, const Clock& clock) {
  return fromRuntime(s, newID("history", clock));
}

// Only neighbouring records are grouped. Turn ids a, a, none, a give three messages, because the
// record without a turn closes the first group and the last a opens another.
std::vector<ChatMessage> chatMessagesFromRuntime(const std::vector<SessionMessage>& messages) {
  std::vector<ChatMessage> out;
  std::vector<const SessionMessage*> group;
  std::string current;
  storedIDs last;
  auto close = [&] {
    if (group.empty()) return;
    // One id is drawn per finished message, from the group's first record. Drawing one per record
    // would shift the names that follow whenever times collide.
    out.push_back(fromTurnGroup(group, storedMessageID(*group.front(), last)));
    group.clear();
  };
  for (const auto& s : messages) {
    std::string turnID = metadataTurnID(s.Metadata);
    if (turnID.empty()) {
      // The open group has to be written first, since both the order of the output and the rising
      // ids depend on it.
      close();
      out.push_back(fromRuntime(s, storedMessageID(s, last)));
      current.clear();
      continue;
    }
    if (turnID != current) {
      close();
      current = turnID;
    }
    // The group points into the caller's list, which stays unchanged until the group is written.
    group.push_back(&s);
  }
  // Writes the last turn, which no later record has closed.
  close();
  return out;
}

}  // namespace kyn::app::conv
