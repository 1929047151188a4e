/*
 * Serves the page runtime on the app origin and builds the script text that carries events into
 * pages. FrameworkHandler is the entry for requests: it answers the runtime endpoint and the
 * runtime module itself and passes other paths on. HandleRuntimeCall checks method, page trust,
 * headers and body in that order before a bound method or window operation can run. Once the body
 * is accepted, failures travel as an error object with status 200. EventScript relies on
 * JsonForScript to make its data fit inside JavaScript source.
 */
#include "shell/runtime.h"

#include <utility>

#include "base/log.h"

namespace kyn::shell {

extern "C" {
// From the assembler file that embeds the page scripts.
extern const char kyn_shell_runtime_js_start[];
// Just the addresses of these symbols matter: a script's length is its end address minus its start
// address, so the text needs no closing zero.
extern const char kyn_shell_runtime_js_end[];
extern const char kyn_shell_page_shim_js_start[];
extern const char kyn_shell_page_shim_js_end[];
extern const char kyn_shell_top_frame_js_start[];
extern const char kyn_shell_top_frame_js_end[];
}

std::string_view RuntimeModuleSource() {
  return {kyn_shell_runtime_js_start, static_cast<size_t>(kyn_shell_runtime_js_end - kyn_shell_runtime_js_start)};
}

std::string_view PageShimSource() {
  return {kyn_shell_page_shim_js_start, static_cast<size_t>(kyn_shell_page_shim_js_end - kyn_shell_page_shim_js_start)};
}

std::string_view TopFrameScriptSource() {
  return {kyn_shell_top_frame_js_start, static_cast<size_t>(kyn_shell_top_frame_js_end - kyn_shell_top_frame_js_start)};
}

std::string JsonForScript(const Json& value) {
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw.
  std::string s = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // U+2028/U+2029 end lines in older script parsers; "</" could close a script tag.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Each separator is three bytes in UTF-8, so i moves 2 here and 1 in the loop header. Outside
    // strings JSON holds none of the sequences replaced here, so the escapes land inside strings
    // and keep their meaning.
    if (s.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (s.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/') {
      // "\/" is a JSON escape for "/", so the parsed value is unchanged.
      out += "<\\/";
      i += 1;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string EventScript(std::string_view name, const Json& data) {
  Json ev = Json::object();
  ev["name"] = std::string(name);
  ev["data"] = data;
  // The && chain makes the script do nothing in a page where the runtime is not set up yet; the
  // event is then dropped there.
  return "window._wails&&window._wails.dispatchEvent&&window._wails.dispatchEvent(" + JsonForScript(ev) + ");";
}

namespace {

bool OnOwnOrigin(std::string_view url) {
  return url.starts_with(kOrigin) && url.size() > kOrigin.size() && url[kOrigin.size()] == '/';
}

}  // namespace

std::string ForeignCallerReason(const Headers& h) {
  // WebKitGTK leaves Origin out of same-origin requests to a custom scheme and
  // sends "null" or the frame's origin otherwise; no-cors requests carry none.
  if (h.Has("Origin") && h.Get("Origin") != kOrigin) return "call from origin " + h.Get("Origin");
  // Fetch metadata, where the engine sends it.
  if (h.Has("Sec-Fetch-Site") && h.Get("Sec-Fetch-Site") != "same-origin")
    return "call from a " + h.Get("Sec-Fetch-Site") + " page";
  // A missing header passes, but one that is present with an empty value is refused.
  if (std::string mode = h.Get("Sec-Fetch-Mode"); h.Has("Sec-Fetch-Mode") && mode != "cors" && mode != "same-origin")
    return "call in fetch mode " + mode;
  if (h.Has("Sec-Fetch-Dest") && h.Get("Sec-Fetch-Dest") != "empty") return "call for a " + h.Get("Sec-Fetch-Dest");
  // With no Origin, the referrer is the engine's word on which document asked;
  // the runtime module asks for it to be sent.
  if (!h.Has("Origin") && !OnOwnOrigin(h.Get("Referer"))) return "call from a document not of the app's origin";
  if (h.Get(kRuntimeCallHeader) != "call") return "call without the runtime header";
  return "";
}

namespace {

void Answer(Response& res, Json body) {
  res.JsonBody(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void HandleRuntimeCall(const Registry& registry, const WindowOperation& windowOp, const Request& req, Response& res) {
  if (req.method != "POST") {
    res.Text(405, "runtime calls must be POST");
    return;
  }
  if (!req.trusted) {
    res.Text(403, "only the application's own pages may call the runtime");
    return;
  }
  // The exact reason goes to the log, while the page gets the same general text as an untrusted
  // one.
  if (std::string why = ForeignCallerReason(req.headers); !why.empty()) {
    log::Warn("shell.runtime.foreign_call_refused", {{"window", req.window}, {"reason", why}});
    res.Text(403, "only the application's own pages may call the runtime");
    return;
  }
  auto parsed = ParseJson(req.body);
  if (!parsed || !parsed->is_object()) {
    res.Text(400, "runtime call body must be a JSON object");
    return;
  }
  const Json& body = *parsed;
  std::string kind = json::String(body, "kind");
  // Starts as a failure, so a kind that matches neither branch is answered with this error.
  Result<Json> result = Fail("unknown runtime call kind: " + kind);
  if (kind == "call") {
    std::string name = json::String(body, "name");
    // A call without "args" counts as a call with no arguments.
    const Json args = body.contains("args") ? body["args"] : Json::array();
    result = registry.Call(name, args);
  } else if (kind == "window") {
    std::string op = json::String(body, "op");
    // The window comes from the request and not from the body, so a page cannot name another
    // window.
    result = windowOp ? windowOp(req.window, op) : Fail("window operations are not available");
  }
  if (result)
    Answer(res, Json{{"result", std::move(*result)}});
  else
    Answer(res, Json{{"error", registry.EncodeError(result.error())}});
}

}  // namespace

// The handler keeps a reference to `registry`, which must outlive it; `windowOp` and `next` are
// moved in and owned.
Handler FrameworkHandler(const Registry& registry, WindowOperation windowOp, Handler next) {
  return [&registry, windowOp = std::move(windowOp), next = std::move(next)](const Request& req, Response& res) {
    // The match is exact, so "/wails/runtime/" goes to `next`.
    if (req.path == kRuntimePath) {
      HandleRuntimeCall(registry, windowOp, req, res);
      return;
    }
    if (req.path == kRuntimeModulePath) {
      res.status = 200;
      res.headers.Set("Content-Type", "text/javascript; charset=utf-8");
      res.headers.Set("Cache-Control", "no-cache");
      res.body.assign(RuntimeModuleSource());
      return;
    }
    if (next)
      next(req, res);
    else
      res.Text(404, "not found: " + req.path);
  };
}

}  // namespace kyn::shell
