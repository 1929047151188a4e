#pragma once
// Answer of kyn-core's "initialize" request. The gateway offers the call; start-up
// never sends it.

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
