#pragma once
// The machinery behind the bound facade: decoding a call's JSON argument array into
// typed parameters and encoding the result. Feature files that register their own
// bound methods use bindMethod from here.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/bindings.h"
#include "base/error.h"
#include "base/json.h"

namespace kyn::app::binding {

inline std::string describe(const std::exception& e) {
  std::string what = e.what();
  if (!what.empty() && what.front() == '[')
    if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
  return what;
}

template <class T>
Result<T> decodeArg(const Json& args, size_t i, const std::string& name) {
  const Json& v = args[i];
  if (v.is_null()) return T{};  // undefined or null: the zero value
  try {
    return v.template get<T>();
  } catch (const std::exception& e) {
    return Fail(name + ": argument " + std::to_string(i + 1) + ": " + describe(e), "app.invalid_argument");
  }
}

template <class R>
Result<Json> encodeResult(Result<R> r) {
  if (!r) return Fail(std::move(r).error());
  if constexpr (std::is_void_v<R>)
    return Json(nullptr);
  else
    return Json(std::move(*r));
}

template <class R, class... A, size_t... I>
Result<Json> invoke(const std::function<Result<R>(A...)>& fn, const Json& args, const std::string& name,
                    std::index_sequence<I...>) {
  const Json& list = args.is_null() ? Json::array() : args;
  if (!list.is_array()) return Fail(name + ": arguments must be an array", "app.invalid_argument");
  if (list.size() != sizeof...(A))
    return Fail(name + " expects " + std::to_string(sizeof...(A)) + " argument" + (sizeof...(A) == 1 ? "" : "s") +
                    ", received " + std::to_string(list.size()),
                "app.invalid_argument");
  std::tuple<Result<std::decay_t<A>>...> decoded{decodeArg<std::decay_t<A>>(list, I, name)...};
  std::optional<Error> bad;
  ((!bad && !std::get<I>(decoded) ? (void)(bad = std::get<I>(decoded).error()) : (void)0), ...);
  if (bad) return Fail(*bad);
  return encodeResult<R>(fn(std::move(*std::get<I>(decoded))...));
}

template <class R, class... A>
void bindMethod(BoundMethods& out, const std::string& method, std::function<Result<R>(A...)> fn) {
  std::string name = "BridgeService." + method;
  out.emplace_back(name, [fn = std::move(fn), name](const Json& args) -> Result<Json> {
    return invoke<R, A...>(fn, args, name, std::index_sequence_for<A...>{});
  });
}

}  // namespace kyn::app::binding

namespace kyn::app {
// The system service, diagnostics, feedback and network window (bindings_system.cpp).
void appendSystemBindings(BoundMethods& out, const std::shared_ptr<BridgeService>& b);
}  // namespace kyn::app
