// Bound-call request bodies the page runtime posts to the app's own scheme: every body
// gets a 200 with {"result"} or {"error"}, or a 400 for what is not a JSON object; a
// method runs only with arguments of its own types.

#include "shell/runtime.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::shell;

namespace {

struct Page {
  Registry registry{"kyn/internal/app"};
  Handler handler;
  Page() {
    (void)registry.Register("Svc.Echo", [](const Json& a) -> Result<Json> { return a; });
    // The argument types bound methods take.
    (void)registry.Bind(
        "Svc.Typed",
        [](std::string s, int64_t n, bool b, double d, std::vector<std::string> list, int i) -> Result<Json> {
          return Json{{"s", s}, {"n", n}, {"b", b}, {"d", d}, {"list", list}, {"i", i}};
        });
    (void)registry.Bind("Svc.Object", [](Json object, uint64_t u) -> Result<Json> {
      return Json{{"o", object}, {"u", u}};
    });
    handler = FrameworkHandler(
        registry, [](const std::string&, const std::string& op) -> Result<Json> { return Json(op); }, nullptr);
  }
};

}  // namespace

KYN_FUZZ_TARGET(bound_call) {
  static Page page;
  shell::Request req;
  req.method = "POST";
  req.path = std::string(kRuntimePath);
  req.headers.Add("Content-Type", "application/json");
  req.headers.Add("X-Wails-Runtime", "call");
  req.headers.Add("Referer", "wails://localhost/chat");
  req.body = std::string(fuzz::Bytes(data, size));
  req.window = "main";
  req.trusted = true;
  shell::Response res;
  page.handler(req, res);
  if (res.status == 400) {
    auto body = ParseJson(req.body);
    FUZZ_CHECK(!body || !body->is_object(), "a JSON object body was refused as malformed");
    return 0;
  }
  FUZZ_CHECK(res.status == 200, "a call answered " + std::to_string(res.status));
  auto answer = ParseJson(res.body);
  FUZZ_CHECK(
      answer && answer->is_object() && answer->size() == 1 && (answer->contains("result") || answer->contains("error")),
      "a call's answer is neither a result nor an error: " + res.body);
  return 0;
}
