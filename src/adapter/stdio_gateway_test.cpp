// The gateway against kyn-core-fake: what each operation sends (read back from the
// fake's request log) and what it makes of the answers.

#include "adapter/stdio_gateway.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "base/env.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"
#include "coreapi/receipts.h"
#include "fake_record.h"
#include "jsonrpc/message.h"

namespace kyn::adapter {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Defined by tests/fakecore for the test binaries that start it.
std::string fakeCorePath() {
  return KYN_CORE_FAKE_PATH;
}

// Envelope of an `event` notification for the turn of the request being answered.
Json turnEvent(const std::string& type, int delayMs = 0) {
  // The {{params...}} marks are filled in by the fake from the request it is answering, so the
  // same template serves a test whatever turn id it uses, even one the gateway made up itself.
  Json n = {{"method", "event"},
            {"params",
             {{"version", "v1"},
              {"event_id", "e-" + type},
              {"event_type", type},
              {"session_id", "{{params.session_id}}"},
              {"turn_id", "{{params.turn_id}}"},
              {"timestamp", "2026-01-01T00:00:00Z"},
              {"source", "core"}}}};
  // Put beside method, outside the event's params: it is an instruction to the fake about when to
  // send the notification, not part of the envelope.
  if (delayMs) n["delay_ms"] = delayMs;
  return n;
}

// Runs a real StdioGateway and StdioClient against a fake kyn-core process. A test calls start
// with a script of answers, works through gw_, and then reads from the request log what was sent.
// Nothing is launched by SetUp, so a test may prepare a client of its own instead, or use gateways
// that need no process.
class StdioGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(fakeCorePath())) << "kyn-core-fake not built: " << fakeCorePath(); }
  void TearDown() override {
    // A test that did not call start has no client to close. The client is closed before the
    // gateway is let go, so the process link ends first.
    if (client_) client_->Close();
    gw_.reset();
  }

  // Starts kyn-core-fake with `methods`; other methods answer {"ok": true}.
  void start(Json methods, Json extra = Json::object(), bool startClient = true) {
    Json script = {{"record", {{"requests", (dir_ / "requests.jsonl").string()}}},
                   {"methods", std::move(methods)},
                   {"default", {{"result", {{"ok", true}}}}}};
    // Members of extra are set last and at the top level of the script, so they can add settings
    // such as ignore_stdin_eof or timers, and would replace the members above on a name clash.
    for (auto& [k, v] : extra.items()) script[k] = v;
    std::string path = (dir_ / "script.json").string();
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before the client launches the process that reads it.
    std::ofstream(path) << script.dump();
    StdioClientOptions opts;
    opts.CorePath = fakeCorePath();
    opts.ExtraArgs = {"--script", path};
    client_ = NewStdioClient(opts);
    // With startClient false the gateway is built on a client that has not been started, which
    // lets a test show what works, or is refused, before any kyn-core process runs.
    if (startClient) {
      ASSERT_TRUE(client_->Start(ctx_));
    }
    gw_ = NewStdioGateway(client_);
  }

  // Reads the whole log again on each call, so a vector taken earlier does not grow. The log
  // outlives a process: after a relaunch it holds the requests of both, oldest first.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    for (const auto& line : fakecore::RecordedLines((dir_ / "requests.jsonl").string()))
      out.push_back(Json::parse(line));
    return out;
  }
  std::vector<Json> requestsOf(const std::string& method) const {
    std::vector<Json> out;
    for (auto& r : requests())
      if (r["method"] == method) out.push_back(r);
    return out;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (auto& r : requests()) out.push_back(r["method"]);
    return out;
  }

  // Reads the stream until it closes (bounded, so a stuck stream fails the test).
  static std::vector<Event> drain(const EventQueue& q) {
    std::vector<Event> out;
    while (auto ev = q->RecvFor(10s)) out.push_back(*ev);
    // RecvFor comes back empty both when the queue has closed and when ten seconds pass without an
    // event. This check tells the two apart.
    EXPECT_TRUE(q->Closed()) << "stream did not end";
    return out;
  }

  // Waits until the fake core has exited and the client has noticed.
  void waitExit() { ASSERT_TRUE(client_->Done().WaitFor(TestLimit(10s))); }

  // Declared first because dir_ is initialised from it, and because members are destroyed in
  // reverse order: the directory with the script and the log goes after the client and the gateway
  // are gone.
  kyn::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
  Context ctx_ = Context::Background();
  ManualClock clock_;  // outlives the client that uses it
  std::shared_ptr<StdioClient> client_;
  std::shared_ptr<StdioGateway> gw_;
};

// Runs a table of operations one at a time and compares the single request each produces with its
// exact JSON text. Many arguments carry spaces on purpose, so the table also records what is
// trimmed, what is left out when blank and what is sent empty.
TEST_F(StdioGatewayTest, OperationsSendTheirExactParams) {
  // These methods need an answer of their own because the default {"ok": true} is an object, and
  // their operations read a list or a string.
  start({{"session/list", {{"result", Json::array()}}},
         {"session/messages/load", {{"result", Json::array()}}},
         {"workspace/list", {{"result", Json::array()}}},
         {"workspace/default", {{"result", "/d"}}},
         {"workspace/last", {{"result", "/l"}}},
         {"workspace/resolve_foreground", {{"result", "/f"}}}});
  // A case passes when its operation succeeds, sends exactly one request with this method, and the
  // params match this text character for character.
  struct Case {
    const char* name;
    std::function<bool(StdioGateway&, const Context&)> op;
    const char* method;
    const char* params;  // nullptr: no "params" member
  };
  auto ok = [](const auto& r) { return r.has_value(); };
  // Blank values are not treated alike: a blank workspace is left out of session/list, while a
  // blank title in session/rename and a blank path in workspace/add are sent as "". Keep both
  // kinds of case when adding rows.
  std::vector<Case> cases = {
      {"snapshot", [&](auto& g, auto& c) { return ok(g.CoreStateSnapshotRPC(c)); }, "state/snapshot",
       R"({"source":"gui"})"},
      {"runtime", [&](auto& g, auto& c) { return ok(g.CoreRuntimeSnapshotRPC(c)); }, "state/snapshot",
       R"({"source":"gui"})"},
      {"modes", [&](auto& g, auto& c) { return ok(g.CoreModeSnapshotRPC(c)); }, "runtime/modes/get", nullptr},
      {"sandbox", [&](auto& g, auto& c) { return ok(g.CoreSetSandboxModeRPC(c, " read-only")); },
       "runtime/sandbox_mode/set", R"({"mode":"read-only"})"},
      {"approval", [&](auto& g, auto& c) { return ok(g.CoreSetApprovalModeRPC(c, "auto ")); },
       "permission/approval_mode/set", R"({"mode":"auto"})"},
      {"reasoning in mode", [&](auto& g, auto& c) { return ok(g.CoreSetReasoningLevelRPC(c, " high ")); },
       "runtime/reasoning_level/set", R"({"mode":"high"})"},
      {"list blank ws", [&](auto& g, auto& c) { return ok(g.CoreListSessionsRPC(c, "   ")); }, "session/list",
       R"({"source":"gui"})"},
      {"list ws", [&](auto& g, auto& c) { return ok(g.CoreListSessionsRPC(c, " /w ")); }, "session/list",
       R"({"workspace_root":"/w","source":"gui"})"},
      {"archived", [&](auto& g, auto& c) { return ok(g.CoreListArchivedSessionsRPC(c)); }, "session/list",
       R"({"source":"gui","include_archived":true})"},
      {"create", [&](auto& g, auto& c) { return ok(g.CoreCreateSessionRPC(c, " /w ", " T ", " gui ", {})); },
       "session/create", R"({"workspace_root":"/w","title":"T","metadata":{"source":"gui"}})"},
      {"create no source", [&](auto& g, auto& c) { return ok(g.CoreCreateSessionRPC(c, "/w", "", "  ", {})); },
       "session/create", R"({"workspace_root":"/w"})"},
      {"delete", [&](auto& g, auto& c) { return ok(g.CoreDeleteSessionRPC(c, " /w ", " s1 ")); }, "session/delete",
       R"({"session_id":"s1","workspace_root":"/w"})"},
      {"rename empty title", [&](auto& g, auto& c) { return ok(g.CoreRenameSessionRPC(c, "/w", "s1", "  ")); },
       "session/rename", R"({"session_id":"s1","workspace_root":"/w","title":""})"},
      {"archive", [&](auto& g, auto& c) { return ok(g.CoreArchiveSessionRPC(c, " s1 ", true)); }, "session/set_meta",
       R"({"session_id":"s1","key":"archived","value":true})"},
      {"unarchive", [&](auto& g, auto& c) { return ok(g.CoreArchiveSessionRPC(c, "s1", false)); }, "session/set_meta",
       R"({"session_id":"s1","key":"archived"})"},
      {"sandbox meta", [&](auto& g, auto& c) { return ok(g.CoreSetSessionSandboxModeRPC(c, "s1", " read-only ")); },
       "session/set_meta", R"({"session_id":"s1","key":"sandbox_mode","value":"read-only"})"},
      {"sandbox meta default",
       [&](auto& g, auto& c) { return ok(g.CoreSetSessionSandboxModeRPC(c, "s1", "workspace")); }, "session/set_meta",
       R"({"session_id":"s1","key":"sandbox_mode"})"},
      {"sandbox meta empty", [&](auto& g, auto& c) { return ok(g.CoreSetSessionSandboxModeRPC(c, "s1", " ")); },
       "session/set_meta", R"({"session_id":"s1","key":"sandbox_mode"})"},
      {"sandbox meta escaped", [&](auto& g, auto& c) { return ok(g.CoreSetSessionSandboxModeRPC(c, "s1", "a\"b\\c")); },
       "session/set_meta", R"({"session_id":"s1","key":"sandbox_mode","value":"a\"b\\c"})"},
      {"load", [&](auto& g, auto& c) { return ok(g.CoreLoadSessionMessagesRPC(c, " /w ", " s1 ")); },
       "session/messages/load", R"({"session_id":"s1","workspace_root":"/w"})"},
      {"current all", [&](auto& g, auto& c) { return ok(g.CoreCurrentSessionRPC(c, " ")); }, "session/current",
       R"({})"},
      {"resume", [&](auto& g, auto& c) { return ok(g.CoreResumeSessionRPC(c, "/w", " s1")); }, "session/resume",
       R"({"session_id":"s1","workspace_root":"/w"})"},
      {"set current", [&](auto& g, auto& c) { return ok(g.CoreSetCurrentSessionRPC(c, "", "s1")); },
       "session/set_current", R"({"session_id":"s1"})"},
      {"foreground blank", [&](auto& g, auto& c) { return ok(g.CoreResolveForegroundWorkspaceRPC(c, " ")); },
       "workspace/resolve_foreground", R"({})"},
      {"foreground", [&](auto& g, auto& c) { return ok(g.CoreResolveForegroundWorkspaceRPC(c, " /p ")); },
       "workspace/resolve_foreground", R"({"preferred":"/p"})"},
      {"default", [&](auto& g, auto& c) { return ok(g.CoreDefaultWorkspaceRPC(c)); }, "workspace/default", nullptr},
      {"last", [&](auto& g, auto& c) { return ok(g.CoreLastWorkspaceRPC(c)); }, "workspace/last", nullptr},
      {"add empty", [&](auto& g, auto& c) { return ok(g.CoreAddWorkspaceRPC(c, "  ")); }, "workspace/add",
       R"({"path":""})"},
      {"remove", [&](auto& g, auto& c) { return ok(g.CoreRemoveWorkspaceRPC(c, " /p")); }, "workspace/remove",
       R"({"path":"/p"})"},
      {"use", [&](auto& g, auto& c) { return ok(g.CoreUseWorkspaceRPC(c, "/p ")); }, "workspace/use",
       R"({"path":"/p"})"},
      {"trust", [&](auto& g, auto& c) { return ok(g.CoreTrustWorkspaceRPC(c, "/p")); }, "workspace/trust",
       R"({"path":"/p"})"},
      {"remember", [&](auto& g, auto& c) { return ok(g.CoreRememberWorkspaceRPC(c, " /p ", false)); },
       "workspace/remember", R"({"path":"/p"})"},
      {"remember fg", [&](auto& g, auto& c) { return ok(g.CoreRememberWorkspaceRPC(c, "/p", true)); },
       "workspace/remember", R"({"path":"/p","foreground":true})"},
      {"interrupt", [&](auto& g, auto& c) { return ok(g.CoreInterruptTurnRPC(c, " s ", " t ")); }, "turn/interrupt",
       R"({"session_id":"s","turn_id":"t"})"},
      {"connections",
       [&](auto& g, auto& c) {
         // A JSON value goes out as it is: b stays ahead of a, and the spaces in " x " are kept,
         // unlike the string arguments of the other cases.
         return ok(g.CoreModelConnectionsRPC(c, Json{{"b", 1}, {"a", " x "}}));
       },
       "model/connections", R"({"b":1,"a":" x "})"},
  };
  for (const auto& c : cases) {
    // The log holds the requests of the cases before this one, so the count is taken first; one
    // more afterwards proves that the operation sent a single request, and all.back() is then that
    // request.
    size_t before = requests().size();
    EXPECT_TRUE(c.op(*gw_, ctx_)) << c.name;
    auto all = requests();
    ASSERT_EQ(all.size(), before + 1) << c.name;
    const Json& req = all.back();
    EXPECT_EQ(req["method"], c.method) << c.name;
    if (c.params) {
      ASSERT_TRUE(req.contains("params")) << c.name;
      // Comparing the dumped text checks the order of the members and the absence of extra ones.
      // The expected strings must therefore list the members in the order the record writes them.
      EXPECT_EQ(req["params"].dump(), c.params) << c.name;
    } else {
      EXPECT_FALSE(req.contains("params")) << c.name << ": " << req.dump();
    }
  }
}

// Three kinds of refusal are made by the gateway itself: operations this transport does not
// implement, a blank session id, and a gateway without a client. None may reach kyn-core, which
// the request log confirms for the first two.
TEST_F(StdioGatewayTest, GatewayOwnRefusalsSendNothing) {
  start(Json::object(), Json::object(), /*startClient=*/false);
  // Building the gateway started nothing; the bash operations do not start kyn-core.
  for (auto r : {gw_->CoreRunBashStreamRPC(ctx_, "ls"), gw_->RunBash(ctx_, "ls"), gw_->Invoke(ctx_, "hi")}) {
    // The error is checked by identity and by text, since callers may match the one and show the
    // other.
    ASSERT_FALSE(r);
    EXPECT_TRUE(errors::Is(r.error(), stdioNotImplementedError));
    EXPECT_EQ(r.error().Message(), "stdio gateway: method not implemented in external transport prototype");
  }
  ASSERT_TRUE(client_->Start(ctx_));
  for (auto st : {gw_->CoreArchiveSessionRPC(ctx_, "   ", true), gw_->CoreSetSessionSandboxModeRPC(ctx_, "", "x")}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "session id is required");
  }
  // A call answered after them on the same pipe is the one request kyn-core got.
  ASSERT_TRUE(gw_->CoreToolExecuteRPC(ctx_, {}));
  // Absence is proved by order: requests travel through one pipe, so if a refused call had been
  // sent, it would stand in the log ahead of tool/execute.
  EXPECT_EQ(methods(), std::vector<std::string>{"tool/execute"});

  // A gateway built on a null client still answers the questions that need no process, with an
  // empty path and generation 0, and fails calls and subscriptions with an error instead of
  // crashing.
  auto bare = NewStdioGateway(nullptr);
  EXPECT_EQ(bare->CoreConfigPath(), "");
  EXPECT_EQ(bare->CoreRestartGeneration(), 0u);
  auto st = bare->CoreAddWorkspaceRPC(ctx_, "/p");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "stdio gateway is not started");
  EXPECT_FALSE(bare->CoreSubscribeEventsRPC(ctx_, "", "", "", 0));
}

// Covers what the operations make of kyn-core's answers: the archived filter, exact id lookup,
// trimming of paths, modes and ids, and the RPC error that must reach the caller with its code and
// message intact.
TEST_F(StdioGatewayTest, AnswersAreFilteredTrimmedAndErrorsPassThrough) {
  // One session per shape the archived mark can take: a holds the boolean true, b the text "true",
  // d the number 1, while c and s1 have no metadata. The filter must let a through and nothing
  // else.
  Json sessions = Json::array({
      {{"id", "a"}, {"workspace_root", "/wa"}, {"metadata", {{"archived", true}}}},
      {{"id", "b"}, {"workspace_root", "/wb"}, {"metadata", {{"archived", "true"}}}},
      {{"id", "c"}, {"workspace_root", "/wc"}},
      {{"id", "d"}, {"workspace_root", "/wd"}, {"metadata", {{"archived", 1}}}},
      {{"id", "s1"}, {"workspace_root", "/w1"}},
  });
  // An array of answers is used up one call at a time. The first listing serves the archived
  // filter, the next two serve ResolveSessionWorkspace, and the fourth holds a single session
  // without metadata, so that the filter returns an empty list.
  start({{"session/list", Json::array({{{"result", sessions}},
                                       {{"result", sessions}},
                                       {{"result", sessions}},
                                       {{"result", Json::array({{{"id", "x"}}})}}})},
         {"workspace/default", {{"result", "  /home/w \n"}}},
         {"workspace/last", {{"error", {{"code", -32000}, {"message", "no last"}}}}},
         {"workspace/use", {{"result", {{"ok", false}}}}},
         {"session/current", {{"result", nullptr}}},
         {"runtime/modes/get",
          {{"result", {{"execution_mode", " plan "}, {"sandbox_mode", "read-only "}, {"reasoning_level", " "}}}}},
         {"session/resume",
          {{"result", {{"id", " s9 "}, {"updated_at", "2026-02-03T04:05:06Z"}, {"metadata", {{"title", " T "}}}}}}}});

  auto archived = gw_->CoreListArchivedSessionsRPC(ctx_);
  ASSERT_TRUE(archived);
  ASSERT_EQ(archived->size(), 1u);
  EXPECT_EQ((*archived)[0].ID, "a");

  auto found = gw_->ResolveSessionWorkspace("s1");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "/w1");
  // The lookup compares ids as given, so the padded id is not found although "s1" was found in the
  // same list just before.
  auto spaced = gw_->ResolveSessionWorkspace(" s1 ");
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().Message(), "session not found");
  auto none = gw_->CoreListArchivedSessionsRPC(ctx_);  // fourth listing: nothing archived
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  EXPECT_EQ(*gw_->CoreDefaultWorkspaceRPC(ctx_), "/home/w");
  auto last = gw_->CoreLastWorkspaceRPC(ctx_);
  ASSERT_FALSE(last);
  // The code and the message must survive the path through the gateway, so that a caller can still
  // tell a kyn-core refusal from a failure of the link.
  auto rpc = jsonrpc::AsRPCError(last.error());
  ASSERT_TRUE(rpc);
  EXPECT_EQ(rpc->Code, -32000);
  EXPECT_EQ(rpc->Message, "no last");
  EXPECT_TRUE(gw_->CoreUseWorkspaceRPC(ctx_, "/p")) << "ok:false is still success";

  // A null result is a success here: it decodes to a session with an empty id, and callers have to
  // look at the id to learn that no session is current.
  auto current = gw_->CoreCurrentSessionRPC(ctx_, "/w");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->ID, "");
  auto modes = gw_->CoreModeSnapshotRPC(ctx_);
  ASSERT_TRUE(modes);
  EXPECT_EQ(*modes, (coreapi::ModeSnapshot{"plan", "read-only", ""}));
  auto resumed = gw_->CoreResumeSessionRPC(ctx_, "/w", "s9");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->ID, "s9");
  EXPECT_EQ(resumed->Title, "T");
  // The updated_at text becomes SavedAt. 2026-01-01 is 1767225600; 33 days (2851200 s) and 4:05:06
  // (14706 s) later gives 1770091506.
  EXPECT_EQ(resumed->SavedAt, Time::FromUnix(1770091506, 0));
}

// A projected tool message holds what the user was shown, not the tool's real output. Saving it as
// it stands would overwrite the real output, so the gateway loads the stored transcript first and
// puts the stored content back.
TEST_F(StdioGatewayTest, SaveRestoresReceiptsBeforeSaving) {
  // The stored message carries the same turn_id and tool_call_id as the projected one below but
  // different content, so the test can see which of the two texts was saved.
  Json stored = Json::array(
      {{{"role", "tool"}, {"content", "canonical output"}, {"metadata", {{"turn_id", "t1"}, {"tool_call_id", "c1"}}}}});
  // The load has two answers for the two saves that contain a projected message: the stored
  // transcript, then an error. The third save in this test must not load at all.
  start({{"session/messages/load",
          Json::array({{{"result", stored}}, {{"error", {{"code", -32001}, {"message", "gone"}}}}})},
         {"session/messages/save", {{"result", {{"id", "s1"}, {"metadata", {{"title", "saved"}}}}}}}});
  SessionMessage user;
  user.Role = "user";
  user.Content = "run it";
  SessionMessage tool;
  tool.Role = "tool";
  tool.Content = "shown to the user";
  // The kProjectedToolResultKey mark is what makes this message a projection; the user message has
  // no such mark and is saved unchanged.
  tool.Metadata = {{coreapi::kProjectedToolResultKey, true}, {"turn_id", "t1"}, {"tool_call_id", "c1"}};

  auto saved = gw_->CoreSaveSessionMessagesRPC(ctx_, " /w ", " s1 ", {user, tool});
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->ID, "s1");
  EXPECT_EQ(saved->Title, "saved");
  // The order matters as much as the calls: the load must be answered before the save is built
  // from it.
  EXPECT_EQ(methods(), (std::vector<std::string>{"session/messages/load", "session/messages/save"}));
  auto load = requestsOf("session/messages/load")[0]["params"];
  EXPECT_EQ(load, (Json{{"session_id", "s1"}, {"workspace_root", "/w"}}));
  auto save = requestsOf("session/messages/save")[0]["params"];
  EXPECT_EQ(save["session_id"], "s1");
  EXPECT_EQ(save["workspace_root"], "/w");
  ASSERT_EQ(save["messages"].size(), 2u);
  EXPECT_EQ(save["messages"][0]["content"], "run it");
  // The saved text is the stored one, not "shown to the user", while the number and order of the
  // messages stay as the caller gave them.
  EXPECT_EQ(save["messages"][1]["content"], "canonical output");

  // The second load fails: its error comes back and nothing is saved.
  auto failed = gw_->CoreSaveSessionMessagesRPC(ctx_, "/w", "s1", {user, tool});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("gone"), std::string::npos);
  // Still the one save from the first call: when the receipts cannot be loaded, nothing is written
  // over them.
  EXPECT_EQ(requestsOf("session/messages/save").size(), 1u);

  // Without a projected tool message there is nothing to load.
  ASSERT_TRUE(gw_->CoreSaveSessionMessagesRPC(ctx_, "/w", "s1", {user}));
  // Two loads, one from each earlier call, show that the third call made none, while the save
  // count has gone from one to two.
  EXPECT_EQ(requestsOf("session/messages/load").size(), 2u);
  EXPECT_EQ(requestsOf("session/messages/save").size(), 2u);
}

// Fixes the order in which the configuration path is found: KYN_CONFIG_PATH from the client's
// environment, then from the process, then .kyn.json under the home directory. A name present in
// the client's environment hides the process's value even when it is blank.
TEST_F(StdioGatewayTest, ConfigPathPrefersTheClientEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> clientEnv;
    const char* processConfig;  // nullptr: unset
    const char* processHome;
    std::string want;
  } cases[] = {
      {"client config", {{"KYN_CONFIG_PATH", " /etc/k.json "}}, "/proc.json", "/h", "/etc/k.json"},
      {"process config", {}, " /proc.json ", "/h", "/proc.json"},
      {"blank client config hides process",
       {{"KYN_CONFIG_PATH", "  "}, {"HOME", "/ch"}},
       "/proc.json",
       "/h",
       "/ch/.kyn.json"},
      {"home with trailing slash", {}, nullptr, "/home/u/", "/home/u/.kyn.json"},
      {"userprofile fallback", {{"HOME", ""}, {"USERPROFILE", "/up"}}, nullptr, "/h", "/up/.kyn.json"},
      {"nothing", {{"HOME", " "}, {"USERPROFILE", ""}}, nullptr, "/h", ""},
  };
  // The environment belongs to the whole test binary, so the three values are saved here and put
  // back at the end; otherwise later tests would run with the last case's home directory.
  auto saveConfig = env::Get("KYN_CONFIG_PATH");
  auto saveHome = env::Get("HOME");
  auto saveProfile = env::Get("USERPROFILE");
  ::unsetenv("USERPROFILE");
  // The loop uses EXPECT and not ASSERT, so a failing case does not leave the function before the
  // environment is restored.
  for (const auto& c : cases) {
    if (c.processConfig)
      ::setenv("KYN_CONFIG_PATH", c.processConfig, 1);
    else
      ::unsetenv("KYN_CONFIG_PATH");
    ::setenv("HOME", c.processHome, 1);
    // The path is worked out without kyn-core, so the client is built with default options and is
    // not started.
    auto gw = NewStdioGateway(NewStdioClient({}), c.clientEnv);
    EXPECT_EQ(gw->CoreConfigPath(), c.want) << c.name;
  }
  // An absent variable is unset again rather than set to "", because the lookup treats a blank
  // value differently from a missing one.
  auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  };
  restore("KYN_CONFIG_PATH", saveConfig);
  restore("HOME", saveHome);
  restore("USERPROFILE", saveProfile);
}

// The exact moment at which rcpCtx reads the clock is unknown, so the deadline is held between two
// readings: one taken before the call plus the timeout, and one taken after it plus the timeout.
TEST_F(StdioGatewayTest, ContextlessDeadlineIsSixtySeconds) {
  auto before = std::chrono::steady_clock::now();
  Context ctx = rpcCtx();
  ASSERT_TRUE(ctx.Deadline());
  EXPECT_GE(*ctx.Deadline(), before + kGatewayContextlessTimeout);
  EXPECT_LE(*ctx.Deadline(), std::chrono::steady_clock::now() + kGatewayContextlessTimeout);
  EXPECT_EQ(kGatewayContextlessTimeout, 60s);
}

// --- Turn streams ------------------------------------------------------------------

Json subscribeAnswer() {
  // subscription_id is blank, so the gateway has to fall back to id. The fake numbers its answers,
  // so the first subscription is sub-1, the id the unsubscribe must name.
  return {{"result", {{"id", "sub-{{seq}}"}, {"subscription_id", ""}}}};
}

// The session id is padded and must arrive as "s1"; the input is padded too but is the user's
// text, so " hello " must arrive with its spaces.
coreapi::StartTurnRequest startRequest() {
  coreapi::StartTurnRequest req;
  req.SessionID = " s1 ";
  req.TurnID = "t1";
  req.Input = " hello ";
  return req;
}

// A start that kyn-core refuses still gives the caller a stream: the refusal arrives as one event,
// so code that reads the stream needs no second path for errors.
TEST_F(StdioGatewayTest, RejectedStartGivesOneFailureEventWithTheCode) {
  start({{"event/subscribe", subscribeAnswer()},
         {"turn/start", {{"error", {{"code", -32602}, {"message", "invalid params"}}}}}});
  auto stream = gw_->CoreStartTurnStreamWithRequestRPC(ctx_, startRequest());
  ASSERT_TRUE(stream);
  auto got = drain(stream->Events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].EventType, "request.failed");
  EXPECT_EQ(got[0].SessionID, "s1");
  EXPECT_EQ(got[0].TurnID, "t1");
  // The code must be a JSON number. The get below would fail on text, so the type is asserted
  // first.
  ASSERT_TRUE(got[0].Payload["rpc_code"].is_number_integer());
  EXPECT_EQ(got[0].Payload["rpc_code"].get<int64_t>(), -32602);
  EXPECT_EQ(got[0].Payload["rpc_method"], "turn/start");

  // Subscribed before the start, released after the end.
  EXPECT_EQ(methods(), (std::vector<std::string>{"event/subscribe", "turn/start", "event/unsubscribe"}));
  // The subscription filters on both ids, already trimmed, so that the stream receives this turn's
  // events and not those of other turns.
  EXPECT_EQ(requestsOf("event/subscribe")[0]["params"], (Json{{"session_id", "s1"}, {"turn_id", "t1"}}));
  EXPECT_EQ(requestsOf("turn/start")[0]["params"],
            (Json{{"session_id", "s1"}, {"turn_id", "t1"}, {"input", " hello "}}));
  EXPECT_EQ(requestsOf("event/unsubscribe")[0]["params"], (Json{{"id", "sub-1"}}));
}

// A context cancelled before the call gives no stream, and neither the subscription nor the start
// may go out.
TEST_F(StdioGatewayTest, AStartStoppedBeforeItBeginsSendsNothing) {
  start({{"event/subscribe", subscribeAnswer()},
         {"turn/start", {{"result", {{"id", "{{params.turn_id}}"}, {"status", "completed"}}}}}});
  Context stopped = ctx_.WithCancel();
  stopped.Cancel();
  EXPECT_FALSE(gw_->CoreStartTurnStreamWithRequestRPC(stopped, startRequest()));

  // A live start after it: kyn-core has read everything sent before.
  auto req = startRequest();
  req.TurnID = "t2";
  auto live = gw_->CoreStartTurnStreamWithRequestRPC(ctx_, req);
  ASSERT_TRUE(live);
  drain(live->Events);
  // An unsubscribe carries no turn_id, so a missing one counts as t2 and passes. Any request for
  // the stopped turn t1 would fail the comparison.
  for (const auto& r : requests()) EXPECT_EQ(r["params"].value("turn_id", "t2"), "t2") << r.dump();
}

// When the answer to turn/start says the turn is already over, the gateway gives kyn-core's own
// closing event a short time to arrive. It makes an event itself when none comes, so the reader
// sees exactly one ending either way.
TEST_F(StdioGatewayTest, FinishedStartWaitsForTheGrace) {
  // First turn: kyn-core's own event arrives 100 ms after the answer. Second: none.
  start({{"event/subscribe", subscribeAnswer()},
         {"turn/start", Json::array({{{"result", {{"id", "{{params.turn_id}}"}, {"status", "completed"}}},
                                      {"notify", Json::array({turnEvent("turn.completed", 100)})}},
                                     {{"result", {{"id", "{{params.turn_id}}"}, {"status", "completed"}}}}})}});
  auto first = gw_->CoreStartTurnStreamWithRequestRPC(ctx_, startRequest());
  ASSERT_TRUE(first);
  auto got = drain(first->Events);
  // One event and not two: kyn-core's turn.completed, 100 ms late, fell within the wait, so the
  // gateway added none of its own.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].EventType, "turn.completed");
  EXPECT_EQ(got[0].EventID, "e-turn.completed");

  auto req = startRequest();
  req.TurnID = "t2";
  // The clock is started before the request, so the 250 ms below is a lower bound for the whole
  // call and stays true on a slow machine. No upper bound is checked.
  auto began = std::chrono::steady_clock::now();
  auto second = gw_->CoreStartTurnStreamWithRequestRPC(ctx_, req);
  ASSERT_TRUE(second);
  got = drain(second->Events);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].EventType, "request.completed");
  EXPECT_EQ(got[0].TurnID, "t2");
  // The event made by the gateway takes its status from the answer to turn/start.
  EXPECT_EQ(got[0].Payload, (Json{{"status", "completed"}}));
}

// The fake reports three deltas and then exits. What had arrived must still be delivered in order,
// and the gateway must close the stream with a failure of its own, since kyn-core can no longer
// send one.
TEST_F(StdioGatewayTest, KynCoreExitMidTurnEndsTheStream) {
  start({{"event/subscribe", subscribeAnswer()},
         {"turn/start",
          {{"result", {{"id", "{{params.turn_id}}"}, {"status", "running"}}},
           {"notify",
            Json::array({turnEvent("turn.item_delta"), turnEvent("turn.item_delta"), turnEvent("turn.item_delta")})},
           {"exit_after", 0}}}});
  auto stream = gw_->CoreStartTurnStreamWithRequestRPC(ctx_, startRequest());
  ASSERT_TRUE(stream);
  auto got = drain(stream->Events);
  // Three deltas from kyn-core plus the one failure event the gateway adds.
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].EventType, "turn.item_delta");
  EXPECT_EQ(got[3].EventType, "request.failed");
  EXPECT_EQ(got[3].Message, "kyn-core connection closed before turn completed");
  EXPECT_EQ(got[3].SessionID, "s1");
  EXPECT_EQ(got[3].TurnID, "t1");
}

TEST_F(StdioGatewayTest, BadFrameMidTurnFromACoreThatStaysAliveEndsTheStream) {
  // The frame is well formed, with a length of 3 for the three bytes {x}, but the body is not
  // JSON. ignore_stdin_eof keeps the fake from leaving when its input closes, so the stream must
  // end because of the frame and not because the process went away.
  start({{"event/subscribe", subscribeAnswer()},
         {"turn/start",
          {{"result", {{"id", "{{params.turn_id}}"}, {"status", "running"}}},
           {"notify", Json::array({turnEvent("turn.item_delta"), {{"raw", "Content-Length: 3\r\n\r\n{x}"}}})}}}},
        {{"ignore_stdin_eof", true}});
  auto stream = gw_->CoreStartTurnStreamWithRequestRPC(ctx_, startRequest());
  ASSERT_TRUE(stream);
  auto got = drain(stream->Events);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].EventType, "turn.item_delta");
  EXPECT_EQ(got[1].EventType, "request.failed");
  EXPECT_EQ(got[1].TurnID, "t1");
  waitExit();
  // Read after waitExit, so that the client has finished recording why the link ended.
  EXPECT_EQ(gw_->CoreFailure(), "kyn-core link failed: invalid character in JSON jsonrpc message");
}

// The process leaves without answering turn/start, so two things can end the stream: the failed
// call and the closed link. Whichever comes second must not add another event.
TEST_F(StdioGatewayTest, KynCoreExitBeforeAnsweringTheStartGivesOneFailure) {
  start({{"event/subscribe", subscribeAnswer()}, {"turn/start", {{"exit_before", 0}}}});
  auto stream = gw_->CoreStartTurnStreamWithRequestRPC(ctx_, startRequest());
  ASSERT_TRUE(stream);
  auto got = drain(stream->Events);
  // Either the start's failure or the closed link, whichever the stream saw first.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].EventType, "request.failed");
  EXPECT_EQ(got[0].TurnID, "t1");
}

// An interrupt does not end the stream by itself. Its answer reports that kyn-core accepted it,
// and the stream ends with the turn.interrupted event, sent 20 ms later here.
TEST_F(StdioGatewayTest, InterruptEndsTheTurnThroughKynCoresEvent) {
  start(
      {{"event/subscribe", subscribeAnswer()},
       {"turn/start", {{"result", {{"id", "{{params.turn_id}}"}, {"status", "running"}}}}},
       {"turn/interrupt", {{"result", {{"ok", true}}}, {"notify", Json::array({turnEvent("turn.interrupted", 20)})}}}});
  auto stream = gw_->CoreStartTurnStreamWithRequestRPC(ctx_, startRequest());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(gw_->CoreInterruptTurnRPC(ctx_, " s1 ", " t1 "));
  auto got = drain(stream->Events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].EventType, "turn.interrupted");
  // EventType keeps kyn-core's own name, while Kind sorts an interrupted turn with the failed
  // ones; code that wants to treat the two differently has to look at EventType.
  EXPECT_EQ(got[0].Kind(), "request.failed");
  EXPECT_EQ(requestsOf("turn/interrupt")[0]["params"], (Json{{"session_id", "s1"}, {"turn_id", "t1"}}));
}

// Without a turn id from the caller the gateway makes one, and the subscription, the start and the
// returned turn must all carry it. The test also covers what is removed from image paths and
// attachments before they are sent.
TEST_F(StdioGatewayTest, StartAndResumeMakeTheTurnIDAndCompactTheRequest) {
  start({{"event/subscribe", subscribeAnswer()},
         {"turn/start", {{"result", {{"id", "{{params.turn_id}}"}, {"status", "failed"}}}}},
         {"turn/resume", {{"result", {{"id", "{{params.turn_id}}"}, {"status", "done"}}}}}});
  coreapi::StartTurnRequest req;
  req.SessionID = "s1";
  req.Input = "look";
  // Paths are trimmed, then blanks and repeats are dropped: " /a.png " and "/a.png" become one
  // entry, so four inputs give two and the first order is kept.
  req.ImagePaths = {" /a.png ", "/a.png", "", "/b.png"};
  // The attachment with a blank path is dropped, but the two that share /f.txt both stay: repeats
  // are removed from the image paths and not from here. Empty mime and kind are left out of the
  // second.
  req.Attachments = {{"x", "  ", "", ""}, {"f", " /f.txt ", "text/plain", "file"}, {"f", "/f.txt", "", ""}};
  // An explicit false has to be sent, not left out as if it were unset; the check on use_memory
  // below depends on that.
  req.UseMemory = false;
  auto before = Time::NowUTC();
  auto stream = gw_->CoreStartTurnStreamWithRequestRPC(ctx_, req);
  ASSERT_TRUE(stream);
  const auto& turn = stream->Turn;
  ASSERT_EQ(turn.ID.rfind("turn_", 0), 0u);
  // The id is "turn_" followed by a count of nanoseconds. substr(5) skips the five characters of
  // the prefix, and the number may not lie before the time read ahead of the call.
  EXPECT_GE(std::stoll(turn.ID.substr(5)), before.UnixNano());
  EXPECT_EQ(turn.SessionID, "s1");
  EXPECT_EQ(turn.Status, "running");
  EXPECT_EQ(turn.StartedAt, turn.UpdatedAt);
  auto got = drain(stream->Events);
  ASSERT_EQ(got.size(), 1u);
  // The event type says that the request ended, not how: a turn whose answer says "failed" still
  // gives request.completed here, and the reader finds the outcome in the payload's status.
  EXPECT_EQ(got[0].EventType, "request.completed");
  EXPECT_EQ(got[0].Payload["status"], "failed");

  auto sent = requestsOf("turn/start")[0]["params"];
  EXPECT_EQ(sent["turn_id"], turn.ID);
  EXPECT_EQ(sent["image_paths"], (Json::array({"/a.png", "/b.png"})));
  EXPECT_EQ(sent["attachments"],
            (Json::array({{{"name", "f"}, {"path", "/f.txt"}, {"mime", "text/plain"}, {"kind", "file"}},
                          {{"name", "f"}, {"path", "/f.txt"}}})));
  EXPECT_EQ(sent["use_memory"], false);
  EXPECT_EQ(requestsOf("event/subscribe")[0]["params"]["turn_id"], turn.ID);

  // A blank turn id on resume is handled as on start: a new id is made, and both the resume and
  // its subscription use it.
  auto resumed = gw_->CoreResumeTurnStreamRPC(ctx_, " s1 ", "  ");
  ASSERT_TRUE(resumed);
  ASSERT_EQ(resumed->Turn.ID.rfind("turn_", 0), 0u);
  drain(resumed->Events);
  EXPECT_EQ(requestsOf("turn/resume")[0]["params"], (Json{{"session_id", "s1"}, {"turn_id", resumed->Turn.ID}}));
  EXPECT_EQ(requestsOf("event/subscribe")[1]["params"], (Json{{"session_id", "s1"}, {"turn_id", resumed->Turn.ID}}));
}

// --- Subscriptions -----------------------------------------------------------------

TEST_F(StdioGatewayTest, GlobalSubscriptionIsSharedAndCounted) {
  // The first answer is an error and the second is delayed by 100 ms, which gives the two threads
  // below time to meet while the shared subscription is still being made. subscription_id wins
  // over id and is trimmed, so the id to release is g1.
  start({{"event/subscribe",
          Json::array({{{"error", {{"code", -32000}, {"message", "busy"}}}},
                       {{"delay_ms", 100}, {"result", {{"id", "ignored"}, {"subscription_id", " g1 "}}}}})}});
  // A failed creation leaves the count as it was; the next subscriber tries again.
  auto failed = gw_->CoreSubscribeEventsRPC(ctx_, "", " ", "", 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(gw_->GlobalEventHolders(), 0);

  // A Result needs a value to start with, so both hold a placeholder failure until their thread
  // has written the real one. They are read after the joins.
  Result<EventSubscription> a = Fail("unset"), b = Fail("unset");
  std::thread ta([&] { a = gw_->CoreSubscribeEventsRPC(ctx_, "", "", "", 0); });
  std::thread tb([&] { b = gw_->CoreSubscribeEventsRPC(ctx_, "", "", "", 8); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(gw_->GlobalEventHolders(), 2);
  EXPECT_EQ(requestsOf("event/subscribe").size(), 2u);  // the failed one and one shared
  auto types = requestsOf("event/subscribe")[1]["params"]["event_types"];
  // The shared subscription lists its event types by name, and the count pins the length of that
  // list, so a type added to or removed from it has to be changed here as well.
  ASSERT_EQ(types.size(), 56u);
  EXPECT_EQ(types[0], "session.created");
  // event_types is the sole member: the blank session, turn and agent filters are left out and not
  // sent as "".
  EXPECT_EQ(requestsOf("event/subscribe")[1]["params"].size(), 1u);

  // The second Release of the same subscription must do nothing. If it counted, the holders would
  // fall to 0 and b would lose its events while still using them.
  a->Release();
  a->Release();
  EXPECT_EQ(gw_->GlobalEventHolders(), 1);
  EXPECT_TRUE(requestsOf("event/unsubscribe").empty());
  b->Release();
  EXPECT_EQ(gw_->GlobalEventHolders(), 0);
  // kyn-core is told once, when the last holder lets go, and is given the trimmed id.
  auto unsub = requestsOf("event/unsubscribe");
  ASSERT_EQ(unsub.size(), 1u);
  EXPECT_EQ(unsub[0]["params"], (Json{{"id", "g1"}}));
  EXPECT_TRUE(a->Events->Closed() && b->Events->Closed());
}

TEST_F(StdioGatewayTest, GlobalSubscriptionIsRenewedAfterARelaunch) {
  // Answers carry the process id, so the test can tell the two kyn-core processes apart.
  start({{"event/subscribe", {{"result", {{"subscription_id", "g-{{pid}}"}}}}},
         {"workspace/last", {{"result", "p{{pid}}"}, {"exit_after", 0}}},
         {"workspace/default", {{"result", "p{{pid}}"}}}},
        {{"timers", Json::array({{{"after_ms", 200},
                                  {"every_ms", 200},
                                  {"count", 0},
                                  {"notify",
                                   {{"method", "event"},
                                    {"params",
                                     {{"version", "v1"},
                                      {"event_id", "tick"},
                                      {"event_type", "session.created"},
                                      {"timestamp", "2026-01-01T00:00:00Z"},
                                      {"source", "core"},
                                      {"payload", {{"pid", "p{{pid}}"}}}}}}}}})}});
  // This global subscription lives through the whole test. Its holder does nothing about the
  // relaunch: the gateway has to subscribe again on its behalf.
  auto sub = gw_->CoreSubscribeEventsRPC(ctx_, "", "", "", 0);
  ASSERT_TRUE(sub);
  auto first = gw_->CoreLastWorkspaceRPC(ctx_);  // kyn-core exits after answering
  ASSERT_TRUE(first);
  waitExit();
  auto second = gw_->CoreDefaultWorkspaceRPC(ctx_);  // relaunches it
  ASSERT_TRUE(second);
  // The two paths carry the process ids, so differing answers prove that a second process was
  // started and the old one was not reused.
  ASSERT_NE(*first, *second);
  EXPECT_EQ(gw_->CoreRestartGeneration(), 1u);

  // In the new process the subscription is made again, before the call that relaunched it.
  EXPECT_EQ(methods(),
            (std::vector<std::string>{"event/subscribe", "workspace/last", "event/subscribe", "workspace/default"}));
  auto subs = requestsOf("event/subscribe");
  // Request ids begin again with a new process, so id 1 shows that the renewal was the first thing
  // the new one was asked.
  EXPECT_EQ(subs[1]["id"], 1);
  EXPECT_EQ(subs[1]["params"], subs[0]["params"]);
  EXPECT_EQ(gw_->GlobalEventHolders(), 1);

  // Events of the new process still reach the global subscriber.
  bool sawNewProcess = false;
  // Ticks from the old process may still be queued, since its timer fired too. They are skipped
  // until one carries the pid of the new process, and three seconds without an event ends the
  // search.
  while (auto ev = sub->Events->RecvFor(3s)) {
    if (ev->Payload.value("pid", "") == *second) {
      sawNewProcess = true;
      break;
    }
  }
  EXPECT_TRUE(sawNewProcess);

  // The release names the new process's subscription.
  sub->Release();
  auto unsub = requestsOf("event/unsubscribe");
  ASSERT_EQ(unsub.size(), 1u);
  // second is "p" followed by the pid, so substr(1) leaves the pid, and g-<pid> is the id the new
  // process gave out. Releasing the id from the old process would name something the new one does
  // not know.
  EXPECT_EQ(unsub[0]["params"], (Json{{"id", "g-" + second->substr(1)}}));
}

// A subscription that cannot be renewed after a relaunch must not turn an unrelated call into a
// failure. The renewal is tried once, ahead of the call that relaunched kyn-core, and the next
// call does not try again.
TEST_F(StdioGatewayTest, FailedRenewalDoesNotBlockCallsAndIsNotRetriedAtOnce) {
  start({{"event/subscribe", {{"result", {{"subscription_id", "old"}}}}},
         {"workspace/last", {{"result", "x"}, {"exit_after", 0}}}});
  auto sub = gw_->CoreSubscribeEventsRPC(ctx_, "", "", "", 0);
  ASSERT_TRUE(sub);
  // The next kyn-core process reads a script that refuses the subscription.
  Json next = {{"record", {{"requests", (dir_ / "requests.jsonl").string()}}},
               {"methods", {{"event/subscribe", {{"error", {{"code", -32000}, {"message", "no"}}}}}}},
               {"default", {{"result", "/d"}}}};
  // A relaunch uses the same --script path, so rewriting the file changes the next process. The
  // running one has already read its script: it has answered a subscription from it.
  std::ofstream(dir_ / "script.json") << next.dump();
  ASSERT_TRUE(gw_->CoreLastWorkspaceRPC(ctx_));
  waitExit();

  EXPECT_TRUE(gw_->CoreDefaultWorkspaceRPC(ctx_));
  EXPECT_TRUE(gw_->CoreDefaultWorkspaceRPC(ctx_));
  // The second event/subscribe is the refused renewal. Two workspace/default requests follow it
  // with no further attempt in between.
  EXPECT_EQ(methods(), (std::vector<std::string>{"event/subscribe", "workspace/last", "event/subscribe",
                                                 "workspace/default", "workspace/default"}));
  // The count tells how many callers hold the subscription, not whether kyn-core has it, so a
  // failed renewal leaves it at 1.
  EXPECT_EQ(gw_->GlobalEventHolders(), 1);
  // The only id held belongs to the old process: nothing to unsubscribe in the new one.
  sub->Release();
  EXPECT_TRUE(requestsOf("event/unsubscribe").empty());
  EXPECT_EQ(gw_->GlobalEventHolders(), 0);
}

// Releasing is a clean-up step and must not launch a process merely to tell it to forget a
// subscription that ended with the old one.
TEST_F(StdioGatewayTest, ReleasingAfterKynCoreExitedDoesNotStartItAgain) {
  start({{"event/subscribe", {{"result", {{"subscription_id", "g1"}}}}},
         {"workspace/last", {{"result", "x"}, {"exit_after", 0}}}});
  auto sub = gw_->CoreSubscribeEventsRPC(ctx_, "", "", "", 0);
  ASSERT_TRUE(sub);
  ASSERT_TRUE(gw_->CoreLastWorkspaceRPC(ctx_));
  waitExit();
  sub->Release();
  EXPECT_EQ(gw_->GlobalEventHolders(), 0);
  // No unsubscribe is in the log, and generation 0 below confirms that no second process was
  // started.
  EXPECT_EQ(methods(), (std::vector<std::string>{"event/subscribe", "workspace/last"}));
  EXPECT_EQ(gw_->CoreRestartGeneration(), 0u);
}

// Looks at the two ways a subscription can wind down. Release closes the queue and tells kyn-core,
// once; the end of the context closes the queue and nothing more, so the holder still owes a
// Release.
TEST_F(StdioGatewayTest, FilteredSubscriptionReleasesOnceAndOutlivesItsContext) {
  start({{"event/subscribe", subscribeAnswer()}});
  auto agent = gw_->CoreSubscribeEventsRPC(ctx_, "", "", " a1 ", 4);
  ASSERT_TRUE(agent);
  EXPECT_EQ(requestsOf("event/subscribe")[0]["params"], (Json{{"agent_id", "a1"}}));
  agent->Release();
  agent->Release();
  EXPECT_EQ(requestsOf("event/unsubscribe").size(), 1u);
  EXPECT_TRUE(agent->Events->Closed());

  // The end of the context closes the queue but releases nothing.
  Context short_ = Context::Background().WithCancel();
  auto global = gw_->CoreSubscribeEventsRPC(short_, "", "", "", 0);
  ASSERT_TRUE(global);
  short_.Cancel();
  // The queue is empty and closed, so RecvFor comes back with nothing; the Closed check on the
  // next line rules out that it merely timed out.
  ASSERT_FALSE(global->Events->RecvFor(2s));
  EXPECT_TRUE(global->Events->Closed());
  EXPECT_EQ(gw_->GlobalEventHolders(), 1);
  global->Release();
  EXPECT_EQ(gw_->GlobalEventHolders(), 0);
  EXPECT_EQ(requestsOf("event/unsubscribe").size(), 2u);
  // The fake's second subscription is sub-2, so the release names the global one and not the
  // agent's, which was released before it.
  EXPECT_EQ(requestsOf("event/unsubscribe")[1]["params"], (Json{{"id", "sub-2"}}));
}

// Told again what it holds, kyn-core is not asked: the repeat gets its last answer and
// the reads it keeps stay kept. A changed value goes out.
TEST_F(StdioGatewayTest, AWriteOfWhatKynCoreHoldsIsNotSentAgain) {
  // The answer repeats the title that was asked for, so the title check in rename would notice if
  // the kept answer of another rename were returned.
  Json session = {{"id", "s1"}, {"workspace_root", "/w"}, {"metadata", {{"title", "{{params.title}}"}}}};
  start({{"session/rename", {{"result", session}}},
         {"session/messages/save", {{"result", {{"id", "s1"}, {"metadata", {{"title", "saved"}}}}}}},
         {"state/snapshot", {{"result", {{"sessions", Json::array()}}}}},
         {"workspace/last", {{"result", "/w"}, {"exit_after", 0}}}});
  // Keeping reads is off until it is asked for. Without this call the repeats below would go out
  // as ordinary requests.
  gw_->KeepReads();
  SessionMessage hello;
  hello.Role = "user";
  hello.Content = "hello";
  SessionMessage more = hello;
  more.Content = "hello again";
  // Returns a function for the table to call later. The title is captured by copy because the
  // parameter is gone by then; save copies its message for the same reason.
  auto rename = [&](const char* title) {
    return [&, title]() -> Status {
      auto r = gw_->CoreRenameSessionRPC(ctx_, "/w", "s1", title);
      if (!r) return Fail(r.error());
      EXPECT_EQ(r->Title, title);
      return Ok();
    };
  };
  auto save = [&](const SessionMessage& m) {
    return [&, m]() -> Status {
      auto r = gw_->CoreSaveSessionMessagesRPC(ctx_, "/w", "s1", {m});
      if (!r) return Fail(r.error());
      EXPECT_EQ(r->ID, "s1");
      return Ok();
    };
  };
  // same is called twice and must be sent once; other differs in one value and must go out.
  const struct {
    const char* method;
    std::function<Status()> same, other;
  } cases[] = {
      {"session/rename", rename("plan"), rename("plan B")},
      {"session/messages/save", save(hello), save(more)},
      {"session/set_current", [&] { return gw_->CoreSetCurrentSessionRPC(ctx_, "/w", "s1"); },
       [&] { return gw_->CoreSetCurrentSessionRPC(ctx_, "/w", "s2"); }},
      {"workspace/use", [&] { return gw_->CoreUseWorkspaceRPC(ctx_, "/w"); },
       [&] { return gw_->CoreUseWorkspaceRPC(ctx_, "/v"); }},
      {"workspace/remember", [&] { return gw_->CoreRememberWorkspaceRPC(ctx_, "/w", true); },
       [&] { return gw_->CoreRememberWorkspaceRPC(ctx_, "/v", true); }},
  };
  // The snapshot is read between the two identical writes, so the loop checks two things: the
  // repeat is not sent, and it does not drop the reads kept since the first write. The count is
  // taken after that read, when the snapshot is certain to be kept.
  for (const auto& c : cases) {
    ASSERT_TRUE(c.same()) << c.method;
    ASSERT_TRUE(gw_->CoreStateSnapshotRPC(ctx_)) << c.method;
    size_t snapshots = requestsOf("state/snapshot").size();
    ASSERT_TRUE(c.same()) << c.method;
    EXPECT_EQ(requestsOf(c.method).size(), 1u) << c.method << " told again";
    ASSERT_TRUE(gw_->CoreStateSnapshotRPC(ctx_)) << c.method;
    EXPECT_EQ(requestsOf("state/snapshot").size(), snapshots) << c.method << " dropped the kept snapshot";
    ASSERT_TRUE(c.other()) << c.method;
    EXPECT_EQ(requestsOf(c.method).size(), 2u) << c.method << " changed";
  }
  // Another workspace made every title unknown; and a kyn-core that exited holds nothing
  // it was told: the next one is told again.
  ASSERT_TRUE(cases[0].other());
  // The title was sent once as "plan" and once as "plan B", and the later rows used another
  // workspace. So the call above goes out as the third rename, and this one, which repeats it,
  // does not.
  ASSERT_TRUE(cases[0].other());
  EXPECT_EQ(requestsOf("session/rename").size(), 3u);
  ASSERT_TRUE(gw_->CoreLastWorkspaceRPC(ctx_));
  waitExit();
  // The same title once more, but the process that was told it has exited; the relaunched one has
  // to hear it, which makes the fourth.
  ASSERT_TRUE(cases[0].other());
  EXPECT_EQ(requestsOf("session/rename").size(), 4u);
}

// A save's answer names the title kyn-core holds: the rename after it with that title
// is not sent, one with another is, and an answer kept from an earlier save says nothing
// of a rename since. The workspace in use, remembered as the foreground one, is not sent
// either; another remembered so is, and the one in use is then used anew. kyn-core's
// settings record and default workspace outlive another workspace used. Each answer the
// fake gives is new, so a kept one that should have gone shows its old value.
TEST_F(StdioGatewayTest, WhatASavesAnswerAndTheWorkspaceInUseTellIsNotSentAgain) {
  // Numbered answers turn each value into a count: "/d2" means that the default workspace was
  // asked for a second time, so the checks below need no separate request counts for these reads.
  Json snapshots = Json::array(), roots = Json::array(), themes = Json::array(), modes = Json::array();
  for (int i = 1; i <= 4; ++i) {
    snapshots.push_back({{"result", {{"foreground_workspace", "/f" + std::to_string(i)}}}});
    roots.push_back({{"result", "/d" + std::to_string(i)}});
    themes.push_back({{"result", {{"theme", "t" + std::to_string(i)}}}});
    modes.push_back({{"result", {{"sandbox_mode", "m" + std::to_string(i)}}}});
  }
  start({{"session/messages/save", {{"result", {{"id", "s1"}, {"metadata", {{"title", "from the transcript"}}}}}}},
         {"session/rename", {{"result", {{"id", "s1"}, {"metadata", {{"title", "{{params.title}}"}}}}}}},
         {"state/snapshot", snapshots},
         {"workspace/default", roots},
         {"config/settings/get", themes},
         {"runtime/modes/get", modes}});
  gw_->KeepReads();
  auto save = [&](const char* text) -> Status {
    SessionMessage m;
    m.Role = "user";
    m.Content = text;
    auto r = gw_->CoreSaveSessionMessagesRPC(ctx_, "/w", "s1", {m});
    return r ? Ok() : Fail(r.error());
  };
  auto rename = [&](const char* title) {
    auto r = gw_->CoreRenameSessionRPC(ctx_, "/w", "s1", title);
    return r ? r->Title : "failed: " + r.error().Message();
  };
  auto sent = [&](const char* method) { return requestsOf(method).size(); };
  const char* named = "from the transcript";

  ASSERT_TRUE(save("hello"));
  // No rename has been sent yet, but the save's answer already named this title, so the gateway
  // answers from that and the log stays empty of renames.
  EXPECT_EQ(rename(named), named);
  EXPECT_EQ(sent("session/rename"), 0u) << "the title the save's answer named was sent";
  EXPECT_EQ(rename("mine"), "mine");
  EXPECT_EQ(sent("session/rename"), 1u);
  // The same transcript again is answered from the kept save. That answer still names the old
  // title although the session is now called "mine", so it must not be taken as news; the next
  // rename has to go out, as the second.
  ASSERT_TRUE(save("hello"));
  EXPECT_EQ(sent("session/messages/save"), 1u);
  EXPECT_EQ(rename(named), named);
  EXPECT_EQ(sent("session/rename"), 2u) << "an answer kept from the first save hid the rename since";
  // A changed transcript is really sent, so its answer is fresh and names the title in force; the
  // rename to that title can be skipped again.
  ASSERT_TRUE(save("hello again"));
  EXPECT_EQ(rename(named), named);
  EXPECT_EQ(sent("session/rename"), 2u);
  EXPECT_EQ(rename("hello"), "hello");
  EXPECT_EQ(sent("session/rename"), 3u);

  auto foreground = [&] {
    auto r = gw_->CoreStateSnapshotRPC(ctx_);
    return r ? r->ForegroundWorkspace : "failed: " + r.error().Message();
  };
  auto root = [&] {
    auto r = gw_->CoreDefaultWorkspaceRPC(ctx_);
    return r ? *r : "failed: " + r.error().Message();
  };
  auto theme = [&] {
    auto r = gw_->CoreGetFullSettingsRPC(ctx_);
    return r ? r->Theme : "failed: " + r.error().Message();
  };
  auto sandbox = [&] {
    auto r = gw_->CoreModeSnapshotRPC(ctx_);
    return r ? r->SandboxMode : "failed: " + r.error().Message();
  };
  EXPECT_EQ(root(), "/d1");
  EXPECT_EQ(theme(), "t1");
  EXPECT_EQ(sandbox(), "m1");
  // Using a workspace moves some kept reads and not others: the default workspace and the settings
  // stay at 1, while the modes are asked again and come back as m2.
  ASSERT_TRUE(gw_->CoreUseWorkspaceRPC(ctx_, "/w"));
  EXPECT_EQ(root(), "/d1") << "a workspace used dropped kyn-core's default one";
  EXPECT_EQ(theme(), "t1") << "a workspace used dropped kyn-core's settings record";
  EXPECT_EQ(sandbox(), "m2") << "a workspace used kept its modes";
  EXPECT_EQ(foreground(), "/f1");
  // /w is already in use, so remembering it as the foreground workspace tells kyn-core nothing
  // new: no request goes out, and the snapshot stays kept.
  ASSERT_TRUE(gw_->CoreRememberWorkspaceRPC(ctx_, "/w", true));
  EXPECT_EQ(sent("workspace/remember"), 0u) << "the workspace in use was remembered as the foreground one";
  EXPECT_EQ(foreground(), "/f1");
  ASSERT_TRUE(gw_->CoreRememberWorkspaceRPC(ctx_, "/v", true));
  EXPECT_EQ(sent("workspace/remember"), 1u);
  EXPECT_EQ(foreground(), "/f2") << "another foreground workspace kept the snapshot";
  // Remembering /v as the foreground workspace took the place of /w, so the same use that was sent
  // before now counts as a change and goes out a second time.
  ASSERT_TRUE(gw_->CoreUseWorkspaceRPC(ctx_, "/w"));
  EXPECT_EQ(sent("workspace/use"), 2u) << "the workspace used before was not used anew";
  EXPECT_EQ(foreground(), "/f3");
  // Without the foreground flag this is a different request from the one skipped above, so it has
  // to be sent although /w is in use.
  ASSERT_TRUE(gw_->CoreRememberWorkspaceRPC(ctx_, "/w", false));
  EXPECT_EQ(sent("workspace/remember"), 2u) << "remembered, not as the foreground one, it went unsent";
  // A file changed that we did not write may have moved anything.
  gw_->ForgetReadsAfterFileChange((dir_ / ".kyn.json").string());
  EXPECT_EQ(root(), "/d2");
  EXPECT_EQ(theme(), "t2");
}

// kyn-core reads the settings documents we write: our write drops what it answered,
// and the watcher's later word of that same write drops nothing more. Any other bytes
// in the file, even our own again after an edit, are a change.
TEST_F(StdioGatewayTest, TheWatcherSeeingOurOwnWriteKeepsReadsAndAHandEditDropsThem) {
  // One theme per question, so the theme returned tells how often kyn-core was asked: dark once,
  // light twice, blue three times and green four.
  Json answers = Json::array();
  for (const char* theme : {"dark", "light", "blue", "green"})
    answers.push_back({{"result", {{"language", "zh"}, {"theme", theme}}}});
  start({{"config/settings/get", answers}});
  gw_->KeepReads();
  const std::string doc = (dir_ / ".kyn.json").string();
  auto write = [&](const std::string& bytes) { ASSERT_TRUE(WriteFileAtomic(doc, bytes)); };
  auto theme = [&] {
    auto s = gw_->CoreGetFullSettingsRPC(ctx_);
    return s ? s->Theme : "failed: " + s.error().Message();
  };
  auto asked = [&] { return requestsOf("config/settings/get").size(); };

  write(R"({"gui_language":"zh"})");
  EXPECT_EQ(theme(), "dark");
  // The second path lies in a folder that does not exist, so one announced write cannot be read
  // back; this must not spoil the handling of the first.
  const std::vector<std::string> written{doc, (dir_ / "no-such" / "settings.json").string()};
  // The order is begin, write, forget: the gateway has to know of the write before the file
  // changes, and the reads are dropped once the new bytes are in place.
  gw_->BeginOwnWrite(written);
  write(R"({"gui_language":"en-US"})");
  gw_->ForgetReadsAfterOwnWrite(written);
  EXPECT_EQ(theme(), "light") << "our own write kept what kyn-core answered before it";
  // The watcher may spell the path differently. With "/./" in the middle it still names the
  // document just written and must be recognised as such.
  gw_->ForgetReadsAfterFileChange((dir_ / "." / ".kyn.json").string());
  EXPECT_EQ(theme(), "light");
  EXPECT_EQ(asked(), 2u) << "the watcher's word of our own write dropped the kept reads";

  write(R"({"gui_language":"en-US","model":"edited"})");
  gw_->ForgetReadsAfterFileChange(doc);
  EXPECT_EQ(theme(), "blue") << "a hand edit kept the read";
  // The bytes equal our last write, yet the file held an edit in between, which kyn-core may have
  // read. Equal bytes alone are therefore not enough to keep the reads.
  write(R"({"gui_language":"en-US"})");
  gw_->ForgetReadsAfterFileChange(doc);
  EXPECT_EQ(theme(), "green") << "the file edited back to our bytes kept the read";
  // A file we did not write, or could not read back, always drops.
  gw_->ForgetReadsAfterFileChange((dir_ / "no-such" / "settings.json").string());
  // The returned theme is not checked, since the script lists four answers; the fifth request,
  // counted below, is the proof that the read was dropped.
  theme();
  EXPECT_EQ(asked(), 5u);
}

// Our save of a settings document drops what the keys it changed can move: a theme is a
// member of kyn-core's settings record and moves nothing else, a key no rule names may
// move anything, and the same values written again in another order move nothing. Each
// answer the fake gives is new, so a kept one that should have gone shows its old value.
TEST_F(StdioGatewayTest, OurSettingsWriteDropsWhatTheKeysItChangedCanMove) {
  // Two independent reads are watched: the settings record, which a theme belongs to, and the
  // default workspace, which it does not touch. Their numbers move apart as soon as a write drops
  // just one of them.
  Json themes = Json::array(), roots = Json::array();
  for (int i = 1; i <= 6; ++i) {
    themes.push_back({{"result", {{"language", "zh"}, {"theme", "t" + std::to_string(i)}}}});
    roots.push_back({{"result", "/d" + std::to_string(i)}});
  }
  start({{"config/settings/get", themes}, {"workspace/default", roots}});
  gw_->KeepReads();
  const std::string doc = (dir_ / "settings.json").string();
  // Plays a complete save with the watcher reporting both the file and its folder before the
  // gateway has finished. Those reports must not drop anything by themselves, or each save would
  // look like an unknown change and the finer rules could not be seen.
  auto save = [&](const std::string& bytes) {
    gw_->BeginOwnWrite({doc});
    ASSERT_TRUE(WriteFileAtomic(doc, bytes));
    // The watcher may see it before we are done: our own end tells what it moved.
    gw_->ForgetReadsAfterFileChange(doc);
    gw_->ForgetReadsAfterFileChange(dir_.string());
    gw_->ForgetReadsAfterOwnWrite({doc});
  };
  auto theme = [&] {
    auto s = gw_->CoreGetFullSettingsRPC(ctx_);
    return s ? s->Theme : "failed: " + s.error().Message();
  };
  auto root = [&] {
    auto r = gw_->CoreDefaultWorkspaceRPC(ctx_);
    return r ? *r : "failed: " + r.error().Message();
  };
  EXPECT_EQ(theme(), "t1");
  EXPECT_EQ(root(), "/d1");

  // There was no file before, so both keys count as changed. The theme drops the settings record,
  // while neither key drops the default workspace.
  save(R"({"theme":"light","stay_in_tray":false})");  // the first save, into no file
  EXPECT_EQ(theme(), "t2") << "a theme written kept kyn-core's settings record";
  EXPECT_EQ(root(), "/d1") << "a theme written dropped the default workspace";

  // The same two values in another order: documents are compared by their members and not by their
  // bytes, so nothing is asked again.
  save(R"({"stay_in_tray":false,"theme":"light"})");
  EXPECT_EQ(theme(), "t2") << "the same values written again dropped the settings record";

  // model is the one new key and no rule covers it, so both reads are dropped: t3 and /d2.
  save(R"({"stay_in_tray":false,"theme":"light","model":"m"})");
  EXPECT_EQ(theme(), "t3");
  EXPECT_EQ(root(), "/d2") << "a key no rule names kept the default workspace";

  // This key bears on which folder is the default workspace, so that read must go; the settings
  // record is asked again as well and gives t4.
  save(R"({"stay_in_tray":false,"theme":"light","model":"m","no_project_workspace":"/n"})");
  EXPECT_EQ(root(), "/d3") << "the folder without a project kept the default workspace";
  EXPECT_EQ(theme(), "t4");

  // Valid JSON but no object, so there are no keys to compare, and everything has to be taken as
  // changed.
  save("[]");
  EXPECT_EQ(root(), "/d4") << "a document that is no object kept the default workspace";
  EXPECT_EQ(theme(), "t5");

  // A folder made to hold what we write holds nothing kyn-core answers from; a file we
  // wrote without saying so first may have changed anything.
  const std::string folder = (dir_ / "made" / "workspace").string();
  // Here the announced write makes a folder and no file. The watcher's report of its parent and
  // our own end of the write must both leave the default workspace at /d4.
  gw_->BeginOwnWrite({folder});
  std::filesystem::create_directories(folder);
  gw_->ForgetReadsAfterFileChange((dir_ / "made").string());
  gw_->ForgetReadsAfterOwnWrite({folder});
  EXPECT_EQ(root(), "/d4") << "an empty folder made for our write dropped the default workspace";
  ASSERT_TRUE(WriteFileAtomic(doc, "{}"));
  // BeginOwnWrite was not called for this change, so the gateway has no earlier content to compare
  // with and drops all it kept.
  gw_->ForgetReadsAfterOwnWrite({doc});
  EXPECT_EQ(root(), "/d5") << "a write not begun kept the default workspace";
  // With no write of ours under way, the watcher's word of a change drops everything.
  ASSERT_TRUE(WriteFileAtomic(doc, R"({"theme":"x"})"));
  gw_->ForgetReadsAfterFileChange(doc);
  EXPECT_EQ(root(), "/d6");
}

// A session's model and goal are asked for by its id: making another session current,
// making a new one, a mode or a saved transcript leaves them as they were, while a change
// of that session's own record, a stop or another workspace asks again. Each answer the
// fake gives is new, so a kept one that should have gone shows its old value.
TEST_F(StdioGatewayTest, ASessionsModelAndGoalOutliveChangesOfOtherSessions) {
  // Eight answers each are more than the steps use; the number in an answer shows how many times
  // that question has reached kyn-core.
  Json models = Json::array(), goals = Json::array();
  for (int i = 1; i <= 8; ++i) {
    models.push_back({{"result", {{"resolved_model_name", "m" + std::to_string(i)}}}});
    goals.push_back({{"result", {{"goal", {{"objective", "g" + std::to_string(i)}}}}}});
  }
  start({{"model/context", models},
         {"goal/get", goals},
         {"session/create", {{"result", {{"id", "s3"}}}}},
         {"session/messages/save", {{"result", {{"id", "s1"}}}}}});
  gw_->KeepReads();
  auto model = [&] {
    auto r = gw_->CoreModelContextRPC(ctx_, {"/w", "s1"});
    return r ? r->ResolvedModelName : "failed: " + r.error().Message();
  };
  auto goal = [&] {
    auto r = gw_->CoreGoalGetRPC(ctx_, "s1");
    return r && r->Goal ? r->Goal->Objective : std::string("none");
  };
  SessionMessage hello;
  hello.Role = "user";
  hello.Content = "hello";
  // asksAgain says whether the step may change what s1's model and goal are. The five steps marked
  // false come first, so any wrong drop shows up as a number that is too high at the step that
  // caused it.
  const struct {
    const char* step;
    std::function<Status()> act;
    bool asksAgain;
  } steps[] = {
      {"another session made current", [&] { return gw_->CoreSetCurrentSessionRPC(ctx_, "/w", "s2"); }, false},
      {"a new session",
       [&]() -> Status {
         auto r = gw_->CoreCreateSessionRPC(ctx_, "/w", "t", "gui", {});
         return r ? Ok() : Fail(r.error());
       },
       false},
      {"a mode set", [&] { return gw_->CoreSetApprovalModeRPC(ctx_, "never"); }, false},
      {"a reasoning level set", [&] { return gw_->CoreSetReasoningLevelRPC(ctx_, "high"); }, false},
      {"the transcript saved",
       [&]() -> Status {
         auto r = gw_->CoreSaveSessionMessagesRPC(ctx_, "/w", "s1", {hello});
         return r ? Ok() : Fail(r.error());
       },
       false},
      {"its metadata set", [&] { return gw_->CoreArchiveSessionRPC(ctx_, "s1", true); }, true},
      {"a turn stopped", [&] { return gw_->CoreInterruptTurnRPC(ctx_, "s1", "t1"); }, true},
      {"another workspace used", [&] { return gw_->CoreUseWorkspaceRPC(ctx_, "/v"); }, true},
  };
  // seen is the answer number expected next. It stays at 1 through the first five steps and rises
  // by one for each of the last three, ending at 4.
  int seen = 1;
  ASSERT_EQ(model(), "m1");
  ASSERT_EQ(goal(), "g1");
  for (const auto& s : steps) {
    ASSERT_TRUE(s.act()) << s.step;
    if (s.asksAgain) ++seen;
    EXPECT_EQ(model(), "m" + std::to_string(seen)) << s.step;
    EXPECT_EQ(goal(), "g" + std::to_string(seen)) << s.step;
  }
  // The count guards against a read that was asked again but happened to look right: four answers
  // seen must mean four requests.
  EXPECT_EQ(requestsOf("model/context").size(), static_cast<size_t>(seen));

  // Without a session named, the model is the current session's, for all we know.
  auto workspaceModel = [&] {
    // The session id is empty here, so the answer may follow whichever session is current, and
    // making s3 current must drop it. The two reads come back as m5 and m6.
    auto r = gw_->CoreModelContextRPC(ctx_, {"/v", ""});
    return r ? r->ResolvedModelName : "failed: " + r.error().Message();
  };
  ASSERT_EQ(workspaceModel(), "m" + std::to_string(seen + 1));
  ASSERT_TRUE(gw_->CoreSetCurrentSessionRPC(ctx_, "/v", "s3"));
  EXPECT_EQ(workspaceModel(), "m" + std::to_string(seen + 2));
}

// A mode runs nothing and is no member of the settings record nor of the state snapshot:
// what work was done, the settings and the snapshot stay as they were, while the modes,
// the permission state and the session list, where a session's mode is recorded, are
// asked again.
TEST_F(StdioGatewayTest, AModeSetAsksOnlyWhatAModeMoves) {
  // Builds four numbered answers for a method: one for the first round of reads and one for each
  // of the three mode changes, which is the most any of these reads should need.
  auto numbered = [](const std::function<Json(int)>& answer) {
    Json list = Json::array();
    for (int i = 1; i <= 4; ++i) list.push_back({{"result", answer(i)}});
    return list;
  };
  start({{"runtime/modes/get", numbered([](int i) { return Json{{"sandbox_mode", "mode " + std::to_string(i)}}; })},
         {"permission/snapshot", numbered([](int i) { return Json{{"approval_mode", "a" + std::to_string(i)}}; })},
         {"config/settings/get", numbered([](int i) { return Json{{"theme", "t" + std::to_string(i)}}; })},
         {"usage/summary", numbered([](int i) { return Json{{"rounds", i}}; })},
         {"versions/list", numbered([](int i) { return Json::array({{{"id", "v" + std::to_string(i)}}}); })},
         {"lsp/diagnostics", numbered([](int i) { return Json::array({"d" + std::to_string(i)}); })},
         {"state/snapshot", numbered([](int i) { return Json{{"foreground_workspace", "/f" + std::to_string(i)}}; })},
         {"session/list", numbered([](int i) { return Json::array({{{"id", "s" + std::to_string(i)}}}); })}});
  gw_->KeepReads();
  // Puts all eight reads into one line of text, so that a single comparison covers both what had
  // to be asked again and what had to stay. A failed or empty read gives "failed" before any value
  // is touched.
  auto reads = [&] {
    auto modes = gw_->CoreModeSnapshotRPC(ctx_);
    auto permission = gw_->CorePermissionSnapshotRPC(ctx_);
    auto settings = gw_->CoreGetFullSettingsRPC(ctx_);
    auto usage = gw_->CoreUsageSummaryRPC(ctx_);
    auto versions = gw_->CoreListVersionsRPC(ctx_);
    auto diagnostics = gw_->CoreLSPDiagnosticsRPC(ctx_);
    auto snapshot = gw_->CoreStateSnapshotRPC(ctx_);
    auto listed = gw_->CoreListSessionsRPC(ctx_, "/w");
    EXPECT_TRUE(modes && permission && settings && usage && versions && diagnostics && snapshot && listed);
    if (!(modes && permission && settings && usage && versions && diagnostics && snapshot && listed) ||
        versions->empty() || diagnostics->empty() || listed->empty())
      return std::string("failed");
    return modes->SandboxMode + " " + permission->ApprovalMode + " " + settings->Theme + " " +
           std::to_string(usage->Rounds) + " " + (*versions)[0].ID + " " + (*diagnostics)[0] + " " +
           snapshot->ForegroundWorkspace + " " + (*listed)[0].ID;
  };
  ASSERT_EQ(reads(), "mode 1 a1 t1 1 v1 d1 /f1 s1");
  const struct {
    const char* step;
    std::function<Status()> act;
  } modes[] = {
      {"approval", [&] { return gw_->CoreSetApprovalModeRPC(ctx_, "never"); }},
      {"sandbox", [&] { return gw_->CoreSetSandboxModeRPC(ctx_, "read-only"); }},
      {"reasoning", [&] { return gw_->CoreSetReasoningLevelRPC(ctx_, "high"); }},
  };
  // n follows the three reads a mode moves: the modes, the permission state and the session list
  // go to 2, 3 and 4, while the other five must keep their first answer.
  int n = 1;
  for (const auto& m : modes) {
    ASSERT_TRUE(m.act()) << m.step;
    ++n;
    EXPECT_EQ(reads(), "mode " + std::to_string(n) + " a" + std::to_string(n) + " t1 1 v1 d1 /f1 s" +
                           std::to_string(n))
        << m.step;
  }
  // The workspace remembered as the foreground one is in the snapshot, and in no list.
  ASSERT_TRUE(gw_->CoreRememberWorkspaceRPC(ctx_, "/w", true));
  // The snapshot moves alone, from /f1 to /f2. The session list stays at s4, the number it had
  // reached after the last mode.
  EXPECT_EQ(reads(), "mode 4 a4 t1 1 v1 d1 /f2 s4");
}

// The settings sent back as kyn-core gave them change nothing it answers; anything else
// sent, or sent after the kept answer went, may change all of it.
TEST_F(StdioGatewayTest, SettingsWrittenBackUnchangedKeepTheReads) {
  // The usage summary stands for all the reads a settings change could move: the rounds returned
  // tell how many times it was asked for.
  Json usage = Json::array();
  for (int i = 1; i <= 6; ++i) usage.push_back({{"result", {{"rounds", i}}}});
  start({{"config/settings/get",
          Json::array({{{"result", {{"theme", "system"}, {"language", "zh"}}}},
                       {{"result", {{"theme", "dark"}, {"language", "zh"}}}},
                       {{"result", {{"theme", "dark"}, {"language", "zh"}}}}})},
         {"usage/summary", usage}});
  gw_->KeepReads();
  auto rounds = [&] {
    auto r = gw_->CoreUsageSummaryRPC(ctx_);
    return r ? r->Rounds : -1;
  };
  auto settings = [&] {
    auto r = gw_->CoreGetFullSettingsRPC(ctx_);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : coreapi::Settings{};
  };
  // This record is both what the gateway keeps and what the test sends back, so the first save
  // below changes nothing.
  coreapi::Settings s = settings();
  ASSERT_EQ(s.Theme, "system");
  ASSERT_EQ(rounds(), 1);
  ASSERT_TRUE(gw_->CoreSaveSettingsRPC(ctx_, s));
  EXPECT_EQ(rounds(), 1) << "settings written back unchanged dropped the usage";
  EXPECT_EQ(settings().Theme, "system");

  // One member differs from the kept record, which is enough to drop the usage and the settings;
  // the next settings read takes the second answer, dark.
  s.Theme = "dark";
  ASSERT_TRUE(gw_->CoreSaveSettingsRPC(ctx_, s));
  EXPECT_EQ(rounds(), 2) << "a changed setting kept the usage";
  EXPECT_EQ(settings().Theme, "dark");

  // A hand edit beside us dropped the kept settings: the same record sent again may
  // undo it, so nothing is known to be as it was.
  gw_->ForgetReadsAfterFileChange((dir_ / "edited.json").string());
  EXPECT_EQ(rounds(), 3);
  // The record equals the last one read, but the kept copy to compare it with was dropped by the
  // file change. The gateway cannot know that it is unchanged, so the usage is asked a fourth
  // time.
  ASSERT_TRUE(gw_->CoreSaveSettingsRPC(ctx_, s));
  EXPECT_EQ(rounds(), 4);
  // All three saves went out, the unchanged one included: recognising it spares the kept reads,
  // not the request itself.
  EXPECT_EQ(requestsOf("config/settings/save").size(), 3u);
}

// A new session is made, then made current. A load on another thread between the two
// would read what the second drops: its read goes out once the run has ended, and is
// then kept. The run's own reads go out at once.
TEST_F(StdioGatewayTest, ALoadWaitsForASessionSwitchOnItsWayAndKeepsWhatItReads) {
  // The 300 ms delay holds the create open long enough for the load on the other thread to be
  // asked while the run is under way.
  start({{"session/create", {{"delay_ms", 300}, {"result", {{"id", "s2"}}}}},
         {"session/list", {{"result", Json::array()}}},
         {"state/snapshot", {{"result", {{"foreground_workspace", "/w"}}}}}});
  gw_->KeepReads();
  std::promise<void> created;
  auto run = std::async(std::launch::async, [&]() -> Status {
    // The run is opened with the name of the change it will end in, before the first request, so
    // that a load arriving during the create already knows to wait.
    const uint64_t r = gw_->BeginChangeRun("session/set_current");
    auto made = gw_->CoreCreateSessionRPC(ctx_, "/w", "t", "gui", {});
    created.set_value();
    auto listed = gw_->CoreListSessionsRPC(ctx_, "/w");
    // The conditional keeps a single way out of the lambda, so EndChangeRun is reached also when
    // the create or the listing failed. A run left open would keep the load waiting.
    Status st = made && listed ? gw_->CoreSetCurrentSessionRPC(ctx_, "/w", "s2") : Fail("create or list failed");
    gw_->EndChangeRun(r);
    return st;
  });
  // Asked while the create is on its way to kyn-core.
  ASSERT_TRUE(WaitUntil([&] { return !requestsOf("session/create").empty(); }));
  // Issued on its own thread because it has to wait for the run; on the thread that owns the run
  // it would go out at once, as the listing there does.
  auto load = std::async(std::launch::async, [&] { return gw_->CoreStateSnapshotRPC(ctx_); });
  ASSERT_TRUE(load.get());
  created.get_future().get();
  ASSERT_TRUE(run.get());
  ASSERT_TRUE(gw_->CoreStateSnapshotRPC(ctx_));
  // The log shows both promises: the snapshot stands after session/set_current although it was
  // asked during the create, and it stands there once, so the second read was served from the kept
  // answer.
  EXPECT_EQ(methods(), (std::vector<std::string>{"session/create", "session/list", "session/set_current",
                                                 "state/snapshot"}));
}

// A turn's word about a session that is no longer current (a stopped turn's late events
// after a new chat) keeps the current session's context; word about the current one, or
// word that may make another current, drops it. kyn-core counts up on every read, so a
// kept answer shows.
// Word about one session's turn drops the goal asked for by that session's id, not
// another session's; and a new session made current leaves the workspace's records of
// work (the file versions here) as they were, which any session's turn may move. Each
// answer the fake gives is new, so a kept one that should have gone shows its old value.
TEST_F(StdioGatewayTest, WordAboutASessionDropsOnlyItsOwnGoalAndANewSessionKeepsTheRecordsOfWork) {
  // Loading messages changes nothing by itself and is used as a trigger. The fake sends the event
  // ahead of the answer and copies the session id from the request, so the word has arrived by the
  // time the load returns.
  Json reporting = Json::array(), goals = Json::array(), versions = Json::array();
  for (int i = 1; i <= 3; ++i)
    reporting.push_back({{"before", Json::array({{{"method", "event"},
                                                  {"params",
                                                   {{"version", "v1"},
                                                    {"event_id", "e" + std::to_string(i)},
                                                    {"event_type", "turn.item_completed"},
                                                    {"session_id", "{{params.session_id}}"},
                                                    {"source", "core"}}}}})},
                         {"result", Json::array()}});
  for (int i = 1; i <= 8; ++i) {
    goals.push_back({{"result", {{"goal", {{"objective", "g" + std::to_string(i)}}}}}});
    versions.push_back({{"result", Json::array({{{"id", "v" + std::to_string(i)}}})}});
  }
  start({{"session/messages/load", reporting},
         {"goal/get", goals},
         {"versions/list", versions},
         {"session/create", {{"result", {{"id", "s3"}}}}}});
  gw_->KeepReads();
  auto goal = [&](const char* session) {
    auto r = gw_->CoreGoalGetRPC(ctx_, session);
    return r && r->Goal ? r->Goal->Objective : std::string("none");
  };
  auto version = [&] {
    auto r = gw_->CoreListVersionsRPC(ctx_);
    return r && !r->empty() ? r->front().ID : std::string("none");
  };
  // The session named here is the one the event is about, so a test step chooses whose turn
  // kyn-core reports on.
  auto reportOn = [&](const char* session) { ASSERT_TRUE(gw_->CoreLoadSessionMessagesRPC(ctx_, "/w", session)); };

  ASSERT_TRUE(gw_->CoreSetCurrentSessionRPC(ctx_, "/w", "s1"));
  ASSERT_EQ(goal("s1"), "g1");
  // Goals are numbered by request and not by session, so s1 starts with g1 and s2 with g2, and a
  // later number shows which of them was asked for again.
  ASSERT_EQ(goal("s2"), "g2");
  ASSERT_EQ(version(), "v1");
  ASSERT_TRUE(gw_->CoreCreateSessionRPC(ctx_, "/w", "t", "gui", {}));
  ASSERT_TRUE(gw_->CoreSetCurrentSessionRPC(ctx_, "/w", "s3"));
  EXPECT_EQ(version(), "v1") << "a new session made current dropped the file versions";
  // A turn of s2 can have changed its own goal and the files, but not the goal of s1: g1 stays, s2
  // moves on to g3, and the versions move to v2.
  reportOn("s2");
  EXPECT_EQ(goal("s1"), "g1") << "word about s2 dropped the goal of s1";
  EXPECT_EQ(goal("s2"), "g3") << "word about s2 kept its goal";
  EXPECT_EQ(version(), "v2") << "another session's turn kept the file versions";
  // The mirror case: s1 is asked for again and gets g4, while the g3 of s2 is left alone.
  reportOn("s1");
  EXPECT_EQ(goal("s1"), "g4");
  EXPECT_EQ(goal("s2"), "g3");
  // The answers g1 to g4 account for the four requests, so the unchanged goals were served without
  // asking.
  EXPECT_EQ(requestsOf("goal/get").size(), 4u);
}

// The context statistics belong to the current session. An event about another session may leave
// them kept, unless it could mean that the current session has changed or no current session is
// known yet.
TEST_F(StdioGatewayTest, WordAboutAnotherSessionKeepsTheCurrentSessionsContext) {
  auto word = [](const char* type) {
    return Json{{"method", "event"},
                {"params",
                 {{"version", "v1"},
                  {"event_id", std::string("e-") + type},
                  {"event_type", type},
                  {"session_id", "{{params.session_id}}"},
                  {"source", "core"}}}};
  };
  Json stats = Json::array();
  for (int i = 1; i <= 6; ++i) stats.push_back({{"result", {{"message_count", i}, {"estimated", 0}}}});
  // Loading a session's messages changes nothing; here kyn-core reports on that session first.
  auto reporting = [&](const char* type) {
    return Json{{"before", Json::array({word(type)})}, {"result", Json::array()}};
  };
  // The answers are used in order, one per reportOn call below, so this list and the steps have to
  // be kept in step when either changes.
  start({{"context/stats", stats},
         {"session/messages/load",
          Json::array({reporting("turn.cancelled"), reporting("turn.cancelled"), reporting("turn.item_delta"),
                       reporting("turn.cancelled"), reporting("session.updated")})}});
  gw_->KeepReads();
  auto count = [&]() -> int64_t {
    auto s = gw_->CoreContextStatsRPC(ctx_);
    EXPECT_TRUE(s) << (s ? "" : s.error().Message());
    return s ? s->MessageCount : -1;
  };
  auto reportOn = [&](const char* session) { ASSERT_TRUE(gw_->CoreLoadSessionMessagesRPC(ctx_, "/w", session)); };

  // No session is known to be current yet: any session's word may be about it.
  ASSERT_EQ(count(), 1);
  reportOn("s0");
  EXPECT_EQ(count(), 2) << "word while no session is known current";
  // From here on the gateway knows which session is current. The change itself drops the
  // statistics, hence 3 on the next line.
  ASSERT_TRUE(gw_->CoreSetCurrentSessionRPC(ctx_, "/w", "s1"));
  ASSERT_EQ(count(), 3);
  // after is the number of times the statistics have been asked for by then. The first two events
  // concern s0 while s1 is current, so the count stays at 3; the turn of s1 makes it 4, and the
  // change of a session record makes it 5.
  const struct {
    const char* session;
    const char* what;
    int64_t after;
  } steps[] = {
      {"s0", "a stopped turn's late word", 3},
      {"s0", "a reply streaming in another session", 3},
      {"s1", "the current session's turn", 4},
      {"s0", "another session's record, which may make it current", 5},
  };
  for (const auto& st : steps) {
    reportOn(st.session);
    EXPECT_EQ(count(), st.after) << st.what;
  }
  // Each of the five loads really went out, so each event was sent; a load answered from a kept
  // read would have left the steps above with nothing to test.
  EXPECT_EQ(requestsOf("session/messages/load").size(), 5u);
}

// Two callers asking for the same kept read would normally share one request. Once the link is
// marked as not responding, the second must fail straight away with the code for that state.
TEST_F(StdioGatewayTest, KeptReadAskedWhileKynCoreStallsFailsAtOnce) {
  // The first read never gets an answer; the same read asked once the link is marked
  // not responding must not join it and wait out its deadline.
  std::string path = (dir_ / "script.json").string();
  std::ofstream(path) << Json{{"methods", {{"memory/snapshot", {{"no_reply", true}}}}},
                              {"default", {{"result", {{"ok", true}}}}}}
                             .dump();
  StdioClientOptions opts;
  opts.CorePath = fakeCorePath();
  opts.ExtraArgs = {"--script", path};
  // The client is built by hand, without start, because it needs the manual clock: the time that
  // marks the link as not responding can then pass without a real wait.
  client_ = NewStdioClient(opts, clock_);
  ASSERT_TRUE(client_->Start(ctx_));
  gw_ = NewStdioGateway(client_);
  gw_->KeepReads();
  auto first = std::async(std::launch::async, [&] {
    return gw_->CoreMemorySnapshotRPC(Context::Background().WithTimeout(TestLimit(30s)));
  });
  // The clock may be moved only once the first request has set its timer; moved earlier, the time
  // would pass unnoticed and the link would not be marked.
  ASSERT_TRUE(WaitUntil([&] { return clock_.PendingTimers() > 0; }));
  clock_.Advance(kStdioNotResponding);
  ASSERT_TRUE(client_->NotResponding());

  auto second = gw_->CoreMemorySnapshotRPC(Context::Background().WithTimeout(TestLimit(20s)));
  ASSERT_FALSE(second.has_value());
  // The code tells an immediate refusal from a deadline that ran out, which would fail the call as
  // well but after the full wait.
  EXPECT_NE(errors::FindCode(second.error(), kCoreNotRespondingCode), nullptr) << second.error().Message();
  // Closing ends the first read, which has had no answer. It has to come before get, which would
  // otherwise block until that read's own 30-second limit.
  client_->Close();
  EXPECT_FALSE(first.get().has_value());
}

}  // namespace
}  // namespace kyn::adapter
