/*
 * Pins the JSON form of the turn and subscription records by comparing dumped text exactly, so key
 * names, key order and the rules for leaving keys out are fixed here. Decoding is checked by round
 * trip, from hand-written JSON, and through the helper that picks one id from two.
 */
#include "coreapi/turn.h"

#include <gtest/gtest.h>

#include "coreapi/codec.h"

namespace kyn::coreapi {
namespace {

TEST(TurnRecords, StartTurnRequestOmitRules) {
  StartTurnRequest bare;
  EXPECT_EQ(DumpJson(Encode(bare)), R"({"session_id":"","input":""})");

  StartTurnRequest full;
  full.SessionID = "s";
  full.TurnID = "t";
  full.Input = "hello";
  full.ImagePaths = {"/a.png"};
  // The empty first and last strings produce no keys, so the expected text has just path and mime.
  full.Attachments = {Attachment{"", "/f.txt", "text/plain", ""}};
  full.Options = Json{{"k", 1}};
  full.Collaboration = CollaborationMode{"plan", {}};
  // An explicit false is still written, while the bare request leaves the key out: unset and false
  // are different answers.
  full.UseMemory = false;
  EXPECT_EQ(DumpJson(Encode(full)), R"({"session_id":"s","turn_id":"t","input":"hello","image_paths":["/a.png"],)"
                                    R"("attachments":[{"path":"/f.txt","mime":"text/plain"}],"options":{"k":1},)"
                                    R"("collaboration_mode":{"mode":"plan","settings":{}},"use_memory":false})");
  EXPECT_EQ(*Decode<StartTurnRequest>(Encode(full)), full);
}

TEST(TurnRecords, SubscribeRequestAndResult) {
  EXPECT_EQ(DumpJson(Encode(EventSubscribeRequest{})), R"({})");
  EventSubscribeRequest agent;
  agent.AgentID = "a1";
  EXPECT_EQ(DumpJson(Encode(agent)), R"({"agent_id":"a1"})");
  EventSubscribeRequest types;
  types.EventTypes = {"x", "y"};
  types.SessionID = "s";
  types.TurnID = "t";
  EXPECT_EQ(DumpJson(Encode(types)), R"({"event_types":["x","y"],"session_id":"s","turn_id":"t"})");
  EXPECT_EQ(DumpJson(Encode(EventUnsubscribeRequest{})), R"({"id":""})");

  // Effective prefers a trimmed subscription_id and falls back to the trimmed id when that is
  // blank, so " b " wins over "a", but two spaces give "a".
  struct Case {
    Json answer;
    const char* want;
  } cases[] = {
      {Json{{"id", "a"}, {"subscription_id", " b "}}, "b"},
      {Json{{"id", " a "}, {"subscription_id", "  "}}, "a"},
      {Json{{"id", ""}}, ""},
      {Json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode<EventSubscribeResult>(c.answer)->Effective(), c.want) << c.answer;
}

TEST(TurnRecords, TurnAndRef) {
  Turn t;
  t.ID = "t1";
  t.SessionID = "s1";
  t.Status = "running";
  // Times that were never set are written as the year 1 zero time, not dropped.
  EXPECT_EQ(DumpJson(Encode(t)),
            R"({"id":"t1","session_id":"s1","status":"running","started_at":"0001-01-01T00:00:00Z",)"
            R"("updated_at":"0001-01-01T00:00:00Z"})");
  // A turn without session_id or updated_at still decodes. The .5 is 500,000,000 ns, so both sides
  // come to 1767323045500 ms.
  auto back =
      Decode<Turn>(ParseJson(R"({"id":"x","status":"completed","started_at":"2026-01-02T03:04:05.5Z"})").value());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Status, "completed");
  EXPECT_EQ(back->StartedAt.UnixMilli(), Time::FromUnix(1767323045, 500'000'000).UnixMilli());
  EXPECT_EQ(DumpJson(Encode(TurnRef{})), R"({"session_id":"","turn_id":""})");
}

}  // namespace
}  // namespace kyn::coreapi
