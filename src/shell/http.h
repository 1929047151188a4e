#pragma once
// Requests to the app's own URI scheme and the middleware chain that serves them.
// Handlers run on worker threads; nothing here touches the toolkit.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kyn::shell {

// Header list with case-insensitive names; order kept for the wire.
class Headers {
 public:
  struct Entry {
    std::string name;
    std::string value;
  };
  // Replaces every header of that name.
  void Set(std::string_view name, std::string value);
  void Add(std::string name, std::string value);
  // Empty when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Remove(std::string_view name);
  const std::vector<Entry>& All() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

struct Request {
  std::string method;  // upper case, "GET" when the engine gives none
  std::string uri;     // as requested, e.g. "wails://localhost/a/b?x=1"
  std::string path;    // percent-decoded path, always starting with "/"
  std::string query;   // raw query without '?'
  Headers headers;
  std::string body;
  // Name of the app window whose page made the request; empty for other views.
  std::string window;
  // The request comes from one of the app's windows showing a page of the app's origin.
  bool trusted = false;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  void Text(int code, std::string text);
  void JsonBody(int code, std::string json);
};

using Handler = std::function<void(const Request&, Response&)>;
using Middleware = std::function<Handler(Handler next)>;

// The first middleware is the outermost: it sees each request first.
Handler Chain(const std::vector<Middleware>& middleware, Handler last);

struct Target {
  std::string path;
  std::string query;
};
// Splits an absolute or path-only URI into its decoded path and raw query.
Target ParseTarget(std::string_view uri);
// Decodes %XX escapes; malformed escapes are kept as they are.
std::string PercentDecode(std::string_view s);

}  // namespace kyn::shell
