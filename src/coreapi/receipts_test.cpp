/*
 * Checks how projected tool messages get their stored receipts back, with a fake loader in place
 * of kyn-core. The tests build transcripts from small helpers, run PreserveProjectedToolReceipts
 * and look at the returned request, the number of loads and the exact error text. They cover
 * matching by turn and call, members that must survive, and the ways a save is refused.
 */
#include "coreapi/receipts.h"

#include <gtest/gtest.h>

#include "coreapi/codec.h"

namespace kyn::coreapi {
namespace {

SessionMessage msg(std::string role, std::string content, Json metadata, std::vector<std::string> images = {}) {
  SessionMessage m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  m.Metadata = std::move(metadata);
  m.ImagePaths = std::move(images);
  return m;
}

// Takes Json rather than text so that a test can pass a turn of the wrong type, such as 42. A null
// argument leaves its member out.
Json projected(Json turn, Json call) {
  Json m = Json::object();
  m["kyn_gui_tool_result"] = true;
  if (!turn.is_null()) m["turn_id"] = turn;
  if (!call.is_null()) m["tool_call_id"] = call;
  return m;
}

// Metadata as a stored message has it, without the projection marker. A null pointer leaves the
// member out, while "" writes it empty; the two must be treated alike.
Json receipt(const char* turn, const char* call) {
  Json m = Json::object();
  if (turn) m["turn_id"] = turn;
  if (call) m["tool_call_id"] = call;
  return m;
}

struct Loader {
  std::vector<SessionMessage> stored;
  // Holds a value by default, which means success. A test that stores an error here makes the
  // loader fail with it instead of returning stored.
  Result<std::vector<SessionMessage>> failure = std::vector<SessionMessage>{};
  int calls = 0;
  LoadSessionMessagesRequest last;

  // The returned function captures this, so the Loader must outlive the call that uses it.
  SessionMessagesLoader fn() {
    return [this](const Context&, const LoadSessionMessagesRequest& r) -> Result<std::vector<SessionMessage>> {
      ++calls;
      last = r;
      if (!failure) return Fail(failure.error());
      return stored;
    };
  }
};

SaveSessionMessagesRequest request(std::vector<SessionMessage> messages) {
  // The spaces around the root show that it reaches the loader and the result untrimmed.
  return {"s1", " /w ", std::move(messages)};
}

TEST(PreserveProjectedToolReceiptsTest, WithoutProjectionsTheLoaderIsNotCalled) {
  Loader l;
  // A tool message without the marker, and a non-tool message with it.
  auto req = request({msg("tool", "raw", receipt("t", "c")), msg("assistant", "x", projected("t", "c"))});
  auto out = PreserveProjectedToolReceipts(Context::Background(), req, l.fn());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, req);
  EXPECT_EQ(l.calls, 0);
}

TEST(PreserveProjectedToolReceiptsTest, RestoresReceiptContentAndImages) {
  Loader l;
  // The user message has the same turn and call as the first receipt. If role were not checked,
  // the two would clash and the save would fail as ambiguous.
  l.stored = {msg("user", "q", receipt("t1", "c1")), msg("tool", "canonical", receipt("t1", "c1"), {"/img.png"}),
              msg("tool", "canonical-2", receipt("t1", "c2"))};
  auto changes = std::make_shared<MessageChangeSet>();
  auto p1 = msg("tool", "shown", projected("t1", "c1"));
  p1.Type = "tool_result";
  p1.ChangeSet = changes;
  // Projection had images, receipt has none: the member ends up absent.
  auto p2 = msg("tool", "shown-2", projected("t1", "c2"), {"/thumb.png"});
  auto req = request({msg("user", "q", Json()), p1, p2});
  const auto before = req;

  auto out = PreserveProjectedToolReceipts(Context::Background(), req, l.fn());
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(l.calls, 1);
  EXPECT_EQ(l.last, (LoadSessionMessagesRequest{"s1", " /w "}));
  EXPECT_EQ(req, before);  // input untouched
  ASSERT_EQ(out->Messages.size(), 3u);
  EXPECT_EQ(out->SessionID, "s1");
  EXPECT_EQ(out->WorkspaceRoot, " /w ");
  EXPECT_EQ(out->Messages[0], req.Messages[0]);
  EXPECT_EQ(out->Messages[1].Content, "canonical");
  EXPECT_EQ(out->Messages[1].ImagePaths, std::vector<std::string>{"/img.png"});
  EXPECT_EQ(out->Messages[1].Type, "tool_result");
  // Only the content and images are replaced: the marker stays in the metadata of the restored
  // message.
  EXPECT_EQ(out->Messages[1].Metadata, p1.Metadata);
  EXPECT_EQ(out->Messages[1].ChangeSet, changes);
  EXPECT_EQ(out->Messages[2].Content, "canonical-2");
  EXPECT_TRUE(out->Messages[2].ImagePaths.empty());
  EXPECT_FALSE(Encode(out->Messages[2]).contains("image_paths"));
}

TEST(PreserveProjectedToolReceiptsTest, MarkerCountsWhateverItsValue) {
  Loader l;
  l.stored = {msg("tool", "canonical", receipt("t", "c"))};
  Json meta = projected("t", "c");
  meta["kyn_gui_tool_result"] = false;
  auto out = PreserveProjectedToolReceipts(Context::Background(), request({msg("tool", "shown", meta)}), l.fn());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->Messages[0].Content, "canonical");
}

TEST(PreserveProjectedToolReceiptsTest, NonStringTurnMatchesAbsentTurn) {
  Loader l;
  // The stored message has no turn and the projection has the number 42. Both read as an empty
  // turn, so both keys are ("", "c") and they match.
  l.stored = {msg("tool", "canonical", receipt(nullptr, "c"))};
  auto out =
      PreserveProjectedToolReceipts(Context::Background(), request({msg("tool", "shown", projected(42, "c"))}), l.fn());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->Messages[0].Content, "canonical");
}

TEST(PreserveProjectedToolReceiptsTest, StoredToolMessagesWithoutCallAreIgnored) {
  Loader l;
  // The first two have no usable call. Were they indexed, both would get the key ("t", "") and
  // fail the save as a duplicate.
  l.stored = {msg("tool", "a", receipt("t", nullptr)), msg("tool", "b", receipt("t", "")),
              msg("tool", "canonical", receipt("t", "c"))};
  auto out = PreserveProjectedToolReceipts(Context::Background(), request({msg("tool", "shown", projected("t", "c"))}),
                                           l.fn());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->Messages[0].Content, "canonical");
}

TEST(PreserveProjectedToolReceiptsTest, Failures) {
  struct Case {
    const char* name;
    std::vector<SessionMessage> stored;
    std::vector<SessionMessage> saved;
    std::string want;
  };
  // The wanted texts also fix the quoting: the turn t"2 appears as "t\"2" in the message.
  const std::vector<Case> cases = {
      {"empty call",
       {msg("tool", "x", receipt("t", "c"))},
       {msg("tool", "s", projected("t", ""))},
       R"(canonical tool receipt unavailable for turn "t" call "")"},
      {"no receipt",
       {msg("tool", "x", receipt("t", "c"))},
       {msg("tool", "s", projected("t", "other"))},
       R"(canonical tool receipt unavailable for turn "t" call "other")"},
      {"receipt of another role",
       {msg("assistant", "x", receipt("t", "c"))},
       {msg("tool", "s", projected("t", "c"))},
       R"(canonical tool receipt unavailable for turn "t" call "c")"},
      // The duplicate is not the key the projection asks for and still fails the save.
      {"ambiguous",
       {msg("tool", "x", receipt("t", "c")), msg("tool", "d1", receipt("t\"2", "dup")),
        msg("tool", "d2", receipt("t\"2", "dup"))},
       {msg("tool", "s", projected("t", "c"))},
       R"(ambiguous canonical tool receipt for turn "t\"2" call "dup")"},
  };
  for (const auto& c : cases) {
    Loader l;
    l.stored = c.stored;
    auto out = PreserveProjectedToolReceipts(Context::Background(), request(c.saved), l.fn());
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().Message(), c.want) << c.name;
  }
}

TEST(PreserveProjectedToolReceiptsTest, LoaderFailureIsWrapped) {
  Loader l;
  const Error cause("jsonrpc error -32000: boom");
  l.failure = std::unexpected(cause);
  auto out =
      PreserveProjectedToolReceipts(Context::Background(), request({msg("tool", "s", projected("t", "c"))}), l.fn());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Message(), "load canonical tool receipts: jsonrpc error -32000: boom");
  // The wrapped error must still be recognisable as its cause, not just contain its text.
  EXPECT_TRUE(errors::Is(out.error(), cause));
}

TEST(PreserveProjectedToolReceiptsTest, LoaderSeesTheCallersContext) {
  Loader l;
  auto ctx = Context::Background().WithCancel();
  // Canceled before the call. The function does not look at the context itself, so the loader
  // still runs, sees it done and returns the error that ends the save.
  ctx.Cancel();
  bool sawDone = false;
  SessionMessagesLoader loader = [&](const Context& c,
                                     const LoadSessionMessagesRequest&) -> Result<std::vector<SessionMessage>> {
    sawDone = c.Done();
    return Fail(c.Err().error());
  };
  auto out = PreserveProjectedToolReceipts(ctx, request({msg("tool", "s", projected("t", "c"))}), loader);
  EXPECT_TRUE(sawDone);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(errors::Is(out.error(), Canceled));
}

}  // namespace
}  // namespace kyn::coreapi
