/*
 * Tests the team bridge at three depths: argument building, error texts and path lookup as direct
 * calls; runTeamBridge with shell scripts in the role of kyn-team and a fake gateway in that of
 * kyn-core; and a whole BridgeService with the built kyn-team and kyn-core-fake. The scripts leave
 * their pid and the answers they read in files of the work folder, where the tests look once the
 * run is over. A quick return together with a dead pid shows that the bridge ended the child
 * itself instead of waiting for it.
 */
#include "app/team_bridge/team_bridge.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "adapter/fake_gateway.h"
#include "adapter/stdio_client.h"
#include "adapter/stdio_gateway.h"
#include "app/bridge_service_test_support.h"
#include "app/team_bridge/team_runtime.h"
#include "base/files.h"
#include "fake_record.h"

namespace kyn::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The start of a result line whose result is a text. The size test adds the filler and the closing
// quote and brace itself, so that it can set the length to the byte.
constexpr const char* kResultPrefix = R"({"method":"team/result","result":")";

// Takes the expected text from teamError, so a comparison shows which key was used but not how it
// is worded.
std::string zh(std::string_view key) {
  return teamError(key).Message();
}

// A stand-in for kyn-team: a shell script, so that each test shows the lines it
// writes and what it does with our answers.
std::string script(const std::string& dir, const std::string& name, const std::string& body) {
  std::string path = dir + "/" + name;
  // The stream is a temporary and closes at the end of this statement. Linux refuses to execute a
  // file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A dead child that nobody has
// waited for still exists, so false after a run also means that it was reaped.
bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

TEST(TeamArgs, BuildsTheCommandLineOrRefusesThePageInput) {
  struct Case {
    std::string command, target, task;
    std::vector<std::string> want;  // empty: refused with `key`
    std::string key;
  };
  const std::vector<std::string> base{"--bridge-stdio", "team"};
  // Works on a copy of base, so each case starts from the same two words.
  auto with = [&](std::vector<std::string> rest) {
    auto v = base;
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
  };
  // "init" ignores its target and passes the task untrimmed behind "--", which keeps "--role=x" a
  // task; a task of blanks is refused. The commands that act on a team need a target without a
  // leading dash, while "status" may go without one. Commands are matched by case, so "Step" is
  // unknown.
  std::vector<Case> cases{
      {"init", "ignored", "  write docs ", with({"init", "--", "  write docs "}), ""},
      {"init", "", "--role=x", with({"init", "--", "--role=x"}), ""},
      {"init", "", "  \t", {}, "team.task_required"},
      {"step", "id-1", "", with({"step", "id-1"}), ""},
      {"pause", " id ", "", with({"pause", " id "}), ""},
      {"resume", "id", "", with({"resume", "id"}), ""},
      {"quit", "id", "", with({"quit", "id"}), ""},
      {"step", "", "", {}, "team.invalid_request"},
      {"quit", "-x", "", {}, "team.invalid_request"},
      {"resume", "--store=/tmp", "", {}, "team.invalid_request"},
      {"status", "", "", with({"status"}), ""},
      {"status", "id", "", with({"status", "id"}), ""},
      // A status target is page input too and must not become an option.
      {"status", "-x", "", {}, "team.invalid_request"},
      {"Step", "id", "", {}, "team.invalid_request"},
      {"daemon", "id", "", {}, "team.invalid_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.target);
    auto args = teamArgs(c.command, c.target, c.task);
    // An empty list can't stand for an accepted command line, since those begin with the two words
    // of base.
    if (c.want.empty()) {
      ASSERT_FALSE(args);
      EXPECT_EQ(args.error().Code(), c.key);
      EXPECT_EQ(args.error().Message(), zh(c.key));
    } else {
      ASSERT_TRUE(args) << args.error().Message();
      EXPECT_EQ(*args, c.want);
    }
  }
}

// The other tests compare with teamError and would follow a changed text; here the wording itself
// is pinned.
TEST(TeamErrors, CarryTheChineseTextsWhateverTheLanguage) {
  EXPECT_EQ(zh("team.binary_missing"), "无法启动本地团队组件，请重新安装应用；如已设置 KYN_TEAM_PATH，请检查该路径。");
  EXPECT_EQ(zh("team.core_missing"), "未找到可用的 kyn-core 连接，请检查桌面内核状态。");
  EXPECT_EQ(zh("team.task_required"), "请输入团队任务。");
  EXPECT_EQ(zh("team.invalid_request"), "团队操作参数无效。");
  EXPECT_EQ(zh("team.protocol_error"), "本地团队连接协议异常，请检查版本。");
  EXPECT_EQ(zh("team.command_failed"), "团队操作失败。请查看本地状态和内核日志，确认结果后再操作。");
}

class TeamRuntime : public testing::AppEnvTest {};

TEST_F(TeamRuntime, FindsKynTeamExplicitlyOrBesideTheExecutable) {
  std::string bin = work() + "/bin";
  fs::create_directories(bin);
  std::string beside = script(bin, "kyn-team", "exit 0\n");
  std::string other = script(work(), "my-team", "exit 0\n");
  // A stream creates its file without the execute bit, which is what the case of that name needs.
  std::ofstream(work() + "/not-executable") << "x";
  // PATH holds the work folder alone: "my-team" is found there by its bare name, while "kyn-team"
  // lies in bin and is not. The default place is therefore found by its path, not through PATH.
  setEnv("PATH", work());

  // BinaryPath only joins text and never touches the disk, so paths of other systems can be
  // checked here too.
  EXPECT_EQ(teamruntime::BinaryPath("/opt/kyn/bin/kyn-gui", "linux"), "/opt/kyn/bin/kyn-team");
  EXPECT_EQ(teamruntime::BinaryPath("/Apps/K.app/MacOS/kyn-gui", "darwin"), "/Apps/K.app/MacOS/../Helpers/kyn-team");
  EXPECT_EQ(teamruntime::BinaryPath("C:/k/kyn-gui.exe", "windows"), "C:/k/kyn-team.exe");

  struct Case {
    std::string name, explicitPath;
    std::optional<std::string> want;
  };
  // A blank explicit path counts as none once trimmed. The folder case matters because a folder
  // normally has execute bits as well, so looking at the permission alone would accept it.
  for (const auto& c : std::vector<Case>{{"beside the executable", "", beside},
                                         {"blank explicit path", "  ", beside},
                                         {"explicit path, trimmed", " " + other + " ", other},
                                         {"bare name on PATH", "my-team", other},
                                         {"missing file", work() + "/none", std::nullopt},
                                         {"file without execute bit", work() + "/not-executable", std::nullopt},
                                         {"folder", bin, std::nullopt},
                                         {"bare name not on PATH", "kyn-team", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    // "kyn-gui" is never created; only the folder part of the executable's path is used.
    auto got = teamruntime::Resolve(bin + "/kyn-gui", c.explicitPath, "linux");
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got);
    }
  }
}

// The bridge against scripted kyn-team stand-ins and a scripted kyn-core.
class TeamBridgeRun : public testing::AppEnvTest {
 protected:
  // Writes the body as team.sh and runs the bridge on it. The scripts ignore the arguments. The
  // default limit is far above what they need, so only a test that passes its own limit should
  // meet it. Each run overwrites the script of the one before, so runs of one test must follow
  // each other.
  Result<Json> run(const std::string& body, Duration limit = 30s) {
    std::string path = script(work(), "team.sh", body);
    Context ctx = Context::Background().WithTimeout(limit);
    CancelOnExit release(ctx);
    return runTeamBridge(ctx, path, {"--bridge-stdio", "team", "status"}, core);
  }
  // A missing file reads as an empty text, on which std::stoi would throw.
  std::string file(const std::string& name) { return ReadFile(work() + "/" + name).value_or(""); }
  // New for each test, but shared by all runs within one, so its calls add up over a loop of
  // cases.
  adapter::FakeGateway core;
};

TEST_F(TeamBridgeRun, RelaysEachRequestAndReturnsTheResult) {
  // The line breaks in this answer are deliberate: passed on as they are, they would leave the
  // script's "read a" with the first line only.
  core.AnswerOnce<jsonrpc::RawMessage>("CoreTeamRPC", {"{\n  \"agents\": []\n}"});
  core.FailOnce("CoreTeamRPC", Error("secret core detail"));
  // Each "read" blocks until the answer is there, so the second request follows the first reply.
  // That request has a text as its id, no params and a carriage return before its line break, and
  // must be relayed all the same.
  auto r = run(R"(echo '{"jsonrpc":"2.0","id":1,"method":"agent/control","params":{"action":"list"}}'
read a; echo "$a" > reply1
printf '{"jsonrpc":"2.0","id":"two","method":"agent/run"}\r\n'
read b; echo "$b" > reply2
echo '{"method":"team/result","result":{"id":"t1","phase":"idle"}}'
)");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, Json::parse(R"({"id":"t1","phase":"idle"})"));
  // kyn-core's answer goes back on one line, whatever its layout.
  EXPECT_EQ(Json::parse(file("reply1")), Json::parse(R"({"jsonrpc":"2.0","id":1,"result":{"agents":[]}})"));
  // A failed relay answers with the fixed error; kyn-core's text stays here.
  EXPECT_EQ(Json::parse(file("reply2")), Json::parse(R"({"jsonrpc":"2.0","id":"two",
                "error":{"code":-32000,"message":"core unavailable; inspect local core log"}})"));
  auto calls = core.CallsOf("CoreTeamRPC");
  // Fatal on a wrong count, since the next lines index both calls.
  ASSERT_EQ(calls.size(), 2u);
  // The gateway gets the params as JSON text, not as an object; a request without params gives an
  // empty text.
  EXPECT_EQ(calls[0].Args, (Json{{"method", "agent/control"}, {"params", R"({"action":"list"})"}}));
  EXPECT_EQ(calls[1].Args, (Json{{"method", "agent/run"}, {"params", ""}}));
}

TEST_F(TeamBridgeRun, ProtocolErrorsEndTheCommandAndKillKynTeam) {
  struct Case {
    std::string name, line;
  };
  // Each line breaks the protocol in one way. The last three are well-formed objects with a text
  // as method, so they get as far as the checks of version, id and method name.
  for (const auto& c : std::vector<Case>{
           {"not JSON", "not json"},
           {"empty line", ""},
           {"not an object", "[1]"},
           {"method not a text", R"({"jsonrpc":"2.0","id":1,"method":5})"},
           {"wrong version", R"({"jsonrpc":"1.0","id":1,"method":"agent/run"})"},
           {"no id", R"({"jsonrpc":"2.0","method":"agent/run"})"},
           {"method outside the three", R"({"jsonrpc":"2.0","id":1,"method":"session/delete","params":{}})"},
       }) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    // The pid is written before the bad line, so it is on disk when the bridge reacts. "exec" lets
    // sleep take over the shell's pid; otherwise killing the shell could leave a sleep running
    // that the pid file doesn't name.
    auto r = run("echo $$ > pid\necho '" + c.line + "'\nexec sleep 60\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), zh("team.protocol_error"));
    // Well below both the 60 seconds of sleep and the 30 of the run's limit, so only a kill on the
    // bad line can be this quick.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(alive(std::stoi(file("pid"))));
  }
  // Counts over all cases together: none of the refused lines was relayed.
  EXPECT_EQ(core.CallCount("CoreTeamRPC"), 0u);
}

TEST_F(TeamBridgeRun, LinesUpToTheLimitPassAndLongerOnesFail) {
  // The prefix has 34 bytes and the end 3, its line break included, so framing is 37. A line of
  // 8388608 bytes then carries 8388571 letters.
  const size_t framing = std::string(kResultPrefix).size() + std::string("\"}\n").size();
  // Builds a script whose result line has exactly `total` bytes. The filler is made by head and tr
  // to keep the script itself small, and the zero bytes become letters because JSON allows no raw
  // control characters in a text.
  auto resultLine = [&](size_t total, const std::string& after) {
    return "echo $$ > pid\nprintf '%s' '" + std::string(kResultPrefix) + "'\nhead -c " +
           std::to_string(total - framing) + " /dev/zero | tr '\\0' a\nprintf '\"}\\n'\n" + after;
  };
  // Exactly at the limit, line break included. The script must then exit with 0, as a good result
  // line alone doesn't make the command succeed.
  auto fits = run(resultLine(kTeamLineLimit, "exit 0\n"));
  ASSERT_TRUE(fits) << fits.error().Message();
  EXPECT_EQ(fits->get_ref<const std::string&>().size(), kTeamLineLimit - framing);

  auto start = std::chrono::steady_clock::now();
  // One byte more is refused. The script would then sleep on, so a quick return with a dead pid
  // shows that it was killed.
  auto over = run(resultLine(kTeamLineLimit + 1, "exec sleep 60\n"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), zh("team.protocol_error"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(alive(std::stoi(file("pid"))));
}

TEST_F(TeamBridgeRun, AFailedOrMissingResultFailsTheCommand) {
  struct Case {
    std::string name, body;
  };
  // The first and last case write a good result and fail only by how the process ends, so the
  // bridge has to judge the exit as well as the line. An error member fails the command by being
  // there, even when it is null and a result stands beside it.
  for (const auto& c : std::vector<Case>{
           {"non-zero exit", "echo '{\"method\":\"team/result\",\"result\":{}}'\nexit 3\n"},
           {"error member", "echo '{\"error\":\"team operation failed\",\"method\":\"team/result\"}'\n"},
           {"null error member", "echo '{\"error\":null,\"method\":\"team/result\",\"result\":{}}'\n"},
           {"no result member", "echo '{\"method\":\"team/result\"}'\n"},
           {"output ends without a result", "exit 0\n"},
           {"killed by a signal", "echo '{\"method\":\"team/result\",\"result\":1}'\nkill -9 $$\n"},
       }) {
    SCOPED_TRACE(c.name);
    auto r = run(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), zh("team.command_failed"));
  }
  // A null result is still a result.
  auto ok = run("echo '{\"method\":\"team/result\",\"result\":null}'\n");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_TRUE(ok->is_null());
}

TEST_F(TeamBridgeRun, TheTimeLimitKillsKynTeam) {
  auto start = std::chrono::steady_clock::now();
  // Long enough for a busy machine to start the script and write its pid.
  auto r = run("echo $$ > pid\nexec sleep 60\n", 2s);
  ASSERT_FALSE(r);
  // Running out of time counts as a failed command, not as a protocol error.
  EXPECT_EQ(r.error().Message(), zh("team.command_failed"));
  // Lies between the limit of 2 seconds and the sleep of 60, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  std::string pid = file("pid");
  ASSERT_FALSE(pid.empty()) << "the script never ran";
  EXPECT_FALSE(alive(std::stoi(pid)));
}

// The whole road: BridgeService over the stdio gateway to kyn-core-fake, and the
// real kyn-team of this build.
class TeamBridgeEndToEnd : public testing::AppEnvTest {
 protected:
  // The base class goes first because the folders and environment used below come from it. The
  // script file and the variables are ready before the service is built.
  void SetUp() override {
    testing::AppEnvTest::SetUp();
    // One answer serves every agent/control request, so it carries both a list of agents and an
    // agent id, whichever the request was after.
    Json script = {{"record", {{"requests", tmp() + "/requests.jsonl"}}},
                   {"methods",
                    {{"agent/control", {{"result", {{"agents", Json::array()}, {"agent_id", "agent-{{seq}}"}}}}},
                     {"agent/run",
                      {{"result",
                        {{"agent", {{"id", "{{params.agent_id}}"}, {"status", "completed"}}},
                         {"output", "summary by {{params.agent_id}}"}}}}}}}};
    std::ofstream(tmp() + "/script.json") << script.dump();
    BridgeServiceDeps deps;
    // Ignores the options of the service and starts kyn-core-fake with its own. It captures the
    // fixture for tmp(), so the bridge must be gone before the fixture is.
    deps.starter = [this](const Context& ctx, const adapter::StdioClientOptions&) {
      adapter::StdioClientOptions o;
      o.CorePath = KYN_CORE_FAKE_PATH;
      o.ExtraArgs = {"--demo", "--script", tmp() + "/script.json"};
      auto client = adapter::NewStdioClient(o);
      BridgeGatewayStart out;
      if (auto st = client->Start(ctx); !st) {
        out.error = st.error();
        return out;
      }
      out.gateway = adapter::NewStdioGateway(client, {});
      out.close = [client] { return client->Close(); };
      return out;
    };
    setEnv("KYN_WORKSPACE_ROOT", work());
    setEnv("KYN_TEAM_PATH", KYN_TEAM_BINARY);
    bridge = NewBridgeServiceWithOptions("", "", {}, std::move(deps));
  }
  // The bridge is closed before the base class cleans up. It is null when SetUp stopped before
  // creating it.
  void TearDown() override {
    if (bridge) bridge->Close();
    bridge.reset();
    testing::AppEnvTest::TearDown();
  }
  Result<Json> team(const std::string& command, const std::string& target = "", const std::string& task = "") {
    return bridge->teamBridge().LocalTeamCommand(command, target, task);
  }
  std::shared_ptr<BridgeService> bridge;
};

TEST_F(TeamBridgeEndToEnd, InitAndStepRunThroughOurKynCore) {
  auto created = team("init", "", "write the docs");
  ASSERT_TRUE(created) << created.error().Message();
  // Fatal, because the conversion to a string on the next line throws for any other JSON type.
  ASSERT_TRUE((*created)["id"].is_string());
  const std::string id = (*created)["id"];
  EXPECT_EQ((*created)["task"], "write the docs");

  auto stepped = team("step", id);
  ASSERT_TRUE(stepped) << stepped.error().Message();
  EXPECT_EQ((*stepped)["id"], id);
  EXPECT_EQ((*stepped)["next"], 1);
  // kyn-core got the step's three agent requests through our link.
  std::vector<std::string> methods;
  // The record may hold other requests than those of the step, so only methods under "agent/" are
  // kept; lines that aren't JSON are skipped.
  for (const auto& line : fakecore::RecordedLines(tmp() + "/requests.jsonl")) {
    auto req = Json::parse(line, nullptr, false);
    if (!req.is_discarded() && req.value("method", "").starts_with("agent/")) methods.push_back(req["method"]);
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"agent/control", "agent/control", "agent/run"}));

  auto listed = team("status");
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ((*listed)["sessions"].size(), 1u);
  EXPECT_EQ((*listed)["sessions"][0]["id"], id);

  // The three run on the same team, each from the state the one before it left.
  for (const std::string command : {"pause", "resume", "quit"}) {
    auto r = team(command, id);
    EXPECT_TRUE(r) << command << ": " << r.error().Message();
  }
  // kyn-team's own failure (an unknown team) comes back as the fixed text.
  auto unknown = team("step", "0b7e1a3c-4d5f-4a6b-8c9d-0e1f2a3b4c5d");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), zh("team.command_failed"));
}

TEST_F(TeamBridgeEndToEnd, RefusedInputNeverStartsKynTeam) {
  std::string marker = work() + "/started";
  setEnv("KYN_TEAM_PATH", script(work(), "team.sh", "touch " + marker + "\n"));
  for (const auto& [command, target, task] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"step", "-x", ""}, {"status", "--help", ""}, {"init", "", " "}, {"destroy", "id", ""}}) {
    SCOPED_TRACE(command + " " + target);
    EXPECT_FALSE(team(command, target, task));
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(TeamBridgeEndToEnd, MissingKynTeamOrKynCoreIsReported) {
  // The bridge already exists, so this works only because the variable is read for each command.
  setEnv("KYN_TEAM_PATH", work() + "/no-such-team");
  EXPECT_EQ(team("status").error().Message(), zh("team.binary_missing"));

  // The good path is set again, which leaves the absent link to kyn-core as the only reason to
  // fail.
  setEnv("KYN_TEAM_PATH", KYN_TEAM_BINARY);
  BridgeServiceDeps deps;
  deps.starter = [](const Context&, const adapter::StdioClientOptions&) {
    BridgeGatewayStart out;
    out.error = Error("no kyn-core");
    return out;
  };
  // Building the service succeeds without kyn-core; the lack shows when a command needs the link.
  auto coreless = NewBridgeServiceWithOptions("", "", {}, std::move(deps));
  EXPECT_EQ(coreless->teamBridge().LocalTeamCommand("status", "", "").error().Message(), zh("team.core_missing"));
  // TearDown closes only the fixture's own bridge.
  coreless->Close();
}

}  // namespace
}  // namespace kyn::app
