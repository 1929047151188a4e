#pragma once
// Outbound HTTP for the updater: one request at a time over libcurl, never reading
// the proxy environment, redirects never followed, cancelled by a Context.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace kyn::update {

// How requests leave the machine: directly, or through one proxy. A guard may refuse
// a request before anything is sent.
struct Transport {
  std::string proxy;  // "" goes direct
  std::function<Status(std::string_view method, std::string_view url)> guard;
};

struct Response {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // up to the request's cap, when no sink is set
  int64_t contentLength = -1;                  // as the server stated it, -1 when it did not
  std::string header(std::string_view name) const;
};

// A transfer that receives nothing for `limit` fails with the code kCodeStalled; zero
// never does. Time comes from `clock` (null: the real one).
struct StallLimit {
  std::chrono::milliseconds limit{0};
  const Clock* clock = nullptr;
};
inline constexpr const char* kCodeStalled = "update.stalled";

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  Context ctx = Context::Background();
  std::chrono::milliseconds timeout{0};  // 0: only the context limits it
  size_t maxBody = 1 << 20;              // the rest is read and dropped
  StallLimit stall;
  // Streaming instead of collecting: `onHead` runs once before the first body byte (or at
  // the end for an empty body); an error from either stops the transfer with that error.
  std::function<Status(const Response& head)> onHead;
  std::function<Status(std::string_view chunk)> onBody;
};

// Fails only when no complete reply arrived; any status is a reply. A cancelled or
// expired context fails with the context's own error.
Result<Response> Send(const Transport& transport, Request req);

struct URLParts {
  std::string scheme, user, host, port, path, query, fragment;
};
Result<URLParts> parseURL(std::string_view url);

}  // namespace kyn::update
