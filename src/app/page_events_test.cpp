// The JSON the page receives with each event, byte for byte: the page's listeners read
// these keys, so a record's field list must write exactly what they expect.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/conversation/conversation_records.h"
#include "app/core/page_events.h"
#include "update/downloader.h"

namespace kyn::app {
namespace {

// Sets three fields only. The snapshot case below appends this item's own JSON to its expected
// text, so the item's layout is not pinned here, only its place in the payload.
conv::ThreadItem smallItem() {
  conv::ThreadItem item;
  item.ID = "i1";
  item.Kind = "message";
  item.Text = "hi";
  return item;
}

// Compares text and not parsed values, so a changed key order, a renamed key or an empty field
// newly written or left out fails the test.
TEST(PageEventPayloads, AreWrittenAsThePageReadsThem) {
  conv::ConversationDeltaPayload delta{.SessionID = "s1",
                                       .MessageID = "m1",
                                       .ItemID = "i1",
                                       .Kind = "message",
                                       .DeltaType = "text",
                                       .Delta = " world",
                                       .Status = "running"};
  // With the delta's text cleared and an item set, deltaType and delta are still written as "",
  // while "item" appears only because it now has a value.
  conv::ConversationDeltaPayload snapshot = delta;
  snapshot.DeltaType.clear();
  snapshot.Delta.clear();
  snapshot.Item = smallItem();

  conv::TurnUsagePayload usage{.SessionID = "s1",
                               .MessageID = "m1",
                               .TurnID = "t1",
                               .PromptTokens = 10,
                               .CompletionTokens = 5,
                               .TotalTokens = 15,
                               .LastPromptTokens = 9};
  conv::TurnUsagePayload usageWithBreakdown = usage;
  // Three parts are set and six are expected: the others, such as mcpTools and skills, are written
  // as 0 and not left out.
  usageWithBreakdown.ContextBreakdown = conv::ContextBreakdown{.Messages = 1, .SystemTools = 2, .Other = 6};

  // This record uses snake_case keys. Its empty chat_session_id and epoch are written, whereas
  // reason and target_title appear only once they are filled, as in aiRefused.
  DesktopAIState ai{.CaptureAllowed = true, .Enabled = true, .DesktopSessionID = "d1", .Generation = 3};
  DesktopAIState aiRefused = ai;
  aiRefused.Reason = "denied";
  aiRefused.TargetTitle = "Terminal";

  // Fills every optional text. The default-constructed state in the table is its counterpart: it
  // keeps stage and the three numbers but drops version, assetName, localPath and error.
  update::UpdateDownloadState download{.Stage = "downloading",
                                       .Version = "1.2.0",
                                       .AssetName = "kyn.tar.gz",
                                       .ReceivedBytes = 10,
                                       .TotalBytes = 100,
                                       .Percent = 10,
                                       .LocalPath = "/tmp/kyn.tar.gz",
                                       .Error = "stalled"};

  struct golden {
    const char* what;
    Json payload;
    std::string want;
  };
  const golden cases[] = {
      {"a delta", Json(delta),
       R"({"sessionId":"s1","messageId":"m1","itemId":"i1","kind":"message","deltaType":"text","delta":" world",)"
       R"("status":"running"})"},
      {"an item's snapshot", Json(snapshot),
       R"({"sessionId":"s1","messageId":"m1","itemId":"i1","kind":"message","deltaType":"","delta":"",)"
       R"("status":"running","item":)" +
           Json(smallItem()).dump() + "}"},
      {"usage", Json(usage),
       R"({"sessionId":"s1","messageId":"m1","turnId":"t1","promptTokens":10,"completionTokens":5,)"
       R"("totalTokens":15,"lastPromptTokens":9})"},
      {"usage with the context's parts", Json(usageWithBreakdown),
       R"({"sessionId":"s1","messageId":"m1","turnId":"t1","promptTokens":10,"completionTokens":5,)"
       R"("totalTokens":15,"lastPromptTokens":9,"contextBreakdown":{"messages":1,"systemTools":2,"mcpTools":0,)"
       R"("skills":0,"systemPrompt":0,"other":6}})"},
      {"desktop control", Json(ai),
       R"({"capture_allowed":true,"enabled":true,"desktop_session_id":"d1","chat_session_id":"","epoch":"",)"
       R"("ready":false,"generation":3})"},
      {"desktop control refused", Json(aiRefused),
       R"({"capture_allowed":true,"enabled":true,"desktop_session_id":"d1","chat_session_id":"","epoch":"",)"
       R"("ready":false,"generation":3,"reason":"denied","target_title":"Terminal"})"},
      {"an update before its download", Json(update::UpdateDownloadState{}),
       R"({"stage":"","receivedBytes":0,"totalBytes":0,"percent":0})"},
      {"an update's download", Json(download),
       R"({"stage":"downloading","version":"1.2.0","assetName":"kyn.tar.gz","receivedBytes":10,"totalBytes":100,)"
       R"("percent":10,"localPath":"/tmp/kyn.tar.gz","error":"stalled"})"},
      {"a browser event without members", Json(BrowserEventPayload{.type = "browser.page.closed"}),
       R"({"type":"browser.page.closed"})"},
      {"a browser event", Json(BrowserEventPayload{.type = "browser.frame", .payload = Json{{"ts", 5}}}),
       R"({"type":"browser.frame","payload":{"ts":5}})"},
  };
  // EXPECT carries on after a mismatch, so one run reports all the payloads that differ, each by
  // its label.
  for (const auto& c : cases) EXPECT_EQ(c.payload.dump(), c.want) << c.what;
}

// An event is sent only with the record it declares.
static_assert(std::is_invocable_v<const Emitter&, decltype(kEventTerminalOutput), TerminalOutputPayload>);
// Checked while compiling: pairing an event with another event's record must not build, so a wrong
// payload cannot wait until run time to show itself.
static_assert(!std::is_invocable_v<const Emitter&, decltype(kEventTerminalOutput), HeartbeatPayload>);
static_assert(!std::is_invocable_v<const Emitter&, decltype(kEventCoreLink), FilesDroppedPayload>);

TEST(PageEvents, AnEmitterSendsTheNameAndTheRecordsJson) {
  std::vector<std::pair<std::string, std::string>> sent;
  // Keeps each payload as text at the moment of the call, so both the order of the events and
  // their exact JSON can be compared.
  Emitter e([&](const std::string& name, const Json& payload) { sent.emplace_back(name, payload.dump()); });
  ASSERT_TRUE(e);
  e(kEventTerminalOutput, {.sessionId = "t1", .data = "ls\n"});
  // An event without data passes nullptr, and the listener receives a JSON null.
  e(kEventPluginMarketOpen, nullptr);
  ASSERT_EQ(sent.size(), 2u);
  // In the raw string \n is a backslash and an n: the newline in the data must arrive escaped, as
  // JSON requires.
  EXPECT_EQ(sent[0],
            (std::pair<std::string, std::string>{"kyn:bridge:terminal-output", R"({"sessionId":"t1","data":"ls\n"})"}));
  EXPECT_EQ(sent[1], (std::pair<std::string, std::string>{"kyn:plugin-market-open", "null"}));
  // A default-constructed emitter has no function behind it and tests false, so callers can check
  // it before sending.
  EXPECT_FALSE(Emitter());
}

TEST(PageEvents, EachNameIsDeclaredOnce) {
  std::vector<std::string> names;
// Takes only the event's text from each entry and ignores the other two arguments. Walking the
// declaring list itself means that a new event is covered without touching this test.
#define KYN_PAGE_EVENT_NAME_(C, N, P) names.push_back(C);
  KYN_PAGE_EVENTS(KYN_PAGE_EVENT_NAME_)
#undef KYN_PAGE_EVENT_NAME_
  std::set<std::string> distinct(names.begin(), names.end());
  // The set drops repeats, so the sizes differ as soon as two events share a name: three entries
  // with one repeated would give 2 against 3. Listeners could not tell such events apart.
  EXPECT_EQ(distinct.size(), names.size());
  for (const auto& n : names) EXPECT_TRUE(n.starts_with("kyn:")) << n;
}

}  // namespace
}  // namespace kyn::app
