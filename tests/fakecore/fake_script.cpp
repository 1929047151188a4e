/*
 * Turns a scripted reply into a concrete one using the request being answered. PickReply chooses
 * the step for a method and call number; Render rebuilds a JSON value, sending string values
 * through renderString, which resolves placeholders with lookup. The two entry points are
 * independent and keep no state, so the caller supplies the call number.
 */
#include "tests/fakecore/fake_script.h"

#include <unistd.h>
#include <cstdlib>

namespace kyn::fakecore {

namespace {

// Only params and env use the text after the first dot; for the other names it is ignored, so
// "id.x" gives the id.
Json lookup(const std::string& path, const TemplateContext& ctx) {
  auto dot = path.find('.');
  std::string head = path.substr(0, dot);
  std::string rest = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (head == "id") return ctx.id;
  if (head == "method") return ctx.method;
  if (head == "seq") return ctx.seq;
  if (head == "pid") return static_cast<int>(::getpid());
  if (head == "env") {
    const char* v = std::getenv(rest.c_str());
    return v ? Json(v) : Json(nullptr);
  }
  if (head != "params") return nullptr;
  Json cur = ctx.params;
  size_t start = 0;
  // For "params.a.0" rest is "a.0": the first pass steps into member "a", the second takes array
  // element 0. A trailing dot leaves one last empty key, which only an object member named "" can
  // match.
  while (!rest.empty() && start <= rest.size()) {
    size_t end = rest.find('.', start);
    std::string key = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (cur.is_object() && cur.contains(key)) {
      cur = cur[key];
    } else if (cur.is_array() && !key.empty() && key.find_first_not_of("0123456789") == std::string::npos &&
               std::stoul(key) < cur.size()) {
      cur = cur[std::stoul(key)];
    } else {
      return nullptr;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return cur;
}

std::string asText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

Json renderString(const std::string& s, const TemplateContext& ctx) {
  // "{{seq}}" passes and stays a number. "{{id}}{{seq}}" has a second opening, so it is joined as
  // text below.
  if (s.size() > 4 && s.rfind("{{", 0) == 0 && s.find("{{", 2) == std::string::npos &&
      s.compare(s.size() - 2, 2, "}}") == 0 && s.find("}}") == s.size() - 2)
    return lookup(s.substr(2, s.size() - 4), ctx);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = s.find("{{", pos);
    size_t close = open == std::string::npos ? open : s.find("}}", open + 2);
    // An opening without a closing is copied out literally.
    if (close == std::string::npos) {
      out += s.substr(pos);
      return out;
    }
    out += s.substr(pos, open - pos);
    out += asText(lookup(s.substr(open + 2, close - open - 2), ctx));
    pos = close + 2;
  }
}

}  // namespace

Json Render(const Json& tmpl, const TemplateContext& ctx) {
  if (tmpl.is_string()) return renderString(tmpl.get<std::string>(), ctx);
  if (tmpl.is_object()) {
    Json out = Json::object();
    for (auto it = tmpl.begin(); it != tmpl.end(); ++it) out[it.key()] = Render(it.value(), ctx);
    return out;
  }
  if (tmpl.is_array()) {
    Json out = Json::array();
    for (const auto& v : tmpl) out.push_back(Render(v, ctx));
    return out;
  }
  return tmpl;
}

Json PickReply(const Json& script, const std::string& method, int seq) {
  const Json* entry = nullptr;
  if (script.contains("methods") && script["methods"].contains(method))
    entry = &script["methods"][method];
  else if (script.contains("default"))
    entry = &script["default"];
  if (!entry) return nullptr;
  if (!entry->is_array()) return *entry;
  if (entry->empty()) return nullptr;
  // With three entries, call 5 gives min(4, 2) = 2, the last one. The empty list has returned
  // already, so size() - 1 cannot wrap.
  size_t i = std::min(static_cast<size_t>(seq > 0 ? seq - 1 : 0), entry->size() - 1);
  return (*entry)[i];
}

}  // namespace kyn::fakecore
