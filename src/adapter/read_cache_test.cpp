/*
 * Checks which kept answers survive which change, when a repeated setting may be answered without
 * being sent, and how reads that overlap each other or a change behave. Small helpers stand in for
 * the gateway: a read goes through Find and then Store, a change through Classify, Repeats, Forget
 * and Took in that order, and an event or a document write through its classifier into Forget. The
 * larger tests are tables whose rows run against a fresh ReadCache, so no row depends on another.
 * Generation 1 is the kyn-core process in use and 2 a relaunched one. The last tests use threads,
 * where returning from a wait at all is part of what is checked.
 */
#include "adapter/read_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "jsonrpc/parsed.h"

namespace kyn::adapter {
namespace {

using namespace std::chrono_literals;

// Only the bytes are given, so the message carries no parse.
jsonrpc::RawMessage raw(const std::string& bytes) {
  return jsonrpc::RawMessage{bytes};
}

// Asks for `method` with `params`: the kept answer, or "asked" after storing `fresh`.
std::string read(ReadCache& c, const std::string& method, const std::string& params, const std::string& fresh,
                 uint64_t generation = 1) {
  // A miss returns "asked" rather than `fresh`, so seeing what was stored takes a second read.
  // That second read usually passes "-" as `fresh`: if the answer was wrongly dropped, the result
  // is "asked" instead of the expected bytes. The helper is itself a step on the cache, as a miss
  // leaves `fresh` kept for later reads.
  ReadCache::Ticket t;
  if (auto kept = c.Find(method, params, generation, t)) return *kept ? (*kept)->bytes : "refused";
  c.Store(t, raw(fresh));
  return "asked";
}

// What the gateway does around a change: drop before and after, then note the setting.
void change(ReadCache& c, const std::string& method, const std::string& params = "{}") {
  // The params take part in the classification, since one method can be a read or a change
  // depending on them: "model/connections" is a change with the action "save" but a kept read with
  // "list".
  auto rule = ReadCache::Classify(method, params);
  ASSERT_EQ(rule.kind, ReadCache::Kind::Change) << method;
  // A repeat ends here with nothing dropped, so a table row expecting no drops can rest on this
  // return. The generation is fixed at 1, the same as the default in `read`.
  if (c.Repeats(rule, params, 1)) return;
  // Forget is an argument, so it runs before Took is entered: the drop made before sending comes
  // first, and Took gets the epoch from it. Nothing can come between the two here; tests that need
  // something in between call them separately.
  c.Took(rule, params, raw(R"({"ok":true})"), c.Forget(rule));
}

// Goes through Forget and names no session, so it drops whatever the rule names whichever session
// is current. The epoch returned is of no use, as an event sets no value that would land later.
void event(ReadCache& c, const std::string& type) {
  c.Forget(ReadCache::ClassifyEvent(type));
}

// Goes through ForgetEvent, which weighs the session against the current one and against the
// sessions named in kept reads. "goal.updated" about s0 keeps the goal read for s1, while the same
// event through `event` drops it.
void eventAbout(ReadCache& c, const std::string& type, const std::string& session) {
  c.ForgetEvent(ReadCache::ClassifyEvent(type), session);
}

// Our own write of a settings document kyn-core reads.
void write(ReadCache& c, const std::string& before, const std::string& after) {
  // Only Forget is needed: the bytes went to a file and not to kyn-core as a request, so there is
  // no answer to record with Took.
  c.Forget(ReadCache::ClassifyDocumentChange(before, after));
}

// One read of each group; `true` where the answer is asked for afresh after the step.
const std::pair<const char*, const char*> kReads[] = {
    {"runtime/modes/get", ""},   {"model/list", ""},    {"mcp/list", ""},     {"workspace/last", ""},
    {"state/snapshot", ""},      {"context/stats", ""}, {"usage/summary", ""}, {"git/branches", ""},
    {"permission/pending_review", ""},
    {"goal/get", R"({"sessionId":"s1"})"}, {"config/settings/get", ""}, {"session/list", R"({"workspace_root":"/a"})"},
    {"workspace/default", ""}, {"versions/list", ""}};

TEST(ReadCache, EachChangeDropsWhatItCanMoveAndKeepsTheRest) {
  // `dropped` runs in the order of `kReads`, one flag for each read. A new group needs an entry in
  // both and a flag in each row: a row left short is filled with false, which reads as "kept" and
  // not as an omission, and a longer `kReads` would index past the array.
  struct step {
    const char* name;
    std::function<void(ReadCache&)> act;
    // modes, models, extensions, workspaces, sessions, context, turn, git, permissions,
    // one named session's model and goal, settings, session list, the default workspace,
    // the workspace's records of work
    std::array<bool, 14> dropped;
  };
  // The loop below makes this session current before each step acts, so s1 is the session that
  // events are compared with. It is also the one named by the "goal/get" read.
  const std::string current = R"({"session_id":"s1","workspace_root":"/a"})";
  const step steps[] = {
      {"nothing", [](ReadCache&) {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a session's save",
       [](ReadCache& c) { change(c, "session/messages/save", R"({"session_id":"s1"})"); },
       {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"a rename", [](ReadCache& c) { change(c, "session/rename", R"({"title":"t"})"); }, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"the same session made current again",
       [&](ReadCache& c) {
         // Already told by the loop with the same params, so this must count as a repeat and leave
         // the kept answers alone.
         change(c, "session/set_current", current);
         (void)read(c, "state/snapshot", "", "x"), (void)read(c, "context/stats", "", "x");
         (void)read(c, "usage/summary", "", "x");
         // A different method with the same session: it too has to be recognised as a repeat of
         // the current session. The reads just above refill only three groups, so a resume that
         // was really sent would still show, for one, in the session list and the permissions,
         // which this row expects to be kept.
         change(c, "session/resume", current);
       },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"another session made current",
       [](ReadCache& c) { change(c, "session/set_current", R"({"session_id":"s2"})"); },
       {0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0}},
      {"a new session",
       [](ReadCache& c) { change(c, "session/create", R"({"workspace_root":"/a"})"); },
       {0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0}},
      {"a session's metadata set",
       [](ReadCache& c) { change(c, "session/set_meta", R"({"session_id":"s1"})"); },
       {0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 1, 0, 1}},
      {"a turn started", [](ReadCache& c) { change(c, "turn/start"); }, {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"a turn stopped", [](ReadCache& c) { change(c, "turn/interrupt"); }, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1}},
      {"an approval", [](ReadCache& c) { change(c, "approval/respond"); }, {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0}},
      {"a mode set",
       [](ReadCache& c) { change(c, "permission/approval_mode/set", R"({"mode":"x"})"); },
       {1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}},
      {"a workspace remembered",
       [](ReadCache& c) { change(c, "workspace/remember", R"({"path":"/a"})"); },
       {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"another workspace used",
       [](ReadCache& c) { change(c, "workspace/use", R"({"path":"/b"})"); },
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1}},
      {"the configuration saved",
       [](ReadCache& c) { change(c, "config/settings/save", R"({"theme":"x"})"); },
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"a commit", [](ReadCache& c) { change(c, "git/commit"); }, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"a connection saved",
       [](ReadCache& c) { change(c, "model/connections", R"({"action":"save"})"); },
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"a reply streaming", [](ReadCache& c) { event(c, "turn.item_delta"); }, {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"captures updated", [](ReadCache& c) { event(c, "captures.updated"); },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"a goal about another session moved", [](ReadCache& c) { eventAbout(c, "goal.updated", "s0"); },
       {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"a goal about the session it names moved", [](ReadCache& c) { eventAbout(c, "goal.updated", "s1"); },
       {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
      {"the todos updated", [](ReadCache& c) { event(c, "todos.updated"); }, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"a goal moved", [](ReadCache& c) { event(c, "goal.updated"); }, {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
      {"an approval asked for", [](ReadCache& c) { event(c, "approval.required"); }, {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0}},
      {"a turn ended", [](ReadCache& c) { event(c, "request.completed"); }, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1}},
      {"a session made by kyn-core", [](ReadCache& c) { event(c, "session.created"); }, {0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0}},
      {"a session's record moved", [](ReadCache& c) { event(c, "session.updated"); }, {0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 1, 0, 1}},
      {"a stopped turn's late word about another session", [](ReadCache& c) { eventAbout(c, "turn.cancelled", "s0"); },
       {0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 0, 1}},
      {"the same word about the current session", [](ReadCache& c) { eventAbout(c, "turn.cancelled", "s1"); },
       {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1}},
      {"another session's record moved, which may make it current",
       [](ReadCache& c) { eventAbout(c, "session.updated", "s0"); }, {0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1}},
      {"word about another session once a new one is made, not yet made current",
       [](ReadCache& c) {
         // Leaves the current session unknown: one has been made, but nothing says which is
         // current now.
         change(c, "session/create", R"({"workspace_root":"/a"})");
         // Refills what the creation dropped, so that the flags of this row show the event's
         // effect alone.
         for (auto [m, p] : kReads) (void)read(c, m, p, "1");
         // With the current session known to be s1, "turn.cancelled" about s0 keeps the context.
         // Here s0 cannot be ruled out as the current one, so the context is expected to be
         // dropped along with the sessions and their list.
         eventAbout(c, "turn.item_delta", "s0");
       },
       {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"the browser moved", [](ReadCache& c) { event(c, "browser.state"); }, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"an event no rule names", [](ReadCache& c) { event(c, "mcp.status"); }, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"a state file edited", [](ReadCache& c) { c.ForgetAll(); }, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"a theme and a language written", [](ReadCache& c) { write(c, "", R"({"theme":"dark","gui_language":"zh"})"); },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"a theme written over another",
       [](ReadCache& c) { write(c, R"({"theme":"dark","x":1})", R"({"x":1,"theme":"light"})"); },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"the same document again, its keys reordered",
       [](ReadCache& c) { write(c, R"({"theme":"dark","x":{"a":1,"b":2}})", R"({"x":{"b":2,"a":1},"theme":"dark"})"); },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a blank document written as null", [](ReadCache& c) { write(c, " \n", "null"); },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a prompt's time-out written", [](ReadCache& c) { write(c, "{}", R"({"prompt_timeout_secs":30})"); },
       {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}},
      {"the automatic context removed", [](ReadCache& c) { write(c, R"({"auto_context":true})", "{}"); },
       {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"memory injection written", [](ReadCache& c) { write(c, "{}", R"({"use_memory":false})"); },
       {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"a sandbox mode written", [](ReadCache& c) { write(c, "{}", R"({"sandbox_mode":"read-only"})"); },
       {1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0}},
      {"the folder without a project written", [](ReadCache& c) { write(c, "{}", R"({"no_project_workspace":"/n"})"); },
       {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0}},
      {"the storage folders written", [](ReadCache& c) { write(c, "{}", R"({"gui_storage_paths":{}})"); },
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"a key no rule names removed", [](ReadCache& c) { write(c, R"({"model":"m","theme":"x"})", R"({"theme":"x"})"); },
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"a document that is no object", [](ReadCache& c) { write(c, "{}", "[1]"); },
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"a relaunch", [](ReadCache& c) { (void)read(c, "model/catalog", "", "x", 2); }, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& s : steps) {
    ReadCache c;
    // Comes before the reads are filled, so the groups this change drops do not count against the
    // step.
    change(c, "session/set_current", current);
    // Fills the groups with "1" and checks that the cache held none of them. Without this, an
    // answer that was never kept would look the same as one the step dropped.
    for (auto [m, p] : kReads) ASSERT_EQ(read(c, m, p, "1"), "asked") << s.name << " " << m;
    s.act(c);
    for (size_t i = 0; i < std::size(kReads); ++i) {
      auto [m, p] = kReads[i];
      // A dropped answer is asked for again and gives "asked", a kept one gives "1". For "captures
      // updated" only index 13, "versions/list", may be asked for. Each probe stores its own "2"
      // under its own method and params, so it does not change what the next probe finds.
      EXPECT_EQ(read(c, m, p, "2") == "asked", s.dropped[i]) << s.name << ": " << m;
    }
  }
}

// The params are part of the key: storing the list for /b must leave the one for /a in place.
TEST(ReadCache, KeysByParamsAndDropsAnAnswerOvertakenByAChange) {
  ReadCache c;
  EXPECT_EQ(read(c, "session/list", "{\"workspace\":\"/a\"}", "a"), "asked");
  EXPECT_EQ(read(c, "session/list", "{\"workspace\":\"/b\"}", "b"), "asked");
  EXPECT_EQ(read(c, "session/list", "{\"workspace\":\"/a\"}", "-"), "a");

  // Asked before a change landed: what it brings may predate the change.
  ReadCache::Ticket t;
  // Find gives no answer but fills the ticket, which marks the read as on its way and holds the
  // epoch of its group at this moment.
  ASSERT_FALSE(c.Find("model/list", "", 1, t));
  c.ForgetAll();
  // The group was dropped after the ticket was taken, so "old" must not be kept. Were it kept, the
  // next read would return a model list from before the change, with nothing due to drop it.
  c.Store(t, raw("old"));
  EXPECT_EQ(read(c, "model/list", "", "new"), "asked");
  EXPECT_EQ(read(c, "model/list", "", "-"), "new");
}

TEST(ReadCache, KeepsTheBytesNotTheFramesParse) {
  ReadCache c;
  ReadCache::Ticket t;
  ASSERT_FALSE(c.Find("model/list", "", 1, t));
  auto parse = std::make_shared<const jsonrpc::ParsedJSON>();
  c.Store(t, jsonrpc::RawMessage{"[]", parse});
  // The count is back to this test's own pointer, so the cache shares no ownership of the parse. A
  // kept answer would otherwise hold the parsed form in memory for as long as it is kept.
  EXPECT_EQ(parse.use_count(), 1);
  ReadCache::Ticket again;
  auto kept = c.Find("model/list", "", 1, again);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->bytes, "[]");
  EXPECT_EQ((*kept)->parsed, nullptr);
}

// A repository checked out in a terminal says nothing: its answers age out.
TEST(ReadCache, GitAnswersAgeOutAndKeepARefusal) {
  // Time moves only by Advance, so the ages below are exact and the test never sleeps.
  ManualClock clock;
  ReadCache c(clock, 2s);
  const std::string a = R"({"workspace_root":"/a"})", b = R"({"workspace_root":"/b"})";
  EXPECT_EQ(read(c, "git/branches", a, "main"), "asked");
  ReadCache::Ticket t;
  ASSERT_FALSE(c.Find("git/branches", b, 1, t));
  // A refusal from the git group is kept like a result, so a folder with no repository is not
  // asked about on each load.
  c.Store(t, Fail("not a repository"));
  clock.Advance(1900ms);
  // 1900 ms old against a lifetime of 2 s, so still kept. This read must not renew the age: if it
  // did, the answer would be only 200 ms old at the next git check and would wrongly survive it.
  EXPECT_EQ(read(c, "git/branches", a, "-"), "main");
  EXPECT_EQ(read(c, "git/branches", b, "-"), "refused");
  EXPECT_EQ(read(c, "state/snapshot", "", "s"), "asked");
  clock.Advance(200ms);
  // Now 2100 ms after it was stored, past the 2 s, so the branch is asked for again although no
  // event or change came.
  EXPECT_EQ(read(c, "git/branches", a, "dev"), "asked");
  EXPECT_EQ(read(c, "state/snapshot", "", "-"), "s");
  // Any other refusal may pass: it is not kept.
  ASSERT_FALSE(c.Find("usage/summary", "", 1, t));
  // Outside the git group a refusal ends the read but is not kept, so the next read asks again
  // rather than being told "busy" from the cache.
  c.Store(t, Fail("busy"));
  EXPECT_EQ(read(c, "usage/summary", "", "u"), "asked");
}

// Told again what it was last told, kyn-core changes nothing; anything between may
// have moved the value, and another process was told nothing.
TEST(ReadCache, ASettingRepeatsOnlyWhileNothingMadeItUnknown) {
  const std::string a = R"({"path":"/a"})", b = R"({"path":"/b"})";
  const std::string msgs = R"({"session_id":"s","messages":[1]})";
  // `params` is what kyn-core is told first and `again` what it would be told next. `between` acts
  // after the first has been taken, and `generation` is the process the second would go to.
  struct step {
    const char* name;
    const char* method;
    std::string params;
    std::function<void(ReadCache&)> between;
    std::string again;
    uint64_t generation;
    bool repeats;
  };
  const step steps[] = {
      {"the same workspace", "workspace/use", a, [](ReadCache&) {}, a, 1, true},
      {"another workspace", "workspace/use", a, [](ReadCache&) {}, b, 1, false},
      {"a mode between", "workspace/use", a, [](ReadCache& c) { change(c, "runtime/sandbox_mode/set"); }, a, 1, true},
      {"a turn between", "workspace/use", a, [](ReadCache& c) { change(c, "turn/start"); }, a, 1, true},
      {"a change between", "workspace/use", a, [](ReadCache& c) { change(c, "mcp/upsert"); }, a, 1, false},
      {"a relaunch", "workspace/use", a, [](ReadCache&) {}, a, 2, false},
      {"modes after another workspace", "permission/approval_mode/set", "{}",
       [&](ReadCache& c) { change(c, "workspace/use", b); }, "{}", 1, false},
      {"modes after the configuration", "permission/approval_mode/set", "{}",
       [](ReadCache& c) { change(c, "config/settings/save"); }, "{}", 1, false},
      {"the workspace after the configuration", "workspace/use", a,
       [](ReadCache& c) { change(c, "config/settings/save"); }, a, 1, true},
      {"the current session after a new one", "session/set_current", a,
       [](ReadCache& c) { change(c, "session/create"); }, a, 1, false},
      {"the same save", "session/messages/save", msgs, [](ReadCache&) {}, msgs, 1, true},
      {"a save after a turn", "session/messages/save", msgs, [](ReadCache& c) { event(c, "request.completed"); }, msgs,
       1, false},
      {"a save while it streams", "session/messages/save", msgs, [](ReadCache& c) { event(c, "item.delta"); }, msgs, 1,
       false},
  };
  for (const auto& s : steps) {
    ReadCache c;
    auto rule = ReadCache::Classify(s.method, s.params);
    // Nothing has been told to this cache yet, so even a setting that can repeat has to be sent
    // the first time.
    ASSERT_FALSE(c.Repeats(rule, s.params, 1)) << s.name;
    change(c, s.method, s.params);
    s.between(c);
    // Repeats is asked directly and not through `change`, which would hide the outcome. For
    // "another workspace" the last value taken is /a and the new one /b, so it must be sent; for
    // "a relaunch" the value is the same /a, but generation 2 was never told it.
    EXPECT_EQ(c.Repeats(rule, s.again, s.generation).has_value(), s.repeats) << s.name;
  }
  // What made it unknown while it was on its way: another change, an event, another
  // such setting, or its own failure (the gateway forgets it again).
  const std::string title = R"({"session_id":"s","title":"t"})";
  const std::pair<const char*, std::function<void(ReadCache&, const ReadCache::Rule&)>> meanwhile[] = {
      {"a change", [](ReadCache& c, const ReadCache::Rule&) { c.ForgetAll(); }},
      {"a turn's event", [](ReadCache& c, const ReadCache::Rule&) { event(c, "turn.completed"); }},
      {"another rename",
       [&](ReadCache& c, const ReadCache::Rule& rule) {
         // A whole second rename, sent and answered while the first is still on its way. Its
         // Forget moves the setting's epoch, so the epoch held by the first rename is out of date
         // by the time that one lands.
         c.Took(rule, R"({"session_id":"s","title":"u"})", raw("{}"), c.Forget(rule));
       }},
  };
  for (const auto& [name, between] : meanwhile) {
    ReadCache c;
    auto rule = ReadCache::Classify("session/rename");
    ASSERT_FALSE(c.Repeats(rule, title, 1)) << name;
    // Taken before `between` runs, as the gateway would take it before sending.
    const uint64_t epoch = c.Forget(rule);
    between(c, rule);
    // The answer arrives with an epoch that has since moved, so the title must not be recorded.
    // Recording it would let a later rename to "t" be answered here while kyn-core may hold
    // another title, such as "u".
    c.Took(rule, title, raw(R"({"id":"s"})"), epoch);
    EXPECT_FALSE(c.Repeats(rule, title, 1)) << name;
  }
  // Taken with nothing between, a repeat gives kyn-core's own answer back.
  ReadCache c;
  auto rule = ReadCache::Classify("session/rename");
  ASSERT_FALSE(c.Repeats(rule, title, 1));
  c.Took(rule, title, raw(R"({"id":"s","title":"t"})"), c.Forget(rule));
  auto again = c.Repeats(rule, title, 1);
  ASSERT_TRUE(again.has_value());
  // The caller gets the bytes given to Took, so a repeat looks to it just like a request that was
  // sent.
  EXPECT_EQ(again->bytes, R"({"id":"s","title":"t"})");
  // A rename lands without losing the messages saved before it.
  change(c, "session/messages/save", msgs);
  // The title and the messages are both in the Saved family, yet a rename may make only the title
  // unknown. If it forgot the whole family, the same messages would be sent again after each
  // rename.
  change(c, "session/rename", R"({"session_id":"s","title":"v"})");
  EXPECT_TRUE(c.Repeats(ReadCache::Classify("session/messages/save"), msgs, 1).has_value());
}

// Using a workspace makes it kyn-core's foreground one: remembering it as that tells
// kyn-core nothing, until another is remembered as the foreground one or used.
TEST(ReadCache, TheWorkspaceInUseRememberedAsTheForegroundOneIsNotSent) {
  const std::string useA = R"({"path":"/a"})", foregroundA = R"({"path":"/a","foreground":true})";
  const struct {
    const char* name;
    std::function<void(ReadCache&)> between;
    std::string remember;
    bool repeats;
  } cases[] = {
      {"the same folder", [](ReadCache&) {}, foregroundA, true},
      {"its members in another order", [](ReadCache&) {}, R"({"foreground":true,"path":"/a"})", true},
      {"not as the foreground one", [](ReadCache&) {}, useA, false},
      {"another folder", [](ReadCache&) {}, R"({"path":"/b","foreground":true})", false},
      {"a turn between", [](ReadCache& c) { change(c, "turn/start"); }, foregroundA, true},
      {"another remembered as the foreground one between",
       [](ReadCache& c) { change(c, "workspace/remember", R"({"path":"/b","foreground":true})"); }, foregroundA,
       false},
      {"another used between", [](ReadCache& c) { change(c, "workspace/use", R"({"path":"/b"})"); }, foregroundA,
       false},
      {"a change no rule names between", [](ReadCache& c) { change(c, "mcp/upsert"); }, foregroundA, false},
  };
  // One rule serves all the cases, as what differs between them is the params handed to Repeats.
  const auto remember = ReadCache::Classify("workspace/remember");
  for (const auto& k : cases) {
    ReadCache c;
    // Only "workspace/use" is sent at first, so a repeat found below for "workspace/remember"
    // comes from what using the folder implies and not from an earlier remember.
    change(c, "workspace/use", useA);
    k.between(c);
    // The params are compared by their members and not byte by byte, so their order does not
    // matter. A missing "foreground" does: remembering /a without it is a different request and
    // has to be sent.
    EXPECT_EQ(c.Repeats(remember, k.remember, 1).has_value(), k.repeats) << k.name;
    // The folder is the same, but the process under generation 2 was never told to use it, so even
    // the cases that repeat above must be sent.
    EXPECT_FALSE(c.Repeats(remember, k.remember, 2).has_value()) << k.name << ", to another kyn-core process";
  }
  // Another remembered as the foreground one, the one used before is used anew.
  ReadCache c;
  change(c, "workspace/use", useA);
  change(c, "workspace/remember", R"({"path":"/b","foreground":true})");
  // The implication also has to be undone the other way. Once /b is remembered as the foreground
  // one, answering "use /a" from the cache would leave kyn-core on /b.
  EXPECT_FALSE(c.Repeats(ReadCache::Classify("workspace/use"), useA, 1).has_value());
}

TEST(ReadCache, AReadOnItsWayIsSharedNotAskedAgain) {
  ReadCache c;
  ReadCache::Ticket lead, follower, late;
  ASSERT_FALSE(c.Find("model/list", "", 1, lead));
  // The first read to miss leads and has to end its flight with Store or Abandon; the followers
  // wait on that.
  ASSERT_TRUE(lead.lead);
  ASSERT_FALSE(c.Find("model/list", "", 1, follower));
  // The second read of the same method and params gets the flight already under way, and no second
  // request is made.
  ASSERT_TRUE(follower.follow);
  std::optional<ReadCache::Answer> got;
  // Store below may run before this thread reaches Await. The follower's ticket shares ownership
  // of the flight, so the answer is still there to be found.
  std::jthread waiter([&] { got = ReadCache::Await(follower, Context::Background()); });
  c.Store(lead, raw("models"));
  // `got` is written by the waiter without a lock, so it may be read only after the join.
  waiter.join();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->bytes, "models");

  // A change while it is on its way: later reads ask for themselves.
  ASSERT_FALSE(c.Find("usage/summary", "", 1, lead));
  change(c, "turn/interrupt");
  ASSERT_FALSE(c.Find("usage/summary", "", 1, late));
  // Drawn from the group that the change just dropped, this read must lead and not follow the
  // earlier one, whose answer may predate the change.
  EXPECT_TRUE(late.lead);
  c.Abandon(late);

  // A lead that fails on its way leaves its followers to ask for themselves.
  ASSERT_FALSE(c.Find("mcp/list", "", 1, lead));
  ASSERT_FALSE(c.Find("mcp/list", "", 1, follower));
  c.Abandon(lead);
  // Returns nothing at once, although the flight ended before anyone waited on it. The caller then
  // has to ask for itself.
  EXPECT_FALSE(ReadCache::Await(follower, Context::Background()));

  // A follower whose caller gives up stops waiting.
  ASSERT_FALSE(c.Find("lsp/list", "", 1, lead));
  ASSERT_FALSE(c.Find("lsp/list", "", 1, follower));
  auto ctx = Context::Background().WithCancel();
  ctx.Cancel();
  // The lead has not ended yet, so only the cancelled context can end this wait.
  EXPECT_FALSE(ReadCache::Await(follower, ctx));
  c.Abandon(lead);
}

// A read of what one of our own changes on its way drops waits for it, unless the same
// thread makes the change (its own reads in a run of requests); nothing else holds it.
TEST(ReadCache, AReadWaitsForAChangeOnItsWayThatDropsIt) {
  ReadCache c;
  auto awaitOn = [&](ReadCache::Group g, const Context& ctx = Context::Background()) {
    // Waits on a thread of its own, because the thread that made the change is never held by it.
    // The join means that a wait wrongly held hangs the test here, so getting past a call is
    // itself the check.
    std::jthread([&] { c.AwaitChanges(g, ctx); }).join();
  };
  // Made on the test's own thread, which is thereby the maker of the change. Two groups are named,
  // and a read of either has to wait until Changed is given this number.
  const uint64_t change = c.Changing(ReadCache::Sessions | ReadCache::Listed);
  awaitOn(ReadCache::Models);           // another group
  c.AwaitChanges(ReadCache::Sessions, Context::Background());  // the maker's own read
  auto gone = Context::Background().WithCancel();
  gone.Cancel();
  awaitOn(ReadCache::Sessions, gone);   // its caller gave up

  // These locals, like `change` above, hide the helpers of the same name for the rest of this
  // test.
  std::atomic<bool> answered = false, read = false;
  std::jthread waiter([&] {
    c.AwaitChanges(ReadCache::Listed, Context::Background());
    // Records what was true when the wait ended; a wait that let go before the change was answered
    // can see false here.
    read = answered.load();
  });
  // Must be set before Changed: the other way round, the waiter could wake in between and read
  // false although the cache did nothing wrong. A waiter that starts only after Changed also reads
  // true, so a correct cache passes however the threads are scheduled.
  answered = true;
  c.Changed(change);
  waiter.join();
  EXPECT_TRUE(read);
  awaitOn(ReadCache::Sessions);  // ended: nothing holds it
}

TEST(ReadCache, Kinds) {
  using K = ReadCache::Kind;
  // "model/connections" stands here three times with different actions, because its kind comes
  // from the params and not from the method alone. Taking its "save" for a read would leave
  // outdated answers kept, and taking its "list" for a change would drop them for nothing.
  const std::tuple<const char*, const char*, K> methods[] = {
      {"state/snapshot", "", K::Kept},
      {"git/branches", "", K::Kept},
      {"config/settings/get", "", K::Kept},
      {"model/connections", R"({"action":"list"})", K::Kept},
      {"model/connections", R"({"action":"verify_model"})", K::Passed},
      {"model/connections", R"({"action":"save"})", K::Change},
      {"session/messages/save", "", K::Change},
      {"event/subscribe", "", K::Passed},
      {"sandbox/derive_policy", "", K::Passed},
      {"mcp/upsert", "", K::Change}};
  for (const auto& [m, p, want] : methods) EXPECT_EQ(ReadCache::Classify(m, p).kind, want) << m << " " << p;
}

}  // namespace
}  // namespace kyn::adapter
