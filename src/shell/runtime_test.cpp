/*
 * Sends hand-built requests through FrameworkHandler and checks the responses, with no web engine
 * involved. Fixture joins a registry, a window operation that records its calls and a fallback
 * that echoes the path, so a test can tell which of the three a request reached. Fixture's Send
 * imitates a call from the app's own page. The origin test sets its headers itself and checks both
 * ForeignCallerReason and the whole handler. The last tests cover the served module and the text
 * of event scripts.
 */
#include "shell/runtime.h"

#include <gtest/gtest.h>

namespace kyn::shell {
namespace {

// The handler refers to this object's registry and ops, so a Fixture must stay where it was built
// and not be copied or moved. Methods registered after construction still work, because the
// handler holds the registry by reference.
struct Fixture {
  Registry registry{"kyn/internal/app"};
  std::vector<std::string> ops;
  Handler handler;
  Fixture() {
    EXPECT_TRUE(registry.Register("Svc.Echo", [](const Json& a) -> Result<Json> { return a; }));
    EXPECT_TRUE(registry.Register("Svc.Fail", [](const Json&) -> Result<Json> { return Fail("nope"); }));
    handler = FrameworkHandler(
        registry,
        [this](const std::string& window, const std::string& op) -> Result<Json> {
          // Recorded before the operation is chosen, so failing operations show up in `ops` too.
          ops.push_back(window + ":" + op);
          if (op == "isMaximised") return Json(true);
          if (op == "explode") return Fail("unknown window operation: explode");
          return Json(nullptr);
        },
        [](const Request& req, Response& res) { res.Text(200, "next:" + req.path); });
  }
  // Adds headers that pass the origin checks, so a refusal in a test that uses Send comes from the
  // method, the trust flag or the body.
  Response Send(std::string method, std::string path, std::string body, bool trusted = true) {
    Request req;
    // What the engine sends with a call from the runtime module on our page.
    req.headers.Add("Content-Type", "application/json");
    req.headers.Add("X-Wails-Runtime", "call");
    req.headers.Add("Referer", "wails://localhost/chat");
    req.method = std::move(method);
    req.path = std::move(path);
    req.body = std::move(body);
    req.window = "main";
    req.trusted = trusted;
    Response res;
    handler(req, res);
    return res;
  }
};

TEST(Runtime, AnswersCallsAndWindowOperations) {
  Fixture f;
  struct Case {
    std::string body;
    Json want;
  };
  // Svc.Echo returns its argument array, which shows what reached the method: a body without
  // "args" gives the same empty array as "args":[]. An error without a code has a null cause. The
  // unknown method's error carries a code, so its cause is an object with empty category and
  // reason.
  const std::vector<Case> cases = {
      {R"({"kind":"call","name":"Svc.Echo","args":[1,"two",{"three":3}]})",
       Json{{"result", Json::array({1, "two", Json{{"three", 3}}})}}},
      {R"({"kind":"call","name":"kyn/internal/app.Svc.Echo","args":[]})", Json{{"result", Json::array()}}},
      {R"({"kind":"call","name":"Svc.Echo"})", Json{{"result", Json::array()}}},
      {R"({"kind":"call","name":"Svc.Fail","args":[]})",
       Json{{"error", Json{{"message", "nope"}, {"cause", nullptr}}}}},
      {R"({"kind":"call","name":"Svc.None","args":[]})",
       Json{{"error",
             Json{{"message", "unknown bound method: Svc.None"},
                  {"cause",
                   Json{{"ErrorCategory", ""}, {"Reason", ""}, {"Data", Json{{"code", "shell.unknown_method"}}}}}}}}},
      {R"({"kind":"window","op":"isMaximised"})", Json{{"result", true}}},
      {R"({"kind":"window","op":"minimise"})", Json{{"result", nullptr}}},
      {R"({"kind":"window","op":"explode"})",
       Json{{"error", Json{{"message", "unknown window operation: explode"}, {"cause", nullptr}}}}},
      {R"({"kind":"bogus"})",
       Json{{"error", Json{{"message", "unknown runtime call kind: bogus"}, {"cause", nullptr}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = f.Send("POST", "/wails/runtime", c.body);
    // Rows that expect an error also want 200, since the failure is told in the body.
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
    auto got = ParseJson(res.body);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
  // One entry per window row, in table order; "main" is the window name that Send puts in the
  // request.
  EXPECT_EQ(f.ops, (std::vector<std::string>{"main:isMaximised", "main:minimise", "main:explode"}));
}

TEST(Runtime, RefusesWhatIsNotACallFromOurPages) {
  Fixture f;
  bool called = false;
  ASSERT_TRUE(f.registry.Register("Svc.Spy", [&called](const Json&) -> Result<Json> {
    called = true;
    return Json(nullptr);
  }));
  // A valid call, so the untrusted request below can be refused for its trust flag alone.
  const std::string call = R"({"kind":"call","name":"Svc.Spy","args":[]})";
  EXPECT_EQ(f.Send("POST", "/wails/runtime", call, /*trusted=*/false).status, 403);
  EXPECT_EQ(f.Send("GET", "/wails/runtime", "").status, 405);
  EXPECT_EQ(f.Send("POST", "/wails/runtime", "not json").status, 400);
  // Valid JSON, yet refused, because the body has to be an object.
  EXPECT_EQ(f.Send("POST", "/wails/runtime", "[1]").status, 400);
  EXPECT_FALSE(called);
  // The runtime path with a trailing slash is no runtime call.
  EXPECT_EQ(f.Send("POST", "/wails/runtime/", call).body, "next:/wails/runtime/");
}

// Header sets as WebKitGTK sends them: no Origin for same-origin requests to the
// scheme, "null" or the frame's origin for cors requests from other frames, and
// neither for no-cors ones; fetch metadata as other engines send it.
TEST(Runtime, RefusesCallsFromOtherOrigins) {
  using H = std::vector<std::pair<std::string, std::string>>;
  // The smallest header set that is accepted: the runtime header and a referrer on our origin,
  // with no Origin.
  const H own = {{"X-Wails-Runtime", "call"}, {"Referer", "wails://localhost/"}};
  // Adds headers to the accepted set, so a refused row built this way is refused because of what
  // it adds.
  auto with = [&](H extra) {
    H h = own;
    for (auto& e : extra) h.push_back(e);
    return h;
  };
  struct Case {
    std::string name;
    H headers;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"our page", own, true},
      {"our page, deeper path", {{"X-Wails-Runtime", "call"}, {"Referer", "wails://localhost/chat?x=1"}}, true},
      {"our origin named", with({{"Origin", "wails://localhost"}}), true},
      {"fetch metadata of our page",
       with({{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}}), true},
      {"origin header in another case", with({{"origin", "wails://localhost"}}), true},
      {"no-cors from a data: frame", {{"Referer", "data:text/html,<script>"}}, false},
      {"no-cors from a sandboxed srcdoc", {{"Referer", "about:srcdoc"}}, false},
      {"no-cors from a loopback page", {{"Referer", "http://127.0.0.1:8080/frame"}}, false},
      {"no-cors with no referrer", {}, false},
      {"cors from an opaque origin", with({{"Origin", "null"}}), false},
      {"cors from a loopback page", with({{"Origin", "http://127.0.0.1:8080"}}), false},
      {"origin that only starts like ours", with({{"Origin", "wails://localhost.evil"}}), false},
      {"empty origin", with({{"Origin", ""}}), false},
      {"referrer on a look-alike host", {{"X-Wails-Runtime", "call"}, {"Referer", "wails://localhost.evil/"}}, false},
      {"referrer with a user part", {{"X-Wails-Runtime", "call"}, {"Referer", "wails://localhost@evil/"}}, false},
      {"our referrer without the runtime header", {{"Referer", "wails://localhost/"}}, false},
      {"runtime header with another value", {{"X-Wails-Runtime", "1"}, {"Referer", "wails://localhost/"}}, false},
      {"cross-site metadata", with({{"Sec-Fetch-Site", "cross-site"}}), false},
      {"same-site metadata", with({{"Sec-Fetch-Site", "same-site"}}), false},
      {"metadata of a user navigation", with({{"Sec-Fetch-Site", "none"}}), false},
      {"no-cors mode", with({{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "no-cors"}}), false},
      {"form navigation", with({{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers h;
    for (const auto& [k, v] : c.headers) h.Add(k, v);
    // Checks the header rule by itself; the rest of the loop body repeats the row through the full
    // handler.
    EXPECT_EQ(ForeignCallerReason(h).empty(), c.allowed) << ForeignCallerReason(h);

    // The endpoint itself: a refused call never reaches the bound method.
    Fixture f;
    bool called = false;
    ASSERT_TRUE(f.registry.Register("Svc.Spy", [&called](const Json&) -> Result<Json> {
      called = true;
      return Json(nullptr);
    }));
    // Built by hand because Send would add its own accepted headers to those of the row.
    Request req;
    req.method = "POST";
    req.path = "/wails/runtime";
    req.body = R"({"kind":"call","name":"Svc.Spy","args":[]})";
    // Trusted in all rows, so a 403 can come from the headers alone.
    req.trusted = true;
    req.headers = h;
    Response res;
    f.handler(req, res);
    EXPECT_EQ(res.status, c.allowed ? 200 : 403);
    // The status alone would not show whether the method ran before the refusal.
    EXPECT_EQ(called, c.allowed);
  }
}

TEST(Runtime, ServesTheModuleAndPassesOtherPaths) {
  Fixture f;
  // The module is served even to an untrusted request; the caller checks guard the runtime
  // endpoint alone.
  auto mod = f.Send("GET", "/wails/runtime.js", "", /*trusted=*/false);
  EXPECT_EQ(mod.status, 200);
  // Set as "Content-Type" and read in lower case, so header lookup must ignore case.
  EXPECT_EQ(mod.headers.Get("content-type"), "text/javascript; charset=utf-8");
  // Finding known text shows that the embedded start and end symbols enclose the expected script.
  EXPECT_NE(mod.body.find("export const Call"), std::string::npos);
  EXPECT_NE(PageShimSource().find("dispatchEvent"), std::string::npos);
  EXPECT_EQ(f.Send("GET", "/index.html", "").body, "next:/index.html");
}

TEST(Runtime, EventScriptsAreSafeExpressions) {
  std::string s = EventScript("kyn:bridge:heartbeat", Json{{"t", "a\u2028b</script>\"q\""}});
  EXPECT_EQ(s.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(s.find("</script>"), std::string::npos);
  EXPECT_NE(s.find(R"({"name":"kyn:bridge:heartbeat","data":{"t":"a\u2028b<\/script>\"q\""}})"), std::string::npos)
      << s;
  // Invalid UTF-8 must not throw out of Emit.
  EXPECT_NO_THROW(EventScript("x", Json(std::string("\xff\xfe"))));
}

}  // namespace
}  // namespace kyn::shell
