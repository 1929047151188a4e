#pragma once
// kyn-core's runtime events: the envelope of an `event` notification and the
// application record every envelope becomes, with the older type names mapped to
// the canonical ones and a display message picked from the payload.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/record_members.h"
#include "base/time.h"
#include "jsonrpc/message.h"

namespace simdjson::dom {
class element;
}

namespace kyn::adapter {

// The params of the notification `event`.
struct Envelope {
  std::string Version;
  std::string EventID;
  std::string EventType;
  std::string SessionID;
  std::string ThreadID;
  std::string TurnID;
  std::string AgentID;
  std::string RequestID;
  std::string CorrelationID;
  Time Timestamp;
  std::string Source;
  Json Payload;  // object, or null when absent
};

// Strict: the envelope must be an object, its texts strings (or null), `payload` an
// object (or null) and `timestamp` an RFC 3339 time (or null). Unknown keys are ignored.
Result<Envelope> DecodeEnvelope(const Json& j);
Result<Envelope> DecodeEnvelope(std::string_view json);
// From the tree the frame's own parse built of the params, when it has one.
Result<Envelope> DecodeEnvelope(const simdjson::dom::element& params);
Result<Envelope> DecodeEnvelope(const jsonrpc::RawMessage& params);
// Wire form, keys in order, empty identifiers and payload left out.
Json EncodeEnvelope(const Envelope& e);

struct Event {
  KYN_RECORD_MEMBERS(Event);  // the destructor frees Payload and Data from the leaves up
  // What the decoder read, its payload completed (event.cpp): each member is made from it
  // where it stays, where assigning them one by one would make each text twice.
  struct Decoded;
  explicit Event(Decoded&& d);
  std::string Type;       // legacy kind: "TextDelta", "ConfirmRequired", ... or empty
  std::string EventType;  // as received, untrimmed and unmapped
  std::string Version;
  std::string EventID;
  std::string RequestID;
  std::string SessionID;
  std::string ThreadID;
  std::string TurnID;
  std::string AgentID;
  std::string CorrelationID;
  std::string Source;
  std::string Message;
  std::optional<Json> Data;       // copy of Payload taken at construction; absent when empty
  Json Payload = Json::object();  // never null

  std::string Kind() const;
  std::string EffectiveRequestID() const;
  std::string EffectiveMessage() const;
  // Payload when it holds a key, else Data (an empty object when neither).
  const Json& payloadMap() const;
};

// Older `turn.*` names to canonical ones; exact and case-sensitive, others unchanged.
std::string NormalizeEventType(std::string_view eventType);
// kyn-core asking a host of ours to act: nothing kyn-core holds moved, and what the
// host changes reports itself.
bool IsHostCommandEvent(std::string_view type);
// One-level copy; empty or absent gives nullopt.
std::optional<Json> ClonePayload(const Json& payload);
std::string legacyTypeFromProtocol(std::string_view canonicalType);
std::string normalizeEventKind(std::string_view kind);
std::string eventMessageFromPayload(std::string_view eventType, const Json& payload);

// First key whose value is a string that is not blank, trimmed; other value types are skipped.
std::string stringValue(const Json& payload, std::initializer_list<std::string_view> keys);
// The same lookup under payload.item, and under payload.item.result.
std::string nestedItemString(const Json& payload, std::initializer_list<std::string_view> keys);
std::string nestedItemResultString(const Json& payload, std::initializer_list<std::string_view> keys);

Event protocolEnvelopeToEvent(Envelope env);
// DecodeEnvelope and then protocolEnvelopeToEvent, the same record and errors, reading
// the texts from the frame's parse once.
Result<Event> DecodeEvent(const jsonrpc::RawMessage& params);
Result<Event> DecodeEvent(std::string_view json);
// An event built on our side; `payload` may be null.
Event newAdapterEvent(std::string_view eventType, std::string_view legacyType, std::string_view requestID,
                      std::string_view message, const Json& payload = Json());
Event newRequestFailedEvent(std::string_view requestID, std::string_view message);

}  // namespace kyn::adapter
