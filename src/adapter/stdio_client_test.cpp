/*
 * Drives the stdio client against kyn-core-fake, a scripted child process, and in one test against
 * a socket pair. The fixture writes a JSON script to a temp folder, points the child at it through
 * an environment variable, and reads back the requests, argv and environment that the child
 * recorded. Log lines are captured in memory, so tests can check logged events as well as results.
 * Tests of pauses and stalls advance a manual clock by hand, while waits on real processes use
 * bounded real time. A test that ends a core waits on Done() before its next call, so that this
 * call meets a recorded exit and not a process still dying.
 */
#include "adapter/stdio_client.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/test_locale.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"
#include "fake_record.h"

namespace kyn::adapter {
namespace {

using namespace std::chrono_literals;

// Client threads write while the test thread reads, so all three methods take the mutex.
class CaptureSink : public log::Sink {
 public:
  void Write(std::string_view line) override {
    MutexLock lk(mu);
    lines.push_back(Json::parse(line));
  }
  int count(std::string_view msg) {
    MutexLock lk(mu);
    int n = 0;
    // The comparison adds 0 or 1; a line without msg counts as having an empty one.
    for (auto& l : lines) n += l.value("msg", "") == msg;
    return n;
  }
  // Returns a copy of the first match, so the result stays valid after the lock is released; null
  // means that no line matched.
  Json find(std::string_view msg) {
    MutexLock lk(mu);
    for (auto& l : lines)
      if (l.value("msg", "") == msg) return l;
    return nullptr;
  }
  Mutex mu;
  std::vector<Json> lines KYN_GUARDED_BY(mu);
};

// The log sink and the resolver hook are process-wide, so they are put back after each test, or a
// fake resolver from one test would reach the next.
class StdioClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<CaptureSink>();
    log::SetSink(sink);
    log::SetLevel(log::Level::Debug);
  }
  void TearDown() override {
    // Clients go first, while the sink can still take what closing them logs. Closing a client
    // that the test has already closed succeeds, so none has to be taken off the list.
    for (auto& c : clients) (void)c->Close();
    SetResolveBinary(nullptr);
    log::SetSink(nullptr);
  }

  // A client for kyn-core-fake following `script` (records added to it).
  std::shared_ptr<StdioClient> client(Json script, StdioClientOptions opts = {}, Clock& clock = Clock::Real()) {
    std::string path = writeScript(std::move(script));
    // The fake is filled in only when the test names no binary at all; a test that sets
    // AppServerPath keeps its own path, which then reaches the resolver.
    if (opts.CorePath.empty() && opts.AppServerPath.empty()) opts.CorePath = KYN_CORE_FAKE_PATH;
    opts.Env["KYN_CORE_FAKE_SCRIPT"] = path;
    auto c = NewStdioClient(opts, clock);
    // The fixture holds a reference too, so a test that wants a client destroyed must clear this
    // list as well as its own pointer.
    clients.push_back(c);
    return c;
  }

  // The script the next kyn-core started follows.
  std::string writeScript(Json script) {
    // The record files are shared by all clients of a test and grow across launches, so tests
    // count lines or look at the last one.
    script["record"] = {
        {"requests", dir + "/requests.jsonl"}, {"argv", dir + "/argv.jsonl"}, {"env", dir + "/env.jsonl"}};
    // One path for the whole test: rewriting it changes what a client created earlier follows at
    // its next relaunch.
    std::string path = dir + "/script.json";
    EXPECT_TRUE(WriteFileAtomic(path, script.dump()).has_value());
    return path;
  }

  // The fake records one argv line per launch, so the number of lines is the number of launches,
  // relaunches included.
  size_t starts() { return fakecore::RecordedLines(dir + "/argv.jsonl").size(); }

  Result<Json> call(StdioClient& c, const std::string& method, Json params = Json::object(),
                    Context ctx = Context::Background()) {
    jsonrpc::RawMessage raw;
    KYN_TRY(c.Call(ctx, method, params, &raw));
    // An empty reply becomes a JSON null, so callers need not tell it from an explicit null
    // result.
    return raw.empty() ? Json(nullptr) : Json::parse(raw.bytes);
  }

  // The last line belongs to the most recent launch; null means that no core has recorded its
  // environment yet.
  Json lastEnv() {
    auto lines = fakecore::RecordedLines(dir + "/env.jsonl");
    return lines.empty() ? Json(nullptr) : Json::parse(lines.back());
  }

  kyn::testing::TempDir tmp;
  // Initialised from tmp, so it must stay declared after it.
  std::string dir = tmp.path();
  std::shared_ptr<CaptureSink> sink;
  // Members are destroyed in reverse order, so it has to stay declared above clients.
  ManualClock clock;  // outlives the clients that use it
  std::vector<std::shared_ptr<StdioClient>> clients;
};

// The fake replaces the braces with its own pid and the params of the call. Tests compare pids to
// tell one launch from another, and send signals to them.
const Json kPing = {{"methods", {{"ping", {{"result", {{"pid", "{{pid}}"}, {"echo", "{{params}}"}}}}}}}};

// Starts one core per case and checks the environment it recorded. The workspace is trimmed and
// the store folder derived from it: " /w/p " gives /w/p and /w/p/.kyn/core, unless StoreDir is
// set. In these cases workspace and workspace_write bring the network variable, while the
// hyphenated spelling does not. Entries in Env win over derived values, and their names are
// trimmed.
TEST_F(StdioClientTest, ChildEnvironment) {
  struct Case {
    const char* name;
    StdioClientOptions opts;
    std::map<std::string, std::string> want;
    std::vector<std::string> absent;
  } cases[] = {
      {"nothing given",
       {},
       {{"KYN_MODEL_PROVIDER", ""}, {"KYN_SANDBOX_MODE", "read-only"}},
       {"KYN_WORKSPACE_ROOT", "KYN_SANDBOX_WORKSPACE_ROOT", "KYN_SANDBOX_ALLOW_NETWORK", "KYN_CORE_STORE_DIR"}},
      {"workspace",
       {.Workspace = " /w/p "},
       {{"KYN_WORKSPACE_ROOT", "/w/p"},
        {"KYN_SANDBOX_WORKSPACE_ROOT", "/w/p"},
        {"KYN_SANDBOX_MODE", "workspace"},
        {"KYN_SANDBOX_ALLOW_NETWORK", "true"},
        {"KYN_CORE_STORE_DIR", "/w/p/.kyn/core"}},
       {}},
      {"hyphenated mode passed as is",
       {.Workspace = "/w", .SandboxMode = "workspace-write"},
       {{"KYN_SANDBOX_MODE", "workspace-write"}},
       {"KYN_SANDBOX_ALLOW_NETWORK"}},
      {"underscored mode allows network",
       {.SandboxMode = "workspace_write"},
       {{"KYN_SANDBOX_MODE", "workspace_write"}, {"KYN_SANDBOX_ALLOW_NETWORK", "true"}},
       {}},
      {"store dir and env override",
       {.Workspace = "/w", .StoreDir = "/s", .Env = {{"KYN_SANDBOX_MODE", "custom"}, {" EXTRA ", "1"}}},
       {{"KYN_CORE_STORE_DIR", "/s"}, {"KYN_SANDBOX_MODE", "custom"}, {"EXTRA", "1"}},
       {}},
  };
  ::setenv("KYN_MODEL_PROVIDER", "inherited", 1);
  // KYN_MODEL_PROVIDER is set in our own environment first, so the first case, which wants it
  // empty, shows that the client overrides an inherited value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cl = client(kPing, c.opts);
    ASSERT_TRUE(cl->Start(Context::Background()).has_value());
    // A reply proves that the child is running, so its environment is on record before the file is
    // read.
    ASSERT_TRUE(call(*cl, "ping").has_value());
    Json env = lastEnv();
    for (const auto& [k, v] : c.want) {
      ASSERT_TRUE(env.contains(k)) << k;
      EXPECT_EQ(env[k], v) << k;
    }
    for (const auto& k : c.absent) EXPECT_FALSE(env.contains(k)) << k;
    EXPECT_TRUE(env.contains("PATH"));  // our own environment is inherited
    (void)cl->Close();
  }
  ::unsetenv("KYN_MODEL_PROVIDER");
}

// An override replaces the matching entry where it stands and brings its own spelling of the name.
// With A=1, a=2, C=3 and an override A=9, only the second entry changes, which gives A=1, A=9,
// C=3. Names with no match go to the end, and an entry without an equals sign passes through
// untouched.
TEST(StdioEnvMergeTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> base;
    std::map<std::string, std::string> overrides;
    std::vector<std::string> want;
  } cases[] = {
      {"no overrides", {"A=1", "junk"}, {}, {"A=1", "junk"}},
      {"replace in place, case-insensitive",
       {"kyn_sandbox_mode=x", "B=2"},
       {{"KYN_SANDBOX_MODE", "y"}},
       {"KYN_SANDBOX_MODE=y", "B=2"}},
      {"only the last same-named entry", {"A=1", "a=2", "C=3"}, {{"A", "9"}}, {"A=1", "A=9", "C=3"}},
      {"new names appended", {"A=1"}, {{"B", ""}}, {"A=1", "B="}},
      {"value with equals sign", {"A=x=y"}, {{"A", "p=q"}}, {"A=p=q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mergeStdioEnv(c.base, c.overrides), c.want);
  }
  // Blank strings are skipped and the winner is trimmed: " b " comes back as "b". If all are blank
  // the result is empty.
  EXPECT_EQ(firstNonEmpty({"  ", "", " b ", "c"}), "b");
  EXPECT_EQ(firstNonEmpty({" ", ""}), "");
}

TEST(StdioEnvMergeTest, NamesMatchUnderTheTurkishLocale) {
  testing::ScopedLocale tr("tr_TR");
  // Without the locale in force the check below would prove nothing.
  ASSERT_EQ(tr.error(), "");
  EXPECT_EQ(mergeStdioEnv({"kyn_core_binary=a", "Fi=1"}, {{"KYN_CORE_BINARY", "b"}, {"FI", "2"}}),
            (std::vector<std::string>{"KYN_CORE_BINARY=b", "FI=2"}));
}

TEST_F(StdioClientTest, ArgvAndResolvedBinary) {
  auto cl = client(kPing, {.ExtraArgs = {"--flag", "two words"}});
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  EXPECT_EQ(cl->Start(Context::Background()).error().Message(), "stdio client already started");
  ASSERT_TRUE(call(*cl, "ping").has_value());
  auto argv = fakecore::RecordedLines(dir + "/argv.jsonl");
  ASSERT_EQ(argv.size(), 1u);
  // The fixed --stdio comes before the extra arguments, and each extra argument stays whole: "two
  // words" is not split at the space.
  EXPECT_EQ(Json::parse(argv[0]), (Json{KYN_CORE_FAKE_PATH, "--stdio", "--flag", "two words"}));
  EXPECT_EQ(cl->ResolvedBinary().Path, KYN_CORE_FAKE_PATH);
  // A path given through the CorePath option is reported under this name, even though the test
  // sets no such environment variable.
  EXPECT_EQ(cl->ResolvedBinary().Source, "KYN_CORE_PATH");
  EXPECT_EQ(cl->RestartGeneration(), 0u);
}

TEST_F(StdioClientTest, CoreLogFile) {
  Json script = kPing;
  script["stderr"] = "hello from core\n";
  script["methods"]["crash"] = {{"exit_before", 1}};
  auto cl = client(script, {.CoreLogDir = dir + "/logs"});
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  ASSERT_TRUE(call(*cl, "ping").has_value());
  std::string logPath = dir + "/logs/core/kyn-core.log";
  struct stat st {};
  ASSERT_EQ(::stat(logPath.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the log is readable by its owner
  // only, and so is its folder below.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir + "/logs/core").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // kyn-core's standard error reaches its log through a pump of ours.
  EXPECT_TRUE(WaitUntil([&] { return *ReadFile(logPath) == "hello from core\n"; })) << *ReadFile(logPath);
  // A relaunch appends to the same file.
  EXPECT_FALSE(call(*cl, "crash").has_value());
  // Without this wait the ping could go to the dying process and fail instead of causing a
  // relaunch.
  ASSERT_TRUE(cl->Done().WaitFor(TestLimit(5s)));
  ASSERT_TRUE(call(*cl, "ping").has_value());
  EXPECT_TRUE(WaitUntil([&] { return *ReadFile(logPath) == "hello from core\nhello from core\n"; }))
      << *ReadFile(logPath);

  // A log folder that cannot be made: one warning, and kyn-core still starts.
  ASSERT_TRUE(WriteFileAtomic(dir + "/plainfile", "x").has_value());
  // A plain file stands where the log folder's parent should be, so creating the folder fails for
  // any user, root included, which a permission bit would not ensure.
  auto bad = client(kPing, {.CoreLogDir = dir + "/plainfile"});
  ASSERT_TRUE(bad->Start(Context::Background()).has_value());
  EXPECT_TRUE(call(*bad, "ping").has_value());
  EXPECT_EQ(sink->count("stdio_client.core_log_open_failed"), 1);
  EXPECT_EQ(sink->find("stdio_client.core_log_open_failed").value("path", ""), dir + "/plainfile/core/kyn-core.log");
}

TEST_F(StdioClientTest, ExitFailsWaitingCallsThenOneRelaunchForThreeCallers) {
  Json script = kPing;
  script["methods"]["hang"] = {{"no_reply", true}};
  // The delay gives both hanging calls time to reach the core, so that the exit finds them
  // waiting.
  script["methods"]["crash"] = {{"delay_ms", 100}, {"exit_before", 3}};
  auto cl = client(script);
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  auto first = call(*cl, "ping");
  ASSERT_TRUE(first.has_value());
  int firstPid = (*first)["pid"];

  auto a = std::async(std::launch::async, [&] { return call(*cl, "hang"); });
  auto b = std::async(std::launch::async, [&] { return call(*cl, "hang"); });
  auto crash = call(*cl, "crash");
  // The call that caused the exit and the two that merely waited get the same error.
  for (auto r : {a.get(), b.get(), crash}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "EOF");
  }
  ASSERT_TRUE(cl->Done().WaitFor(TestLimit(5s)));
  ASSERT_TRUE(cl->ProcessState().has_value());
  EXPECT_EQ(cl->ProcessState()->ExitCode(), 3);
  EXPECT_FALSE(cl->ProcessState()->Success());
  EXPECT_EQ(cl->CoreFailure(), "kyn-core exited: exit status 3");
  EXPECT_TRUE(WaitUntil([&] { return sink->count("stdio_client.process_exited") == 1; }));
  EXPECT_EQ(sink->find("stdio_client.process_exited")["will_reconnect_on_next_call"], true);
  // Marks where the first process's requests end, so that the ids checked last come from the
  // second one only.
  size_t before = fakecore::RecordedLines(dir + "/requests.jsonl").size();

  // All three calls find the link down at about the same time. One relaunch must serve them all: a
  // single new pid, generation 1 and two argv lines in total.
  std::vector<std::future<Result<Json>>> callers;
  for (int i = 0; i < 3; ++i) callers.push_back(std::async(std::launch::async, [&] { return call(*cl, "ping"); }));
  std::set<int> pids;
  for (auto& f : callers) {
    auto r = f.get();
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    pids.insert((*r)["pid"].get<int>());
  }
  EXPECT_EQ(pids.size(), 1u);
  EXPECT_NE(*pids.begin(), firstPid);
  EXPECT_EQ(cl->RestartGeneration(), 1u);
  EXPECT_EQ(fakecore::RecordedLines(dir + "/argv.jsonl").size(), 2u);
  // The new process numbers its requests from 1 again.
  auto lines = fakecore::RecordedLines(dir + "/requests.jsonl");
  std::set<std::string> ids;
  // Three pings to a fresh process must carry the ids 1, 2 and 3; numbering that carried on from
  // the first process would show higher ones.
  for (size_t i = before; i < lines.size(); ++i) ids.insert(Json::parse(lines[i])["id"].dump());
  EXPECT_EQ(ids, (std::set<std::string>{"1", "2", "3"}));
}

// The core exits right after writing its reply, so the exit and the reply race. The client must
// deliver what is still in the pipe before it fails waiting calls, and five rounds give the race
// several chances to show.
TEST_F(StdioClientTest, LastReplyBeforeExitIsDelivered) {
  Json script = kPing;
  script["methods"]["bye"] = {{"result", "farewell"}, {"exit_after", 0}};
  auto cl = client(script, {}, clock);
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    clock.Advance(kStdioStayedUp);  // each run stays up: no pause before the next
    auto r = call(*cl, "bye");
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, "farewell");
    ASSERT_TRUE(cl->Done().WaitFor(TestLimit(5s)));
  }
  // Five runs are the first start plus four relaunches.
  EXPECT_EQ(cl->RestartGeneration(), 4u);
}

TEST_F(StdioClientTest, CloseKillsCoreThatIgnoresEndOfInput) {
  Json script = kPing;
  script["ignore_stdin_eof"] = true;
  auto cl = client(script);
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  auto r = call(*cl, "ping");
  ASSERT_TRUE(r.has_value());
  // Kept to probe the process later. Signal 0 sends nothing, and ESRCH means that the process is
  // gone and also reaped, since a zombie still holds its pid.
  pid_t pid = (*r)["pid"];
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(cl->Close().has_value());
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that Close() gave the core time to leave by itself before killing it.
  EXPECT_GE(took, 450ms);
  // Killed, not left running: it never exits on its own.
  EXPECT_TRUE(WaitUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));

  // Closing twice succeeds, but a closed client is finished: neither a call nor Start() brings it
  // back.
  EXPECT_TRUE(cl->Close().has_value());
  EXPECT_EQ(call(*cl, "ping").error().Message(), "stdio client closed");
  EXPECT_EQ(cl->Start(Context::Background()).error().Message(), "stdio client closed");
}

TEST_F(StdioClientTest, CloseOfWellBehavedCoreIsQuick) {
  auto cl = client(kPing);
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  ASSERT_TRUE(call(*cl, "ping").has_value());
  ASSERT_TRUE(cl->Close().has_value());
  // Exited on its own within the grace: a kill would show as a signal.
  ASSERT_TRUE(WaitUntil([&] { return cl->ProcessState().has_value(); }));
  EXPECT_TRUE(cl->ProcessState()->Success());
}

TEST_F(StdioClientTest, LocatorFailures) {
  // The hook checks what the client hands to the locator: AppServerPath arrives trimmed as
  // CorePath, and the other options arrive unchanged.
  SetResolveBinary([](const sidecar::ResolveOptions& o) -> Result<sidecar::Resolved> {
    EXPECT_EQ(o.CorePath, "/from/app-server");
    EXPECT_EQ(o.BinDir, "/bins");
    EXPECT_TRUE(o.RequireSignature);
    EXPECT_TRUE(o.AllowDevelopmentPlaceholder);
    return Fail("kyn-core binary not found: target x");
  });
  auto cl = client(kPing, {.CoreBinDir = "/bins",
                           .RequireSignature = true,
                           .AllowDevPlaceholder = true,
                           .AppServerPath = " /from/app-server "});
  auto st = cl->Start(Context::Background());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "resolve kyn-core sidecar: kyn-core binary not found: target x");
  // A call relaunches a core that has run before, but it does not stand in for a Start() that
  // failed.
  EXPECT_EQ(call(*cl, "ping").error().Message(), "stdio client not started");
  // The locator ran again: a failed start leaves the client new.
  SetResolveBinary(nullptr);
  EXPECT_FALSE(cl->Start(Context::Background()).has_value());
}

TEST_F(StdioClientTest, FailedRelaunchIsNotRetried) {
  Json script = kPing;
  script["methods"]["crash"] = {{"exit_before", 2}};
  auto cl = client(script);
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  EXPECT_FALSE(call(*cl, "crash").has_value());
  ASSERT_TRUE(cl->Done().WaitFor(TestLimit(5s)));
  // The locator now fails, so the relaunch stops before any process is created. This differs from
  // a core that launches and then dies, which is tried again after a pause.
  SetResolveBinary([](const sidecar::ResolveOptions&) -> Result<sidecar::Resolved> { return Fail("gone"); });
  EXPECT_EQ(call(*cl, "ping").error().Message(), "resolve kyn-core sidecar: gone");
  EXPECT_EQ(sink->count("stdio_client.reconnect_failed"), 1);
  EXPECT_EQ(cl->CoreFailure(), "resolve kyn-core sidecar: gone");
  SetResolveBinary(nullptr);
  // Even with a working locator the next call does not try again: the failed relaunch has put the
  // client back to not started.
  EXPECT_EQ(call(*cl, "ping").error().Message(), "stdio client not started");
  // The failed attempt counts neither as a generation nor as a launch.
  EXPECT_EQ(cl->RestartGeneration(), 0u);
  EXPECT_EQ(fakecore::RecordedLines(dir + "/argv.jsonl").size(), 1u);
}

TEST_F(StdioClientTest, NotificationsSurviveRelaunchAndPeerRequestsAreIgnored) {
  Json script = kPing;
  // One call makes the fake send three things: the reply, a request of its own, and a notification
  // that carries back the n from the params.
  script["methods"]["talk"] = {{"result", "ok"},
                               {"requests", {{{"method", "client/ask"}}}},
                               {"notify", {{{"method", "event"}, {"params", {{"n", "{{params.n}}"}}}}}}};
  script["methods"]["crash"] = {{"exit_before", 1}};
  auto cl = client(script);
  Mutex mu;
  std::vector<int> seen;
  // Set once, before Start(); the same handler must receive the event from the relaunched process
  // too.
  cl->SetNotificationHandler([&](const Context&, const jsonrpc::Notification& n) -> Status {
    MutexLock lk(mu);
    seen.push_back(Json::parse(n.Params.bytes)["n"].get<int>());
    return Ok();
  });
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  ASSERT_TRUE(call(*cl, "talk", {{"n", 1}}).has_value());
  ASSERT_TRUE(call(*cl, "ping").has_value());
  EXPECT_FALSE(call(*cl, "crash").has_value());
  ASSERT_TRUE(cl->Done().WaitFor(TestLimit(5s)));
  ASSERT_TRUE(call(*cl, "talk", {{"n", 2}}).has_value());
  // The reply and the notification are handled separately, so the second event may arrive after
  // its call has returned.
  ASSERT_TRUE(WaitUntil([&] {
    MutexLock lk(mu);
    return seen.size() == 2;
  }));
  MutexLock lk(mu);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  // Nothing but our own requests reached the core: the peer's request got no answer.
  for (const auto& line : fakecore::RecordedLines(dir + "/requests.jsonl"))
    EXPECT_TRUE(Json::parse(line).contains("method"));
}

TEST_F(StdioClientTest, BadFrameEndsKynCoreAndNextCallRelaunches) {
  struct Case {
    const char* name;
    bool ignoresEndOfInput;  // stays alive once its input is closed
    std::string body;        // the answer to the second call (id 2)
  };
  // Content-Length counts the bytes of the body alone: "{x}" gets a length of 3. The framing is
  // therefore right and only the JSON inside is at fault.
  auto framed = [](const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The faults are a cut-off literal, a number with a leading zero and a trailing comma. The
  // client must reject the whole message even if the bad part is a member it has no use for.
  const Case cases[] = {
      {"broken frame, exits at end of input", false, "{x}"},
      {"broken frame, stays alive", true, "{x}"},
      // Sound envelopes around a fault: the frame is no more JSON than the one above.
      {"malformed result", true, R"({"id":2,"result":[tru]})"},
      {"malformed member no one reads", false, R"({"id":2,"result":null,"x":{"a":01}})"},
      {"malformed error data", true, R"({"id":2,"error":{"code":1,"message":"m","data":[1,]}})"},
  };
  // The sink is shared by all cases, so the expected count is a running total: 0, 1, 2, 2, 3.
  int killed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    killed += c.ignoresEndOfInput ? 1 : 0;
    Json script = kPing;
    script["ignore_stdin_eof"] = c.ignoresEndOfInput;
    // The fake sends the raw bytes in place of its normal reply. The ping before it used id 1,
    // which is why the bodies answer id 2.
    script["methods"]["garble"] = {{"no_reply", true}, {"raw", framed(c.body)}};
    auto cl = client(script);
    ASSERT_TRUE(cl->Start(Context::Background()).has_value());
    auto first = call(*cl, "ping");
    ASSERT_TRUE(first.has_value());
    pid_t firstPid = (*first)["pid"];
    auto bad = call(*cl, "garble");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Message(), "invalid character in JSON jsonrpc message");
    // Ended like an exited kyn-core, whether or not it would have gone by itself.
    ASSERT_TRUE(cl->Done().WaitFor(TestLimit(5s)));
    EXPECT_TRUE(WaitUntil([&] { return ::kill(firstPid, 0) != 0 && errno == ESRCH; }));
    EXPECT_EQ(cl->CoreFailure(), "kyn-core link failed: invalid character in JSON jsonrpc message");
    // Only the one that stayed had to be killed.
    EXPECT_EQ(sink->count("stdio_client.link_failed"), killed);
    auto r = call(*cl, "ping");
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_NE((*r)["pid"].get<pid_t>(), firstPid);
    EXPECT_EQ(cl->RestartGeneration(), 1u);
    // A working relaunch clears the failure of the run before.
    EXPECT_EQ(cl->CoreFailure(), "");
  }
}

TEST_F(StdioClientTest, CallerDeadlineIsKept) {
  Json script = kPing;
  script["methods"]["hang"] = {{"no_reply", true}};
  auto cl = client(script);
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  auto t0 = std::chrono::steady_clock::now();
  auto r = call(*cl, "hang", Json::object(), Context::Background().WithTimeout(200ms));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), DeadlineExceeded));
  // The limit is 10 ms below the timeout to allow for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 190ms);
  EXPECT_TRUE(call(*cl, "ping").has_value());  // the link stays up
}

TEST_F(StdioClientTest, StartWithStream) {
  auto cl = NewStdioClient({});
  // The refused null stream leaves the client unstarted, so the real stream below is still
  // accepted.
  EXPECT_EQ(cl->StartWithStream(Context::Background(), nullptr).error().Message(), "stdio client: stream is nil");
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  // Each duplex takes over its socket and serves as both reader and writer, as the peer stream
  // shows by taking the same object twice.
  auto mine = *jsonrpc::FdDuplex::Make(UniqueFd(sv[0]));
  auto theirs = *jsonrpc::FdDuplex::Make(UniqueFd(sv[1]));
  auto peer = jsonrpc::NewStream(theirs, theirs);
  Context life = Context::Background().WithCancel();
  ASSERT_TRUE(cl->StartWithStream(life, mine).has_value());
  EXPECT_EQ(cl->StartWithStream(life, mine).error().Message(), "stdio client already started");
  // The call blocks until it is answered, and the test itself plays the peer, so it has to run on
  // another thread.
  auto got = std::async(std::launch::async, [&] { return call(*cl, "m"); });
  auto req = peer->ReadMessage();
  ASSERT_TRUE(req.Err.has_value());
  ASSERT_TRUE(peer->WriteFrame(R"({"id":1,"result":{"ok":true}})").has_value());
  auto r = got.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Json{{"ok", true}}));
  // Ending the context ends the link.
  life.Cancel();
  // There is no process to relaunch here: once the context has ended, calls fail with its
  // cancellation.
  EXPECT_TRUE(errors::Is(call(*cl, "m").error(), Canceled));
  EXPECT_TRUE(cl->Close().has_value());
}

TEST_F(StdioClientTest, DroppingTheClientEndsKynCoreAndEveryThread) {
  // Threads that live as long as the program (the one that forks kyn-core, the timer
  // behind call deadlines) start with the first client.
  auto first = client(kPing);
  ASSERT_TRUE(first->Start(Context::Background()).has_value());
  ASSERT_TRUE(call(*first, "ping").has_value());
  // Both references must go, or the first client's threads would be counted in the baseline.
  clients.clear();
  first.reset();
  auto before = ThreadIds();

  auto cl = client(kPing);
  // Leaves cl as the only owner, so that resetting it really destroys the client.
  clients.clear();
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  auto r = call(*cl, "ping");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  pid_t pid = (*r)["pid"];
  // The reader now waits on kyn-core's output, the watcher on its exit.
  cl.reset();
  EXPECT_TRUE(WaitUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  // Each thread still running must be in the baseline; fewer is fine, one more is a leak.
  // std::ranges::includes needs both lists sorted.
  EXPECT_TRUE(WaitUntil([&] { return std::ranges::includes(before, ThreadIds()); }));
}

TEST_F(StdioClientTest, CoreThatDiesAtStartIsRelaunchedAfterGrowingBoundedPauses) {
  Json dying = {{"stderr", "loading config\nfatal: no model provider configured\n"}, {"exit_at_start", 3}};
  // Shared with the listener, so the counter lives as long as either side needs it.
  auto told = std::make_shared<std::atomic<int>>(0);
  auto cl = client(dying, {.CoreLogDir = dir + "/logs"}, clock);
  cl->SetLinkListener([told] { ++*told; });
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  ASSERT_TRUE(cl->Done().WaitFor(TestLimit(5s)));
  // Failed, with its own words, from the moment it died.
  ASSERT_TRUE(WaitUntil([&] { return cl->LinkStatus().LogTail.size() == 2; }));
  // Done() does not mean that the log tail is complete, since it comes through the pump; hence the
  // wait for both lines before this snapshot.
  auto status = cl->LinkStatus();
  EXPECT_EQ(status.State, kCoreLinkFailed);
  EXPECT_EQ(status.Failure, "kyn-core exited: exit status 3");
  EXPECT_EQ(status.Reason, kCoreFailureExited);
  EXPECT_EQ(status.LogTail, (std::vector<std::string>{"loading config", "fatal: no model provider configured"}));
  EXPECT_GE(told->load(), 1);

  // The first relaunch is at once, as after any exit; each one that dies again waits
  // twice as long as the one before, up to a minute.
  std::vector<int64_t> pauses;
  // Each round reads the pause left by the last death, checks that it holds, and then lets one
  // more core start and die. The pauses double from 1000 ms to 32000; the next would be 64000 and
  // is cut to 60000.
  for (int run = 0; run < 9; ++run) {
    SCOPED_TRACE(run);
    int64_t pause = cl->LinkStatus().RetryInMs;
    pauses.push_back(pause);
    if (pause > 0) {
      size_t before = starts();
      auto paused = call(*cl, "ping");
      ASSERT_FALSE(paused.has_value());
      EXPECT_NE(errors::FindCode(paused.error(), kCoreRelaunchPausedCode), nullptr) << paused.error().Message();
      EXPECT_EQ(starts(), before) << "no relaunch within the pause";
      // Calls are still refused one millisecond before the end. The refused calls must not
      // lengthen the pause either, or the last millisecond below would not end it.
      clock.Advance(std::chrono::milliseconds(pause - 1));
      EXPECT_FALSE(call(*cl, "ping").has_value());
      EXPECT_EQ(starts(), before);
      clock.Advance(1ms);
    }
    EXPECT_FALSE(call(*cl, "ping").has_value());  // relaunches; the new one dies too
    ASSERT_TRUE(cl->Done().WaitFor(TestLimit(5s)));
    EXPECT_EQ(cl->LinkStatus().State, kCoreLinkFailed);
    EXPECT_TRUE(WaitUntil([&] { return cl->LinkStatus().LogTail.size() == 2; }));
  }
  EXPECT_EQ(pauses, (std::vector<int64_t>{0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
  // The first start plus nine relaunches; refused calls started nothing.
  EXPECT_EQ(starts(), 10u);

  // The user's retry does not wait for the pause; a kyn-core that answers is connected.
  Json crashing = kPing;
  crashing["methods"]["crash"] = {{"exit_before", 1}};
  writeScript(crashing);
  // A pause must be running here, or RetryNow() would have nothing to skip.
  ASSERT_GT(cl->LinkStatus().RetryInMs, 0);
  ASSERT_TRUE(cl->RetryNow().has_value());
  EXPECT_EQ(cl->LinkStatus().State, kCoreLinkFailed) << "not connected before it answers";
  auto pinged = call(*cl, "ping");
  ASSERT_TRUE(pinged.has_value()) << pinged.error().Message();
  // Equality with a default status means that the reply cleared everything: the failure, its
  // reason, the log tail and the pause.
  EXPECT_EQ(cl->LinkStatus(), CoreLinkStatus{});

  // A run that stayed up starts the count again: its crash is relaunched at once.
  clock.Advance(kStdioStayedUp);
  EXPECT_FALSE(call(*cl, "crash").has_value());
  ASSERT_TRUE(cl->Done().WaitFor(TestLimit(5s)));
  EXPECT_EQ(cl->LinkStatus().RetryInMs, 0);
  EXPECT_TRUE(call(*cl, "ping").has_value());
}

TEST_F(StdioClientTest, CoreThatKeepsDyingIsStartedAFewTimesAMinuteAndShownFailed) {
  const struct Case {
    const char* name;
    Json script;
  } cases[] = {
      {"exits at once", {{"exit_at_start", 1}}},
      {"exits after the handshake", {{"methods", {{"initialize", {{"result", Json::object()}, {"exit_after", 0}}}}}}},
      {"crashes during initialize", {{"methods", {{"initialize", {{"exit_before", 134}}}}}}},
  };
  // The pauses that fit add up to 1 + 2 + 4 + 8 + 16 + 32 = 63 seconds. Another 60 would go past
  // the 120 simulated here, so each case ends with the same number of starts, wherever in its
  // short life the core dies.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((dir + "/argv.jsonl").c_str());
    auto cl = client(c.script, {}, clock);
    ASSERT_TRUE(cl->Start(Context::Background()).has_value());
    // A page that asks kyn-core something every second for two minutes.
    for (int second = 0; second < 120; ++second) {
      // A call refused within a pause starts nothing and leaves no exit to wait for, so only the
      // other outcomes wait on Done().
      auto r = call(*cl, "initialize");
      // Whatever reached a kyn-core ended it: its exit is recorded before time moves on.
      if (r || !errors::FindCode(r.error(), kCoreRelaunchPausedCode)) {
        ASSERT_TRUE(cl->Done().WaitFor(TestLimit(5s)));
      }
      clock.Advance(1s);
    }
    // At once, at once, then after 1, 2, 4, 8, 16 and 32 seconds; the next is a minute on.
    EXPECT_EQ(starts(), 8u);
    EXPECT_EQ(cl->LinkStatus().State, kCoreLinkFailed);
    // Only the prefix is compared, as the cases end with different exit statuses.
    EXPECT_TRUE(cl->LinkStatus().Failure.starts_with("kyn-core exited: ")) << cl->LinkStatus().Failure;
  }
}

TEST_F(StdioClientTest, CoreLogIsRotatedAtItsLimit) {
  // 4 MiB of one line repeated, against a limit of 256 KiB.
  std::string line(1023, 'x');
  line += "\n";
  Json script = kPing;
  script["stderr"] = line;
  // 4096 lines of 1024 bytes make 4 MiB, sixteen times the limit, so the log has to rotate many
  // times.
  script["stderr_repeat"] = 4096;
  constexpr int64_t kLimit = 256 * 1024;
  auto cl = client(script, {.CoreLogDir = dir + "/logs", .CoreLogMaxBytes = kLimit});
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  ASSERT_TRUE(call(*cl, "ping").has_value());  // the core has written it all
  clients.clear();
  cl.reset();  // the pump has passed on all it read

  std::string logs = dir + "/logs/core";
  // Reads the folder afresh on each call, because backups are still being removed while the test
  // waits.
  auto files = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(logs)) out.push_back(e.path());
    return out;
  };
  // Old backups are pruned and compressed in the background.
  EXPECT_TRUE(WaitUntil([&] { return files().size() <= 1 + 7; })) << files().size();
  // The live log and up to seven backups, each within the limit, come to at most 8 * 256 KiB = 2
  // MiB. That is half of what was written, so the bound fails if old output is simply kept as it
  // is.
  uintmax_t total = 0;
  bool rotated = false;
  for (const auto& f : files()) {
    auto size = std::filesystem::file_size(f);
    total += size;
    if (f.filename() == "kyn-core.log") {
      EXPECT_LE(size, static_cast<uintmax_t>(kLimit));
      EXPECT_GT(size, 0u);
    } else {
      rotated = rotated || f.filename().string().starts_with("kyn-core-");
    }
  }
  EXPECT_TRUE(rotated);
  EXPECT_LE(total, static_cast<uintmax_t>(8 * kLimit));
}

TEST_F(StdioClientTest, StalledCoreIsToldAndCallsFailFastUntilItAnswers) {
  auto told = std::make_shared<std::atomic<int>>(0);
  auto cl = client(kPing, {}, clock);
  cl->SetLinkListener([told] { ++*told; });
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  auto first = call(*cl, "ping");
  ASSERT_TRUE(first.has_value());
  pid_t pid = (*first)["pid"];
  // A stopped process keeps its pipes open and does not exit, so the client sees neither end of
  // input nor a death, only silence.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  auto waiting = std::async(std::launch::async, [&] { return call(*cl, "ping", {{"n", 1}}); });
  // The call is sent once its stall check is armed.
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingTimers() > 0; }));
  // Tests the limit from both sides: still connected one millisecond before it, not responding
  // exactly at it.
  clock.Advance(kStdioNotResponding - 1ms);
  EXPECT_EQ(cl->LinkStatus().State, kCoreLinkConnected);
  clock.Advance(1ms);
  EXPECT_EQ(cl->LinkStatus().State, kCoreLinkNotResponding);
  // The listener is told once per change of state: here when the stall begins, and a second time
  // when the late reply ends it.
  EXPECT_EQ(told->load(), 1);

  // Later calls do not queue up behind it.
  auto fast = call(*cl, "ping");
  ASSERT_FALSE(fast.has_value());
  EXPECT_NE(errors::FindCode(fast.error(), kCoreNotRespondingCode), nullptr);

  // The waiting call was not given up when the stall was declared, so the resumed core's answer
  // still reaches it.
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  auto late = waiting.get();
  ASSERT_TRUE(late.has_value()) << late.error().Message();
  EXPECT_EQ(cl->LinkStatus().State, kCoreLinkConnected);
  EXPECT_EQ(told->load(), 2);
  EXPECT_TRUE(call(*cl, "ping").has_value());
}

TEST_F(StdioClientTest, CallsThatTimeOutEndTheStallSoTheNextCallTriesAgain) {
  Json script = kPing;
  script["methods"]["hang"] = {{"no_reply", true}};
  auto cl = client(script, {}, clock);
  ASSERT_TRUE(cl->Start(Context::Background()).has_value());
  // The deadline belongs to the context, which is not given the manual clock, so the test can
  // bring on the stall by hand while the call is still waiting.
  auto waiting = std::async(std::launch::async, [&] {
    return call(*cl, "hang", Json::object(), Context::Background().WithTimeout(TestLimit(1s)));
  });
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingTimers() > 0; }));
  clock.Advance(kStdioNotResponding);
  EXPECT_EQ(cl->LinkStatus().State, kCoreLinkNotResponding);
  // Once the only waiting call has timed out, the stall must end with it; otherwise later calls
  // would keep failing fast and nothing would ever reach the core to show that it answers.
  EXPECT_TRUE(errors::Is(waiting.get().error(), DeadlineExceeded));
  // Nothing waits any more: the next call is sent, and kyn-core answers it.
  EXPECT_EQ(cl->LinkStatus().State, kCoreLinkConnected);
  EXPECT_TRUE(call(*cl, "ping").has_value());
}

}  // namespace
}  // namespace kyn::adapter
