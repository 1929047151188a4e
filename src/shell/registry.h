#pragma once
// Bound methods callable from the page by name ("Service.Method"), each taking the
// JSON array of the call's arguments.

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"

namespace kyn::shell {

using Method = std::function<Result<Json>(const Json& args)>;

// What the page receives for a failed call: the message and a cause object with
// the error's category and reason (both may be empty).
struct CallFailure {
  std::string message;
  std::string category;
  std::string reason;
  Json data;  // extra detail, null when none
};
using ErrorEncoder = std::function<CallFailure(const Error&)>;

// {"message": ..., "cause": {"ErrorCategory", "Reason", "Data": {"error_category", "reason", ...}}};
// cause is null when the failure has neither category, reason nor data.
Json EncodeFailure(const CallFailure& f);

namespace detail {

std::string DescribeJsonError(const std::exception& e);

template <class T>
Result<std::decay_t<T>> DecodeArg(const Json& args, size_t i, std::string_view method) {
  using V = std::decay_t<T>;
  const Json& v = args[i];
  // A missing value (JavaScript undefined or null) is the type's zero value.
  if (v.is_null()) return V{};
  auto invalid = [&](const std::string& why) {
    return Fail(std::string(method) + ": argument " + std::to_string(i + 1) + ": " + why, "shell.invalid_argument");
  };
  if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>) {
    // A fraction is cut off as before; a number beyond the type is refused.
    if (v.is_number()) {
      if (auto n = json::Integer<V>(v)) return *n;
      return invalid("number out of range");
    }
  }
  try {
    return v.template get<V>();
  } catch (const std::exception& e) {
    return invalid(DescribeJsonError(e));
  }
}

template <class R>
Result<Json> ToJson(Result<R> r) {
  if (!r) return Fail(std::move(r).error());
  if constexpr (std::is_void_v<R>)
    return Json(nullptr);
  else
    return Json(std::move(*r));
}

}  // namespace detail

class Registry {
 public:
  // `package` is an optional qualifier the page may put before "Service.Method"
  // ("pkg.Service.Method"); calls name methods with or without it.
  explicit Registry(std::string package = {});

  // Fails on an empty name, one with blanks, or a name already taken.
  Status Register(std::string name, Method method);

  // Binds a typed function: each argument is decoded from its place in the array;
  // the count must match. R may be void.
  template <class R, class... A>
  Status Bind(std::string name, std::function<Result<R>(A...)> fn) {
    std::string label = name;
    return Register(std::move(name), [fn = std::move(fn), label](const Json& args) -> Result<Json> {
      return Invoke<R, A...>(fn, args, label, std::index_sequence_for<A...>{});
    });
  }

  // Same, for any callable whose signature std::function can deduce, e.g.
  // Bind("S.M", [](std::string s, int64_t n) -> Result<Json> { ... }).
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Method>) Status Bind(std::string name, F fn) {
    return Bind(std::move(name), std::function(std::move(fn)));
  }

  bool Has(std::string_view name) const;
  std::vector<std::string> Names() const;
  // Strips the package qualifier when present.
  std::string Resolve(std::string_view name) const;

  // Runs the method on the calling thread. `args` must be an array (null counts as []).
  Result<Json> Call(std::string_view name, const Json& args) const;

  void SetErrorEncoder(ErrorEncoder encoder);
  // The page's form of a failed call.
  Json EncodeError(const Error& err) const;

 private:
  template <class R, class... A, size_t... I>
  static Result<Json> Invoke(const std::function<Result<R>(A...)>& fn, const Json& args, const std::string& name,
                             std::index_sequence<I...>) {
    if (args.size() != sizeof...(A))
      return Fail(name + " expects " + std::to_string(sizeof...(A)) + " argument" + (sizeof...(A) == 1 ? "" : "s") +
                      ", received " + std::to_string(args.size()),
                  "shell.invalid_argument");
    std::tuple<Result<std::decay_t<A>>...> decoded{detail::DecodeArg<A>(args, I, name)...};
    Error first;
    bool bad = false;
    (
        [&] {
          if (!bad && !std::get<I>(decoded)) {
            first = std::get<I>(decoded).error();
            bad = true;
          }
        }(),
        ...);
    if (bad) return Fail(first);
    return detail::ToJson<R>(fn(std::move(*std::get<I>(decoded))...));
  }

  std::string package_;
  mutable SharedMutex mu_;
  std::map<std::string, Method, std::less<>> methods_ KYN_GUARDED_BY(mu_);
  ErrorEncoder encoder_ KYN_GUARDED_BY(mu_);
};

}  // namespace kyn::shell
