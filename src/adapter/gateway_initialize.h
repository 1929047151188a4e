#pragma once
// Answer of kyn-core's "initialize" request, which kyn-gui does not send; the demo
// kyn-core's answer is checked against it.

#include <string>
#include <vector>

#include "base/json.h"

namespace kyn::jsonrpc {

struct InitializeResult {
  std::string ServerName;            // "server_name"
  std::string ProtocolVersion;       // "protocol_version"
  std::vector<std::string> Methods;  // "methods"
  Json Capabilities;                 // "capabilities", omit when empty

  bool operator==(const InitializeResult&) const = default;
};

void to_json(Json& j, const InitializeResult& v);
void from_json(const Json& j, InitializeResult& v);

}  // namespace kyn::jsonrpc
