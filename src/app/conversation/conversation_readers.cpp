/*
 * Reads typed values out of JSON whose shape is not guaranteed. All lookups go through member,
 * which answers null for a missing key or a non-object, so the readers only have to check the type
 * of what they get. The runtime readers try several keys in order and take the first usable value,
 * and the nested ones then look inside "result". The optional-returning readers keep "wrong shape"
 * apart from "present but empty".
 */
#include "app/conversation/conversation_readers.h"

#include <cmath>
#include <limits>

#include "app/conversation/session_title.h"
#include "app/core/path_text.h"

namespace kyn::app::conv {
namespace {
// Lets member return a reference even when nothing is found; it has to outlive every caller, hence
// namespace scope.
const Json kNull;
}  // namespace

// The result points into the object passed in or at kNull, so it must not be kept after that
// object changes or is destroyed.
const Json& member(const Json& object, std::string_view key) {
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string runtimeStringValue(const Json& object, Keys keys) {
  if (!object.is_object()) return {};
  for (auto key : keys) {
    const Json& v = member(object, key);
    if (!v.is_string()) continue;
    std::string t = trimSpace(v.get_ref<const std::string&>());
    if (!t.empty()) return t;
  }
  return {};
}

std::string runtimeNestedStringValue(const Json& object, Keys keys) {
  // A value under any of the outer keys wins, even over an earlier key inside "result". The search
  // goes one level down and no further.
  std::string v = runtimeStringValue(object, keys);
  if (!v.empty()) return v;
  if (auto inner = metadataMap(member(object, "result"))) return runtimeStringValue(*inner, keys);
  return {};
}

std::vector<std::string> runtimeNestedStringSliceValue(const Json& object, Keys keys) {
  if (!object.is_object()) return {};
  for (auto key : keys) {
    // An empty list, or one holding only blanks and non-strings, does not end the search; the next
    // key is tried.
    auto list = metadataStringSlice(member(object, key));
    if (list && !list->empty()) return *list;
  }
  if (auto inner = metadataMap(member(object, "result"))) {
    for (auto key : keys) {
      auto list = metadataStringSlice(member(*inner, key));
      if (list && !list->empty()) return *list;
    }
  }
  return {};
}

// Numbers are not texts: the JSON reader keeps no textual form of them.
std::string metadataString(const Json& value) {
  if (!value.is_string()) return {};
  return trimSpace(value.get_ref<const std::string&>());
}

std::optional<std::vector<std::string>> metadataStringSlice(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : value) {
    std::string s = metadataString(v);
    if (!s.empty()) out.push_back(std::move(s));
  }
  return compactStrings(out);
}

std::optional<Json> metadataMap(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  return value;
}

RuntimeEvent runtimeEventFromMetadata(const Json& object) {
  RuntimeEvent e;
  e.ID = metadataString(member(object, "id"));
  e.Type = metadataString(member(object, "type"));
  e.Title = metadataString(member(object, "title"));
  e.Detail = metadataString(member(object, "detail"));
  e.Status = metadataString(member(object, "status"));
  e.Timestamp = metadataString(member(object, "timestamp"));
  // A non-object argument needs no check here, since member gives null for each key and the record
  // stays blank.
  e.DurationMS = json::SaturatedInteger<int64_t>(member(object, "durationMs"));
  return e;
}

// An empty array gives an empty list, not nullopt; only a value that is no array is absent.
std::optional<std::vector<RuntimeEvent>> metadataRuntimeEvents(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<RuntimeEvent> out;
  for (const auto& v : value) {
    if (v.is_object()) out.push_back(runtimeEventFromMetadata(v));
  }
  return out;
}

std::optional<MessageChangeSet> metadataChangeSet(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  MessageChangeSet cs;
  // The record conversion can throw on mistyped members. Catching it here keeps a damaged entry
  // from escaping as an exception and reports it as absent.
  try {
    value.get_to(cs);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (trimSpace(cs.ID).empty() || cs.Files.empty()) return std::nullopt;
  return cs;
}

std::optional<TurnRollback> metadataTurnRollback(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  TurnRollback rb;
  try {
    value.get_to(rb);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // One filled part is enough: a rollback with just an assistant message id is kept.
  if (trimSpace(rb.UserMessageID).empty() && trimSpace(rb.AssistantMessageID).empty() && rb.Files.empty()) {
    return std::nullopt;
  }
  return rb;
}

std::optional<ContextBreakdown> metadataBreakdown(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ContextBreakdown b;
  b.Messages = json::SaturatedInteger<int64_t>(member(value, "messages"));
  // These keys are in snake case, while the ContextBreakdown record is written as "systemTools"
  // and the like, so its own JSON is not input for this reader.
  b.SystemTools = json::SaturatedInteger<int64_t>(member(value, "system_tools"));
  b.McpTools = json::SaturatedInteger<int64_t>(member(value, "mcp_tools"));
  b.Skills = json::SaturatedInteger<int64_t>(member(value, "skills"));
  b.SystemPrompt = json::SaturatedInteger<int64_t>(member(value, "system_prompt"));
  b.Other = json::SaturatedInteger<int64_t>(member(value, "other"));
  return b;
}

}  // namespace kyn::app::conv
