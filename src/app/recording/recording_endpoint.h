#pragma once
// kyn-core's way to record the screen: a loopback HTTP endpoint with five actions on
// the recording service, open only to a holder of this run's token.

#include <chrono>
#include <cstddef>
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

// How long a connection may take, from its start, to send its request; those that
// do not finish in time are cut. At most `maxConnections` wait at once: a new one
// pushes out the oldest, so idle connections never lock out the client.
struct EndpointLimits {
  std::chrono::milliseconds header = std::chrono::seconds(3);
  std::chrono::milliseconds request = std::chrono::seconds(10);
  std::chrono::milliseconds write = std::chrono::seconds(120);
  size_t maxConnections = 64;
};

// Listens on 127.0.0.1 (a port the system picks) and serves in the background. The
// token is checked as soon as a request's head has arrived.
Result<Endpoint> Serve(Service& service, EndpointLimits limits = {});

}  // namespace kyn::app::recording
