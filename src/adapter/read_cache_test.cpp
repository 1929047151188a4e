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

// Told again what it was last told, kyn-core changes nothing; anything between may
// have moved the value, and another process was told nothing.
TEST(ReadCache, ASettingRepeatsOnlyWhileNothingChangedSince) {
  using K = ReadCache::Kind;
  const std::string a = R"({"path":"/a"})", b = R"({"path":"/b"})";
  struct step {
    const char* name;
    std::function<void(ReadCache&)> between;
    std::string again;
    uint64_t generation;
    bool repeats;
  };
  const step steps[] = {
      {"the same, nothing between", [](ReadCache&) {}, a, 1, true},
      {"another value", [](ReadCache&) {}, b, 1, false},
      {"a turn's save between", [](ReadCache& c) { c.Forget(K::TurnChange); }, a, 1, true},
      {"a change between", [](ReadCache& c) { c.Forget(K::Change); }, a, 1, false},
      {"another setting between",
       [](ReadCache& c) {
         c.Set("permission/approval_mode/set", "{}", c.Forget(K::Setting, "permission/approval_mode/set"));
       },
       a, 1, true},
      {"a relaunch", [](ReadCache&) {}, a, 2, false},
  };
  for (const auto& s : steps) {
    ReadCache c;
    ASSERT_FALSE(c.Repeats("workspace/use", a, 1)) << s.name;
    c.Set("workspace/use", a, c.Forget(K::Setting, "workspace/use"));
    s.between(c);
    EXPECT_EQ(c.Repeats("workspace/use", s.again, s.generation), s.repeats) << s.name;
  }
  // The other settings belong to a workspace: another one is another set of values.
  {
    ReadCache c;
    c.Set("permission/approval_mode/set", "{}", c.Forget(K::Setting, "permission/approval_mode/set"));
    c.Set("workspace/use", b, c.Forget(K::Setting, "workspace/use"));
    EXPECT_FALSE(c.Repeats("permission/approval_mode/set", "{}", 1));
  }
  // A change that landed while the setting was on its way: kyn-core's value is unknown.
  ReadCache c;
  const uint64_t epoch = c.Forget(K::Setting, "workspace/use");
  c.Forget(K::Change);
  c.Set("workspace/use", a, epoch);
  EXPECT_FALSE(c.Repeats("workspace/use", a, 1));
}

TEST(ReadCache, Kinds) {
  using K = ReadCache::Kind;
  const std::pair<const char*, K> methods[] = {
      {"state/snapshot", K::Kept},        {"workspace/default", K::Kept},           {"config/settings/get", K::Kept},
      {"git/branches", K::Passed},        {"session/messages/save", K::TurnChange}, {"turn/start", K::TurnChange},
      {"event/subscribe", K::Passed},     {"sandbox/derive_policy", K::Passed},     {"workspace/use", K::Setting},
      {"workspace/remember", K::Setting}, {"config/settings/save", K::Change},      {"mcp/upsert", K::Change}};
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
