#include "adapter/read_cache.h"

#include <gtest/gtest.h>

#include <functional>

namespace kyn::adapter {
namespace {

jsonrpc::RawMessage raw(const std::string& bytes) {
  return jsonrpc::RawMessage{bytes};
}

// Asks for `method` with `params`: the kept answer, or "asked" after storing `fresh`.
std::string read(ReadCache& c, const std::string& method, const std::string& params, const std::string& fresh,
                 uint64_t generation = 1) {
  ReadCache::Ticket t;
  if (auto kept = c.Find(method, params, generation, t)) return kept->bytes;
  c.Store(t, raw(fresh));
  return "asked";
}

TEST(ReadCache, KeepsAnswersUntilSomethingMayHaveChangedThem) {
  using K = ReadCache::Kind;
  struct step {
    const char* name;
    std::function<void(ReadCache&)> between;
    bool settingsKept;  // a configuration-like answer
    bool snapshotKept;  // one a turn changes
  };
  const step steps[] = {
      {"nothing between", [](ReadCache&) {}, true, true},
      {"another read", [](ReadCache& c) { (void)read(c, "model/list", "", "x"); }, true, true},
      {"a turn's save", [](ReadCache& c) { c.Forget(K::TurnChange); }, true, false},
      {"a change", [](ReadCache& c) { c.Forget(K::Change); }, false, false},
      {"a relaunch", [](ReadCache& c) { (void)read(c, "model/list", "", "x", 2); }, false, false},
  };
  for (const auto& s : steps) {
    ReadCache c;
    ASSERT_EQ(read(c, "config/settings/get", "", "s1"), "asked") << s.name;
    ASSERT_EQ(read(c, "state/snapshot", "", "t1"), "asked") << s.name;
    s.between(c);
    EXPECT_EQ(read(c, "config/settings/get", "", "s2") == "s1", s.settingsKept) << s.name;
    EXPECT_EQ(read(c, "state/snapshot", "", "t2") == "t1", s.snapshotKept) << s.name;
  }
}

TEST(ReadCache, KeysByParamsAndDropsAnAnswerOvertakenByAChange) {
  ReadCache c;
  EXPECT_EQ(read(c, "session/list", "{\"workspace\":\"/a\"}", "a"), "asked");
  EXPECT_EQ(read(c, "session/list", "{\"workspace\":\"/b\"}", "b"), "asked");
  EXPECT_EQ(read(c, "session/list", "{\"workspace\":\"/a\"}", "-"), "a");

  // Asked before a change landed: what it brings may predate the change.
  ReadCache::Ticket t;
  ASSERT_FALSE(c.Find("model/list", "", 1, t));
  c.Forget();
  c.Store(t, raw("old"));
  EXPECT_EQ(read(c, "model/list", "", "new"), "asked");
  EXPECT_EQ(read(c, "model/list", "", "-"), "new");
}

TEST(ReadCache, Kinds) {
  using K = ReadCache::Kind;
  const std::pair<const char*, K> methods[] = {
      {"state/snapshot", K::Kept},       {"workspace/default", K::Kept},           {"config/settings/get", K::Kept},
      {"git/branches", K::Passed},       {"session/messages/save", K::TurnChange}, {"turn/start", K::TurnChange},
      {"workspace/remember", K::Change}, {"config/settings/save", K::Change},      {"mcp/upsert", K::Change}};
  for (const auto& [m, want] : methods) EXPECT_EQ(ReadCache::Classify(m), want) << m;
  const std::pair<const char*, K> events[] = {{"turn.item_delta", K::TurnChange},
                                              {"approval.required", K::TurnChange},
                                              {"request.completed", K::TurnChange},
                                              {"mcp.status", K::Change},
                                              {"", K::Change}};
  for (const auto& [t, want] : events) EXPECT_EQ(ReadCache::ClassifyEvent(t), want) << t;
}

}  // namespace
}  // namespace kyn::adapter
