/*
 * Converts InitializeResult to and from JSON; both directions have to use the same four keys, or a
 * written answer would not read back equal.
 */
#include "adapter/gateway_initialize.h"

#include "coreapi/codec.h"

namespace kyn::jsonrpc {

void to_json(Json& j, const InitializeResult& v) {
  // Starts from a fresh object, so anything `j` held before is dropped.
  j = Json::object();
  j["server_name"] = v.ServerName;
  j["protocol_version"] = v.ProtocolVersion;
  j["methods"] = v.Methods;
  // Adds no key when Capabilities is empty, unlike the three members above, which are written even
  // when empty.
  coreapi::wire::PutObjectOmit(j, "capabilities", v.Capabilities);
}

void from_json(const Json& j, InitializeResult& v) {
  json::Get(j, "server_name", v.ServerName);
  json::Get(j, "protocol_version", v.ProtocolVersion);
  json::Get(j, "methods", v.Methods);
  coreapi::wire::GetObject(j, "capabilities", v.Capabilities);
}

}  // namespace kyn::jsonrpc
