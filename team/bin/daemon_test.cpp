#include "team/bin/daemon.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "team/bin/test_support.h"
#include "team/core_client/core_client.h"

namespace kyn::team::daemon {
namespace {

using kyn::testing::TempDir;
using testing::ScopedEnv;

const daemon::Options kQuick{std::chrono::milliseconds(300), std::chrono::seconds(30)};

// A raw client of the daemon's socket.
class Client {
 public:
  explicit Client(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    connected_ = ::connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  bool connected() const { return connected_; }
  bool send(const std::string& text) { return WriteAll(fd_.Get(), text).has_value(); }
  // One line without its line feed; "<eof>" when the daemon closed the connection.
  std::string line() {
    std::string out;
    char c;
    while (true) {
      ssize_t n = ::read(fd_.Get(), &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return out.empty() ? (n == 0 ? "<eof>" : errno == ECONNRESET ? "<reset>" : "<error>") : out;
      if (c == '\n') return out;
      out += c;
    }
  }

 private:
  UniqueFd fd_;
  bool connected_ = false;
};

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IgnoreSigpipe();
    env_.set("HOME", tmp_ / "home");
    env_.set("KYN_CORE_STORE_DIR", std::nullopt);
    env_.set("KYN_STORE_DIR", std::nullopt);
    env_.set("KYN_CORE_PATH", KYN_CORE_FAKE_PATH);
    env_.set("KYN_CORE_FAKE_SCRIPT", tmp_ / "core.json");
    std::filesystem::create_directory(tmp_ / "ws");
    store_ = store::Store::open(tmp_ / "store").value();
    socket_ = tmp_ / "core.sock";
  }
  void TearDown() override {
    if (thread_.joinable()) stop();
  }

  void script(Json s) {
    s["record"] = Json{{"requests", tmp_ / "requests.jsonl"}};
    ASSERT_TRUE(WriteFileAtomic(tmp_ / "core.json", s.dump()).has_value());
  }

  // Runs serve on a thread until its socket takes connections.
  void start(const Json& core = Json{{"default", {{"result", {{"agents", Json::array()}}}}}},
             daemon::Options options = kQuick) {
    script(core);
    thread_ = std::thread([this, options] {
      result_ = serve(*store_, socket_, tmp_ / "ws", options);
      finished_ = true;
    });
    // The file exists from bind on, but requests are answered only once kyn-core
    // is up; a refused method proves that without reaching kyn-core.
    bool serving = false;
    for (int i = 0; i < 3000 && !finished_ && !serving; ++i) {  // 30 s: generous under load
      if (PathExists(socket_)) {
        Client probe(socket_);
        serving = probe.connected() &&
                  probe.send(R"({"id":0,"method":"ready?"})"
                             "\n") &&
                  probe.line().starts_with(R"({"error":)");
      }
      if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(serving) << "daemon did not start serving";
  }

  Status stop(int sig = SIGINT) {
    ::kill(::getpid(), sig);
    thread_.join();
    return result_;
  }

  std::vector<std::string> recorded() {
    std::vector<std::string> out;
    std::ifstream in(tmp_ / "requests.jsonl");
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  TempDir tmp_;
  ScopedEnv env_;
  std::optional<store::Store> store_;
  std::string socket_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  Status result_;
};

TEST_F(DaemonTest, RelaysAgentMethodsOnly) {
  start(Json{{"methods", {{"agent/control", {{"result", {{"b", 1}, {"a", Json{{"d", 1}, {"c", 2}}}}}}}}}});
  struct stat st {};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string refused = R"({"error":{"code":-32000,"message":"core call failed; inspect daemon log"},"id":)";
  struct Case {
    std::string request, answer;
  };
  const std::vector<Case> cases = {
      {R"({"id":7,"method":"agent/control","params":{"action":"list"}})",
       R"({"id":7,"jsonrpc":"2.0","result":{"a":{"c":2,"d":1},"b":1}})"},
      {R"({"jsonrpc":"1.0","id":"req-x","method":"agent/control","params":{"action":"list"}})",
       R"({"id":"req-x","jsonrpc":"2.0","result":{"a":{"c":2,"d":1},"b":1}})"},
      {R"({"id":[1,{"k":true}],"method":"state/snapshot","params":{}})",
       refused + R"([1,{"k":true}],"jsonrpc":"2.0"})"},
      {R"({"method":7,"id":3})", refused + R"(3,"jsonrpc":"2.0"})"},
      {R"([1,2])", refused + R"(null,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"agent/run","params":{}})", refused + R"(4,"jsonrpc":"2.0"})"},
  };
  Client client(socket_);
  ASSERT_TRUE(client.connected());
  for (const auto& c : cases) {
    ASSERT_TRUE(client.send(c.request + "\n"));
    EXPECT_EQ(client.line(), c.answer) << c.request;
  }
  // Only the start-up probe and the three agent methods reached kyn-core, with
  // ids of the daemon's own counter.
  auto got = recorded();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], R"({"id":2,"method":"agent/control","params":{"action":"list"}})");
  EXPECT_EQ(got[3], R"({"id":4,"method":"agent/run","params":{}})");

  ASSERT_TRUE(stop().has_value());
  EXPECT_FALSE(PathExists(socket_));
}

TEST_F(DaemonTest, BadClientsLoseOnlyTheirOwnConnection) {
  start();
  const std::string ok = R"({"id":1,"jsonrpc":"2.0","result":{"agents":[]}})";
  const std::string request = R"({"id":1,"method":"agent/control","params":{"action":"list"}})"
                              "\n";
  {
    // A line that is no JSON text gets the parse error, and the connection goes on.
    const std::string parseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    Client bad(socket_);
    for (const char* line : {"{not json", "", "   ", "{\"id\":1,", "\"a\xff\"", "1 2", "\r"}) {
      ASSERT_TRUE(bad.send(std::string(line) + "\n" + request)) << line;
      EXPECT_EQ(bad.line(), parseError) << line;
      EXPECT_EQ(bad.line(), ok) << line;
    }
  }
  {
    Client silent(socket_);
    EXPECT_EQ(silent.line(), "<eof>") << "dropped after the read time-out";
  }
  {
    Client huge(socket_);
    // More than 8 MiB without a line feed; the daemon may close before all is sent, and
    // a close with bytes still unread reaches this end as a reset.
    (void)huge.send(std::string(8 * 1024 * 1024 + 1, ' '));
    std::string end = huge.line();
    EXPECT_TRUE(end == "<eof>" || end == "<reset>") << end;
  }
  {
    Client partial(socket_);
    ASSERT_TRUE(partial.send(R"({"id":1,"method":)"));
    EXPECT_EQ(partial.line(), "<eof>");
  }
  Client good(socket_);
  ASSERT_TRUE(good.send(request));
  EXPECT_EQ(good.line(), ok);
  ASSERT_TRUE(stop(SIGTERM).has_value());
  EXPECT_FALSE(PathExists(socket_));
}

// Waits, with a generous limit, until the daemon thread has returned.
bool finishes(const std::atomic<bool>& finished) {
  for (int i = 0; i < 3000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return finished;
}

// Sends one byte every few milliseconds, never a line feed, until the daemon
// closes the connection or the sender is dropped.
class Trickle {
 public:
  explicit Trickle(Client& client)
      : thread_([&client](std::stop_token stop) {
          while (!stop.stop_requested() && client.send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }) {}

 private:
  std::jthread thread_;
};

const std::string kDaemonListRequest = R"({"id":1,"method":"agent/control","params":{"action":"list"}})"
                                       "\n";
const std::string kListAnswer = R"({"id":1,"jsonrpc":"2.0","result":{"agents":[]}})";

TEST_F(DaemonTest, InterruptEndsTheDaemonAtOnce) {
  // Limits that never end anything here: only the signal can.
  const daemon::Options patient{std::chrono::hours(1), std::chrono::hours(1)};
  for (int sig : {SIGTERM, SIGINT}) {
    start(Json{{"methods", {{"agent/run", {{"no_reply", true}}}}},
               {"default", {{"result", {{"agents", Json::array()}}}}}},
          patient);
    Client idle(socket_), partial(socket_), slow(socket_), held(socket_);
    ASSERT_TRUE(partial.send(R"({"id":1,"method":)"));
    Trickle trickle(slow);
    ASSERT_TRUE(held.send(R"({"id":2,"method":"agent/run","params":{}})"
                          "\n"));
    // The held call has reached kyn-core.
    for (int i = 0; i < 3000 && recorded().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(recorded().size(), 2u);

    ::kill(::getpid(), sig);
    ASSERT_TRUE(finishes(finished_)) << "signal " << sig << " did not end the daemon";
    thread_.join();
    ASSERT_TRUE(result_.has_value()) << result_.error().Message();
    EXPECT_FALSE(PathExists(socket_));
    EXPECT_EQ(held.line(), "<eof>") << "the interrupted call is not answered";
    finished_ = false;
    std::filesystem::remove(tmp_ / "requests.jsonl");
  }
}

TEST_F(DaemonTest, IdleAndSlowClientsDoNotHoldOthers) {
  // With an hour to send a request, only serving side by side lets the good
  // client through.
  start(Json{{"default", {{"result", {{"agents", Json::array()}}}}}},
        daemon::Options{std::chrono::hours(1), std::chrono::seconds(30)});
  Client idle(socket_), partial(socket_), slow(socket_);
  ASSERT_TRUE(partial.send(R"({"id":1,"method":)"));
  Trickle trickle(slow);
  for (int i = 0; i < 3; ++i) {
    Client good(socket_);
    ASSERT_TRUE(good.send(kDaemonListRequest));
    EXPECT_EQ(good.line(), kListAnswer) << i;
  }
  // The half-sent request still completes afterwards.
  ASSERT_TRUE(partial.send(R"("agent/control","params":{"action":"list"}})"
                           "\n"));
  EXPECT_EQ(partial.line(), kListAnswer);
  ASSERT_TRUE(stop(SIGTERM).has_value());
}

TEST_F(DaemonTest, ARequestMustArriveWholeWithinTheLimit) {
  // kQuick gives 300 ms per request; a byte every 20 ms never lets a per-read
  // limit run out.
  start();
  Client slow(socket_);
  Trickle trickle(slow);
  // A byte that arrives between the daemon's last read and its close turns the close into a
  // reset here: either way the client was dropped.
  std::string end = slow.line();
  EXPECT_TRUE(end == "<eof>" || end == "<reset>") << end;
  // Between requests the same limit holds, and an answered client may go on.
  Client client(socket_);
  ASSERT_TRUE(client.send(kDaemonListRequest));
  EXPECT_EQ(client.line(), kListAnswer);
  EXPECT_EQ(client.line(), "<eof>") << "dropped after waiting the limit for a second request";
  ASSERT_TRUE(stop().has_value());
}

TEST_F(DaemonTest, ConnectGivesALineTransport) {
  start();
  auto lines = connect(socket_);
  ASSERT_TRUE(lines.has_value()) << lines.error().Message();
  core_client::CoreClient client(**lines);
  EXPECT_TRUE(client.probe().has_value());
  // The daemon's error answer reaches the client without its details.
  auto r = (*lines)->call("agent/run", Json{{"agent_id", "A"}});
  ASSERT_TRUE(r.has_value()) << "the fake answers every method";
  lines->reset();
  ASSERT_TRUE(stop().has_value());

  auto none = connect(socket_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "team daemon unavailable: start kyn-team daemon serve, or use desktop bridge: " +
                                        std::string(std::strerror(ENOENT)));
}

TEST_F(DaemonTest, RefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  start();
  // Open the way so that only the daemon's own check stands.
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_.data(), socket_.size());
  const std::string request = R"({"id":1,"method":"agent/control","params":{"action":"list"}})"
                              "\n";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only system calls here: other threads may hold locks.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    if (::write(fd, request.data(), request.size()) < 0) ::_exit(0);  // already closed
    char c;
    ::_exit(::read(fd, &c, 1) <= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not connect, 3: could not change user";

  Client ours(socket_);
  ASSERT_TRUE(ours.send(request));
  EXPECT_EQ(ours.line(), R"({"id":1,"jsonrpc":"2.0","result":{"agents":[]}})");
  ASSERT_TRUE(stop().has_value());
  // Only the start-up probe and our own request reached kyn-core.
  EXPECT_EQ(recorded().size(), 2u);
}

TEST_F(DaemonTest, StartRefusals) {
  start();
  // Another daemon on the same store, even on another socket.
  auto second = serve(*store_, tmp_ / "other.sock", tmp_ / "ws", kQuick);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Message().starts_with("another kyn-team operation owns this store: "))
      << second.error().Message();
  EXPECT_FALSE(PathExists(tmp_ / "other.sock"));
  ASSERT_TRUE(stop().has_value());

  // A leftover file is never removed automatically.
  ASSERT_TRUE(WriteFileAtomic(socket_, "stale").has_value());
  auto stale = serve(*store_, socket_, tmp_ / "ws", kQuick);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().Message(), "socket already exists; inspect daemon before removing a stale socket");
  EXPECT_EQ(ReadFile(socket_).value_or(""), "stale");
  std::filesystem::remove(socket_);

  struct Case {
    const char* name;
    std::optional<std::string> corePath;
    Json core;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"versioned core", KYN_CORE_FAKE_PATH, Json{{"dialect", "jsonrpc2"}, {"default", {{"result", Json::object()}}}},
       "unexpected core wire version; adapter update required"},
      {"incompatible probe", KYN_CORE_FAKE_PATH, Json{{"default", {{"result", {{"agents", 1}}}}}},
       "incompatible agent/control(list) response"},
      {"no kyn-core", tmp_ / "missing", Json::object(), "KYN_CORE_PATH does not name an kyn-core file"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("KYN_CORE_PATH", c.corePath);
    script(c.core);
    auto r = serve(*store_, socket_, tmp_ / "ws", kQuick);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Message(), c.error) << c.name;
    EXPECT_FALSE(PathExists(socket_)) << c.name;
  }
  // The lock was released each time.
  EXPECT_TRUE(store_->lock("daemon.lock").has_value());
}

}  // namespace
}  // namespace kyn::team::daemon
