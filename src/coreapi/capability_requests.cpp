/*
 * Writes the small request params as JSON objects, and both writes and reads the one-member
 * results. The requests have no from_json here.
 */
#include "coreapi/capability_requests.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;

// Starting from an object makes an empty draft go out as {} and not as null.
void to_json(Json& j, const RefineInputRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "draft", v.Draft);
}

// With just a Name of "x" this gives {"name":"x","enabled":false}.
void to_json(Json& j, const UpsertMCPRequest& v) {
  j = Json{{"name", v.Name}};
  PutOmitEmpty(j, "type", v.Type);
  PutOmitEmpty(j, "target", v.Target);
  j["enabled"] = v.Enabled;
}

// Raw goes in as a string, so the document it holds is escaped as text and not nested as JSON.
void to_json(Json& j, const ImportMCPJSONRequest& v) {
  j = Json{{"raw", v.Raw}};
}

void to_json(Json& j, const MCPNameRequest& v) {
  j = Json{{"name", v.Name}};
}

void to_json(Json& j, const SetMCPEnabledRequest& v) {
  j = Json{{"name", v.Name}, {"enabled", v.Enabled}};
}

void to_json(Json& j, const LSPLanguageRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "language", v.Language);
}

void to_json(Json& j, const TextResult& v) {
  j = Json{{"text", v.Text}};
}

void to_json(Json& j, const MessageResult& v) {
  j = Json{{"message", v.Message}};
}

void to_json(Json& j, const CountResult& v) {
  j = Json{{"count", v.Count}};
}

void from_json(const Json& j, TextResult& v) {
  Get(j, "text", v.Text);
}

void from_json(const Json& j, MessageResult& v) {
  Get(j, "message", v.Message);
}

void from_json(const Json& j, CountResult& v) {
  Get(j, "count", v.Count);
}

}  // namespace kyn::coreapi
