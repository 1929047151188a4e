#pragma once
// Runs one request through a middleware chain, as the asset scheme would hand it over.

#include <string>
#include <utility>

#include "shell/http.h"

namespace kyn::testing {

inline shell::Response CallRoute(const shell::Handler& handler, std::string method, const std::string& uri) {
  shell::Request req;
  req.method = std::move(method);
  auto t = shell::ParseTarget(uri);
  req.path = t.path;
  req.query = t.query;
  shell::Response res;
  handler(req, res);
  return res;
}

}  // namespace kyn::testing
