/*
 * Drives CoreProcess against a scripted fake child and checks both what the caller gets and what
 * the child received. The Link fixture writes the script, names it in the environment and starts
 * the fake, which records its requests, environment and arguments in files the tests read back.
 * Some steps send raw bytes to produce frames a well-behaved peer would not send. Where the reader
 * thread's work matters, tests wait for a counter, a record or a later answer before they compare.
 * The last test covers the search for the program and starts no child.
 */
#include "team/core_client/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "team/bin/test_support.h"
#include "team/core_client/json_text.h"
#include "team/core_client/test_support.h"

namespace kyn::team::core_client::process {
namespace {

using kyn::team::testing::ScopedEnv;
using kyn::testing::TempDir;

// The lines of a file, without their line feeds. A file that cannot be opened gives an empty list,
// so a test may ask before the child has recorded anything.
std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Gives each test its own folder with a workspace in it. The record paths are the same for every
// child started in one test, so two links in a test share their record files.
class Link : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(tmp_ / "ws"); }

  // Starts kyn-core-fake with `script`, its record files in the temporary folder.
  std::unique_ptr<CoreProcess> start(Json script, CoreProcess::Options options = {}) {
    // Added to whatever script the test passes, so a test describes just the child's behaviour.
    script["record"] =
        Json{{"requests", tmp_ / "requests.jsonl"}, {"env", tmp_ / "env.jsonl"}, {"argv", tmp_ / "argv.jsonl"}};
    // The script and the variable that names it must be in place before the child starts, since
    // the child inherits this process's environment.
    EXPECT_TRUE(WriteFileAtomic(tmp_ / "script.json", script.dump()).has_value());
    env_.set("KYN_CORE_FAKE_SCRIPT", tmp_ / "script.json");
    auto link = CoreProcess::start(KYN_CORE_FAKE_PATH, workspace(), options);
    EXPECT_TRUE(link.has_value()) << link.error().Message();
    // Null after a failed start, which is why the tests assert the link before they use it.
    return link ? std::move(*link) : nullptr;
  }
  std::string workspace() const { return tmp_ / "ws"; }
  std::vector<std::string> requests() const { return lines(tmp_ / "requests.jsonl"); }

  TempDir tmp_;
  ScopedEnv env_;
};

TEST_F(Link, ChildGetsStdioWorkspaceAndCleanedEnvironment) {
  // All three are set to values the child must not see: the first two have to disappear and the
  // third has to be replaced.
  env_.set("KYN_CORE_STORE_DIR", "/tmp/core-store");
  env_.set("KYN_STORE_DIR", "/tmp/store");
  env_.set("KYN_WORKSPACE_ROOT", "/elsewhere");
  auto link = start(Json{{"methods", {{"agent/control", {{"result", {{"agents", Json::array()}}}}}}}});
  ASSERT_TRUE(link);
  auto r = link->call("agent/control", kList);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->dump(), R"({"agents":[]})");

  // Frames to the child carry no "jsonrpc" member, unlike the requests of the line transport.
  EXPECT_EQ(requests(), std::vector<std::string>{R"({"id":1,"method":"agent/control","params":{"action":"list"}})"});
  auto argv = ParseJsonText(lines(tmp_ / "argv.jsonl").at(0)).value();
  EXPECT_EQ(argv.dump(), Json::array({KYN_CORE_FAKE_PATH, "--stdio"}).dump());
  auto env = ParseJsonText(lines(tmp_ / "env.jsonl").at(0)).value();
  EXPECT_EQ(env.value("KYN_WORKSPACE_ROOT", ""), workspace());
  EXPECT_FALSE(env.contains("KYN_CORE_STORE_DIR"));
  EXPECT_FALSE(env.contains("KYN_STORE_DIR"));
  // readlink adds no terminating zero; the zeroed array and the one byte held back supply it.
  char cwd[PATH_MAX] = {};
  ASSERT_GT(::readlink(("/proc/" + std::to_string(link->pid()) + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
  EXPECT_EQ(std::string(cwd), workspace());
}

TEST_F(Link, NotificationsAreSkippedAndCoreRequestsRefused) {
  // Sent before the answer to the first call: one notification, then two requests with a number
  // and a string as id. The refusals must repeat each id in its own type.
  Json step = {{"before", Json::array({Json{{"method", "agent/event"}}, Json{{"id", 9}, {"method", "host/ask"}},
                                       Json{{"id", "s"}, {"method", "host/ask"}}})},
               {"result", {{"agent_id", "A"}}}};
  auto link = start(Json{{"methods", {{"agent/control", Json::array({step, Json{{"result", "second"}}})}}}});
  ASSERT_TRUE(link);
  auto r = link->call("agent/control", kList);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ((*r)["agent_id"], "A");
  // Once the next call is answered the fake has recorded the refusals too.
  EXPECT_EQ(link->call("agent/control", kList).value_or(nullptr), "second");
  auto got = requests();
  // Call 1, the refusals of 9 and "s", then call 2; the notification gets no reply.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], R"({"error":{"code":-32601,"message":"host capability unavailable in kyn-team CLI"},"id":9})");
  EXPECT_EQ(got[2], R"({"error":{"code":-32601,"message":"host capability unavailable in kyn-team CLI"},"id":"s"})");
}

TEST_F(Link, AnswerFailuresLeaveTheLinkCertain) {
  struct Case {
    Json step;
    std::string error;
  };
  // Both are complete answers to the right id that hold no usable result. In the second the body
  // {"id":1} is 8 bytes long, as its header says, so the frame itself is good.
  const std::vector<Case> cases = {
      {{{"error", {{"code", -32000}, {"message", "secret"}}}}, "core RPC error (details withheld; inspect core log)"},
      {{{"no_reply", true}, {"raw", "Content-Length: 8\r\n\r\n{\"id\":1}"}}, "core RPC result missing"},
  };
  for (const auto& c : cases) {
    auto link = start(Json{{"methods", {{"agent/run", c.step}, {"agent/control", {{"result", {}}}}}}});
    ASSERT_TRUE(link);
    auto r = link->call("agent/run", Json{{"agent_id", "A"}});
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_FALSE(link->uncertain());
    // A further call on the same link shows that it really still works, beyond what the flag says.
    EXPECT_TRUE(link->call("agent/control", kList).has_value()) << c.error;
  }
}

TEST_F(Link, VersionedAnswersAreRefused) {
  auto link = start(Json{{"dialect", "jsonrpc2"}, {"default", {{"result", Json::object()}}}});
  ASSERT_TRUE(link);
  // Two rounds, because the first refusal must not make the link uncertain: a second call would
  // then fail with kUncertain instead.
  for (int i = 0; i < 2; ++i) {
    auto r = link->call("agent/control", kList);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "unexpected core wire version; adapter update required");
  }
  EXPECT_FALSE(link->uncertain());
}

TEST_F(Link, SilenceOrALostReaderMakesTheLinkUncertain) {
  struct Case {
    const char* name;
    Json step;
    std::chrono::milliseconds limit;
    std::string error;
  };
  // The expected text of a wrapped framing error: kBadFrame, a colon and the cause.
  auto badFrame = [](const std::string& why) { return std::string(kBadFrame) + ": " + why; };
  // Limits long enough that only the timeout case can end by its deadline; CTest's
  // own limit catches a call that waits in vain.
  const std::vector<Case> cases = {
      {"silent", {{"no_reply", true}}, std::chrono::milliseconds(200), kTimedOut},
      {"exits", {{"exit_before", 3}}, std::chrono::hours(1), kDisconnected},
      {"ends mid-frame",
       {{"no_reply", true}, {"raw", "Content-Length: 9\r\n\r\n{}"}, {"exit_after", 0}},
       std::chrono::hours(1),
       kDisconnected},
      {"bad length",
       {{"no_reply", true}, {"raw", "Content-Length: 2x\r\n\r\n{}"}},
       std::chrono::hours(1),
       badFrame("invalid digit found in string")},
      {"zero length",
       {{"no_reply", true}, {"raw", "Content-Length: 0\r\n\r\n"}},
       std::chrono::hours(1),
       badFrame("invalid RPC frame size")},
      {"no length",
       {{"no_reply", true}, {"raw", "X: 2\r\n\r\n{}"}},
       std::chrono::hours(1),
       badFrame("Content-Length required")},
  };
  for (const auto& c : cases) {
    // The fixture's default limit is replaced per case; 200 ms for the silent child keeps that
    // case short.
    auto link = start(Json{{"methods", {{"agent/run", c.step}}}}, CoreProcess::Options{c.limit});
    ASSERT_TRUE(link);
    auto r = link->call("agent/run", Json{{"agent_id", "A"}});
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Message(), c.error) << c.name;
    EXPECT_TRUE(link->uncertain()) << c.name;
    // The allowed method shows that the refusal comes from the state of the link and not from the
    // request.
    auto again = link->call("agent/control", kList);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().Message(), kUncertain) << c.name;
  }
}

TEST_F(Link, ContextEndsAWaitingCall) {
  auto link =
      start(Json{{"methods", {{"agent/run", {{"no_reply", true}}}}}}, CoreProcess::Options{std::chrono::hours(1)});
  ASSERT_TRUE(link);
  // The call limit is an hour, so the timeout after 100 ms must come from the context.
  Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(100));
  auto r = link->call("agent/run", Json{{"agent_id", "A"}}, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), kTimedOut);

  auto second =
      start(Json{{"methods", {{"agent/run", {{"no_reply", true}}}}}}, CoreProcess::Options{std::chrono::hours(1)});
  ASSERT_TRUE(second);
  // Cancellation has its own message, kInterrupted, while a context that runs out of time reports
  // the same as the call limit.
  Context cancelled = Context::Background().WithCancel();
  // Both children record into the same file: the first call's request is one line, so two lines
  // mean the second has arrived. Declared after `cancelled`, the thread is joined before the
  // context it refers to goes away.
  std::jthread canceller([&] {
    // Only once the request has gone out, so the call is really waiting.
    while (requests().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancelled.Cancel();
  });
  auto interrupted = second->call("agent/run", Json{{"agent_id", "A"}}, cancelled);
  ASSERT_FALSE(interrupted.has_value());
  EXPECT_EQ(interrupted.error().Message(), kInterrupted);
}

// Keeps the log records while installed.
class LogCapture : public log::Sink {
 public:
  void Write(std::string_view line) override {
    // Stray answers are logged from the reader thread or from the calling thread while the test
    // reads the list, hence the lock.
    MutexLock lk(mu_);
    lines_.emplace_back(line);
  }
  // The records of `key`.
  std::vector<Json> records(std::string_view key) {
    MutexLock lk(mu_);
    std::vector<Json> out;
    for (const auto& l : lines_) {
      auto j = ParseJsonText(l);
      // Lines that are not JSON objects are passed over, and so are records with another "msg".
      if (j && j->is_object() && j->value("msg", "") == key) out.push_back(*j);
    }
    return out;
  }

 private:
  Mutex mu_;
  std::vector<std::string> lines_;
};

// Installs a capture for one scope. Declare it before the link: the link is then destroyed first,
// and its reader has been joined by the time the sink is taken out.
struct ScopedLogCapture {
  std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
  ScopedLogCapture() { log::SetSink(capture); }
  ~ScopedLogCapture() { log::SetSink(nullptr); }
};

// Content-Length counts the bytes of the body alone: "[1,2]" gets the header "Content-Length: 5".
std::string frameOf(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(Link, StrayRepliesAreDroppedAndLogged) {
  struct Case {
    const char* name;
    std::string stray;  // sent right after the answer to call 1
  };
  // The string "2" would pass for the answer to call 2 if ids were compared as text. The duplicate
  // of id 1 may arrive while call 1 is still awaited or just after; the next call or the reader
  // drops it, and either way one record is logged.
  const std::vector<Case> cases = {
      {"unknown id", R"({"id":99,"result":"stray"})"},
      {"string id", R"({"id":"2","result":"stray"})"},
      {"null id", R"({"error":{"code":-32700,"message":"Parse error"},"id":null})"},
      {"no id", R"({"result":"stray"})"},
      {"duplicate", R"({"id":1,"result":"again"})"},
      {"not an object", R"([1,2])"},
  };
  for (const auto& c : cases) {
    ScopedLogCapture logs;
    // The raw frame follows the real answer, so the stray is in the stream before the answer to
    // call 2.
    Json first = {{"result", "one"}, {"raw", frameOf(c.stray)}};
    Json later = {{"result", "call {{seq}}"}};
    auto link = start(Json{{"methods", {{"agent/run", Json::array({first, later})}}}});
    ASSERT_TRUE(link);
    EXPECT_EQ(link->call("agent/run", Json::object()).value_or("failed"), "one") << c.name;
    // Every later call gets its own answer, not the one before it.
    for (int n = 2; n <= 4; ++n) {
      auto r = link->call("agent/run", Json::object());
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Message();
      EXPECT_EQ(*r, "call " + std::to_string(n)) << c.name;
    }
    EXPECT_FALSE(link->uncertain()) << c.name;
    auto logged = logs.capture->records("team.core_stray_reply");
    // The count is settled here: the reader takes frames in order, and call 2 discards a queued
    // duplicate before it accepts its own answer.
    ASSERT_EQ(logged.size(), 1u) << c.name;
    // The record names the id alone; what the stray answer contained must stay out of the log.
    EXPECT_FALSE(logged[0].contains("result")) << c.name;
  }
}

TEST_F(Link, LowerCaseLengthHeaderIsRead) {
  const std::string body = R"({"id":1,"result":"low"})";
  // The answer is framed by hand to control the spelling of the header, and its id is 1 because
  // this is the link's first call.
  Json step = {{"no_reply", true}, {"raw", "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body}};
  auto link = start(Json{{"methods", {{"agent/run", step}}}}, CoreProcess::Options{std::chrono::hours(1)});
  ASSERT_TRUE(link);
  auto r = link->call("agent/run", Json::object());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(*r, "low");
}

TEST_F(Link, NotificationFloodWhileIdleIsNotKept) {
  // The flood starts at once, while no call waits; kyn-core's requests among it
  // are refused as they come.
  constexpr int kFlood = 20000;
  auto link =
      start(Json{{"timers", Json::array({Json{{"after_ms", 0},
                                              {"every_ms", 0},
                                              {"count", kFlood},
                                              {"notify", {{"method", "agent/event"}, {"params", {{"n", "{{seq}}"}}}}}},
                                         Json{{"after_ms", 0},
                                              {"every_ms", 0},
                                              {"count", 1},
                                              {"notify", {{"raw", frameOf(R"({"id":"ask","method":"host/ask"})")}}}}})},
                 {"default", {{"result", "ok"}}}});
  ASSERT_TRUE(link);
  // Waits until the reader has counted the 20000 notifications and the one request, 20001 frames,
  // and gives up after 60000 rounds of at least a millisecond each.
  for (int i = 0; i < 60000 && link->framesRead() < kFlood + 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(link->framesRead(), uint64_t{kFlood + 1}) << "the reader did not get through the flood";
  EXPECT_LE(link->peakQueued(), kAnswerQueue);
  // With no call in progress the awaited id is 0, so the reader puts nothing into the queue, not
  // even for a moment.
  EXPECT_EQ(link->peakQueued(), 0u) << "nothing answered a call, so nothing waited";
  // The link must still serve a call after the flood.
  auto r = link->call("agent/run", Json::object());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(*r, "ok");
  // The request that came with the flood must have been refused under its own id, "ask", although
  // no call was waiting then.
  auto got = requests();
  EXPECT_NE(
      std::find(got.begin(), got.end(),
                R"({"error":{"code":-32601,"message":"host capability unavailable in kyn-team CLI"},"id":"ask"})"),
      got.end());
}

TEST_F(Link, OnlyAgentMethodsAreSent) {
  // The child answers with the id of the request, which makes the link's counter visible in the
  // result.
  auto link = start(Json{{"default", {{"result", "{{id}}"}}}});
  ASSERT_TRUE(link);
  for (const char* method : {"state/snapshot", "initialize", "agent/control2"}) {
    auto r = link->call(method, Json::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "method outside team allowlist");
  }
  // Nothing was sent and no id was used.
  auto r = link->call("agent/input", Json::object());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // An id of 1 proves that the three refused methods did not move the counter.
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(Link, RequestOfEightMebibytesIsTheLimit) {
  auto link = start(Json{{"default", {{"result", "ok"}}}});
  ASSERT_TRUE(link);
  // {"id":1,"method":"agent/input","params":"xxx..."}
  const size_t overhead = std::string(R"({"id":1,"method":"agent/input","params":""})").size();
  auto r = link->call("agent/input", Json(std::string(kMaxMessage - overhead, 'x')));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // One byte over the limit. The frame is refused before it goes out, so the child records one
  // request and the link stays certain.
  auto big = link->call("agent/input", Json(std::string(kMaxMessage - overhead + 1, 'x')));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Message(), "RPC frame too large");
  EXPECT_FALSE(link->uncertain());
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(Link, DroppingTheLinkEndsTheChild) {
  // The child keeps running when its standard input closes, so dropping the link must kill it to
  // end it.
  auto link = start(Json{{"ignore_stdin_eof", true}});
  ASSERT_TRUE(link);
  pid_t pid = link->pid();
  ASSERT_GT(pid, 0);
  link.reset();
  // Reaped: the pid no longer names our child.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(Link, StartFailureNamesTheCommand) {
  auto link = CoreProcess::start(tmp_ / "missing-core", workspace());
  ASSERT_FALSE(link.has_value());
  // Compares the prefix alone, because the rest is whatever the failed start reports.
  EXPECT_TRUE(link.error().Message().starts_with("start kyn-core --stdio: ")) << link.error().Message();
}

TEST(ResolveBinary, CorePathAndSearchPath) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "a");
  std::filesystem::create_directories(tmp / "b");
  std::filesystem::create_directories(tmp / "c/kyn-core");  // a directory of that name
  // Both folders hold a kyn-core, so the result shows which entry of PATH was taken first.
  for (const char* dir : {"a", "b"}) ASSERT_TRUE(WriteFileAtomic(tmp / dir + "/kyn-core", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(WriteFileAtomic(tmp / "notes.txt", "not a program", 0600));
  const std::string notFile = "KYN_CORE_PATH does not name an kyn-core file";
  const std::string notFound = "kyn-core not found: set KYN_CORE_PATH or put kyn-core on PATH";
  struct Case {
    // nullopt stands for a variable that is not set, which the last two cases tell apart from an
    // empty PATH.
    std::optional<std::string> corePath, path;
    std::string want;  // the path, or the error
  };
  // The text file is accepted because being a regular file is the one condition. A KYN_CORE_PATH
  // that names a folder or nothing fails even though PATH has a match. "b/" must not give a double
  // slash, and the folder called kyn-core under "c" is passed over.
  const std::vector<Case> cases = {
      {tmp / "notes.txt", std::nullopt, tmp / "notes.txt"},
      {tmp / "a", tmp / "b", notFile},
      {tmp / "missing", tmp / "b", notFile},
      {std::nullopt, tmp / "a" + ":" + tmp / "b", tmp / "a/kyn-core"},
      {std::nullopt, tmp / "b/" + ":" + tmp / "a", tmp / "b/kyn-core"},
      {std::nullopt, tmp / "c" + ":" + tmp / "none" + ":" + tmp / "b", tmp / "b/kyn-core"},
      {std::nullopt, "", notFound},
      {std::nullopt, std::nullopt, notFound},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("KYN_CORE_PATH", c.corePath);
    // An empty or missing PATH makes the search look at "./kyn-core", so these cases need a
    // current directory without such a file.
    env.set("PATH", c.path);
    auto r = resolve_binary();
    // Path and error text go into one string, so a single comparison covers both outcomes.
    std::string got = r ? *r : r.error().Message();
    EXPECT_EQ(got, c.want) << c.corePath.value_or("-") << " / " << c.path.value_or("-");
  }
}

}  // namespace
}  // namespace kyn::team::core_client::process
