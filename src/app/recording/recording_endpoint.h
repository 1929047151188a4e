#pragma once
// kyn-core's way to record the screen: a loopback HTTP endpoint with five actions on
// the recording service, open only to a holder of this run's token.

#include <functional>
#include <string>

#include "base/error.h"

namespace kyn::app::recording {

class Service;

struct Endpoint {
  // "http://127.0.0.1:<port>/<token>"; never logged.
  std::string address;
  // Closes the socket and every connection; safe to call more than once.
  std::function<Status()> close;
};

// Listens on 127.0.0.1 (a port the system picks) and serves in the background.
Result<Endpoint> Serve(Service& service);

}  // namespace kyn::app::recording
