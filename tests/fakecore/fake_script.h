#pragma once
// The fake core's script: what to answer per method, and the templating of values
// from the request. The format is described in README.md.

#include <nlohmann/json.hpp>
#include <string>

namespace kyn::fakecore {

using Json = nlohmann::ordered_json;

// What a template may refer to: {{id}}, {{method}}, {{params}}, {{params.a.b}},
// {{seq}}, {{pid}}, {{env.NAME}}.
struct TemplateContext {
  Json id;
  std::string method;
  Json params;
  int seq = 0;
};

// A string that is exactly one placeholder becomes that value (keeping its type);
// placeholders inside longer strings are replaced by their text. Unknown ones give null/"".
Json Render(const Json& tmpl, const TemplateContext& ctx);

// The reply step for the n-th call (1-based) of a method: the entry itself, or from a
// list the n-th entry, the last one repeating. Null when the script has none.
Json PickReply(const Json& script, const std::string& method, int seq);

}  // namespace kyn::fakecore
