// Runs the built kyn-team program against temporary stores.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/env.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/testing/run.h"
#include "base/testing/temp_dir.h"
#include "team/bin/test_support.h"
#include "team/core/session_json.h"

namespace kyn::team {
namespace {

namespace fs = std::filesystem;
using kyn::testing::TempDir;
using testing::modeOf;

// The code stays -1 when the program could not be run at all, so such a run matches no expected
// exit status.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Each test has its own temporary directory for the store, the home directory and the captured
// output, so tests share no state. run starts the real program anew each time, which means that
// what one command leaves for the next is found in the store's files alone.
class Cli : public ::testing::Test {
 protected:
  // Runs kyn-team with a clean environment: the store comes from
  // KYN_TEAM_STORE_DIR unless `env` says otherwise ("NAME=value" sets, "-NAME"
  // removes).
  Outcome run(const std::vector<std::string>& args, std::vector<std::string> env = {}, bool defaultStore = true,
              const std::string& stdoutTo = "") {
    ProcessOptions opts;
    opts.argv = {KYN_TEAM_BINARY};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    // HOME points into the temporary directory, so a run without a store setting cannot reach the
    // store of whoever runs the tests.
    std::vector<std::string> full = {"HOME=" + (tmp_ / "home"), "PATH=/usr/bin:/bin"};
    if (defaultStore) full.push_back("KYN_TEAM_STORE_DIR=" + store());
    for (const auto& e : env) {
      if (e.starts_with('-')) {
        // The "=" is part of the match: "-HOME" removes "HOME=..." but would leave a longer name
        // such as "HOMEDIR=...".
        std::erase_if(full, [&](const std::string& f) { return f.starts_with(e.substr(1) + "="); });
      } else {
        // Splits at the first "=", so a value may contain more of them. "HOME=" sets an empty
        // value, which is a different case from "-HOME".
        auto eq = e.find('=');
        env::Set(full, e.substr(0, eq), e.substr(eq + 1));
      }
    }
    opts.env = full;
    opts.cwd = tmp_.path();
    std::string outPath = tmp_ / "out.txt", errPath = tmp_ / "err.txt";
    // Removed first, so a run that writes nothing is not judged by the text of the run before it.
    fs::remove(outPath);
    fs::remove(errPath);
    // Without answers the program finds the end of its input at the first read.
    opts.stdinSetup = stdinFrom_.empty() ? StdioSetup::Null() : StdioSetup::File(stdinFrom_);
    opts.stdoutSetup = StdioSetup::File(stdoutTo.empty() ? outPath : stdoutTo);
    opts.stderrSetup = StdioSetup::File(errPath);
    // The limit ends a program that waits for a lock, a writer or an answer, so a fault of that
    // kind fails the test instead of hanging it.
    auto ran = kyn::testing::Run(opts, std::chrono::seconds(30));
    EXPECT_TRUE(ran.has_value()) << ran.error().Message();
    if (!ran) return {};
    Outcome o;
    o.code = ran->status.code;
    // When stdoutTo sends the output elsewhere, out.txt does not exist and out is simply empty.
    o.out = ReadFile(outPath).value_or("");
    o.err = ReadFile(errPath).value_or("");
    return o;
  }

  std::string store() const { return tmp_ / "store"; }

  // Later runs read these answer lines as their standard input.
  void answers(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    stdinFrom_ = tmp_ / "answers.txt";
    ASSERT_TRUE(WriteFileAtomic(stdinFrom_, text).has_value());
  }

  // Gives an empty id on failure. It uses EXPECT because a GoogleTest ASSERT cannot be used in a
  // function that returns a value.
  std::string initSession() {
    auto o = run({"team", "init", "--", "write the docs"});
    EXPECT_EQ(o.code, 0) << o.err;
    auto j = ParseJson(o.out);
    EXPECT_TRUE(j.has_value());
    return j ? json::String(*j, "id") : "";
  }

  TempDir tmp_;
  // Empty until answers is called. After that it stays set, so a test must call answers again
  // before a run that should read other lines.
  std::string stdinFrom_;
};

TEST_F(Cli, StatusRefusesAFifoInPlaceOfASession) {
  std::string id = initSession();
  std::string path = store() + "/" + id + ".json";
  fs::remove(path);
  // Opening a FIFO for reading normally waits for a writer. None comes here, so a plain open in
  // status would block until the run limit.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::string refusal = "kyn-team: open " + path + ": not a regular file\n";
  // The same file is met by its id and by listing the store. One unreadable entry fails the whole
  // list and is not silently left out.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"team", "status", id}, std::vector<std::string>{"team", "status"}}) {
    auto o = run(args);
    EXPECT_EQ(o.code, 1) << args.size();
    EXPECT_EQ(o.err, refusal) << args.size();
    EXPECT_EQ(o.out, "") << args.size();
  }
}

TEST_F(Cli, InitPrintsSortedSessionAndStoresPrivateFile) {
  auto o = run({"team", "init", "--", "write the docs"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  ASSERT_TRUE(o.out.ends_with("}\n"));
  auto j = ParseJson(o.out);
  ASSERT_TRUE(j.has_value()) << o.out;
  // Compared as text, because parsing would hide the indentation and the order of keys. They are
  // sorted, so agent_id opens the object and version closes it.
  EXPECT_TRUE(
      o.out.starts_with("{\n  \"agent_id\": null,\n  \"events\": [\n    {\n      \"type\": \"created\"\n    }\n  ],"))
      << o.out;
  EXPECT_TRUE(o.out.ends_with("  \"task\": \"write the docs\",\n  \"version\": 1\n}\n")) << o.out;
  EXPECT_EQ((*j)["phase"], "ready");
  EXPECT_EQ((*j)["next"], 0);
  ASSERT_EQ((*j)["roles"].size(), 3u);
  // Without --role the three example roles are stored. The second shows that the two parts may
  // differ: the name is "implementer" and the core role "senior-dev".
  EXPECT_EQ((*j)["roles"][0].dump(), R"({"core_role":"planner","name":"planner"})");
  EXPECT_EQ((*j)["roles"][1].dump(), R"({"core_role":"senior-dev","name":"implementer"})");
  EXPECT_EQ((*j)["roles"][2].dump(), R"({"core_role":"tester","name":"tester"})");

  std::string id = json::String(*j, "id");
  // A UUID in text form has 32 hex digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  // The directory and the files in it must be closed to other users, the lock file included.
  EXPECT_EQ(modeOf(store()), 0700u);
  std::string file = store() + "/" + id + ".json";
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(store() + "/session.lock"), 0600u);
  auto text = ReadFile(file);
  ASSERT_TRUE(text.has_value());
  auto session = core::ReadSessionFile(*text);
  ASSERT_TRUE(session.has_value());
  // Reading the file and writing it again must give the same bytes. The printed JSON is laid out
  // differently but must hold the same value, which the next check compares.
  EXPECT_EQ(*text, core::WriteSessionFile(*session)) << "file form, no final line feed";
  EXPECT_EQ(core::SessionValue(*session), *j);
}

TEST_F(Cli, PauseResumeQuitAndStatus) {
  auto empty = run({"team", "status"});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "{\n  \"sessions\": []\n}\n");

  std::string a = initSession(), b = initSession();
  auto paused = run({"team", "pause", a});
  ASSERT_EQ(paused.code, 0) << paused.err;
  EXPECT_EQ(ParseJson(paused.out).value()["phase"], "paused");

  struct Step {
    std::vector<std::string> args;
    int code;
    std::string err;  // whole standard error
  };
  // The rows run in order and build on one another. Session a was paused above, so a second pause
  // is refused until resume. The first quit ends b, so the next one finds it terminal.
  const std::vector<Step> steps = {
      {{"team", "pause", a}, 1, "kyn-team: pause only between steps\n"},
      {{"team", "resume", b}, 1, "kyn-team: team is not paused\n"},
      {{"team", "resume", a}, 0, ""},
      {{"team", "quit", b}, 0, ""},
      {{"team", "quit", b}, 1, "kyn-team: team already terminal\n"},
      {{"team", "status", "not-a-uuid"}, 1, "kyn-team: invalid team id\n"},
      {{"team", "pause", "not-a-uuid"}, 1, "kyn-team: invalid team id\n"},
  };
  for (const auto& s : steps) {
    auto o = run(s.args);
    EXPECT_EQ(o.code, s.code) << s.args[1] << " " << o.err;
    EXPECT_EQ(o.err, s.err) << s.args[1];
    // A refused command must leave standard output empty, so a caller that reads it never takes an
    // error for a result.
    if (s.code != 0) {
      EXPECT_EQ(o.out, "");
    }
  }

  auto one = run({"team", "status", a});
  ASSERT_EQ(one.code, 0);
  auto ja = ParseJson(one.out).value();
  EXPECT_EQ(ja["phase"], "ready");
  std::vector<std::string> types;
  for (const auto& e : ja["events"]) types.push_back(e["type"]);
  // Refusals leave no event: a was told to pause twice, yet "paused" appears once.
  EXPECT_EQ(types, (std::vector<std::string>{"created", "paused", "resumed"}));

  auto all = run({"team", "status"});
  ASSERT_EQ(all.code, 0);
  auto sessions = ParseJson(all.out).value()["sessions"];
  ASSERT_EQ(sessions.size(), 2u);
  // The ids are random, so either session may come first. The test checks that the list is sorted
  // by id, then finds b by comparing ids.
  EXPECT_LT(sessions[0]["id"].get<std::string>(), sessions[1]["id"].get<std::string>());
  EXPECT_EQ((sessions[0]["id"] == b ? sessions[0] : sessions[1])["phase"], "quit");
}

TEST_F(Cli, SecondProcessFailsWhileLockIsHeld) {
  std::string id = initSession();
  // Plays the part of a second process. The program opens the lock file itself and so gets its own
  // open file description, which conflicts with this one under flock.
  UniqueFd fd(::open((store() + "/session.lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::flock(fd.Get(), LOCK_EX | LOCK_NB), 0);

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"team", "pause", id}, {"team", "init", "--", "x"}, {"team", "quit", id}}) {
    auto o = run(args);
    EXPECT_EQ(o.code, 1) << args[1];
    // The EWOULDBLOCK text shows that the program gave up at once and did not wait for the lock.
    EXPECT_EQ(o.err, "kyn-team: another kyn-team operation owns this store: " +
                         std::string(std::strerror(EWOULDBLOCK)) + "\n");
    EXPECT_EQ(o.out, "");
  }
  // Status reads without the lock.
  EXPECT_EQ(run({"team", "status", id}).code, 0);
  // Closing the descriptor releases the flock although the file stays, so a leftover session.lock
  // blocks nobody.
  fd.Reset();
  EXPECT_EQ(run({"team", "pause", id}).code, 0);
}

TEST_F(Cli, RolesAndExitCodes) {
  auto bad = run({"team", "init", "x", "--role", "planner"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("use --role name=core-role"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(store())) << "nothing runs after a command-line error";

  // The word is well formed, so the parser lets it pass. The number of roles is checked when the
  // session is made, hence exit status 1 and not 2.
  auto one = run({"team", "init", "x", "--role", "a=b"});
  EXPECT_EQ(one.code, 1);
  EXPECT_EQ(one.err, "kyn-team: at least two roles required\n");

  // The core role "a=b" is stored as given: init opens no connection to kyn-core that could check
  // it.
  auto two = run({"team", "init", "--role", "lead=a=b", "--role", "dev=senior-dev", "--", "-x"});
  ASSERT_EQ(two.code, 0) << two.err;
  auto j = ParseJson(two.out).value();
  EXPECT_EQ(j["roles"][0].dump(), R"({"core_role":"a=b","name":"lead"})");
  EXPECT_EQ(j["task"], "-x");

  auto none = run({});
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.err.find("Usage"), std::string::npos);
  EXPECT_EQ(none.out, "");
  auto help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage"), std::string::npos);
}

TEST_F(Cli, BridgeModeWritesOneResultLine) {
  std::string id = initSession();
  auto ok = run({"team", "status", id, "--bridge-stdio"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  ASSERT_TRUE(ok.out.starts_with(R"({"method":"team/result","result":{"agent_id":null,"events":[{"type":"created"}],)"))
      << ok.out;
  // The reader at the other end works by lines, so the session must not be spread over several as
  // it is in normal mode.
  EXPECT_EQ(std::count(ok.out.begin(), ok.out.end(), '\n'), 1);
  EXPECT_TRUE(ok.out.ends_with("}}\n"));

  // The id is a valid UUID that names no session, so the failure comes from loading and not from
  // the check of the id.
  auto missing = run({"--bridge-stdio", "team", "status", "11111111-1111-4111-8111-111111111111"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out,
            "{\"error\":\"team operation failed; inspect local state before retrying\",\"method\":\"team/result\"}\n");
  EXPECT_EQ(missing.err, "") << "the real error is printed nowhere";
}

TEST_F(Cli, StoreLocationFromEnvironment) {
  // No store option and no home: nothing to choose. An empty HOME counts as none.
  for (const char* home : {"-HOME", "HOME="}) {
    // The last argument leaves KYN_TEAM_STORE_DIR out, so HOME alone decides.
    auto o = run({"team", "status"}, {home}, false);
    EXPECT_EQ(o.code, 1) << home;
    EXPECT_EQ(o.err, "kyn-team: HOME or KYN_TEAM_STORE_DIR required\n") << home;
  }

  // An empty KYN_TEAM_STORE_DIR is unset: the home store is used, never the
  // current directory.
  auto home = run({"team", "status"}, {"KYN_TEAM_STORE_DIR="}, false);
  ASSERT_EQ(home.code, 0) << home.err;
  // Nothing in the fixture creates the home directory, so opening the store must create the
  // missing parent as well.
  EXPECT_TRUE(fs::is_directory(tmp_ / "home/.kyn-team"));
  EXPECT_FALSE(fs::exists(tmp_ / "session.lock"));

  // The option has to win here, as run also sets KYN_TEAM_STORE_DIR.
  auto option = run({"team", "status", "--store", tmp_ / "other"}, {}, true);
  ASSERT_EQ(option.code, 0) << option.err;
  EXPECT_EQ(modeOf(tmp_ / "other"), 0700u);

  // KYN_STORE_DIR lacks the TEAM part and is a different variable. Both name the same directory
  // here, and that is refused.
  auto clash = run({"team", "status"}, {"KYN_STORE_DIR=" + store()});
  EXPECT_EQ(clash.code, 1);
  EXPECT_EQ(clash.err, "kyn-team: team/core store directories must be separate\n");
}

TEST_F(Cli, RedactsSecretsFromTheTask) {
  // The value of DEPLOY_api_key is replaced although part of the name is in lower case. The six
  // characters of short1 stay, although OTHER_KEY holds them.
  auto o = run({"team", "init", "--", "deploy with s3cr3t-token-value and short1"},
               {"DEPLOY_api_key=s3cr3t-token-value", "OTHER_KEY=short1"});
  ASSERT_EQ(o.code, 0) << o.err;
  auto j = ParseJson(o.out).value();
  EXPECT_EQ(j["task"], "deploy with [REDACTED] and short1");
  auto text = ReadFile(store() + "/" + json::String(j, "id") + ".json").value_or("");
  // Searches for the beginning of the value, so a secret that was only partly replaced would be
  // found too.
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
}

TEST_F(Cli, CommandsThatNeedKynCore) {
  std::string id = initSession();
  // Nothing exists at this path, so connecting fails with ENOENT. step connects before it loads
  // the session, which is why the session is still ready for the quit below.
  auto step = run({"team", "step", id}, {"KYN_TEAM_CORE_SOCKET=" + (tmp_ / "no.sock")});
  EXPECT_EQ(step.code, 1);
  EXPECT_EQ(step.err, "kyn-team: team daemon unavailable: start kyn-team daemon serve, or use desktop bridge: " +
                          std::string(std::strerror(ENOENT)) + "\n");
  // A ready session is quit without kyn-core.
  auto quit = run({"team", "quit", id});
  ASSERT_EQ(quit.code, 0) << quit.err;
  EXPECT_EQ(ParseJson(quit.out).value()["phase"], "quit");

  // realpath fails before serve is called. A daemon that did start would keep this run going until
  // the limit.
  auto daemon = run({"daemon", "serve", tmp_ / "missing-workspace"});
  EXPECT_EQ(daemon.code, 1);
  EXPECT_EQ(daemon.err, "kyn-team: " + std::string(std::strerror(ENOENT)) + "\n");
}

TEST_F(Cli, UnwritableOutput) {
  std::string id = initSession();
  const std::string full = std::strerror(ENOSPC);
  // /dev/full refuses each write with ENOSPC. The same failure gives 0 in bridge mode and 1 in
  // normal mode.
  auto bridge = run({"--bridge-stdio", "team", "status", id}, {}, true, "/dev/full");
  EXPECT_EQ(bridge.code, 0) << "the status follows the command";
  EXPECT_EQ(bridge.err, "result write failed: " + full + "\n");
  auto normal = run({"team", "status", id}, {}, true, "/dev/full");
  EXPECT_EQ(normal.code, 1);
  EXPECT_EQ(normal.err, "kyn-team: write output: " + full + "\n");
}

TEST_F(Cli, QuitOfRunningAgentNeedsKynCore) {
  std::string id = initSession();
  std::string file = store() + "/" + id + ".json";
  // The running state is built with the session's own methods and written straight to the file, as
  // a real step would need an agent to answer. begin sets the phase and bind the agent id, and
  // quit asks for a transport only when both are there.
  auto session = core::ReadSessionFile(ReadFile(file).value_or(""));
  ASSERT_TRUE(session.has_value());
  ASSERT_TRUE(session->begin());
  ASSERT_TRUE(session->bind("agent-1"));
  const std::string running = core::WriteSessionFile(*session);
  ASSERT_TRUE(WriteFileAtomic(file, running, 0600));

  auto quit = run({"team", "quit", id}, {"KYN_TEAM_CORE_SOCKET=" + (tmp_ / "no.sock")});
  EXPECT_EQ(quit.code, 1);
  EXPECT_TRUE(quit.err.starts_with("kyn-team: team daemon unavailable: ")) << quit.err;
  // The whole file is compared, so a change to any field would show, not just one to the phase.
  EXPECT_EQ(ReadFile(file).value_or(""), running) << "the session is left as it was";
}

// Ends the output of each failed bridge run below, whatever the cause was.
const std::string kBridgeFailed =
    R"({"error":"team operation failed; inspect local state before retrying","method":"team/result"})"
    "\n";
// The first request of a step. Each run is a new process that numbers its requests from 1, so
// whole lines can be compared with fixed text.
const std::string kListRequest = R"({"id":1,"jsonrpc":"2.0","method":"agent/control","params":{"action":"list"}})"
                                 "\n";

TEST_F(Cli, BridgeStepWithItsPeerGone) {
  std::string id = initSession();
  std::string file = store() + "/" + id + ".json";
  std::string before = ReadFile(file).value_or("");
  // Standard input is closed before the first answer.
  auto o = run({"--bridge-stdio", "team", "step", id});
  EXPECT_EQ(o.code, 1);
  // The request is written before the end of input is noticed, and the result line then follows it
  // on the same stream.
  EXPECT_EQ(o.out, kListRequest + kBridgeFailed);
  EXPECT_EQ(o.err, "") << "nothing of the error is printed in bridge mode";
  // Listing comes before any change to the session, so a peer lost at this point leaves the step
  // free to be tried again.
  EXPECT_EQ(ReadFile(file).value_or(""), before);
}

TEST_F(Cli, BridgeStepQuitAndTheirRequests) {
  std::string id = initSession();
  // The option may follow the subcommand.
  answers({R"({"id":1,"jsonrpc":"2.0","result":{"agents":[]}})",
           R"({"id":2,"jsonrpc":"2.0","result":{"agent_id":"A"}})",
           R"({"id":3,"jsonrpc":"2.0","result":{"agent":{"id":"A","status":"completed"},"output":"plan ready"}})"});
  // The answers lie ready in the file before the program asks: 1 for list, 2 for create and 3 for
  // run. The "A" from answer 2 must come back as agent_id in request 3.
  auto stepped = run({"team", "step", id, "--bridge-stdio"});
  ASSERT_EQ(stepped.code, 0) << stepped.err;
  auto lines = stepped.out;
  EXPECT_TRUE(lines.starts_with(
      kListRequest +
      R"({"id":2,"jsonrpc":"2.0","method":"agent/control","params":{"action":"create","role_id":"planner","task":"write the docs"}})"
      "\n"
      R"({"id":3,"jsonrpc":"2.0","method":"agent/run","params":{"agent_id":"A"}})"
      "\n"
      R"({"method":"team/result","result":{"agent_id":null,)"))
      << lines;
  // Cuts out the last line. The search starts at size - 2 to pass over the final line feed: in
  // "x\ny\n", of size 4, it starts at 2, finds the line feed at 1 and leaves "y\n".
  auto last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
  auto result = ParseJson(last).value();
  EXPECT_EQ(result["result"]["phase"], "ready");
  EXPECT_EQ(result["result"],
            core::SessionValue(core::ReadSessionFile(ReadFile(store() + "/" + id + ".json").value()).value()));

  // A provider failure leaves the agent bound and the session running.
  answers({R"({"id":1,"jsonrpc":"2.0","result":{}})", R"({"id":2,"jsonrpc":"2.0","result":{"agent_id":"B"}})",
           R"({"id":3,"jsonrpc":"2.0","result":{"agent":{"id":"B","status":"failed"},"output":"HTTP 503 busy"}})"});
  // Answer 3 is a proper result and not an error object, so the step has to fail on the "failed"
  // status inside it.
  auto failed = run({"--bridge-stdio", "team", "step", id});
  EXPECT_EQ(failed.code, 1);
  EXPECT_TRUE(failed.out.ends_with("\n" + kBridgeFailed)) << failed.out;

  // Quit must cancel the agent first: an error answer leaves the session as it was.
  const std::string cancel =
      R"({"id":1,"jsonrpc":"2.0","method":"agent/control","params":{"action":"cancel","agent_id":"B"}})"
      "\n";
  std::string file = store() + "/" + id + ".json";
  // Read after the failed step, so it holds the running session bound to B that the refused quit
  // must not touch.
  std::string running = ReadFile(file).value_or("");
  answers({R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"no"}})"});
  auto refused = run({"--bridge-stdio", "team", "quit", id});
  EXPECT_EQ(refused.code, 1);
  // Nothing stands between the cancel request and the failure line: after a refused cancel, no
  // further request is sent.
  EXPECT_EQ(refused.out, cancel + kBridgeFailed);
  EXPECT_EQ(ReadFile(file).value_or(""), running);

  // A null result is enough for the cancel to count as done; only an error answer stops the quit.
  answers({R"({"id":1,"jsonrpc":"2.0","result":null})"});
  auto quit = run({"--bridge-stdio", "team", "quit", id});
  ASSERT_EQ(quit.code, 0) << quit.err;
  ASSERT_TRUE(quit.out.starts_with(cancel)) << quit.out;
  // Dropping the cancel line leaves the result line alone for the JSON parser.
  EXPECT_EQ(ParseJson(quit.out.substr(cancel.size())).value()["result"]["phase"], "quit");
}

}  // namespace
}  // namespace kyn::team
