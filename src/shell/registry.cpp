/*
 * Keeps a table of functions by name, runs them on JSON arguments and words their failures as
 * JSON. Has and Call pass the name through Resolve before the lookup. Call hands back failures as
 * an Error; EncodeError makes a CallFailure of one, with the encoder that was set or a plain
 * default, and EncodeFailure lays it out. One lock guards both the table and the encoder.
 */
#include "shell/registry.h"
#include "base/mutex.h"
#include "base/text.h"

#include <algorithm>
#include <mutex>

namespace kyn::shell {

Json EncodeFailure(const CallFailure& f) {
  Json out = Json::object();
  out["message"] = f.message;
  if (f.category.empty() && f.reason.empty() && f.data.is_null()) {
    out["cause"] = nullptr;
    return out;
  }
  // Data is always an object here: a plain value such as 5 becomes {"detail": 5}. Category and
  // reason are added only where the data has no such key, so the data's own values win.
  Json data = f.data.is_object() ? f.data : Json::object();
  if (!f.data.is_null() && !f.data.is_object()) data["detail"] = f.data;
  if (!f.category.empty() && !data.contains("error_category")) data["error_category"] = f.category;
  if (!f.reason.empty() && !data.contains("reason")) data["reason"] = f.reason;
  Json cause = Json::object();
  cause["ErrorCategory"] = f.category;
  cause["Reason"] = f.reason;
  cause["Data"] = std::move(data);
  out["cause"] = std::move(cause);
  return out;
}

namespace detail {
std::string DescribeJsonError(const std::exception& e) {
  std::string what = e.what();
  // nlohmann prefixes "[json.exception.type_error.302] "; the page needs only the sentence.
  if (!what.empty() && what.front() == '[')
    if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
  return what;
}
}  // namespace detail

Registry::Registry(std::string package) : package_(std::move(package)) {}

Status Registry::Register(std::string name, Method method) {
  if (name.empty() || std::any_of(name.begin(), name.end(), [](unsigned char c) { return IsAsciiSpace(c); }))
    return Fail("invalid bound method name: \"" + name + "\"");
  if (!method) return Fail("bound method " + name + " has no function");
  // The check for a duplicate and the insertion share one lock, so two threads cannot both take a
  // name.
  WriterLock lk(mu_);
  if (methods_.contains(name)) return Fail("bound method " + name + " is already registered");
  methods_.emplace(std::move(name), std::move(method));
  return Ok();
}

bool Registry::Has(std::string_view name) const {
  ReaderLock lk(mu_);
  return methods_.find(Resolve(name)) != methods_.end();
}

std::vector<std::string> Registry::Names() const {
  ReaderLock lk(mu_);
  std::vector<std::string> out;
  for (const auto& [k, _] : methods_) out.push_back(k);
  return out;
}

std::string Registry::Resolve(std::string_view name) const {
  // With package "app", "app.S.M" becomes "S.M"; "app." alone and "apple.M" stay as they are,
  // since something must follow the qualifier and a dot must end it.
  if (!package_.empty() && name.size() > package_.size() + 1 && name.starts_with(package_) &&
      name[package_.size()] == '.')
    name.remove_prefix(package_.size() + 1);
  return std::string(name);
}

Result<Json> Registry::Call(std::string_view name, const Json& args) const {
  // Copied so that the lock is released before the function runs: a slow method does not hold up
  // Register, and a method may call back into the registry.
  Method m;
  {
    ReaderLock lk(mu_);
    auto it = methods_.find(Resolve(name));
    if (it == methods_.end()) return Fail("unknown bound method: " + std::string(name), "shell.unknown_method");
    m = it->second;
  }
  if (!args.is_null() && !args.is_array())
    return Fail(std::string(name) + ": arguments must be an array", "shell.invalid_argument");
  const Json empty = Json::array();
  try {
    return m(args.is_null() ? empty : args);
  } catch (const std::exception& e) {
    // A throwing handler must not take the worker down; the error encoder words it for
    // the page and logs the library's text.
    return Fail(std::string(name) + ": " + e.what(), "shell.handler_failed");
  }
}

void Registry::SetErrorEncoder(ErrorEncoder encoder) {
  WriterLock lk(mu_);
  encoder_ = std::move(encoder);
}

Json Registry::EncodeError(const Error& err) const {
  // Copied out for the same reason as the method in Call: the encoder runs without the lock.
  ErrorEncoder enc;
  {
    ReaderLock lk(mu_);
    enc = encoder_;
  }
  if (enc) return EncodeFailure(enc(err));
  CallFailure f;
  f.message = err.Message();
  // Without an encoder, an error with a code gets a cause whose Data holds it and whose category
  // and reason are empty; one without a code gets a null cause.
  if (auto code = err.Code(); !code.empty()) f.data = Json{{"code", code}};
  return EncodeFailure(f);
}

}  // namespace kyn::shell
