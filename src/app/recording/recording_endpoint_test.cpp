/*
 * Exercises the recording endpoint over real loopback sockets, with a fake native layer and a
 * manual clock behind a real service. Each test gets its own service, endpoint and token from the
 * fixture. Ordinary requests go through an HTTP client, while a raw socket class sends heads and
 * bodies that are left unfinished. The checks move from who may ask, through what a body may hold
 * and what the actions answer, to limits on slow connections and the state after closing.
 */
#include "app/recording/recording_endpoint.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <tuple>

#include "app/recording/recording_service.h"
#include "app/recording/recording_test_support.h"
#include "base/testing/temp_dir.h"

namespace kyn::app::recording {
namespace {

namespace fs = std::filesystem;
using testing::FakeNative;

class RecordingEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc = testing::openService(root, native, clock);
    ASSERT_TRUE(svc);
    auto served = Serve(*svc);
    ASSERT_TRUE(served) << served.error().Message();
    ep = *served;
    // http://127.0.0.1:<port>/<token>
    auto rest = ep.address.substr(std::string("http://127.0.0.1:").size());
    port = std::stoi(rest.substr(0, rest.find('/')));
    token = rest.substr(rest.find('/') + 1);
  }
  void TearDown() override {
    // The function is empty if SetUp stopped before serving, and calling an empty std::function
    // throws. The endpoint closes before the service goes, because its background work uses that
    // service.
    if (ep.close) (void)ep.close();
    svc.reset();
  }
  // Each call makes its own client, so no connection is shared between requests. The result is
  // false when no HTTP answer arrived, which is different from an answer with an error status.
  httplib::Result post(const std::string& body, httplib::Headers headers) {
    httplib::Client c("127.0.0.1", port);
    return c.Post("/", headers, body, "application/json");
  }
  httplib::Headers auth() { return {{"Authorization", "Bearer " + token}}; }

  // Must stay above root, whose initialiser reads it; members are built in order of declaration.
  kyn::testing::TempDir folder;
  const fs::path root = folder.path();
  ManualClock clock;
  FakeNative native;
  std::unique_ptr<Service> svc;
  Endpoint ep;
  int port = 0;
  std::string token;
};

TEST_F(RecordingEndpointTest, TheAddressIsLoopbackWithAFreshToken) {
  EXPECT_TRUE(ep.address.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto other = Serve(*svc);
  ASSERT_TRUE(other);
  // Both sides keep the slash, since the substring starts at the last one.
  EXPECT_NE(other->address.substr(other->address.rfind('/')), "/" + token);
  (void)other->close();
}

TEST_F(RecordingEndpointTest, EverythingButAnAuthorisedPostIsForbidden) {
  std::string wrongDigit = token;
  // Changes one digit to another hex digit that surely differs: 'a' becomes 'b', anything else
  // becomes 'a'. Length and alphabet stay valid, so only the value is wrong.
  wrongDigit[10] = wrongDigit[10] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    httplib::Headers headers;
  } cases[] = {
      {"no token", {}},
      {"wrong digit", {{"Authorization", "Bearer " + wrongDigit}}},
      {"no Bearer prefix", {{"Authorization", token}}},
      {"lower-case prefix", {{"Authorization", "bearer " + token}}},
      {"a web page's Origin", {{"Authorization", "Bearer " + token}, {"Origin", "https://example.com"}}},
  };
  // The status and body are the same for each case, so the answer does not tell which check
  // refused it.
  for (const auto& c : cases) {
    auto r = post(R"({"action":"status"})", c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 403) << c.name;
    EXPECT_EQ(r->body, "forbidden\n") << c.name;
  }
  httplib::Client c("127.0.0.1", port);
  // The right token, in both path and header, does not help a GET.
  auto get = c.Get("/" + token, auth());
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 403);
}

TEST_F(RecordingEndpointTest, BodiesOutsideTheThreeKeysAreRefused) {
  // The newline is a separate ordinary literal because a raw string would keep the backslash and
  // the n as they are.
  const std::string bad = R"({"error":"recording.invalid_request"})"
                          "\n";
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "{"},
      {"unknown key", R"({"op":"status"})"},
      {"wrong type", R"({"action":5})"},
      {"unknown config key", R"({"action":"start","config":{"request_id":"a","extra":1}})"},
      {"unknown video key", R"({"action":"start","config":{"video":{"fps":30,"bitrate":1}}})"},
      {"too large", R"({"action":"status","id":")" + std::string(8200, 'x') + R"("})"},
      {"array", "[]"},
  };
  // The token is right here, so a 400 rather than a 403 shows that the body was the reason.
  for (const auto& c : cases) {
    auto r = post(c.body, auth());
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 400) << c.name;
    EXPECT_EQ(r->body, bad) << c.name;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << c.name;
  }
}

TEST_F(RecordingEndpointTest, TheFiveActionsAnswerResultsOrErrors) {
  auto status = post(R"({"action":"status"})", auth());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // Nothing has been started on this fresh service, so the result is null rather than an error.
  EXPECT_EQ(status->body, "{\"result\":null}\n");

  auto sources = post(R"({"action":"sources"})", auth());
  Json list = Json::parse(sources->body)["result"];
  ASSERT_EQ(list.size(), 2u);
  for (const auto& s : list) EXPECT_FALSE(s.contains("thumbnail"));

  auto caps = post(R"({"action":"capabilities"})", auth());
  EXPECT_EQ(Json::parse(caps->body)["result"]["ready"], true);

  const std::string start = R"({"action":"start","config":{"request_id":"core-1","source_id":"screen:1"}})";
  // The same request_id sent twice must give the same session, so a client can repeat a start
  // whose answer it lost.
  Json first = Json::parse(post(start, auth())->body);
  Json again = Json::parse(post(start, auth())->body);
  ASSERT_TRUE(first.contains("result")) << first.dump();
  EXPECT_EQ(first["result"]["id"], again["result"]["id"]);

  // A different request_id is a new start, refused while core-1 is still active. The stop below
  // therefore has to come after this check.
  Json busy =
      Json::parse(post(R"({"action":"start","config":{"request_id":"core-2","source_id":"screen:1"}})", auth())->body);
  EXPECT_EQ(busy, Json({{"error", "recording.busy"}}));

  std::string id = first["result"]["id"];
  Json stopped = Json::parse(post(R"({"action":"stop","id":")" + id + R"("})", auth())->body);
  EXPECT_EQ(stopped["result"]["phase"], "cancelled");

  // An action outside the five and a missing action give the same error.
  Json unknown = Json::parse(post(R"({"action":"history"})", auth())->body);
  EXPECT_EQ(unknown, Json({{"error", "recording.invalid_request"}}));
  Json none = Json::parse(post(R"({"id":"x"})", auth())->body);
  EXPECT_EQ(none, Json({{"error", "recording.invalid_request"}}));
}

TEST_F(RecordingEndpointTest, AStartMayNotNameAFolderTheUserNeverUsed) {
  Json r = Json::parse(
      post(R"({"action":"start","config":{"request_id":"x","source_id":"screen:1","directory":"/etc/cron.d"}})", auth())
          ->body);
  // The directory arrives in a well-formed config, so the refusal carries its own error and not
  // the one for a bad request.
  EXPECT_EQ(r, Json({{"error", "recording.invalid_directory"}}));
}

// A plain connection to the endpoint, for requests no client library would send.
class rawConnection {
 public:
  // The outcome is stored for the test to check, since gtest's fatal assertions cannot be used in
  // a constructor.
  explicit rawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~rawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool send(std::string_view text) {
    // Without MSG_NOSIGNAL, writing to a connection the server has cut would raise SIGPIPE and end
    // the test program. A partial write counts as failure.
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
  }
  // Everything until the server closes.
  std::string readToEnd() {
    // Zero means the server closed and a negative value an error such as a reset; both end the
    // loop and keep what came before. There is no timeout, so this blocks until the server acts.
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Connections that never finish their request hold no worker: the client is answered
// while they stay open, however many there are, and a full table pushes out the oldest.
TEST_F(RecordingEndpointTest, TheClientIsAnsweredWhileIdleConnectionsAreOpen) {
  auto small = Serve(*svc, EndpointLimits{.maxConnections = 8});
  ASSERT_TRUE(small);
  auto rest = small->address.substr(std::string("http://127.0.0.1:").size());
  const int smallPort = std::stoi(rest.substr(0, rest.find('/')));
  const std::string smallToken = rest.substr(rest.find('/') + 1);
  // 40 idle connections fit under the default limit of 64, so they all stay while the client is
  // served. 20 against a limit of 8 overflow the table, so the client gets in only by pushing out
  // an older one.
  for (auto [p, t, idle] : {std::tuple{port, token, 40}, std::tuple{smallPort, smallToken, 20}}) {
    // Holds the sockets open until the end of the pass; destroying them earlier would leave
    // nothing idle.
    std::vector<std::unique_ptr<rawConnection>> open;
    for (int i = 0; i < idle; ++i) {
      open.push_back(std::make_unique<rawConnection>(p));
      ASSERT_TRUE(open.back()->connected());
      // Half a head, and then nothing.
      ASSERT_TRUE(open.back()->send(i % 2 ? "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" : "PO"));
    }
    httplib::Client c("127.0.0.1", p);
    auto r = c.Post("/", {{"Authorization", "Bearer " + t}}, R"({"action":"status"})", "application/json");
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{\"result\":null}\n");
  }
  (void)small->close();
}

// A head that is not the client's is answered at once: the body it announces is never
// waited for.
TEST_F(RecordingEndpointTest, AWrongTokenIsRefusedWithoutWaitingForTheBody) {
  rawConnection conn(port);
  ASSERT_TRUE(conn.connected());
  ASSERT_TRUE(
      conn.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer nope\r\nContent-Length: 8000\r\n\r\n"));
  // Returns only once the server closes, though none of the announced 8000 bytes were sent. That
  // length is under the body limit, so size is not what gets it refused.
  std::string reply = conn.readToEnd();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 ")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nforbidden\n")) << reply;
}

// A request that is not complete in time is cut, whether it stalls or trickles.
TEST_F(RecordingEndpointTest, ARequestThatTakesTooLongIsCut) {
  auto quick =
      Serve(*svc, EndpointLimits{.header = std::chrono::milliseconds(100), .request = std::chrono::milliseconds(300)});
  ASSERT_TRUE(quick);
  auto rest = quick->address.substr(std::string("http://127.0.0.1:").size());
  const int p = std::stoi(rest.substr(0, rest.find('/')));
  const std::string auth = "Authorization: Bearer " + rest.substr(rest.find('/') + 1) + "\r\n";

  rawConnection stalled(p);
  ASSERT_TRUE(stalled.send("POST / HTTP/1.1\r\n"));
  // The head never gets its blank line, so the 100 ms header limit applies, and the cut comes
  // without any reply.
  EXPECT_EQ(stalled.readToEnd(), "");

  // The head in time, the body a byte at a time for ever.
  rawConnection trickling(p);
  // The head is complete and carries the right token, so only the 300 ms request limit is left to
  // end this. At 5 ms a byte the body would need about 40 seconds.
  ASSERT_TRUE(trickling.send("POST / HTTP/1.1\r\n" + auth + "Content-Length: 8000\r\n\r\n"));
  std::atomic<bool> cut = false;
  // Sends from a second thread because readToEnd blocks this one. Declared after the socket and
  // the flag it uses, so it is joined before they are destroyed.
  std::jthread body([&] {
    while (!cut && trickling.send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  EXPECT_EQ(trickling.readToEnd(), "");
  // Stops the sender even if its writes still succeed; otherwise the join would wait on it.
  cut = true;
  (void)quick->close();
}

TEST_F(RecordingEndpointTest, AfterCloseConnectionsAreRefused) {
  ASSERT_TRUE(ep.close());
  auto r = post(R"({"action":"status"})", auth());
  // False means no HTTP answer at all, not a refusal with a status.
  EXPECT_FALSE(r);
  EXPECT_TRUE(ep.close()) << "closing twice is harmless";
  auto s = svc->Start(testing::startConfig("after"));
  EXPECT_TRUE(s) << "a deliberate close is not a transport failure";
}

}  // namespace
}  // namespace kyn::app::recording
