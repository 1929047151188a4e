/*
 * Checks the card functions on hand-made sessions: the defaults, the merge, the export of both
 * lists, the bootstrap merge and the lookups. The core and local builders leave different fields
 * at their defaults, so an expected value shows which side it came from. Times are plain second
 * counts or fixed RFC3339 texts, picked so that the sorted order is known.
 */
#include "app/snapshot/session_cards.h"

#include <gtest/gtest.h>

#include "app/core/bridge_shared.h"

namespace kyn::app {
namespace {

Time at(int64_t sec) {
  return Time::FromUnix(sec, 0);
}

// The padded path checks trimming, and the count of 10 tells kyn-core's value from memory's 0.
adapter::SessionSnapshot core(std::string id, int64_t sec, std::string title = "", std::string preview = "") {
  adapter::SessionSnapshot s;
  s.ID = std::move(id);
  s.UpdatedAt = at(sec);
  s.Title = std::move(title);
  s.Preview = std::move(preview);
  s.WorkspacePath = " /w ";
  s.MessageCount = 10;
  return s;
}

// workspacePath and messageCount stay empty and 0, so a merge keeps the other side's path but
// takes the zero count.
localSessionView local(std::string id, int64_t sec, std::string title = "", std::string preview = "") {
  localSessionView v;
  v.id = std::move(id);
  v.updatedAt = at(sec);
  v.title = std::move(title);
  v.preview = std::move(preview);
  v.persisted = true;
  return v;
}

TEST(SessionCardFromState, DefaultsAndAbsentSession) {
  EXPECT_EQ(sessionCardFromState(nullptr, 3), SessionCard{});
  // sessionCardFromState itself trims neither id nor path; the expected "s1" and "/w" rest on the
  // view's Id fields.
  auto v = local(" s1 ", 100, "   ", "");
  v.workspacePath = " /w ";
  v.messageCount = 2;
  auto c = sessionCardFromState(&v, 3);
  EXPECT_EQ(c.id, "s1");
  EXPECT_EQ(c.title, "新对话");
  EXPECT_EQ(c.preview, "等待发送第一条消息");
  EXPECT_EQ(c.workspacePath, "/w");
  EXPECT_EQ(c.updatedAt, FormatRFC3339(localTime(at(100))));
  EXPECT_EQ(c.pendingPrompts, 3);
  EXPECT_EQ(c.messageCount, 2);
  EXPECT_FALSE(c.active || c.archived);
  EXPECT_EQ(sessionCardTime(Time()), "0001-01-01T00:00:00Z");
}

TEST(MergeSessionCard, LocalWinsExceptIdArchivedAndOlderTime) {
  // The last two values are archived and active. The base has archived true, and both expected
  // rows keep it although each local row says false.
  SessionCard base{"id", "core title", "core preview", "/core", "2026-01-02T00:00:00Z", false, true, false, 10,
                   0,    true,         false};
  struct Case {
    SessionCard local;
    SessionCard want;
  };
  // The first row has blank texts and an older time, so the base's survive; the second has real
  // texts and a newer time, which win.
  const Case cases[] = {
      {{"other", " ", "", " ", "2026-01-01T00:00:00Z", true, false, true, 0, 2, false, true},
       {"id", "core title", "core preview", "/core", "2026-01-02T00:00:00Z", true, false, true, 0, 2, true, true}},
      {{"other", "mine", "hello", "/mine", "2026-01-03T00:00:00Z", false, true, false, 4, 0, false, false},
       {"id", "mine", "hello", "/mine", "2026-01-03T00:00:00Z", false, true, false, 4, 0, true, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(mergeSessionCard(base, c.local), c.want);
  // With a blank base time even the older local time is taken.
  SessionCard blankTime = base;
  blankTime.updatedAt = "";
  SessionCard older = cases[0].local;
  EXPECT_EQ(mergeSessionCard(blankTime, older).updatedAt, older.updatedAt);
}

TEST(ExportSessionCards, MergesCoreAndMemoryNewestFirst) {
  // The lists overlap in "both" and "zero" and each has one session of its own, so six entries
  // give four cards.
  std::vector<adapter::SessionSnapshot> coreList = {core("only-core", 100), core("both", 200, "core title", "p"),
                                                    core("zero", 0)};
  coreList[2].Archived = true;
  std::vector<localSessionView> mem = {local("both", 300, " ", ""), local("only-mem", 50, "Mine", "hi"),
                                       local("zero", 40)};
  mem[1].persisted = false;
  std::vector<std::string> prompts = {"both", " both ", "zero"};
  // The expected order by seconds is both 300, only-core 100, only-mem 50, zero 40.
  auto cards = exportSessionCards(
      coreList, mem, [&](const std::string& id) { return pendingPromptCount(prompts, id); }, "only-mem");

  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].id, "both");
  EXPECT_EQ(cards[0].title, "新对话");  // the in-memory title counts even when blank
  EXPECT_EQ(cards[0].preview, "等待发送第一条消息");
  EXPECT_EQ(cards[0].messageCount, 0);  // memory's count, not kyn-core's ten
  EXPECT_EQ(cards[0].pendingPrompts, 2);
  EXPECT_EQ(cards[0].workspacePath, "/w");
  EXPECT_EQ(cards[0].updatedAt, sessionCardTime(at(300)));
  EXPECT_EQ(cards[1].id, "only-core");
  EXPECT_TRUE(cards[1].persisted);
  EXPECT_EQ(cards[1].title, "新对话");
  EXPECT_EQ(cards[1].messageCount, 10);
  EXPECT_EQ(cards[2].id, "only-mem");
  EXPECT_FALSE(cards[2].persisted);
  EXPECT_FALSE(cards[2].archived);
  EXPECT_TRUE(cards[2].active);
  // kyn-core gave no time, so memory's is used; kyn-core's archived flag stays.
  EXPECT_EQ(cards[3].id, "zero");
  EXPECT_EQ(cards[3].updatedAt, sessionCardTime(at(40)));
  EXPECT_TRUE(cards[3].archived);
  EXPECT_EQ(cards[3].pendingPrompts, 1);
  // Counting the flags shows that no second card is active beside only-mem.
  int active = 0;
  for (const auto& c : cards) active += c.active;
  EXPECT_EQ(active, 1);
}

TEST(MergeBootstrapSessionCards, ReplacesOrAppendsAndMarksActive) {
  std::vector<SessionCard> cards(2);
  cards[0] = {"a", "A", "p", "/w", "2026-01-02T00:00:00Z", false, true, false, 1, 0, false, true};
  // Matching is trimmed, but the merged card keeps the base's id, so " b " is expected back.
  cards[1] = {" b ", "B", "p", "/w", "2026-01-01T00:00:00Z", false, true, false, 1, 0, true, false};
  // 2000000000 seconds falls in 2033, which moves b ahead of a, dated 2026.
  auto merged = mergeBootstrapSessionCards(cards, local("b", 2000000000, "New B", "x"), 1);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].id, " b ");
  EXPECT_TRUE(merged[0].active);
  EXPECT_TRUE(merged[0].archived);
  EXPECT_EQ(merged[0].title, "New B");
  EXPECT_FALSE(merged[1].active);

  // The first call worked on a copy, so a is still active in cards and must lose the flag here.
  // Second 0 is far older than 2026, so c sorts last though it is active.
  auto added = mergeBootstrapSessionCards(cards, local("c", 0), 0);
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[2].id, "c");
  EXPECT_TRUE(added[2].active);
  EXPECT_FALSE(added[0].active);
}

TEST(SessionCardLookups, ByIDAndLatestForWorkspace) {
  std::vector<SessionCard> cards(4);
  // s2 and s1 share a time, so the smaller id wins although s2 comes first; s3 is newer but in
  // another folder.
  cards[0] = {"s2", "", "", "/w/", "2026-01-02T00:00:00Z"};
  cards[1] = {"s1", "", "", "/w", "2026-01-02T00:00:00Z"};
  cards[2] = {"s0", "", "", "/w", "2026-01-01T00:00:00Z"};
  cards[3] = {" s3 ", "", "", "/other", "2027-01-01T00:00:00Z"};
  EXPECT_EQ(latestSessionCardForWorkspace(cards, "/w")->id, "s1");
  EXPECT_FALSE(latestSessionCardForWorkspace(cards, " ").has_value());
  EXPECT_FALSE(latestSessionCardForWorkspace(cards, "/none").has_value());
  // Another letter case is another folder.
  EXPECT_FALSE(latestSessionCardForWorkspace(cards, "/W").has_value());
  EXPECT_EQ(sessionCardByID(cards, "s3 ")->workspacePath, "/other");
  EXPECT_FALSE(sessionCardByID(cards, "").has_value());
  withActiveSessionCards(cards, " s3");
  EXPECT_TRUE(cards[3].active);
  EXPECT_FALSE(cards[0].active);
  withActiveSessionCards(cards, "");
  EXPECT_FALSE(cards[3].active);
}

}  // namespace
}  // namespace kyn::app
