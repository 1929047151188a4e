#pragma once
// JSON-RPC 2.0 over lines: the transport to the daemon's socket and, in bridge
// mode, to the process that started kyn-team over its standard input and output.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/files.h"
#include "team/core_client/io.h"
#include "team/core_client/rpc.h"

namespace kyn::team::core_client {

class Lines : public Rpc {
 public:
  // Borrows both descriptors (standard input and output in bridge mode).
  Lines(int in, int out) : reader_(in), out_(out) {}
  // Owns both handles (a daemon connection and a second handle on it). `ended`, when set,
  // is the error of a peer that closes the connection before it answers.
  Lines(UniqueFd in, UniqueFd out, std::optional<Error> ended = std::nullopt)
      : ownedIn_(std::move(in)),
        ownedOut_(std::move(out)),
        reader_(ownedIn_.Get()),
        out_(ownedOut_.Get()),
        ended_(std::move(ended)) {}

  Result<Json> call(std::string_view method, const Json& params) override;

 private:
  UniqueFd ownedIn_, ownedOut_;
  BufferedReader reader_;
  int out_;
  std::optional<Error> ended_;
  uint64_t counter_ = 0;
};

// The result of an answer to request `id`, or why it is refused.
Result<Json> decode_response(const Json& answer, uint64_t id);

inline constexpr const char* kInvalidBridgeFrame = "invalid bridge frame";

}  // namespace kyn::team::core_client
