#pragma once
// The parts of an absolute URL that account links and install links are checked by.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyn::account {

struct URL {
  std::string scheme;  // lower-cased
  std::string userinfo;
  bool hasUserinfo = false;
  std::string host;  // without brackets for IPv6, without port
  std::string port;
  std::string path;  // as written (escaped)
  std::string query;
  bool hasQuery = false;
  std::string fragment;
  bool hasFragment = false;
  bool opaque = false;  // "scheme:rest" without "//"

  // scheme://[userinfo@]host[:port]
  std::string origin() const;
};

// nullopt when the text is not a URL with a scheme.
std::optional<URL> ParseURL(std::string_view text);
// Pairs in order; nullopt when an escape is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view query);
// application/x-www-form-urlencoded, keys in the order given.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& values);
std::string PathEscape(std::string_view segment);

}  // namespace kyn::account
