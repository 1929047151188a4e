#pragma once
// Params and small results of kyn-core's MCP, language-server, extension, version
// and refinement methods. The listed records themselves are in capabilities.h and
// usage.h.

#include <cstdint>
#include <string>

#include "base/json.h"

namespace kyn::coreapi {

struct RefineInputRequest {
  std::string Draft;  // omit

  bool operator==(const RefineInputRequest&) const = default;
};

// The members of MCPServer that the application sets, in MCPServer's order; the
// others are always empty and so left out.
struct UpsertMCPRequest {
  std::string Name;      // always present
  std::string Type;      // omit
  std::string Target;    // omit
  bool Enabled = false;  // always present

  bool operator==(const UpsertMCPRequest&) const = default;
};

struct ImportMCPJSONRequest {
  std::string Raw;  // always present: a JSON document, as text

  bool operator==(const ImportMCPJSONRequest&) const = default;
};

struct MCPNameRequest {
  std::string Name;  // always present

  bool operator==(const MCPNameRequest&) const = default;
};

// Also the shape of SetExtensionEnabledRequest (skills and plugins).
struct SetMCPEnabledRequest {
  std::string Name;
  bool Enabled = false;  // always present

  bool operator==(const SetMCPEnabledRequest&) const = default;
};
using SetExtensionEnabledRequest = SetMCPEnabledRequest;

struct LSPLanguageRequest {
  std::string Language;  // omit

  bool operator==(const LSPLanguageRequest&) const = default;
};

// {"text"}: refinement and cost summary.
struct TextResult {
  std::string Text;
};
// {"message"}: the language-server actions.
struct MessageResult {
  std::string Message;
};
// {"count"}: clearing versions and cleaning up tasks.
struct CountResult {
  int64_t Count = 0;
};

void to_json(Json& j, const RefineInputRequest& v);
void to_json(Json& j, const TextResult& v);
void to_json(Json& j, const MessageResult& v);
void to_json(Json& j, const CountResult& v);
void to_json(Json& j, const UpsertMCPRequest& v);
void to_json(Json& j, const ImportMCPJSONRequest& v);
void to_json(Json& j, const MCPNameRequest& v);
void to_json(Json& j, const SetMCPEnabledRequest& v);
void to_json(Json& j, const LSPLanguageRequest& v);
void from_json(const Json& j, TextResult& v);
void from_json(const Json& j, MessageResult& v);
void from_json(const Json& j, CountResult& v);

}  // namespace kyn::coreapi
