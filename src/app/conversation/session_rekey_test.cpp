/*
 * Runs rekeySession on a small set of maps and checks that the record, the current id, the running
 * entry and the prompt cards move together, and that a refused call changes none of them.
 */
#include <gtest/gtest.h>

#include "app/conversation/session_rekey.h"

namespace kyn::app::conv {
namespace {

struct Fixture {
  SessionMap sessions;
  // The outer spaces matter: the tests expect " old " to count as the same session as the map key
  // "old".
  Id current = " old ";
  std::map<std::string, int> running{{"old", 7}, {"other", 1}};
  PromptMap prompts;
  std::shared_ptr<sessionState> record = std::make_shared<sessionState>(sessionState{.ID = "old", .Title = "t"});
  Fixture() {
    sessions["old"] = record;
    prompts["p1"].Card.SessionID = " old ";
    prompts["p2"].Card.SessionID = "other";
  }
};

TEST(SessionRekey, MovesRecordCurrentRunningAndPrompts) {
  Fixture f;
  rekeySession(f.sessions, f.current, f.running, f.prompts, "old", " new ", f.record);
  EXPECT_FALSE(f.sessions.contains("old"));
  ASSERT_TRUE(f.sessions.contains("new"));
  EXPECT_EQ(f.sessions["new"]->ID, "new");
  EXPECT_EQ(f.sessions["new"]->Title, "t");
  EXPECT_EQ(f.current, "new");
  EXPECT_FALSE(f.running.contains("old"));
  // The value 7 proves that the old entry itself moved, while 1 must stay with "other".
  EXPECT_EQ(f.running["new"], 7);
  EXPECT_EQ(f.running["other"], 1);
  EXPECT_EQ(f.prompts["p1"].Card.SessionID, "new");
  EXPECT_EQ(f.prompts["p2"].Card.SessionID, "other");
}

TEST(SessionRekey, IgnoresBlankEqualOrMissing) {
  // Each row meets one guard: blank source, blank target, a target equal to the source once
  // trimmed, and no record.
  struct Case {
    const char* from;
    const char* to;
    bool withRecord;
  } cases[] = {{"", "new", true}, {"old", " ", true}, {"old", " old", true}, {"old", "new", false}};
  for (const auto& c : cases) {
    Fixture f;
    rekeySession(f.sessions, f.current, f.running, f.prompts, c.from, c.to, c.withRecord ? f.record : nullptr);
    EXPECT_TRUE(f.sessions.contains("old")) << c.from << "->" << c.to;
    EXPECT_EQ(f.current, " old ");
    EXPECT_EQ(f.running.count("old"), 1u);
    EXPECT_EQ(f.prompts["p1"].Card.SessionID, " old ");
  }
}

}  // namespace
}  // namespace kyn::app::conv
