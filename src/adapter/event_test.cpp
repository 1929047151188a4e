/*
 * Checks how event JSON turns into an Event, and how the adapter builds events of its own. Text
 * goes through DecodeEnvelope and protocolEnvelopeToEvent, or through DecodeEvent in one step, and
 * the two routes are compared field by field. Other tests pin the helpers underneath: name
 * mapping, payload lookup, cloning and the accessors that fall back from one field to another.
 * Several cases also wrap the JSON in a jsonrpc frame, so that input already parsed and raw bytes
 * are held to the same result. The tests share constant tables and small helpers but no mutable
 * state, so they can run in any order.
 */
#include "adapter/event.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "coreapi/text.h"

namespace kyn::adapter {
namespace {

// A decode failure is recorded without stopping the test: the caller gets an empty Envelope and
// goes on, so later mismatches in the same test may just follow from this one.
Envelope mustDecode(std::string_view json) {
  auto env = DecodeEnvelope(json);
  EXPECT_TRUE(env.has_value()) << json << ": " << (env ? "" : env.error().Message());
  return env ? *env : Envelope{};
}

// One row of the conversion table. An identifier or message expected to be missing is written as
// an empty string, because the event holds plain strings rather than optionals.
struct ConversionCase {
  const char* name;
  const char* envelope;
  // The legacy name derived from the event type, or empty where there is none, as for
  // request.completed.
  const char* type;
  // Compared with Kind(), which need not equal the mapped event type: turn.completed stays
  // turn.completed here, although NormalizeEventType turns it into request.completed.
  const char* kind;
  const char* message;
  const char* requestID;
  const char* turnID;
  const char* agentID;
  const char* payload;  // the whole expected working payload
};

// The instantiation below registers this suite as Table/EnvelopeToEvent, so the plain tests that
// use the same suite name form a separate suite and need no parameter.
class EnvelopeToEvent : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(EnvelopeToEvent, Converts) {
  const auto& c = GetParam();
  Event ev = protocolEnvelopeToEvent(mustDecode(c.envelope));
  // The JSON is parsed again here so that the expected event type comes from the raw text and not
  // from the decoder under test.
  Json envJson = Json::parse(c.envelope);
  EXPECT_EQ(ev.EventType, envJson.value("event_type", "")) << "received type is kept untouched";
  EXPECT_EQ(ev.Type, c.type);
  EXPECT_EQ(ev.Kind(), c.kind);
  EXPECT_EQ(ev.Message, c.message);
  EXPECT_EQ(ev.RequestID, c.requestID);
  EXPECT_EQ(ev.TurnID, c.turnID);
  EXPECT_EQ(ev.AgentID, c.agentID);
  Json want = Json::parse(c.payload);
  EXPECT_EQ(ev.Payload, want);
  // A row with {} as its payload also demands that Data is absent: an empty payload is an empty
  // object in Payload but no value at all in Data.
  if (want.empty()) {
    EXPECT_FALSE(ev.Data.has_value());
  } else {
    // Must be fatal, since the next line dereferences Data.
    ASSERT_TRUE(ev.Data.has_value());
    EXPECT_EQ(*ev.Data, want);
  }
}

// Old turn.* names gain original_event_type, and tool_name when a tool can be found: for
// turn.waiting_approval, name "shell" is copied to tool_name and approval_id "ap-1" becomes
// RequestID. The message is the first non-blank string among the candidate keys, so message 5, an
// object in text and a blank question are passed over for display "shown". With no such text,
// item.completed for grep builds its message from the tool name, and that built text is not
// written to the payload. A padded " item.delta " gets no Type, yet Kind() trims it.
const ConversionCase kConversionCases[] = {
    {"OldDeltaIsMapped", R"({"event_type":"turn.item_delta","payload":{"delta":"hel"}})", "TextDelta", "item.delta",
     "hel", "", "", "", R"({"delta":"hel","original_event_type":"turn.item_delta"})"},
    {"WaitingApprovalTakesApprovalIdAndToolName",
     R"({"event_type":"turn.waiting_approval","payload":{"approval_id":"ap-1","name":"shell"}})", "ConfirmRequired",
     "approval.required", "", "ap-1", "", "",
     R"({"approval_id":"ap-1","name":"shell","original_event_type":"turn.waiting_approval","tool_name":"shell"})"},
    {"CancelledGetsReason", R"({"event_type":"turn.cancelled"})", "Error", "request.failed", "request cancelled", "",
     "", "", R"({"original_event_type":"turn.cancelled","error":"request cancelled"})"},
    {"InterruptedGetsReason", R"({"event_type":"turn.interrupted"})", "Error", "request.failed", "request interrupted",
     "", "", "", R"({"original_event_type":"turn.interrupted","error":"request interrupted"})"},
    {"ErrorGetsNoReason", R"({"event_type":"turn.error"})", "Error", "request.failed", "", "", "", "",
     R"({"original_event_type":"turn.error"})"},
    {"CancelledKeepsItsOwnText", R"({"event_type":"turn.cancelled","payload":{"text":"stopped by user"}})", "Error",
     "request.failed", "stopped by user", "", "", "",
     R"({"text":"stopped by user","original_event_type":"turn.cancelled"})"},
    {"OldCompletedHasNoLegacyKind", R"({"event_type":"turn.completed"})", "", "turn.completed", "", "", "", "",
     R"({"original_event_type":"turn.completed"})"},
    {"CanonicalCompleted", R"({"event_type":"request.completed"})", "", "request.completed", "", "", "", "", "{}"},
    {"PaddedTypeIsNotMappedButKindTrims", R"({"event_type":" item.delta ","payload":{"delta":"x"}})", "", "item.delta",
     "x", "", "", "", R"({"delta":"x"})"},
    {"NonStringValuesAreSkipped",
     R"({"event_type":"custom.note","payload":{"message":5,"text":{"a":1},"question":"  ","display":"shown"}})", "",
     "custom.note", "shown", "", "", "", R"({"message":5,"text":{"a":1},"question":"  ","display":"shown"})"},
    {"ItemCompletedNamesTool", R"({"event_type":"item.completed","payload":{"tool_name":"grep"}})", "ToolStep",
     "item.completed", "工具完成: grep", "", "", "", R"({"tool_name":"grep"})"},
    {"ItemStartedNamesTool", R"({"event_type":"item.started","payload":{"tool_name":"grep"}})", "ToolStep",
     "item.started", "调用工具: grep", "", "", "", R"({"tool_name":"grep"})"},
    {"ItemCompletedPrefersDisplay",
     R"({"event_type":"item.completed","payload":{"tool_name":"grep","message":"m","display":"d"}})", "ToolStep",
     "item.completed", "d", "", "", "", R"({"tool_name":"grep","message":"m","display":"d"})"},
    {"OldItemCompletedTakesNestedDisplay",
     R"({"event_type":"turn.item_completed","payload":{"item":{"name":"read","result":{"display":"42 lines"}}}})",
     "ToolStep", "turn.item_completed", "42 lines", "", "", "",
     R"({"item":{"name":"read","result":{"display":"42 lines"}},"original_event_type":"turn.item_completed",)"
     R"("tool_name":"read","message":"42 lines"})"},
    {"OldItemStartedFallsBackToToolName", R"({"event_type":"turn.item_started","payload":{"tool":" ls "}})", "ToolStep",
     "turn.item_started", "ls", "", "", "",
     R"({"tool":" ls ","original_event_type":"turn.item_started","tool_name":"ls"})"},
    {"ExistingToolNameIsKept",
     R"({"event_type":"turn.item_delta","payload":{"tool_name":"keep","name":"other","delta":"d"}})", "TextDelta",
     "item.delta", "d", "", "", "",
     R"({"tool_name":"keep","name":"other","delta":"d","original_event_type":"turn.item_delta"})"},
    {"InquiryTakesInquiryId",
     R"({"event_type":"inquiry.required","payload":{"inquiry_id":"q1","question":"Which one?"}})", "Inquiry",
     "inquiry.required", "Which one?", "q1", "", "", R"({"inquiry_id":"q1","question":"Which one?"})"},
    {"EnvelopeIdsWinAndAreTrimmed",
     R"({"event_type":"approval.required","request_id":" r9 ","turn_id":" t2 ","agent_id":" a2 ",)"
     R"("payload":{"approval_id":"ap","turn_id":"t1","agent_id":"a1","title":"Run?"}})",
     "ConfirmRequired", "approval.required", "Run?", "r9", "t2", "a2",
     R"({"approval_id":"ap","turn_id":"t1","agent_id":"a1","title":"Run?"})"},
    {"IdsFallBackToPayload",
     R"({"event_type":"agent.progress","payload":{"turn_id":"t1","agent_id":"a1","label":"step 2"}})", "ToolStep",
     "agent.progress", "step 2", "", "t1", "a1", R"({"turn_id":"t1","agent_id":"a1","label":"step 2"})"},
    {"ReasoningFromOldName", R"({"event_type":"turn.model_downshift","payload":{"message":"smaller model"}})",
     "ToolStep", "text.reasoning", "smaller model", "", "", "",
     R"({"message":"smaller model","original_event_type":"turn.model_downshift"})"},
    {"NoPayload", R"({"event_type":"session.created"})", "", "session.created", "", "", "", "", "{}"},
};

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores, or GoogleTest refuses it.
INSTANTIATE_TEST_SUITE_P(Table, EnvelopeToEvent, ::testing::ValuesIn(kConversionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeToEvent, CopiesAndTrimsIdentifiers) {
  // The identifiers are padded on both sides to show which fields get trimmed. The line break
  // inside the raw string is plain JSON whitespace between two members.
  Envelope env = mustDecode(R"({"version":" v2 ","event_id":" e1 ","event_type":"x.y","session_id":" s1 ",
    "thread_id":" th ","correlation_id":" c1 ","timestamp":"2026-01-02T03:04:05.5+01:00","source":" core "})");
  Event ev = protocolEnvelopeToEvent(env);
  EXPECT_EQ(ev.Version, " v2 ") << "version is copied as received";
  EXPECT_EQ(ev.EventID, "e1");
  EXPECT_EQ(ev.SessionID, "s1");
  EXPECT_EQ(ev.ThreadID, "th");
  EXPECT_EQ(ev.CorrelationID, "c1");
  EXPECT_EQ(ev.Source, "core");
}

TEST(EnvelopeToEvent, EventDoesNotShareTheEnvelopePayload) {
  // turn.cancelled is used because its conversion adds both original_event_type and error, so a
  // conversion working on the envelope's own payload would show up as extra keys.
  Envelope env = mustDecode(R"({"event_type":"turn.cancelled","payload":{"k":"v"}})");
  Event ev = protocolEnvelopeToEvent(env);
  EXPECT_EQ(env.Payload, Json::parse(R"({"k":"v"})")) << "conversion must not add keys to the envelope";
  // Payload and Data start out equal but are separate trees: a write to one must not reach the
  // other.
  ev.Payload["k"] = "changed";
  EXPECT_EQ((*ev.Data)["k"], "v");
}

// A record frees its trees from the leaves up: a copy, a move and a dropped copy leave
// every other record's trees whole, deep levels included.
TEST(EventRecord, CopiesMovesAndDropsKeepEachTree) {
  // Forty nested arrays around one object, so that copying and freeing have to go well below the
  // top level.
  const std::string deep = std::string(40, '[') + R"({"k":"v"})" + std::string(40, ']');
  // The text after deep closes the payload and then the envelope. The old event name makes the
  // decoder add original_event_type, so the trees also hold a member that was not in the input.
  auto ev = DecodeEvent(R"({"event_type":"turn.item_delta","payload":{"delta":"d","deep":)" + deep + "}}");
  ASSERT_TRUE(ev.has_value()) << ev.error().Message();
  Event copy = *ev;
  // Only the copy's Payload changes. Its Data keeps "d", which is checked after the move to show
  // that the two trees travel separately.
  copy.Payload["delta"] = "changed";
  EXPECT_EQ(ev->Payload["delta"], "d");
  Event moved = std::move(copy);
  EXPECT_EQ(moved.Payload["delta"], "changed");
  ASSERT_TRUE(moved.Data.has_value());
  EXPECT_EQ((*moved.Data)["delta"], "d");
  EXPECT_EQ(moved.Payload["deep"].dump(), deep);
  { Event dropped = *ev; }
  { Event assigned; assigned = moved; }
  // By now one copy has been destroyed and another event has been assigned to and destroyed.
  // Dumping walks the source tree down to its innermost object, in Payload and in Data.
  EXPECT_EQ(ev->Payload["deep"].dump(), deep);
  EXPECT_EQ(ev->Data->at("deep").dump(), deep);
  EXPECT_EQ(ev->Payload["original_event_type"], "turn.item_delta");
}

// The match is exact: "Turn.Started" and " turn.started" come back unchanged. Several old names
// share one new name, three giving request.failed and five giving text.reasoning, so the mapping
// cannot be reversed; conversion therefore keeps the old name in original_event_type.
TEST(NormalizeEventType, MapsOnlyExactOldNames) {
  const std::pair<const char*, const char*> cases[] = {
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
      {"Turn.Started", "Turn.Started"},
      {" turn.started", " turn.started"},
      {"turn.request_user_input", "turn.request_user_input"},
      {"inquiry.required", "inquiry.required"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(NormalizeEventType(in), want) << in;
}

// Unlike NormalizeEventType this trims its input and accepts legacy names such as TextDelta, but
// it leaves turn.completed and turn.item_started as they are. ToolStep gives item.delta even
// though conversion also assigns ToolStep to item.started and item.completed, so the exact kind is
// lost when only the legacy type is known.
TEST(NormalizeEventKind, MapsLegacyAndCanonicalNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"TextDelta", "item.delta"},
      {"ToolStep", "item.delta"},
      {" turn.item_delta ", "item.delta"},
      {"TextFinal", "text.final"},
      {"TextReasoning", "text.reasoning"},
      {"turn.pre_compact", "text.reasoning"},
      {"ConfirmRequired", "approval.required"},
      {"Inquiry", "inquiry.required"},
      {"Error", "request.failed"},
      {"turn.error", "request.failed"},
      {"turn.completed", "turn.completed"},
      {"turn.item_started", "turn.item_started"},
      {"request.completed", "request.completed"},
      {"  agent.done ", "agent.done"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normalizeEventKind(in), want) << in;
}

TEST(PayloadLookup, TriesKeysInOrderAndNests) {
  // For keys a, b, c the blank " " and the number 7 are skipped and " third " is returned trimmed.
  // Key order in the call decides, not order in the object.
  Json p = Json::parse(R"({"a":" ","b":7,"c":" third ","item":{"name":"n","result":{"display":"d"}},"bad":[1]})");
  EXPECT_EQ(stringValue(p, {"a", "b", "c"}), "third");
  EXPECT_EQ(stringValue(p, {"missing"}), "");
  // Null and array payloads yield an empty string instead of throwing, so callers need not check
  // the shape first.
  EXPECT_EQ(stringValue(Json(), {"a"}), "");
  EXPECT_EQ(stringValue(Json::array(), {"a"}), "");
  EXPECT_EQ(nestedItemString(p, {"tool", "name"}), "n");
  EXPECT_EQ(nestedItemResultString(p, {"display"}), "d");
  // The nested lookups must also tolerate a scalar where an object is expected, both at result and
  // at item itself.
  Json notObjects = Json::parse(R"({"item":{"result":"text"}})");
  EXPECT_EQ(nestedItemResultString(notObjects, {"display"}), "");
  EXPECT_EQ(nestedItemString(Json::parse(R"({"item":"x"})"), {"name"}), "");
}

// Only a non-empty object is cloned. Null, {} and even the non-empty array [1] give no value,
// which is what leaves Data unset on events without a payload.
TEST(ClonePayload, EmptyIsAbsent) {
  EXPECT_FALSE(ClonePayload(Json()).has_value());
  EXPECT_FALSE(ClonePayload(Json::object()).has_value());
  EXPECT_FALSE(ClonePayload(Json::array({1})).has_value());
  // A braced list whose elements are pairs starting with a string becomes an object, so this is
  // {"k":"v"} and not a nested array.
  Json p = {{"k", "v"}};
  auto c = ClonePayload(p);
  ASSERT_TRUE(c.has_value());
  (*c)["k"] = "w";
  EXPECT_EQ(p["k"], "v");
}

// The event's own id wins once trimmed. Without one, approval events read approval_id and
// inquiries read inquiry_id; item.delta gets nothing even when its payload holds an approval_id.
TEST(EventAccessors, EffectiveRequestId) {
  struct Case {
    const char* name;
    Event ev;
    const char* want;
  };
  auto make = [](std::string eventType, std::string type, std::string requestID, Json payload, Json data) {
    Event ev;
    ev.EventType = std::move(eventType);
    ev.Type = std::move(type);
    ev.RequestID = std::move(requestID);
    ev.Payload = std::move(payload);
    // Null stands for no Data here. Storing it would give an optional that holds a null value,
    // which is a different state from an absent one.
    if (!data.is_null()) ev.Data = std::move(data);
    return ev;
  };
  // The inquiry row with an empty Payload shows the fallback to Data, and the one with id 3 shows
  // that a number is not turned into text.
  const Case cases[] = {
      {"own id trimmed", make("approval.required", "", " r1 ", {{"approval_id", "ap"}}, nullptr), "r1"},
      {"approval id", make("approval.required", "", "", {{"approval_id", " ap "}}, nullptr), "ap"},
      {"approval by legacy type", make("", "ConfirmRequired", "", {{"approval_id", "ap"}}, nullptr), "ap"},
      {"inquiry id from data", make("inquiry.required", "", "", Json::object(), {{"inquiry_id", "q"}}), "q"},
      {"other kinds have none", make("item.delta", "", "", {{"approval_id", "ap"}}, nullptr), ""},
      {"inquiry without id", make("inquiry.required", "", "", {{"inquiry_id", 3}}, nullptr), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ev.EffectiveRequestID(), c.want) << c.name;
}

// One event is filled in step by step, each new field overriding the source used before it, so the
// order of these statements is part of the test.
TEST(EventAccessors, EffectiveMessageAndKind) {
  Event ev;
  EXPECT_EQ(ev.Kind(), "");
  EXPECT_EQ(ev.EffectiveMessage(), "") << "no message and no payload";
  ev.Type = "TextDelta";
  EXPECT_EQ(ev.Kind(), "item.delta") << "falls back to the legacy type";
  ev.Data = Json{{"delta", "from data"}};
  EXPECT_EQ(ev.EffectiveMessage(), "from data") << "empty Payload reads Data";
  // Payload now has a member and hides Data completely. Its key is text rather than delta, so the
  // result also shows which tree was read.
  ev.Payload = {{"text", "from payload"}};
  EXPECT_EQ(ev.EffectiveMessage(), "from payload");
  ev.Message = "  own  ";
  EXPECT_EQ(ev.EffectiveMessage(), "own");
  ev.EventType = "request.failed";
  EXPECT_EQ(ev.Kind(), "request.failed") << "EventType comes before Type";
}

// The key that receives the message depends on the event type: error for request.failed, question
// for inquiry.required, text for text.final and message for the approval and custom types. An
// empty legacy name is derived from the event type.
TEST(NewAdapterEvent, StoresTextsByType) {
  struct Case {
    const char* name;
    const char* eventType;
    const char* legacy;
    const char* requestID;
    const char* message;
    Json payload;
    const char* wantType;
    const char* wantMessage;
    Json wantPayload;
  };
  // In the approval row the payload keeps approval_id "keep" while RequestID becomes "ap-2": an id
  // already present is not overwritten. A blank message is not stored, and Message is then read
  // from the payload, giving "d". The text " note " is stored with its spaces, but Message is
  // trimmed.
  const Case cases[] = {
      {"failure", "request.failed", "Error", "", "boom", nullptr, "Error", "boom", {{"error", "boom"}}},
      {"approval keeps its id",
       "approval.required",
       "",
       "ap-2",
       "Allow?",
       {{"approval_id", "keep"}},
       "ConfirmRequired",
       "Allow?",
       {{"approval_id", "keep"}, {"message", "Allow?"}}},
      {"blank message not stored", "item.delta", "", "", "  ", {{"delta", "d"}}, "TextDelta", "d", {{"delta", "d"}}},
      {"inquiry",
       "inquiry.required",
       " Inquiry ",
       "q",
       "What?",
       nullptr,
       "Inquiry",
       "What?",
       {{"inquiry_id", "q"}, {"question", "What?"}}},
      {"other type keeps untrimmed text",
       "custom.kind",
       "",
       "",
       " note ",
       nullptr,
       "",
       "note",
       {{"message", " note "}}},
      {"final text", "text.final", "", "", "done", nullptr, "TextFinal", "done", {{"text", "done"}}},
  };
  for (const auto& c : cases) {
    Event ev = newAdapterEvent(c.eventType, c.legacy, c.requestID, c.message, c.payload);
    EXPECT_EQ(ev.EventType, c.eventType) << c.name;
    EXPECT_EQ(ev.Type, c.wantType) << c.name;
    EXPECT_EQ(ev.Message, c.wantMessage) << c.name;
    EXPECT_EQ(ev.Payload, c.wantPayload) << c.name;
    // Each row ends up with a non-empty payload, so Data must be set before it is dereferenced
    // below.
    ASSERT_TRUE(ev.Data.has_value()) << c.name;
    EXPECT_EQ(*ev.Data, c.wantPayload) << c.name;
    EXPECT_EQ(ev.RequestID, coreapi::Trim(c.requestID)) << c.name;
    EXPECT_EQ(ev.Version, "v1");
    EXPECT_EQ(ev.Source, "gui");
    // The builder leaves these identifiers empty; a caller that needs them has to fill them in
    // afterwards.
    EXPECT_TRUE(ev.EventID.empty() && ev.SessionID.empty() && ev.TurnID.empty() && ev.AgentID.empty());
  }
}

TEST(NewAdapterEvent, EmptyPayloadStaysAbsentInData) {
  // The payload argument is left out and there is no text or id to store, so Payload becomes an
  // empty object rather than null and Data has no value.
  Event ev = newAdapterEvent("session.note", "", "", "");
  EXPECT_EQ(ev.Payload, Json::object());
  EXPECT_FALSE(ev.Data.has_value());
  EXPECT_EQ(ev.Message, "");
}

TEST(NewAdapterEvent, RequestFailed) {
  // The request id is trimmed into RequestID but not copied to the payload, which holds just the
  // error text.
  Event ev = newRequestFailedEvent(" t-1 ", "link closed");
  EXPECT_EQ(ev.EventType, "request.failed");
  EXPECT_EQ(ev.Type, "Error");
  EXPECT_EQ(ev.RequestID, "t-1");
  EXPECT_EQ(ev.Message, "link closed");
  EXPECT_EQ(ev.Payload, Json({{"error", "link closed"}}));
  EXPECT_EQ(ev.Kind(), "request.failed");
}

TEST(Envelope, DecodeRejectsWhatIsNotAnEnvelope) {
  // Covers broken syntax, roots that are not objects, identifiers of the wrong type, payloads that
  // are not objects and timestamps that are not time strings. A null root is rejected, although a
  // null member counts as absent.
  const char* bad[] = {
      "",
      "{",
      "[]",
      "null",
      R"("event")",
      R"({"event_type":5})",
      R"({"session_id":true})",
      R"({"event_type":"x","payload":[1,2]})",
      R"({"event_type":"x","payload":"text"})",
      R"({"event_type":"x","timestamp":"yesterday"})",
      R"({"event_type":"x","timestamp":1700000000})",
  };
  for (const char* json : bad) {
    // The explicit string_view selects the overload that parses bytes; the other overload takes
    // the params of a frame.
    auto env = DecodeEnvelope(std::string_view(json));
    ASSERT_FALSE(env.has_value()) << json;
    EXPECT_TRUE(env.error().Message().starts_with("decode event envelope: ")) << env.error().Message();
  }
}

// The frame's own parse and the bytes give the same envelope or the same error: the
// event sink reads the former, anything else the latter.
TEST(Envelope, FrameParseAndBytesDecodeAlike) {
  // Includes the largest unsigned 64-bit number, repeated keys, null members and failing inputs.
  // For repeated keys this test does not say which value wins, only that both routes agree.
  const char* cases[] = {
      R"({"version":"v1","event_id":" e1 ","event_type":"turn.item_delta","session_id":"s","thread_id":"th",)"
      R"("turn_id":"t","agent_id":"a","request_id":"r","correlation_id":"c","timestamp":"2026-03-04T05:06:07.25Z",)"
      R"("source":"core","payload":{"delta":"x","n":[1,-2,1.5,18446744073709551615],"o":{"k":null}},"extra":[1]})",
      R"({"event_type":"a","event_type":"b","payload":{"x":1},"payload":null})",
      R"({"event_type":5,"event_type":"ok"})",
      R"({"event_type":"ok","session_id":7})",
      R"({"event_type":"x","payload":[1,2]})",
      R"({"event_type":"x","timestamp":"yesterday"})",
      R"({"event_type":"x","timestamp":1700000000})",
      R"({"session_id":null,"timestamp":null,"payload":{}})",
      R"([{"event_type":"x"}])",
      "{}",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    auto framed = jsonrpc::Decode(std::string(R"({"method":"event","params":)") + json + "}");
    ASSERT_TRUE(framed.Err.has_value());
    // This reference points into framed, which must stay alive while params is used.
    const jsonrpc::RawMessage& params = framed.Message->Notification->Params;
    // Without this check a frame that carried no parse could let the test pass while comparing
    // bytes with bytes.
    ASSERT_TRUE(params.parsed);
    auto fromFrame = DecodeEnvelope(params);
    auto fromBytes = DecodeEnvelope(std::string_view(json));
    ASSERT_EQ(fromFrame.has_value(), fromBytes.has_value());
    if (!fromBytes) {
      EXPECT_EQ(fromFrame.error().Message(), fromBytes.error().Message());
      continue;
    }
    EXPECT_EQ(DumpJson(EncodeEnvelope(*fromFrame)), DumpJson(EncodeEnvelope(*fromBytes)));
    EXPECT_EQ(fromFrame->Timestamp, fromBytes->Timestamp);
    // Comparing the dumped text also covers key order and number form, and it tells a null payload
    // from {}.
    EXPECT_EQ(fromFrame->Payload.dump(), fromBytes->Payload.dump());
  }
}

// Timestamp is not compared. The helper has to return void because it uses a fatal assertion.
void expectSameEvent(const Event& got, const Event& want) {
  EXPECT_EQ(got.Type, want.Type);
  EXPECT_EQ(got.EventType, want.EventType);
  EXPECT_EQ(got.Version, want.Version);
  EXPECT_EQ(got.EventID, want.EventID);
  EXPECT_EQ(got.RequestID, want.RequestID);
  EXPECT_EQ(got.SessionID, want.SessionID);
  EXPECT_EQ(got.ThreadID, want.ThreadID);
  EXPECT_EQ(got.TurnID, want.TurnID);
  EXPECT_EQ(got.AgentID, want.AgentID);
  EXPECT_EQ(got.CorrelationID, want.CorrelationID);
  EXPECT_EQ(got.Source, want.Source);
  EXPECT_EQ(got.Message, want.Message);
  // On a mismatch this leaves the helper, not the calling test, so the payload comparison is
  // skipped and the caller goes on to its next case.
  ASSERT_EQ(got.Data.has_value(), want.Data.has_value());
  if (want.Data) {
    EXPECT_EQ(got.Data->dump(), want.Data->dump());
  }
  EXPECT_EQ(got.Payload.dump(), want.Payload.dump());
}

// The event sink decodes the record in one step, from the frame's parse or from the
// bytes; it must be the record, or the error, of the envelope decoded and converted.
TEST(DecodeEvent, IsTheEnvelopeDecodedAndConverted) {
  // The first row has blank turn_id and agent_id in the envelope and usable ones in the payload,
  // so the one-step route must resolve them as the two-step route does. Another row puts
  // session_id after the payload, with strings too long for a short-string buffer.
  const char* cases[] = {
      R"({"version":" v1 ","event_id":" e1 ","event_type":"turn.item_completed","session_id":" s ",)"
      R"("thread_id":" th ","turn_id":"  ","agent_id":"","request_id":" r ","correlation_id":" c ",)"
      R"("timestamp":"2026-03-04T05:06:07.25Z","source":" core ",)"
      R"("payload":{"turn_id":"pt","agent_id":" pa ","item":{"name":"shell","result":{"display":"done"}}}})",
      R"({"event_type":"turn.waiting_approval","payload":{"approval_id":" ap-1 ","tool":"fs"}})",
      R"({"event_type":"inquiry.required","request_id":" ","payload":{"inquiry_id":"iq","question":"why?"}})",
      R"({"event_type":"turn.cancelled","payload":{}})",
      R"({"event_type":"item.delta","payload":{"delta":"long text past the short-string buffer, é \"q\"\n",)"
      R"("n":[1,2]},"session_id":"a session identifier longer than fifteen bytes"})",
      R"({"event_type":"a","event_type":"b","payload":{"x":1},"payload":null,"unknown":{"k":[]}})",
      R"({"session_id":null,"timestamp":null,"payload":{}})",
      R"({"event_type":5})",
      R"({"event_type":"x","payload":[1,2]})",
      R"({"event_type":"x","timestamp":"yesterday"})",
      R"([{"event_type":"x"}])",
      "{}",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    auto want = DecodeEnvelope(std::string_view(json));
    auto framed = jsonrpc::Decode(std::string(R"({"method":"event","params":)") + json + "}");
    ASSERT_TRUE(framed.Err.has_value());
    const jsonrpc::RawMessage& params = framed.Message->Notification->Params;
    ASSERT_TRUE(params.parsed);
    // Both results are built before the loop body runs. The first comes from the frame's parse and
    // the second from the bytes, so a failure on the first pass points to the frame route.
    for (const auto& got : {DecodeEvent(params), DecodeEvent(std::string_view(json))}) {
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!want) {
        EXPECT_EQ(got.error().Message(), want.error().Message());
        continue;
      }
      expectSameEvent(*got, protocolEnvelopeToEvent(*want));
    }
  }
}

// The keys an older name adds go where a payload already holds them, else after its own
// members in the order they are added, and a payload key repeated in the frame keeps its
// first place with its last value: the frame's parse and the bytes alike, and more keys
// added than the payload was built with room for.
TEST(DecodeEvent, OlderNamesCompleteThePayloadInPlace) {
  // In the second row original_event_type is already the first member, so its "x" is replaced
  // there. The repeated delta keeps second place with the later value "b", and the missing
  // tool_name is appended with " sh " trimmed to "sh". In the turn.error row the error is an
  // object, so it supplies no message and stays as it was.
  struct {
    const char* envelope;
    const char* payload;
    const char* message;
  } cases[] = {
      {R"({"event_type":"turn.item_delta","payload":{"item_id":"i1","delta":"word "}})",
       R"({"item_id":"i1","delta":"word ","original_event_type":"turn.item_delta"})", "word"},
      {R"({"event_type":"turn.item_delta","payload":{"original_event_type":"x","delta":"a","name":" sh ","delta":"b"}})",
       R"({"original_event_type":"turn.item_delta","delta":"b","name":" sh ","tool_name":"sh"})", "b"},
      {R"({"event_type":"turn.cancelled","payload":{"n":1}})",
       R"({"n":1,"original_event_type":"turn.cancelled","error":"request cancelled"})", "request cancelled"},
      {R"({"event_type":"turn.item_completed","payload":{"item":{"tool":"fs","result":{"display":"done"}}}})",
       R"({"item":{"tool":"fs","result":{"display":"done"}},"original_event_type":"turn.item_completed",)"
       R"("tool_name":"fs","message":"done"})",
       "done"},
      {R"({"event_type":"turn.error","payload":{"error":{"code":1},"x":[1,{"y":2}],"x":null}})",
       R"({"error":{"code":1},"x":null,"original_event_type":"turn.error"})", ""},
      {R"({"event_type":"item.delta","payload":{"delta":"d","delta":"e"}})", R"({"delta":"e"})", "e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.envelope);
    auto framed = jsonrpc::Decode(std::string(R"({"method":"event","params":)") + c.envelope + "}");
    ASSERT_TRUE(framed.Err.has_value());
    const jsonrpc::RawMessage& params = framed.Message->Notification->Params;
    ASSERT_TRUE(params.parsed);
    for (const auto& got : {DecodeEvent(params), DecodeEvent(std::string_view(c.envelope))}) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      // Key position is what this test is about, so the payload is compared as dumped text and not
      // as a JSON value.
      EXPECT_EQ(got->Payload.dump(), c.payload);
      ASSERT_TRUE(got->Data.has_value());
      EXPECT_EQ(got->Data->dump(), c.payload);
      EXPECT_EQ(got->Message, c.message);
    }
  }
}

TEST(Envelope, DecodeErrorDoesNotQuoteTheInput) {
  // The payload closes properly and a bare word follows where a comma or brace is due, so parsing
  // fails after the payload text has been read. A parser's own message may quote what it read
  // last, and that must not end up in the error.
  auto env = DecodeEnvelope(std::string_view(R"({"event_type":"x","payload":{"secret":"hunter2"} trailing)"));
  ASSERT_FALSE(env.has_value());
  EXPECT_EQ(env.error().Message().find("hunter2"), std::string::npos) << env.error().Message();
}

TEST(Envelope, NullMembersCountAsAbsentAndUnknownKeysAreIgnored) {
  auto env = DecodeEnvelope(std::string_view(
      R"({"event_type":"turn.started","payload":null,"timestamp":null,"session_id":null,"extra":[1]})"));
  ASSERT_TRUE(env.has_value()) << env.error().Message();
  EXPECT_EQ(env->EventType, "turn.started");
  // The envelope keeps a missing payload as null. It becomes an empty object only when the
  // envelope is converted to an Event.
  EXPECT_TRUE(env->Payload.is_null());
  EXPECT_TRUE(env->Timestamp.IsZero());
}

TEST(Envelope, RoundTripsInKeyOrder) {
  // thread_id, agent_id and correlation_id are left out on purpose: the encoder must omit them
  // when empty, or the output would differ from this text.
  const char* wire =
      R"({"version":"v1","event_id":"e1","event_type":"turn.item_delta","session_id":"s","turn_id":"t",)"
      R"("request_id":"r","timestamp":"2026-03-04T05:06:07.25Z","source":"core","payload":{"delta":"x"}})";
  Envelope env = mustDecode(wire);
  // 05:06:07 UTC on that day is 1772600767 seconds after the Unix epoch, and .25 is 250000000
  // nanoseconds. Encoding must write the fraction back as .25 without trailing zeros.
  EXPECT_EQ(env.Timestamp, Time::FromUnix(1772600767, 250'000'000));
  EXPECT_EQ(DumpJson(EncodeEnvelope(env)), wire);
  Envelope bare;
  bare.EventType = "x";
  // Shows which members are written even when empty: version, event_id, event_type, timestamp and
  // source. A zero time is written as the first instant of year 1, and a null payload is omitted.
  EXPECT_EQ(DumpJson(EncodeEnvelope(bare)),
            R"({"version":"","event_id":"","event_type":"x","timestamp":"0001-01-01T00:00:00Z","source":""})");
}

}  // namespace
}  // namespace kyn::adapter
