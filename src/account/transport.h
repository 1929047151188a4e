#pragma once
// How account requests leave the process: one HTTP exchange at a time, directly or
// through one proxy; the proxy environment variables are never read.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace kyn::account {

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string body;        // at most the limit asked for
  bool truncated = false;  // the reply was longer; the rest was never read
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Fails when no reply arrived: connection, TLS, time limit, cancellation, or a
  // redirect (never followed).
  virtual Result<HttpResponse> RoundTrip(const Context& ctx, const HttpRequest& req, std::chrono::milliseconds timeout,
                                         size_t maxBody) = 0;
  virtual void CloseIdleConnections() {}
};

// proxy: "" connects directly; otherwise "http://[user:pw@]host:port" or https.
std::shared_ptr<Transport> NewCurlTransport(std::string proxy);

}  // namespace kyn::account
