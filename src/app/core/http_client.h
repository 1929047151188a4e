#pragma once
// One outbound HTTP request at a time, for the few calls the shell makes to web services.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kyn::app {

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{15000};
  size_t maxResponseBytes = 65536;  // the rest of the reply is read and dropped
  std::string proxy;                // "" goes direct; the proxy environment is never read
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Fails only when no reply arrived (connection, TLS, time limit); any status is a reply.
Result<HttpResponse> SendHttpRequest(const HttpRequest& req);

}  // namespace kyn::app
