#pragma once
// Params and small results of kyn-core's MCP, language-server, extension, version,
// refinement and plugin market methods. The listed records themselves are in capabilities.h and
// usage.h.

#include <cstdint>
#include <string>

#include "base/record_fields.h"

namespace kyn::coreapi {

struct RefineInputRequest {
  std::string Draft;  // omit

  bool operator==(const RefineInputRequest&) const = default;
};
KYN_RECORD_FIELDS(RefineInputRequest, json::Field("draft", &Self::Draft, json::Emit::OmitEmpty));

// The members of MCPServer that the application sets, in MCPServer's order; the
// others are always empty and so left out.
struct UpsertMCPRequest {
  std::string Name;      // always present
  std::string Type;      // omit
  std::string Target;    // omit
  bool Enabled = false;  // always present

  bool operator==(const UpsertMCPRequest&) const = default;
};
KYN_RECORD_FIELDS(UpsertMCPRequest, json::Field("name", &Self::Name),
                  json::Field("type", &Self::Type, json::Emit::OmitEmpty),
                  json::Field("target", &Self::Target, json::Emit::OmitEmpty), json::Field("enabled", &Self::Enabled));

struct ImportMCPJSONRequest {
  std::string Raw;  // always present: a JSON document, as text

  bool operator==(const ImportMCPJSONRequest&) const = default;
};
KYN_RECORD_FIELDS(ImportMCPJSONRequest, json::Field("raw", &Self::Raw));

struct MCPNameRequest {
  std::string Name;  // always present

  bool operator==(const MCPNameRequest&) const = default;
};
KYN_RECORD_FIELDS(MCPNameRequest, json::Field("name", &Self::Name));

// Also the shape of SetExtensionEnabledRequest (skills and plugins).
struct SetMCPEnabledRequest {
  std::string Name;
  bool Enabled = false;  // always present

  bool operator==(const SetMCPEnabledRequest&) const = default;
};
KYN_RECORD_FIELDS(SetMCPEnabledRequest, json::Field("name", &Self::Name), json::Field("enabled", &Self::Enabled));
using SetExtensionEnabledRequest = SetMCPEnabledRequest;

struct LSPLanguageRequest {
  std::string Language;  // omit

  bool operator==(const LSPLanguageRequest&) const = default;
};
KYN_RECORD_FIELDS(LSPLanguageRequest, json::Field("language", &Self::Language, json::Emit::OmitEmpty));

// {"text"}: refinement and cost summary.
struct TextResult {
  std::string Text;
};
KYN_RECORD_FIELDS(TextResult, json::Field("text", &Self::Text));
// {"message"}: the language-server actions.
struct MessageResult {
  std::string Message;
};
KYN_RECORD_FIELDS(MessageResult, json::Field("message", &Self::Message));
// {"count"}: clearing versions and cleaning up tasks.
struct CountResult {
  int64_t Count = 0;
};
KYN_RECORD_FIELDS(CountResult, json::Field("count", &Self::Count));

// The signed-in account as a plugin market request gives it to kyn-core.
struct PluginMarketAccess {
  std::string origin, subjectId, accountToken, marketToken, applicationId, environmentId, hostVersion;
  bool localOnly = false;
  std::string proxyUrl, uiIsolation;
};
KYN_RECORD_FIELDS(PluginMarketAccess, KYN_FIELD(origin), KYN_FIELD(subjectId), KYN_FIELD(accountToken),
                  KYN_FIELD(marketToken), KYN_FIELD(applicationId), KYN_FIELD(environmentId), KYN_FIELD(hostVersion),
                  KYN_FIELD(localOnly, json::Emit::OmitEmpty), KYN_FIELD(proxyUrl, json::Emit::OmitEmpty),
                  KYN_FIELD(uiIsolation, json::Emit::OmitEmpty));

// The params of every plugin market operation the page asks for.
struct PluginMarketRequest {
  PluginMarketAccess Access;   // "access"
  Json Data = Json::object();  // "data": the page's payload, whose shape is kyn-core's
};
KYN_RECORD_FIELDS(PluginMarketRequest, json::Field("access", &Self::Access), json::Field("data", &Self::Data));

}  // namespace kyn::coreapi
