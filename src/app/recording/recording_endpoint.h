#pragma once
// kyn-core's way to record the screen: a loopback HTTP endpoint with five actions on
// the recording service, open only to a holder of this run's token.

#include <functional>
#include <optional>
#include <string>

#include "app/recording/recording_records.h"
#include "base/error.h"

namespace kyn::app::recording {

class Service;

struct Endpoint {
  // "http://127.0.0.1:<port>/<token>"; never logged.
  std::string address;
  // Closes the socket and every connection; safe to call more than once.
  std::function<Status()> close;
};

// One request body: {"action", "id", "config"}, each optional.
struct EndpointRequest {
  std::string action;
  std::optional<Config> config;
  std::string id;
};
// Only the first JSON value counts; any key or type outside the three is refused, and so
// is an empty body or one of more than 8 KiB.
std::optional<EndpointRequest> decodeEndpointRequest(const std::string& body);

// Listens on 127.0.0.1 (a port the system picks) and serves in the background.
Result<Endpoint> Serve(Service& service);

}  // namespace kyn::app::recording
