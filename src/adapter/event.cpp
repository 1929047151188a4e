#include "adapter/event.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "base/text.h"
#include "coreapi/bulk_decode.h"
#include "coreapi/text.h"
#include "jsonrpc/parsed.h"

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

[[gnu::always_inline]] inline bool is(std::string_view s, std::string_view name) {
  return SameText(s, name);
}

// Every older name starts so. Compared inline: starts_with measures its argument and
// calls out to compare, on every event.
[[gnu::always_inline]] inline bool isOlderName(std::string_view t) {
  return SameText(t.substr(0, 5), "turn.");
}

template <size_t N>
[[gnu::always_inline]] inline bool isOneOf(std::string_view s, const std::string_view (&names)[N]) {
  for (std::string_view n : names)
    if (is(s, n)) return true;
  return false;
}

// The first member of that name. Payloads hold a handful of keys and every event looks
// several up, most of them absent: keys of another length are passed over without a
// call, where the map's own find compares each key through an out-of-line compare.
const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  for (const auto& [k, v] : j.get_ref<const Json::object_t&>())
    if (is(k, key)) return &v;
  return nullptr;
}

// What payload[key] = text does, the value replaced where the key is or the member added
// at the end, without the key's temporary and the extra copy of each that operator[]
// makes on the way: most of a turn's events add a key.
void putText(Json& payload, std::string_view key, std::string_view text) {
  auto& members = payload.get_ref<Json::object_t&>();
  for (auto& [k, v] : members)
    if (is(k, key)) {
      v = text;
      return;
    }
  members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(text));
}

// Older names complete their payload so that handlers written for the canonical
// names find the tool name, the display text and a failure reason.
void normalizeTurnEventPayload(Json& payload, std::string_view received, std::string_view canonical) {
  if (!payload.is_object()) return;
  if (isOneOf(received, {"turn.item_started", "turn.item_delta", "turn.item_completed", "turn.waiting_approval"}) &&
      stringValue(payload, {"tool_name"}).empty()) {
    std::string tool = stringValue(payload, {"name", "tool"});
    if (tool.empty()) tool = nestedItemString(payload, {"name", "tool"});
    if (!tool.empty()) putText(payload, "tool_name", tool);
  }
  if (received == "turn.item_completed" && stringValue(payload, {"message", "display"}).empty()) {
    std::string display = nestedItemResultString(payload, {"display"});
    if (!display.empty()) putText(payload, "message", display);
  }
  if (canonical == "request.failed" && stringValue(payload, {"error", "message", "text"}).empty()) {
    if (received == "turn.cancelled")
      putText(payload, "error", "request cancelled");
    else if (received == "turn.interrupted")
      putText(payload, "error", "request interrupted");
  }
}

}  // namespace

// An envelope as read, its texts viewing the tree or the frame they were read from: an
// event is built from it with each text copied once, where an Envelope between the two
// would copy each and then move it twice more.
struct Event::Decoded {
  // Written out, as the others below: GCC fills the whole of a value-initialised one with
  // zeros first, on every event.
  Decoded() {}
  std::string_view Version, EventID, EventType, SessionID, ThreadID, TurnID, AgentID, RequestID, CorrelationID,
      Source;
  Time Timestamp;
  Json Payload;  // object, or null when absent; the event's completed payload once canonical is set
  std::string_view Canonical;
};

namespace {

using envelopeView = Event::Decoded;

struct textMember {
  std::string_view name;
  std::string_view envelopeView::*view;
  std::string Envelope::*owned;
};

// The envelope's members, declared once: the tree path and the frame-parse path both
// read them through this table, so they cannot disagree on a name or a rule.
constexpr textMember kTextMembers[] = {
    {"version", &envelopeView::Version, &Envelope::Version},
    {"event_id", &envelopeView::EventID, &Envelope::EventID},
    {"event_type", &envelopeView::EventType, &Envelope::EventType},
    {"session_id", &envelopeView::SessionID, &Envelope::SessionID},
    {"thread_id", &envelopeView::ThreadID, &Envelope::ThreadID},
    {"turn_id", &envelopeView::TurnID, &Envelope::TurnID},
    {"agent_id", &envelopeView::AgentID, &Envelope::AgentID},
    {"request_id", &envelopeView::RequestID, &Envelope::RequestID},
    {"correlation_id", &envelopeView::CorrelationID, &Envelope::CorrelationID},
    {"source", &envelopeView::Source, &Envelope::Source},
};
constexpr size_t kTimestamp = std::size(kTextMembers), kPayload = kTimestamp + 1, kMembers = kPayload + 1;

constexpr std::string_view memberName(size_t i) {
  return i < kTimestamp ? kTextMembers[i].name : i == kTimestamp ? "timestamp" : "payload";
}

template <size_t I>
[[gnu::always_inline]] inline bool isMember(std::string_view key) {
  constexpr std::string_view name = memberName(I);
  return SameText(key, name);
}

template <size_t... I>
size_t memberIndexOf(std::string_view key, std::index_sequence<I...>) {
  size_t found = kMembers;
  (void)((isMember<I>(key) && (found = I, true)) || ...);
  return found;
}

// kMembers for a key the envelope does not know. Every event runs this for each of its
// members: with each name's length a constant, a key is passed over names of another
// length by comparing two numbers, and compared to a name of its length without a call.
size_t memberIndex(std::string_view key) {
  return memberIndexOf(key, std::make_index_sequence<kMembers>());
}

// A member's value in a nlohmann tree; a tree of our own gives its payload up, the
// caller's (const) is copied.
template <class J>
struct treeValue {
  J* v;
  bool isNull() const { return v->is_null(); }
  bool text(std::string_view& out) const {
    if (!v->is_string()) return false;
    out = v->template get_ref<const std::string&>();
    return true;
  }
  bool isObject() const { return v->is_object(); }
  Json tree(size_t) const {
    if constexpr (std::is_const_v<J>)
      return *v;
    else
      return std::move(*v);
  }
};

// A member's value in the frame's own parse.
struct parsedValue {
  simdjson::dom::element v;
  bool isNull() const { return v.is_null(); }
  bool text(std::string_view& out) const { return !v.get_string().get(out); }
  bool isObject() const { return v.is_object(); }
  // An object with room for `spare` more members.
  Json tree(size_t spare) const { return coreapi::TreeOf(v, spare); }
};

// The keys the conversion may add to the payload of an older name (its original type and
// a completed member): room for them is made as the payload is built, since adding a
// member to a full one moves them all.
size_t spareMembers(std::string_view eventType) {
  return isOlderName(eventType) ? 2 : 0;
}

// The envelope's members found, by index.
template <class V>
struct foundMembers {
  foundMembers() {}
  std::optional<V> at[kMembers];
  std::optional<V>& operator[](size_t i) { return at[i]; }
  const std::optional<V>& operator[](size_t i) const { return at[i]; }
};

// Strict on every member it knows (the last of a name decides), blind to the others.
template <class V>
Status fillMembers(const foundMembers<V>& found, envelopeView& e) {
  std::string_view text;
  for (size_t i = 0; i < kTimestamp; ++i) {
    const auto& m = found[i];
    if (!m || m->isNull()) continue;
    if (!m->text(text)) return decodeError("\"" + std::string(memberName(i)) + "\" is not a string");
    e.*kTextMembers[i].view = text;
  }
  if (const auto& m = found[kTimestamp]; m && !m->isNull()) {
    if (!m->text(text)) return decodeError("\"timestamp\" is not a string");
    auto t = ParseRFC3339(text);
    if (!t) return decodeError("\"timestamp\" is not an RFC 3339 time");
    e.Timestamp = *t;
  }
  if (const auto& m = found[kPayload]; m && !m->isNull()) {
    if (!m->isObject()) return decodeError("\"payload\" is not a JSON object");
    e.Payload = m->tree(spareMembers(e.EventType));
  }
  return Ok();
}

template <class V>
Result<envelopeView> decodeMembers(const foundMembers<V>& found) {
  Result<envelopeView> out(std::in_place);
  if (auto st = fillMembers(found, *out); !st) out = std::unexpected(std::move(st.error()));
  return out;
}

// Views of `j`, which must outlive them.
template <class J>
Result<envelopeView> decodeTree(J& j) {
  if (!j.is_object()) return Fail("decode event envelope: params are not a JSON object");
  foundMembers<treeValue<J>> found;
  for (size_t i = 0; i < kMembers; ++i)
    if (auto it = j.find(memberName(i)); it != j.end()) found[i] = treeValue<J>{&*it};
  return decodeMembers(found);
}

// Views of the frame's document, which its message keeps.
Result<envelopeView> decodeParsed(const simdjson::dom::element& params) {
  simdjson::dom::object o;
  if (params.get_object().get(o)) return Fail("decode event envelope: params are not a JSON object");
  foundMembers<parsedValue> found;
  for (auto [key, value] : o)
    if (size_t i = memberIndex(key); i < kMembers) found[i] = parsedValue{value};
  return decodeMembers(found);
}

Result<Envelope> owned(Result<envelopeView> v) {
  if (!v) return std::unexpected(std::move(v.error()));
  Result<Envelope> out(std::in_place);
  for (const auto& m : kTextMembers) (*out).*m.owned = std::string((*v).*m.view);
  out->Timestamp = v->Timestamp;
  out->Payload = std::move(v->Payload);
  return out;
}

}  // namespace

Result<Envelope> DecodeEnvelope(const Json& j) {
  return owned(decodeTree(j));
}

Result<Envelope> DecodeEnvelope(const simdjson::dom::element& params) {
  return owned(decodeParsed(params));
}

Result<Envelope> DecodeEnvelope(const jsonrpc::RawMessage& params) {
  if (params.parsed) return DecodeEnvelope(params.parsed->Value());
  return DecodeEnvelope(std::string_view(params.bytes));
}

Result<Envelope> DecodeEnvelope(std::string_view json) {
  if (coreapi::TrimSpace(json).empty()) return decodeError("params are missing");
  // Events come many to a turn: the tree is built by the faster parser, and nlohmann's
  // parse is left to what that one refuses, for its verdict and its error.
  if (auto tree = coreapi::FastParseTree(json)) return owned(decodeTree(*tree));
  Json j;
  try {
    j = Json::parse(json);
  } catch (const nlohmann::json::parse_error& ex) {
    // The parser's own text quotes the input; keep params out of errors that get logged.
    return Fail("decode event envelope: malformed JSON at byte " + std::to_string(ex.byte));
  }
  return owned(decodeTree(j));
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

namespace {

std::string_view normalizedType(std::string_view t) {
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
  if (!isOlderName(t)) return t;
  for (auto& [from, to] : table)
    if (t == from) return to;
  return t;
}

// The kind an event type stands for, as a view of a static name or of `kind` itself.
std::string_view eventKindOf(std::string_view kind) {
  std::string_view trimmed = coreapi::TrimSpace(kind);
  std::string_view c = normalizedType(trimmed);
  if (isOneOf(c, {"TextDelta", "item.delta", "ToolStep"})) return "item.delta";
  if (isOneOf(c, {"TextFinal", "text.final"})) return "text.final";
  if (isOneOf(c, {"TextReasoning", "text.reasoning"})) return "text.reasoning";
  if (isOneOf(c, {"ConfirmRequired", "approval.required"})) return "approval.required";
  if (isOneOf(c, {"Inquiry", "inquiry.required"})) return "inquiry.required";
  if (isOneOf(c, {"Error", "request.failed"})) return "request.failed";
  return trimmed;
}

}  // namespace

std::string NormalizeEventType(std::string_view t) {
  return std::string(normalizedType(t));
}

std::optional<Json> ClonePayload(const Json& payload) {
  if (!payload.is_object() || payload.empty()) return std::nullopt;
  return payload;
}

std::string legacyTypeFromProtocol(std::string_view c) {
  if (is(c, "item.delta")) return "TextDelta";
  if (is(c, "text.final")) return "TextFinal";
  if (is(c, "request.failed")) return "Error";
  if (is(c, "inquiry.required")) return "Inquiry";
  if (is(c, "approval.required")) return "ConfirmRequired";
  if (isOneOf(c,
              {"item.started", "item.completed", "text.reasoning", "agent.started", "agent.progress", "agent.completed",
               "agent.failed", "agent.cancelled", "task.started", "task.updated", "task.completed", "task.failed"}))
    return "ToolStep";
  return {};
}

std::string normalizeEventKind(std::string_view kind) {
  return std::string(eventKindOf(kind));
}

std::string stringValue(const Json& payload, std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return {};
  for (auto key : keys) {
    const Json* v = member(payload, key);
    if (!v || !v->is_string()) continue;
    std::string_view s = coreapi::TrimSpace(v->get_ref<const std::string&>());
    if (!s.empty()) return std::string(s);
  }
  return {};
}

std::string nestedItemString(const Json& payload, std::initializer_list<std::string_view> keys) {
  const Json* item = member(payload, "item");
  return item ? stringValue(*item, keys) : std::string();
}

std::string nestedItemResultString(const Json& payload, std::initializer_list<std::string_view> keys) {
  const Json* item = member(payload, "item");
  const Json* result = item ? member(*item, "result") : nullptr;
  return result ? stringValue(*result, keys) : std::string();
}

std::string eventMessageFromPayload(std::string_view eventType, const Json& payload) {
  std::string_view kind = eventKindOf(eventType);
  if (isOneOf(kind, {"item.delta", "text.final", "text.reasoning"}))
    return stringValue(payload, {"delta", "text", "message"});
  if (is(kind, "approval.required")) return stringValue(payload, {"message", "title", "text"});
  if (is(kind, "inquiry.required")) return stringValue(payload, {"question", "message", "text"});
  if (is(kind, "request.failed")) return stringValue(payload, {"error", "message", "text"});
  if (is(kind, "item.started") || is(kind, "item.completed")) {
    std::string msg =
        is(kind, "item.started") ? stringValue(payload, {"message"}) : stringValue(payload, {"display", "message"});
    if (!msg.empty()) return msg;
    std::string tool = stringValue(payload, {"tool_name"});
    if (!tool.empty()) return (is(kind, "item.started") ? "调用工具: " : "工具完成: ") + tool;
  } else if (isOneOf(kind, {"agent.started", "agent.progress", "agent.completed", "agent.failed", "agent.cancelled",
                            "task.started", "task.updated", "task.completed", "task.failed"})) {
    return stringValue(payload, {"message", "display", "text", "label", "title", "tool_name"});
  }
  return stringValue(payload, {"message", "text", "question", "display", "error", "tool_name", "title"});
}

Event::Event(const Event&) = default;
Event::Event(Event&&) noexcept = default;
Event& Event::operator=(const Event&) = default;
Event& Event::operator=(Event&&) noexcept = default;
Event::~Event() {
  ReleaseTree(Payload);
  if (Data) ReleaseTree(*Data);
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
  return {};
}

std::string Event::EffectiveMessage() const {
  std::string msg = Trim(Message);
  if (!msg.empty()) return msg;
  return eventMessageFromPayload(Kind(), payloadMap());
}

namespace {

// The envelope's identifier, trimmed, or else the payload's.
std::string orFromPayload(std::string_view own, const Json& payload, std::string_view key) {
  std::string_view t = coreapi::TrimSpace(own);
  return t.empty() ? stringValue(payload, {key}) : std::string(t);
}

std::string requestIDOf(std::string_view own, std::string_view canonical, const Json& payload) {
  std::string_view t = coreapi::TrimSpace(own);
  if (!t.empty()) return std::string(t);
  if (is(canonical, "inquiry.required")) return stringValue(payload, {"inquiry_id"});
  if (is(canonical, "approval.required")) return stringValue(payload, {"approval_id"});
  return {};
}

}  // namespace

// The members in their order, so the payload is read before it is moved; its texts are
// copied out of the views.
Event::Event(Decoded&& d)
    : Type(legacyTypeFromProtocol(d.Canonical)),
      EventType(d.EventType),
      Version(d.Version),
      EventID(coreapi::TrimSpace(d.EventID)),
      RequestID(requestIDOf(d.RequestID, d.Canonical, d.Payload)),
      SessionID(coreapi::TrimSpace(d.SessionID)),
      ThreadID(coreapi::TrimSpace(d.ThreadID)),
      TurnID(orFromPayload(d.TurnID, d.Payload, "turn_id")),
      AgentID(orFromPayload(d.AgentID, d.Payload, "agent_id")),
      CorrelationID(coreapi::TrimSpace(d.CorrelationID)),
      Source(coreapi::TrimSpace(d.Source)),
      Message(eventMessageFromPayload(d.EventType, d.Payload)),
      Data(ClonePayload(d.Payload)),
      Payload(std::move(d.Payload)) {}

namespace {

// The record of an envelope, made where the caller receives it.
Event eventOf(envelopeView&& env) {
  if (!env.Payload.is_object()) env.Payload = Json::object();
  env.Canonical = normalizedType(env.EventType);
  if (env.Canonical != env.EventType) {
    putText(env.Payload, "original_event_type", env.EventType);
    normalizeTurnEventPayload(env.Payload, env.EventType, env.Canonical);
  }
  return Event(std::move(env));
}

// Makes the record where the caller's Result holds it, when that Result is made from
// it: a record moved whole moves its twelve texts.
struct eventFrom {
  envelopeView& env;
  operator Event() const { return eventOf(std::move(env)); }
};

}  // namespace

Event protocolEnvelopeToEvent(Envelope env) {
  envelopeView v;
  for (const auto& m : kTextMembers) v.*m.view = env.*m.owned;
  v.Timestamp = env.Timestamp;
  v.Payload = std::move(env.Payload);
  return eventOf(std::move(v));
}

Result<Event> DecodeEvent(const jsonrpc::RawMessage& params) {
  if (!params.parsed) return DecodeEvent(std::string_view(params.bytes));
  auto v = decodeParsed(params.parsed->Value());
  if (!v) return std::unexpected(std::move(v.error()));
  return Result<Event>(std::in_place, eventFrom{*v});
}

Result<Event> DecodeEvent(std::string_view json) {
  auto env = DecodeEnvelope(json);
  if (!env) return std::unexpected(std::move(env.error()));
  return protocolEnvelopeToEvent(std::move(*env));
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
