#include "app/recording/recording_endpoint.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "app/recording/recording_service.h"
#include "app/recording/recording_test_support.h"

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
    if (ep.close) (void)ep.close();
    svc.reset();
  }
  httplib::Result post(const std::string& body, httplib::Headers headers) {
    httplib::Client c("127.0.0.1", port);
    return c.Post("/", headers, body, "application/json");
  }
  httplib::Headers auth() { return {{"Authorization", "Bearer " + token}}; }

  testing::TempFolder folder;
  const fs::path root = folder.path;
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
  EXPECT_NE(other->address.substr(other->address.rfind('/')), "/" + token);
  (void)other->close();
}

TEST_F(RecordingEndpointTest, EverythingButAnAuthorisedPostIsForbidden) {
  std::string wrongDigit = token;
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
  for (const auto& c : cases) {
    auto r = post(R"({"action":"status"})", c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 403) << c.name;
    EXPECT_EQ(r->body, "forbidden\n") << c.name;
  }
  httplib::Client c("127.0.0.1", port);
  auto get = c.Get("/" + token, auth());
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 403);
}

TEST_F(RecordingEndpointTest, BodiesOutsideTheThreeKeysAreRefused) {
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
  EXPECT_EQ(status->body, "{\"result\":null}\n");

  auto sources = post(R"({"action":"sources"})", auth());
  Json list = Json::parse(sources->body)["result"];
  ASSERT_EQ(list.size(), 2u);
  for (const auto& s : list) EXPECT_FALSE(s.contains("thumbnail"));

  auto caps = post(R"({"action":"capabilities"})", auth());
  EXPECT_EQ(Json::parse(caps->body)["result"]["ready"], true);

  const std::string start = R"({"action":"start","config":{"request_id":"core-1","source_id":"screen:1"}})";
  Json first = Json::parse(post(start, auth())->body);
  Json again = Json::parse(post(start, auth())->body);
  ASSERT_TRUE(first.contains("result")) << first.dump();
  EXPECT_EQ(first["result"]["id"], again["result"]["id"]);

  Json busy =
      Json::parse(post(R"({"action":"start","config":{"request_id":"core-2","source_id":"screen:1"}})", auth())->body);
  EXPECT_EQ(busy, Json({{"error", "recording.busy"}}));

  std::string id = first["result"]["id"];
  Json stopped = Json::parse(post(R"({"action":"stop","id":")" + id + R"("})", auth())->body);
  EXPECT_EQ(stopped["result"]["phase"], "cancelled");

  Json unknown = Json::parse(post(R"({"action":"history"})", auth())->body);
  EXPECT_EQ(unknown, Json({{"error", "recording.invalid_request"}}));
  Json none = Json::parse(post(R"({"id":"x"})", auth())->body);
  EXPECT_EQ(none, Json({{"error", "recording.invalid_request"}}));
}

TEST_F(RecordingEndpointTest, AStartMayNotNameAFolderTheUserNeverUsed) {
  Json r = Json::parse(
      post(R"({"action":"start","config":{"request_id":"x","source_id":"screen:1","directory":"/etc/cron.d"}})", auth())
          ->body);
  EXPECT_EQ(r, Json({{"error", "recording.invalid_directory"}}));
}

TEST_F(RecordingEndpointTest, AfterCloseConnectionsAreRefused) {
  ASSERT_TRUE(ep.close());
  auto r = post(R"({"action":"status"})", auth());
  EXPECT_FALSE(r);
  EXPECT_TRUE(ep.close()) << "closing twice is harmless";
  auto s = svc->Start(testing::startConfig("after"));
  EXPECT_TRUE(s) << "a deliberate close is not a transport failure";
}

}  // namespace
}  // namespace kyn::app::recording
