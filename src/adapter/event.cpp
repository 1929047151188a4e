#include "adapter/event.h"

#include <array>
#include <type_traits>
#include <utility>

#include "coreapi/bulk_decode.h"
#include "coreapi/text.h"

namespace kyn::adapter {

namespace {

using coreapi::Trim;

const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

std::unexpected<Error> decodeError(std::string_view what) {
  return Fail("decode event envelope: " + std::string(what));
}

// A text member: string or null; anything else makes the envelope invalid.
Status readText(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Ok();
  if (!it->is_string()) return decodeError(std::string("\"") + key + "\" is not a string");
  out = it->get<std::string>();
  return Ok();
}

bool isOneOf(std::string_view s, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (s == n) return true;
  return false;
}

const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Older names complete their payload so that handlers written for the canonical
// names find the tool name, the display text and a failure reason.
void normalizeTurnEventPayload(Json& payload, std::string_view received, std::string_view canonical) {
  if (!payload.is_object()) return;
  if (isOneOf(received, {"turn.item_started", "turn.item_delta", "turn.item_completed", "turn.waiting_approval"}) &&
      stringValue(payload, {"tool_name"}).empty()) {
    std::string tool = stringValue(payload, {"name", "tool"});
    if (tool.empty()) tool = nestedItemString(payload, {"name", "tool"});
    if (!tool.empty()) payload["tool_name"] = tool;
  }
  if (received == "turn.item_completed" && stringValue(payload, {"message", "display"}).empty()) {
    std::string display = nestedItemResultString(payload, {"display"});
    if (!display.empty()) payload["message"] = display;
  }
  if (canonical == "request.failed" && stringValue(payload, {"error", "message", "text"}).empty()) {
    if (received == "turn.cancelled")
      payload["error"] = "request cancelled";
    else if (received == "turn.interrupted")
      payload["error"] = "request interrupted";
  }
}

}  // namespace

namespace {

// A tree of our own gives its payload up; the caller's is copied.
template <class J>
Result<Envelope> decodeEnvelope(J&& j) {
  if (!j.is_object()) return Fail("decode event envelope: params are not a JSON object");
  Envelope e;
  const std::pair<const char*, std::string*> texts[] = {
      {"version", &e.Version},      {"event_id", &e.EventID},     {"event_type", &e.EventType},
      {"session_id", &e.SessionID}, {"thread_id", &e.ThreadID},   {"turn_id", &e.TurnID},
      {"agent_id", &e.AgentID},     {"request_id", &e.RequestID}, {"correlation_id", &e.CorrelationID},
      {"source", &e.Source},
  };
  for (auto& [key, out] : texts) KYN_TRY(readText(j, key, *out));
  if (auto it = j.find("timestamp"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return decodeError("\"timestamp\" is not a string");
    auto t = ParseRFC3339(it->template get_ref<const std::string&>());
    if (!t) return decodeError("\"timestamp\" is not an RFC 3339 time");
    e.Timestamp = *t;
  }
  if (auto it = j.find("payload"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return decodeError("\"payload\" is not a JSON object");
    if constexpr (std::is_const_v<std::remove_reference_t<J>>)
      e.Payload = *it;
    else
      e.Payload = std::move(*it);
  }
  return e;
}

}  // namespace

Result<Envelope> DecodeEnvelope(const Json& j) {
  return decodeEnvelope(j);
}

Result<Envelope> DecodeEnvelope(std::string_view json) {
  if (coreapi::TrimSpace(json).empty()) return decodeError("params are missing");
  // Events come many to a turn: the tree is built by the faster parser, and nlohmann's
  // parse is left to what that one refuses, for its verdict and its error.
  if (auto tree = coreapi::FastParseTree(json)) return decodeEnvelope(std::move(*tree));
  Json j;
  try {
    j = Json::parse(json);
  } catch (const nlohmann::json::parse_error& ex) {
    // The parser's own text quotes the input; keep params out of errors that get logged.
    return Fail("decode event envelope: malformed JSON at byte " + std::to_string(ex.byte));
  }
  return decodeEnvelope(std::move(j));
}

Json EncodeEnvelope(const Envelope& e) {
  Json j = Json::object();
  j["version"] = e.Version;
  j["event_id"] = e.EventID;
  j["event_type"] = e.EventType;
  json::PutOmitEmpty(j, "session_id", e.SessionID);
  json::PutOmitEmpty(j, "thread_id", e.ThreadID);
  json::PutOmitEmpty(j, "turn_id", e.TurnID);
  json::PutOmitEmpty(j, "agent_id", e.AgentID);
  json::PutOmitEmpty(j, "request_id", e.RequestID);
  json::PutOmitEmpty(j, "correlation_id", e.CorrelationID);
  j["timestamp"] = FormatRFC3339Nano(e.Timestamp);
  j["source"] = e.Source;
  if (e.Payload.is_object() && !e.Payload.empty()) j["payload"] = e.Payload;
  return j;
}

bool IsHostCommandEvent(std::string_view type) {
  return type == "browser.host.command" || type == "desktop.host.command" || type == "desktop.host.cancel";
}

std::string NormalizeEventType(std::string_view t) {
  static const std::array<std::pair<std::string_view, std::string_view>, 14> table{{
      {"turn.started", "request.started"},
      {"turn.item_started", "item.started"},
      {"turn.item_delta", "item.delta"},
      {"turn.item_completed", "item.completed"},
      {"turn.completed", "request.completed"},
      {"turn.error", "request.failed"},
      {"turn.cancelled", "request.failed"},
      {"turn.interrupted", "request.failed"},
      {"turn.waiting_approval", "approval.required"},
      {"turn.model_downshift", "text.reasoning"},
      {"turn.tool_loop_exhausted", "text.reasoning"},
      {"turn.context_window_exceeded", "text.reasoning"},
      {"turn.mid_compact", "text.reasoning"},
      {"turn.pre_compact", "text.reasoning"},
  }};
  for (auto& [from, to] : table)
    if (t == from) return std::string(to);
  return std::string(t);
}

std::optional<Json> ClonePayload(const Json& payload) {
  if (!payload.is_object() || payload.empty()) return std::nullopt;
  return payload;
}

std::string legacyTypeFromProtocol(std::string_view c) {
  if (c == "item.delta") return "TextDelta";
  if (c == "text.final") return "TextFinal";
  if (c == "request.failed") return "Error";
  if (c == "inquiry.required") return "Inquiry";
  if (c == "approval.required") return "ConfirmRequired";
  if (isOneOf(c,
              {"item.started", "item.completed", "text.reasoning", "agent.started", "agent.progress", "agent.completed",
               "agent.failed", "agent.cancelled", "task.started", "task.updated", "task.completed", "task.failed"}))
    return "ToolStep";
  return "";
}

std::string normalizeEventKind(std::string_view kind) {
  std::string trimmed = Trim(kind);
  std::string c = NormalizeEventType(trimmed);
  if (isOneOf(c, {"TextDelta", "item.delta", "ToolStep"})) return "item.delta";
  if (isOneOf(c, {"TextFinal", "text.final"})) return "text.final";
  if (isOneOf(c, {"TextReasoning", "text.reasoning"})) return "text.reasoning";
  if (isOneOf(c, {"ConfirmRequired", "approval.required"})) return "approval.required";
  if (isOneOf(c, {"Inquiry", "inquiry.required"})) return "inquiry.required";
  if (isOneOf(c, {"Error", "request.failed"})) return "request.failed";
  return trimmed;
}

std::string stringValue(const Json& payload, std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return "";
  for (auto key : keys) {
    const Json* v = member(payload, key);
    if (!v || !v->is_string()) continue;
    std::string s = Trim(v->get_ref<const std::string&>());
    if (!s.empty()) return s;
  }
  return "";
}

std::string nestedItemString(const Json& payload, std::initializer_list<std::string_view> keys) {
  const Json* item = member(payload, "item");
  return item ? stringValue(*item, keys) : "";
}

std::string nestedItemResultString(const Json& payload, std::initializer_list<std::string_view> keys) {
  const Json* item = member(payload, "item");
  const Json* result = item ? member(*item, "result") : nullptr;
  return result ? stringValue(*result, keys) : "";
}

std::string eventMessageFromPayload(std::string_view eventType, const Json& payload) {
  std::string kind = normalizeEventKind(eventType);
  if (isOneOf(kind, {"item.delta", "text.final", "text.reasoning"}))
    return stringValue(payload, {"delta", "text", "message"});
  if (kind == "approval.required") return stringValue(payload, {"message", "title", "text"});
  if (kind == "inquiry.required") return stringValue(payload, {"question", "message", "text"});
  if (kind == "request.failed") return stringValue(payload, {"error", "message", "text"});
  if (kind == "item.started" || kind == "item.completed") {
    std::string msg =
        kind == "item.started" ? stringValue(payload, {"message"}) : stringValue(payload, {"display", "message"});
    if (!msg.empty()) return msg;
    std::string tool = stringValue(payload, {"tool_name"});
    if (!tool.empty()) return (kind == "item.started" ? "调用工具: " : "工具完成: ") + tool;
  } else if (isOneOf(kind, {"agent.started", "agent.progress", "agent.completed", "agent.failed", "agent.cancelled",
                            "task.started", "task.updated", "task.completed", "task.failed"})) {
    return stringValue(payload, {"message", "display", "text", "label", "title", "tool_name"});
  }
  return stringValue(payload, {"message", "text", "question", "display", "error", "tool_name", "title"});
}

const Json& Event::payloadMap() const {
  if (Payload.is_object() && !Payload.empty()) return Payload;
  if (Data && Data->is_object()) return *Data;
  return emptyObject();
}

std::string Event::Kind() const {
  std::string k = normalizeEventKind(EventType);
  return k.empty() ? normalizeEventKind(Type) : k;
}

std::string Event::EffectiveRequestID() const {
  std::string id = Trim(RequestID);
  if (!id.empty()) return id;
  std::string kind = Kind();
  if (kind == "approval.required") return stringValue(payloadMap(), {"approval_id"});
  if (kind == "inquiry.required") return stringValue(payloadMap(), {"inquiry_id"});
  return "";
}

std::string Event::EffectiveMessage() const {
  std::string msg = Trim(Message);
  if (!msg.empty()) return msg;
  return eventMessageFromPayload(Kind(), payloadMap());
}

Event protocolEnvelopeToEvent(const Envelope& env) {
  Json payload = ClonePayload(env.Payload).value_or(Json::object());
  std::string canonical = NormalizeEventType(env.EventType);
  if (canonical != env.EventType) {
    payload["original_event_type"] = env.EventType;
    normalizeTurnEventPayload(payload, env.EventType, canonical);
  }

  Event ev;
  ev.TurnID = Trim(env.TurnID);
  if (ev.TurnID.empty()) ev.TurnID = stringValue(payload, {"turn_id"});
  ev.AgentID = Trim(env.AgentID);
  if (ev.AgentID.empty()) ev.AgentID = stringValue(payload, {"agent_id"});
  ev.RequestID = Trim(env.RequestID);
  if (ev.RequestID.empty()) {
    if (canonical == "inquiry.required")
      ev.RequestID = stringValue(payload, {"inquiry_id"});
    else if (canonical == "approval.required")
      ev.RequestID = stringValue(payload, {"approval_id"});
  }
  ev.Type = legacyTypeFromProtocol(canonical);
  ev.EventType = env.EventType;
  ev.Version = env.Version;
  ev.EventID = Trim(env.EventID);
  ev.SessionID = Trim(env.SessionID);
  ev.ThreadID = Trim(env.ThreadID);
  ev.CorrelationID = Trim(env.CorrelationID);
  ev.Source = Trim(env.Source);
  ev.Message = eventMessageFromPayload(env.EventType, payload);
  ev.Data = ClonePayload(payload);
  ev.Payload = std::move(payload);
  return ev;
}

Event newAdapterEvent(std::string_view eventType, std::string_view legacyType, std::string_view requestID,
                      std::string_view message, const Json& payload) {
  Json work = ClonePayload(payload).value_or(Json::object());
  auto put = [&work](const char* key, std::string_view text) {
    if (work.contains(key) || Trim(text).empty()) return;
    work[key] = std::string(text);
  };
  if (isOneOf(eventType, {"item.delta", "text.final", "text.reasoning"})) {
    put("text", message);
  } else if (eventType == "approval.required") {
    put("approval_id", requestID);
    put("message", message);
  } else if (eventType == "inquiry.required") {
    put("inquiry_id", requestID);
    put("question", message);
  } else if (eventType == "request.failed") {
    put("error", message);
  } else {
    put("message", message);
  }

  Event ev;
  ev.Type = Trim(legacyType);
  ev.EventType = std::string(eventType);
  ev.Version = "v1";
  ev.RequestID = Trim(requestID);
  ev.Source = "gui";
  ev.Message = Trim(message);
  ev.Data = ClonePayload(work);
  ev.Payload = std::move(work);
  if (ev.Message.empty()) ev.Message = eventMessageFromPayload(ev.Kind(), ev.Payload);
  if (ev.Type.empty()) ev.Type = legacyTypeFromProtocol(eventType);
  return ev;
}

Event newRequestFailedEvent(std::string_view requestID, std::string_view message) {
  return newAdapterEvent("request.failed", "Error", requestID, message);
}

}  // namespace kyn::adapter
