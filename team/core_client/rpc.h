#pragma once
// The one operation every kyn-team transport offers: send a request, return the
// "result" of its answer.

#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace kyn::team::core_client {

class Rpc {
 public:
  virtual ~Rpc() = default;
  virtual Result<Json> call(std::string_view method, const Json& params) = 0;
};

// The agent methods: the only ones that may leave kyn-team; anything else is refused
// before it is sent.
inline constexpr std::string_view kAgentRun = "agent/run";
inline constexpr std::string_view kAgentInput = "agent/input";
inline constexpr std::string_view kAgentControl = "agent/control";
bool IsTeamMethod(std::string_view method);
inline constexpr const char* kOutsideAllowlist = "method outside team allowlist";
inline constexpr const char* kCoreRpcError = "core RPC error (details withheld; inspect core log)";
// Largest answer line or frame body, in bytes.
inline constexpr size_t kMaxMessage = 8 * 1024 * 1024;

}  // namespace kyn::team::core_client
