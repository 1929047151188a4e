/*
 * Tests the session file writer, the command-result value and the file reader against each other
 * and against stored files. everyEvent gives a session holding each event type, and compact builds
 * a one-line file in which single parts can be swapped. The reader tests feed such texts to
 * ReadSessionFile: one table for accepted variants, one for exact error messages with their
 * positions, then checks on line counting and nesting depth. pos and after compute the expected
 * positions from the texts, so most columns need not be counted by hand.
 */
#include "team/core/session_json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kyn::team::core {
namespace {

constexpr const char* kId = "0b7e1a3c-4d5f-4a6b-8c9d-0e1f2a3b4c5d";

std::string readTestdata(const std::string& name) {
  // The directory comes from a macro that the build has to define. Binary mode keeps the bytes
  // unchanged, because the golden comparison is exact.
  std::ifstream in(std::string(KYN_TEAM_CORE_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // A file that cannot be opened yields empty text, and this reports it by name before the
  // comparison fails with less to go on.
  EXPECT_FALSE(ss.str().empty()) << name;
  return ss.str();
}

// Filled in by hand, yet it is the state the operations would reach: planner begins, binds agent-1
// and finishes with "plan", the team pauses and resumes, tester begins and binds agent-2, the step
// fails and the team quits. That leaves next at 1 and agent-2 still bound.
TeamSession everyEvent() {
  TeamSession s;
  s.id = kId;
  // Mixes bytes that need an escape (tab, line feed, 0x01, quote, backslash) with ones the writer
  // copies unchanged: the two-byte é, the slash and 0x7F. The space after \x01 and after \xa9 also
  // ends the hex escape in this literal.
  s.task = "tab\there\nline \x01 caf\xc3\xa9 \"q\" back\\slash / del\x7f";
  s.roles = {{"planner", "planner"}, {"tester", "tester"}};
  s.phase = Phase::quit;
  s.next = 1;
  s.agent_id = "agent-2";
  s.events = {events::Created{},
              events::Started{"planner"},
              events::Bound{"agent-1"},
              events::Output{"planner", "agent-1", "plan"},
              Handoff{"planner", "tester", "plan"},
              events::Paused{},
              events::Resumed{},
              events::Started{"tester"},
              events::Bound{"agent-2"},
              events::Failed{},
              events::Quit{}};
  return s;
}

// The base session in one line, so that columns are plain byte offsets.
std::string compact(const std::string& phase = "\"ready\"", const std::string& events = "[]",
                    const std::string& roles = R"([{"name":"a","core_role":"a"},{"name":"b","core_role":"b"}])",
                    const std::string& extra = "") {
  // `extra` lands behind the last member, so it must bring its own leading comma. The text before
  // the roles value is 41 bytes long, which puts that value at column 42.
  return R"({"version":1,"id":"x","task":"t","roles":)" + roles + R"(,"phase":)" + phase +
         R"(,"next":0,"agent_id":null,"events":)" + events + extra + "}";
}

TEST(SessionFile, NewSessionMatchesGolden) {
  auto s = TeamSession::New(kId, "Write the release notes", Role::examples());
  ASSERT_TRUE(s.has_value());
  std::string text = WriteSessionFile(*s);
  EXPECT_EQ(text, readTestdata("new_session.json"));
  // The opening brace, version, id and task take 4 lines, the roles 14 (two brackets and three
  // objects of 4 lines), phase, next and agent_id 3, the events 5 and the closing brace 1. That
  // makes 27 lines with 26 breaks, as none follows the last brace.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 26) << "27 lines";
  EXPECT_EQ(text.back(), '}');
}

TEST(SessionFile, EveryEventMatchesGoldenAndRoundTrips) {
  const std::string golden = readTestdata("every_event.json");
  EXPECT_EQ(WriteSessionFile(everyEvent()), golden);
  // The reader gets the stored file, not the writer's output, so an error that both sides share
  // cannot cancel itself out.
  auto back = ReadSessionFile(golden);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, everyEvent());
}

TEST(SessionFile, EscapesControlCharacters) {
  TeamSession s = everyEvent();
  // The explicit length of 7 is needed because the text contains a zero byte; without it the
  // string would end there and lose the z.
  s.task = std::string("a\b\f\r\x1f\x00z", 7);
  std::string text = WriteSessionFile(s);
  // Backspace, form feed and carriage return have short escapes, while 0x1F and 0x00 take the
  // four-digit form in lower-case hexadecimal.
  EXPECT_NE(text.find(R"("task": "a\b\f\r\u001f\u0000z")"), std::string::npos) << text;
  auto back = ReadSessionFile(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->task, s.task);
}

TEST(SessionValue, MembersSortedByName) {
  Json v = SessionValue(everyEvent());
  std::vector<std::string> keys;
  // Collects the names in the order the object yields them, so the comparison below checks the
  // order and not just which members exist.
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"agent_id", "events", "id", "next", "phase", "roles", "task", "version"}));
  EXPECT_EQ(v["roles"][0].dump(), R"({"core_role":"planner","name":"planner"})");
  EXPECT_EQ(v["events"][0].dump(), R"({"type":"created"})");
  // Comparing dumped text fixes the member order inside nested objects too. In the log of
  // everyEvent, index 2 is bound, 3 is output and 4 is handoff.
  EXPECT_EQ(v["events"][3].dump(), R"({"agent_id":"agent-1","role":"planner","summary":"plan","type":"output"})");
  EXPECT_EQ(v["events"][4].dump(), R"({"from":"planner","summary":"plan","to":"tester","type":"handoff"})");
  EXPECT_EQ(v["events"][2].dump(), R"({"agent_id":"agent-1","type":"bound"})");
  EXPECT_EQ(v["phase"], "quit");
  EXPECT_EQ(v["next"], 1);
  EXPECT_EQ(v["version"], 1);
  EXPECT_EQ(v["agent_id"], "agent-2");

  auto fresh = TeamSession::New(kId, "t", Role::examples());
  // Pairs a session without an agent with one that has an agent, so that both the null and the
  // string form of agent_id pass through the list.
  Json list = SessionsValue({*fresh, everyEvent()});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0]["agent_id"].is_null());
  EXPECT_EQ(list[1]["task"], everyEvent().task);
}

TEST(SessionReader, AcceptsLenientForms) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const TeamSession&)> check;
  };
  // Each row has its own check, since the accepted forms differ in what they must produce. A row
  // whose check is empty only has to be read without an error.
  const std::vector<Case> cases = {
      {"agent_id missing",
       R"({"version":1,"id":"x","task":"t","roles":[["a","a"],["b","b"]],"phase":"ready","next":0,"events":[]})",
       [](const TeamSession& s) { EXPECT_FALSE(s.agent_id); }},
      {"agent_id null", compact(), [](const TeamSession& s) { EXPECT_FALSE(s.agent_id); }},
      {"members in any order with extras",
       R"( {"events":[{"x":[1,{"y":null}],"type":"created"}],"extra":{"a":[true,false,-1.5e3]},"next":0,)"
       R"("phase":"paused","agent_id":"ag","roles":[{"z":1,"core_role":"c","name":"n"},{"name":"m","core_role":"c"}],)"
       R"("task":"t","id":"x","version":1} )",
       [](const TeamSession& s) {
         // This text turns the member order round and adds unknown members at three levels:
         // session, role and event. They are skipped, even with nested values inside, and the
         // event's type is found although it comes second.
         EXPECT_EQ(s.phase, Phase::paused);
         EXPECT_EQ(s.agent_id, "ag");
         EXPECT_EQ(s.roles[0], (Role{"n", "c"}));
         // ASSERT_EQ leaves only this lambda when it fails, which is enough to keep the next line
         // from reading an event that is not there.
         ASSERT_EQ(s.events.size(), 1u);
         EXPECT_EQ(EventType(s.events[0]), "created");
       }},
      {"paused event drops its extra summary", compact("\"ready\"", R"([{"summary":"s","type":"paused"}])"),
       [](const TeamSession& s) {
         ASSERT_EQ(s.events.size(), 1u);
         EXPECT_EQ(EventType(s.events[0]), "paused");
         // The summary is not kept when the event is read, so writing it back gives the type
         // alone. Members of an event stand six spaces in and its closing brace four.
         EXPECT_NE(WriteSessionFile(s).find("{\n      \"type\": \"paused\"\n    }"), std::string::npos);
       }},
      {"phase as object", compact(R"({"ready":null})"), [](const TeamSession& s) { EXPECT_EQ(s.phase, Phase::ready); }},
      {"phase object with spaces", compact(R"({ "completed" : null })"),
       [](const TeamSession& s) { EXPECT_EQ(s.phase, Phase::completed); }},
      {"empty events written back as []", compact(),
       [](const TeamSession& s) { EXPECT_NE(WriteSessionFile(s).find("\"events\": []"), std::string::npos); }},
      {"version 2 is read", R"({"version":2,"id":"","task":"","roles":[],"phase":"quit","next":9,"events":[]})",
       [](const TeamSession& s) {
         EXPECT_EQ(s.version, 2u);
         // Reading does not validate: this text also has an empty id, no roles and a cursor of 9,
         // and is still read. validate looks at the version first, so that message wins over the
         // other faults.
         EXPECT_EQ(s.validate().error().Message(), "unsupported team store version");
       }},
      {"largest next",
       R"({"version":1,"id":"x","task":"t","roles":[],"phase":"quit","next":18446744073709551615,"events":[]})",
       [](const TeamSession& s) { EXPECT_EQ(s.next, UINT64_MAX); }},
      {"positional forms",
       R"([1,"x","t",[["a","a"],["b","b"]],"running",1,"ag",)"
       R"([["created"],["started","a"],["bound","ag"],["output","a","ag","s"],["handoff","a","b","s"],)"
       R"(["paused"],["resumed"],["failed"],["quit"]]])",
       [](const TeamSession& s) {
         // In the positional form a session is an array of its eight fields in the order version,
         // id, task, roles, phase, next, agent_id, events. Roles and events are arrays as well,
         // and an event starts with its type name.
         EXPECT_EQ(s.phase, Phase::running);
         EXPECT_EQ(s.next, 1u);
         ASSERT_EQ(s.events.size(), 9u);
         EXPECT_EQ(std::get<events::Output>(s.events[3]), (events::Output{"a", "ag", "s"}));
         EXPECT_EQ(std::get<Handoff>(s.events[4]), (Handoff{"a", "b", "s"}));
       }},
      {"escapes", compact("\"ready\"", "[]", R"([{"name":"\u00e9\ud83d\ude00\/\"","core_role":"a"},["b","b"]])"),
       [](const TeamSession& s) { EXPECT_EQ(s.roles[0].name, "\xc3\xa9\xf0\x9f\x98\x80/\""); }},
      {"surrounding white space", " \t\r\n" + compact() + "\n\r\t ", [](const TeamSession&) {}},
  };
  for (const auto& c : cases) {
    // Adds the row's name to failures, including those raised inside its check.
    SCOPED_TRACE(c.name);
    auto s = ReadSessionFile(c.text);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    c.check(*s);
  }
}

std::string pos(size_t line, size_t column) {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}
// Column of the byte just after the first occurrence of `needle`.
size_t after(const std::string& text, const std::string& needle) {
  auto at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  // A zero-based offset plus the length equals the one-based column of the needle's last byte: in
  // "ab", the needle "b" is found at 1 and gives column 2.
  return at + needle.size();
}

TEST(SessionReader, ErrorTable) {
  const std::string phases = "expected one of `ready`, `running`, `paused`, `completed`, `quit`";
  const std::string types =
      "expected one of `created`, `started`, `bound`, `output`, `handoff`, `paused`, `resumed`, `failed`, `quit`";
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Not const, because the rows with an empty message get theirs from fill. For the short texts
  // the columns are written out: in {"version":1,"version":1} the first 12 bytes end with the
  // value, the comma and second key take 10 more, and the duplicate is reported at 22.
  std::vector<Case> cases = {
      {"empty", "", "EOF while parsing a value" + pos(1, 0)},
      {"only spaces", "  \n ", "EOF while parsing a value" + pos(2, 1)},
      {"scalar", "5", "invalid type: integer `5`, expected struct TeamSession" + pos(1, 1)},
      {"string", R"("a\nb")", R"(invalid type: string "a\nb", expected struct TeamSession)" + pos(1, 6)},
      {"empty object", "{}", "missing field `version`" + pos(1, 2)},
      {"missing id", R"({"version":1})", "missing field `id`" + pos(1, 13)},
      {"negative version", R"({"version":-1})", "invalid value: integer `-1`, expected u32" + pos(1, 13)},
      {"version too big", R"({"version":4294967296})",
       "invalid value: integer `4294967296`, expected u32" + pos(1, 21)},
      {"version string", R"({"version":"1"})", R"(invalid type: string "1", expected u32)" + pos(1, 14)},
      {"version float", R"({"version":1.5})", "invalid type: floating point `1.5`, expected u32" + pos(1, 14)},
      {"version exponent", R"({"version":1e2})", "invalid type: floating point `100.0`, expected u32" + pos(1, 14)},
      {"version bool", R"({"version":true})", "invalid type: boolean `true`, expected u32" + pos(1, 15)},
      {"duplicate version", R"({"version":1,"version":1})", "duplicate field `version`" + pos(1, 22)},
      {"id integer", R"({"version":1,"id":5})", "invalid type: integer `5`, expected a string" + pos(1, 19)},
      {"id null", R"({"version":1,"id":null})", "invalid type: null, expected a string" + pos(1, 22)},
      {"id array", R"({"version":1,"id":[]})", "invalid type: sequence, expected a string" + pos(1, 18)},
      {"trailing comma in object", R"({"version":1,})", "trailing comma" + pos(1, 14)},
      {"missing colon", R"({"version" 1})", "expected `:`" + pos(1, 12)},
      {"missing comma", R"({"version":1 "id"})", "expected `,` or `}`" + pos(1, 14)},
      {"key not a string", R"({"version":1,5:1})", "key must be a string" + pos(1, 14)},
      {"object cut short", R"({"version":1)", "EOF while parsing an object" + pos(1, 12)},
      {"list cut short", R"({"roles":[)", "EOF while parsing a list" + pos(1, 10)},
      {"misspelt true", R"({"version":tru})", "expected ident" + pos(1, 15)},
      {"invalid escape", R"({"version":1,"id":"a\qb"})", "invalid escape" + pos(1, 22)},
      {"string cut short", R"({"version":1,"id":"a)", "EOF while parsing a string" + pos(1, 20)},
      {"raw line feed in string", "{\"version\":1,\"id\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string" + pos(2, 0)},
      {"lone leading surrogate", R"({"version":1,"id":"\ud800"})", "unexpected end of hex escape" + pos(1, 26)},
      {"lone trailing surrogate", R"({"version":1,"id":"\udc00"})",
       "lone leading surrogate in hex escape" + pos(1, 25)},
      {"surrogate pair mismatch", R"({"version":1,"id":"\ud800\u0041"})",
       "lone leading surrogate in hex escape" + pos(1, 31)},
      {"short hex escape", R"({"version":1,"id":"\u12"})", "invalid escape" + pos(1, 25)},
      {"invalid utf-8", "{\"version\":1,\"id\":\"\xff\"}", "invalid unicode code point" + pos(1, 21)},
      {"leading zero", R"({"version":01})", "invalid number" + pos(1, 13)},
      {"bare minus", R"({"version":-})", "invalid number" + pos(1, 13)},
      {"no fraction digits", R"({"version":1.})", "invalid number" + pos(1, 14)},
      {"out of range", R"({"version":1e999})", "number out of range" + pos(1, 16)},
      {"minus zero", R"({"version":-0})", "invalid type: floating point `-0.0`, expected u32" + pos(1, 13)},
      {"small fraction", R"({"version":1e-7})", "invalid type: floating point `0.0000001`, expected u32" + pos(1, 15)},
      {"next beyond 64 bits",
       R"({"version":1,"id":"x","task":"t","roles":[],"phase":"quit","next":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected usize" + pos(1, 86)},
      {"next negative", R"({"version":1,"id":"x","task":"t","roles":[],"phase":"quit","next":-1})",
       "invalid value: integer `-1`, expected usize" + pos(1, 68)},
      {"duplicate next", compact("\"ready\"", "[]", "[]", R"(,"next":-1)"), ""},  // filled below
      {"unknown phase", compact("\"Ready\""), ""},
      {"phase number", compact("5"), ""},
      {"phase array", compact("[\"ready\"]"), ""},
      {"phase object value", compact(R"({"ready":5})"), ""},
      {"phase object extra", compact(R"({"ready":null,"x":1})"), ""},
      {"roles map", compact("\"ready\"", "[]", "{}"), ""},
      {"role integer", compact("\"ready\"", "[]", "[5]"), ""},
      {"role short", compact("\"ready\"", "[]", R"([["a"]])"), ""},
      {"role missing core_role", compact("\"ready\"", "[]", R"([{"name":"a"}])"), ""},
      {"role duplicate name", compact("\"ready\"", "[]", R"([{"name":"a","name":"b"}])"), ""},
      {"roles comma", compact("\"ready\"", "[]", R"([["a","a"] ["b","b"]])"), ""},
      {"roles trailing comma", compact("\"ready\"", "[]", R"([["a","a"],])"), ""},
      {"event type capital", compact("\"ready\"", R"([{"type":"Paused"}])"), ""},
      {"event without type", compact("\"ready\"", R"([{"role":"a"}])"), ""},
      {"event type twice", compact("\"ready\"", R"([{"type":"paused","type":"paused"}])"), ""},
      {"event type integer", compact("\"ready\"", R"([{"type":5}])"), ""},
      {"event integer", compact("\"ready\"", "[5]"), ""},
      {"started without role, last", compact("\"ready\"", R"([{"type":"started"}])"), ""},
      {"started without role, then another", compact("\"ready\"", R"([{"type":"started"},{"type":"created"}])"), ""},
      {"started role integer", compact("\"ready\"", R"([{"role":5,"type":"started"}])"), ""},
      {"output role twice", compact("\"ready\"", R"([{"type":"output","role":"a","role":"b"}])"), ""},
      {"positional event empty", compact("\"ready\"", "[[]]"), ""},
      {"positional started short", compact("\"ready\"", R"([["started"]])"), ""},
      {"positional bound long", compact("\"ready\"", R"([["bound","a","b"]])"), ""},
      {"positional output short", compact("\"ready\"", R"([["output","r","a"]])"), ""},
      {"positional handoff short", compact("\"ready\"", R"([["handoff","a","b"]])"), ""},
      {"positional paused long", compact("\"ready\"", R"([["paused",1]])"), ""},
      {"positional session short", R"([1,"x","t",[["a","a"],["b","b"]],"ready",0,null])", ""},
      {"positional session long", R"([1,"x","t",[["a","a"],["b","b"]],"ready",0,null,[],5])", ""},
      {"trailing characters", compact() + " x", ""},
  };
  // Row names have to be unique here, since the message is moved into the first row that matches.
  auto fill = [&](const char* name, std::string want) {
    for (auto& c : cases)
      if (std::string(c.name) == name) c.want = std::move(want);
  };
  // Returns the row's own text, so an expected column follows when the text built by compact
  // changes. The static empty string gives an unknown name something to refer to after the lambda
  // returns.
  auto text = [&](const char* name) -> const std::string& {
    for (auto& c : cases)
      if (std::string(c.name) == name) return c.text;
    static std::string none;
    return none;
  };
  // Taking 3 off drops ":-1" and leaves the closing quote of the second key. The duplicate is thus
  // reported before the value is read, although -1 would be an error of its own. The base text has
  // "next":0, so the needle finds only the added member.
  fill("duplicate next", "duplicate field `next`" + pos(1, after(text("duplicate next"), R"(,"next":-1)") - 3));
  fill("unknown phase", "unknown variant `Ready`, " + phases + pos(1, after(text("unknown phase"), "\"Ready\"")));
  // A phase is either a string or an object with one member. Anything else is refused at its first
  // character, here the 5 itself.
  fill("phase number", "expected value" + pos(1, after(text("phase number"), "\"phase\":5")));
  fill("phase array", "expected value" + pos(1, after(text("phase array"), "\"phase\":[")));
  // In the object form the name must be paired with null, which the message calls unit.
  fill("phase object value",
       "invalid type: integer `5`, expected unit" + pos(1, after(text("phase object value"), "\"ready\":5")));
  // The column is that of the last letter of null: the comma where a closing brace was due is not
  // counted.
  fill("phase object extra", "expected value" + pos(1, after(text("phase object extra"), "\"ready\":null")));
  // For a map or sequence in the wrong place the column stops before the opening bracket, here at
  // the colon. A wrong scalar counts up to its last character, as the 5 in the next row shows.
  fill("roles map", "invalid type: map, expected a sequence" + pos(1, after(text("roles map"), "\"roles\":")));
  fill("role integer", "invalid type: integer `5`, expected struct Role" + pos(1, after(text("role integer"), "[5")));
  fill("role short",
       "invalid length 1, expected struct Role with 2 elements" + pos(1, after(text("role short"), "[[\"a\"]")));
  // A missing member is known only once the object closes, so the column is that of its closing
  // brace.
  fill("role missing core_role",
       "missing field `core_role`" + pos(1, after(text("role missing core_role"), "{\"name\":\"a\"}")));
  fill("role duplicate name", "duplicate field `name`" + pos(1, after(text("role duplicate name"), "\"a\",\"name\"")));
  // The column is that of the second opening bracket, the first character that is neither white
  // space, a comma nor a closing bracket.
  fill("roles comma", "expected `,` or `]`" + pos(1, after(text("roles comma"), "[\"a\",\"a\"] [")));
  fill("roles trailing comma", "trailing comma" + pos(1, after(text("roles trailing comma"), "[\"a\",\"a\"],]")));
  // Type names are matched with their letter case. Errors about the type itself are reported where
  // it stands, unlike those about other members of an event further down.
  fill("event type capital",
       "unknown variant `Paused`, " + types + pos(1, after(text("event type capital"), "\"Paused\"")));
  fill("event without type", "missing field `type`" + pos(1, after(text("event without type"), "{\"role\":\"a\"}")));
  fill("event type twice", "duplicate field `type`" + pos(1, after(text("event type twice"), "\"paused\",\"type\"")));
  fill("event type integer", "invalid type: integer `5`, expected variant identifier" +
                                 pos(1, after(text("event type integer"), "{\"type\":5")));
  fill("event integer",
       "invalid type: integer `5`, expected internally tagged enum Event" + pos(1, after(text("event integer"), "[5")));
  // Errors about an event's own members surface where its list stopped reading:
  // after the closing bracket, or at the next event.
  fill("started without role, last",
       "missing field `role`" + pos(1, after(text("started without role, last"), "{\"type\":\"started\"}]")));
  fill("started without role, then another",
       "missing field `role`" + pos(1, after(text("started without role, then another"), "{\"type\":\"started\"},")));
  // The wording is the same as for an integer id, but the column is that of the bracket closing
  // the event list and not that of the 5.
  fill("started role integer", "invalid type: integer `5`, expected a string" +
                                   pos(1, after(text("started role integer"), "\"type\":\"started\"}]")));
  fill("output role twice", "duplicate field `role`" + pos(1, after(text("output role twice"), "\"role\":\"b\"}]")));
  // Without a type name the error comes at the inner closing bracket. The positional rows below do
  // have a known type, and their errors wait for the end of the list.
  fill("positional event empty", "missing field `type`" + pos(1, after(text("positional event empty"), "[[]")));
  // The lengths in these messages leave out the type name: ["started"] has length 0, and
  // ["output","r","a"] has 2 of the 3 members it needs.
  fill("positional started short", "invalid length 0, expected struct variant Event::Started with 1 element" +
                                       pos(1, after(text("positional started short"), "[[\"started\"]]")));
  fill("positional bound long",
       "invalid length 2, expected 1 element in sequence" + pos(1, after(text("positional bound long"), "\"b\"]]")));
  fill("positional output short", "invalid length 2, expected struct variant Event::Output with 3 elements" +
                                      pos(1, after(text("positional output short"), "\"a\"]]")));
  fill("positional handoff short", "invalid length 2, expected struct Handoff with 3 elements" +
                                       pos(1, after(text("positional handoff short"), "\"b\"]]")));
  // Extra members are dropped from a paused event in object form, but in positional form they are
  // an error: one value where none belongs.
  fill("positional paused long",
       "invalid length 1, expected 0 elements in sequence" + pos(1, after(text("positional paused long"), "1]]")));
  // Only the event list is absent, so 7 of 8 elements are counted. The error comes at the closing
  // bracket, the last byte of the text.
  fill("positional session short", "invalid length 7, expected struct TeamSession with 8 elements" +
                                       pos(1, text("positional session short").size()));
  // A ninth element gets the same message as text after the session, and the column is that of the
  // 5. In the row below, the blank before the x is passed over and the x is reported.
  fill("positional session long", "trailing characters" + pos(1, after(text("positional session long"), "null,[],5")));
  fill("trailing characters", "trailing characters" + pos(1, text("trailing characters").size()));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Catches a row whose message was left empty because no fill call names it or the name is
    // misspelt.
    ASSERT_FALSE(c.want.empty());
    auto s = ReadSessionFile(c.text);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(s.error().Message(), c.want) << c.text;
  }
}

TEST(SessionReader, PositionsCountLinesOfTheFile) {
  std::string text = readTestdata("new_session.json");
  auto at = text.find("\"next\": 0");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 9, "\"next\": -1");
  auto s = ReadSessionFile(text);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "invalid value: integer `-1`, expected usize" + pos(20, 12));
}

TEST(SessionReader, NestingLimit) {
  // Gives `depth` arrays inside one another: a depth of 3 makes [[[]]].
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The session object is the first level; an ignored member adds its own.
  for (int total : {127, 128}) {
    SCOPED_TRACE(total);
    // One level goes to the session object, so total - 1 arrays reach the wanted depth. The roles
    // open just three levels and have closed before this member starts.
    std::string text = compact("\"ready\"", "[]", R"([["a","a"],["b","b"]])", ",\"x\":" + nested(total - 1));
    auto s = ReadSessionFile(text);
    if (total == 127) {
      EXPECT_TRUE(s.has_value()) << s.error().Message();
    } else {
      ASSERT_FALSE(s.has_value());
      // The run of 127 brackets starts at the found offset, so its last one lies 126 further,
      // which is total - 2. Adding 1 turns that offset into a column: the error falls on the
      // bracket that opens level 128.
      size_t lastOpen = text.find(std::string(total - 1, '[')) + total - 2;
      EXPECT_EQ(s.error().Message(), "recursion limit exceeded" + pos(1, lastOpen + 1));
    }
  }
  // Inside an event: session, events list and event object make three levels.
  for (int total : {127, 128}) {
    SCOPED_TRACE(total);
    // The nested arrays sit in a member that a created event does not use, so the limit holds for
    // skipped content inside events as well.
    std::string text = compact("\"ready\"", "[{\"type\":\"created\",\"x\":" + nested(total - 3) + "}]");
    auto s = ReadSessionFile(text);
    EXPECT_EQ(s.has_value(), total == 127);
    if (!s) {
      // rfind with start 0 can match only at the beginning, so this is a prefix test; the exact
      // column is left open here.
      EXPECT_EQ(s.error().Message().rfind("recursion limit exceeded at line 1 column ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace kyn::team::core
