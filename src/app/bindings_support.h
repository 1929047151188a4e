#pragma once
// The registry behind the bound facade. A method is bound once, from its member
// function pointer; the argument and result types are deduced from it, so a bound
// name, the method's types and the handler cannot drift apart:
//
//   binding::Registry reg(out, keepAlive);
//   reg.bind("SendChat", &ChatService::SendChat, chat);
//
// The handler decodes the call's JSON argument array into the parameters (taken
// by value or const reference), calls the method and encodes what it answers:
// Result<T> or Status (the error as it is), a plain T, or nothing (void: null).
// A parameter of type Id arrives trimmed; the page passes it as a string. A change
// whose answer is the page's new state names that answer as a Reload:
//
//   reg.bind("SetGoal", &GoalService::SetGoal, goals, snapshot);

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/bindings.h"
#include "app/id/id.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"
#include "base/text.h"

namespace kyn::app::binding {

// Every bound name carries it; the page calls "BridgeService.<Method>".
inline constexpr std::string_view kBoundPrefix = "BridgeService.";

// --- Decoding arguments and encoding results ------------------------------------------

// The JSON library's message without its "[json.exception...] " tag.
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

// A method's return value: whether it can fail, and what the page receives (T of
// Result<T>; null for Status and void).
template <class T>
struct resultOf {
  static constexpr bool fallible = false;
  using answer = T;
};
template <class T>
struct resultOf<std::expected<T, Error>> {
  static constexpr bool fallible = true;
  using answer = T;
};

// What the handler answers for a method's return value.
template <class R>
Result<Json> encodeResult(R&& r) {
  using V = std::remove_cvref_t<R>;
  if constexpr (resultOf<V>::fallible) {
    if (!r) return Fail(std::forward<R>(r).error());
    if constexpr (std::is_void_v<typename V::value_type>)
      return Json(nullptr);
    else
      return Json(*std::forward<R>(r));
  } else {
    return Json(std::forward<R>(r));
  }
}

// --- Member function pointers ---------------------------------------------------------

template <class F>
struct memberTraits;  // only member function pointers can be bound

#define KYN_BINDING_MEMBER_TRAITS_(CONST, NOEXCEPT)    \
  template <class R, class C, class... A>              \
  struct memberTraits<R (C::*)(A...) CONST NOEXCEPT> { \
    using result = R;                                  \
    using object = CONST C;                            \
    using args = std::tuple<A...>;                     \
    static constexpr size_t arity = sizeof...(A);      \
  };
KYN_BINDING_MEMBER_TRAITS_(, )
KYN_BINDING_MEMBER_TRAITS_(const, )
KYN_BINDING_MEMBER_TRAITS_(, noexcept)
KYN_BINDING_MEMBER_TRAITS_(const, noexcept)
#undef KYN_BINDING_MEMBER_TRAITS_

// A parameter the page can fill: a decodable value, taken by value or const reference.
template <class A>
inline constexpr bool boundParameter =
    !std::is_pointer_v<std::decay_t<A>> && (!std::is_reference_v<A> || std::is_const_v<std::remove_reference_t<A>>);

// The object a method is called on: a raw pointer (kept alive by the registry's
// keep-alive) or a shared_ptr (which keeps itself alive as well).
template <class P>
struct objectPointer {
  static constexpr bool valid = false;
};
template <class T>
struct objectPointer<T*> {
  static constexpr bool valid = true;
  static constexpr bool owning = false;
  using pointee = T;
  static T* get(T* p) { return p; }
};
template <class T>
struct objectPointer<std::shared_ptr<T>> {
  static constexpr bool valid = true;
  static constexpr bool owning = true;
  using pointee = T;
  static T* get(const std::shared_ptr<T>& p) { return p.get(); }
};

// Decodes `list` into the parameters of `fn`, calls it on `obj` and encodes the answer.
template <class F, class Obj, size_t... I>
Result<Json> callBound(F fn, Obj* obj, const Json& args, const std::string& name, std::index_sequence<I...>) {
  using Args = typename memberTraits<F>::args;
  constexpr size_t n = sizeof...(I);
  static const Json none = Json::array();
  const Json& list = args.is_null() ? none : args;  // undefined: no arguments
  if (!list.is_array()) return Fail(name + ": arguments must be an array", "app.invalid_argument");
  if (list.size() != n)
    return Fail(name + " expects " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") + ", received " +
                    std::to_string(list.size()),
                "app.invalid_argument");
  std::tuple<Result<std::decay_t<std::tuple_element_t<I, Args>>>...> decoded{
      decodeArg<std::decay_t<std::tuple_element_t<I, Args>>>(list, I, name)...};
  std::optional<Error> bad;
  ((!bad && !std::get<I>(decoded) ? (void)(bad = std::get<I>(decoded).error()) : (void)0), ...);
  if (bad) return Fail(*bad);
  if constexpr (std::is_void_v<typename memberTraits<F>::result>) {
    std::invoke(fn, obj, std::move(*std::get<I>(decoded))...);
    return Json(nullptr);
  } else {
    return encodeResult(std::invoke(fn, obj, std::move(*std::get<I>(decoded))...));
  }
}

// --- The registry ---------------------------------------------------------------------

// What a change answers when the page takes the new state from its answer. The
// facade, which sees what is reloaded, makes it; the feature that binds the change
// needs to know nothing of it.
struct Reload {
  // Run after the change succeeded; its value is the answer.
  std::function<Result<Json>()> run;
  // The answer's type in the page's types.
  std::function<std::string(json::TsTypes&)> type;
};

// A reload answering what `load` gives (none to describe only).
template <class T>
Reload reloadOf(std::function<T()> load) {
  Reload r{.type = [](json::TsTypes& types) { return types.ref<T>(); }};
  if (load) r.run = [load = std::move(load)]() -> Result<Json> { return Json(load()); };
  return r;
}

// Appends "BridgeService.<Method>" handlers to `out`. Every handler holds the
// keep-alive, so it never outlives what it calls. A name bound twice (also one
// already in `out`), a badly formed name or a missing object is not registered;
// it becomes a fault that status() reports.
//
// A registry made to describe binds nothing: it writes each bound name with its
// parameter and result types in the page's types, and needs no objects to call.
class Registry {
 public:
  Registry(BoundMethods& out, std::shared_ptr<const void> keepAlive) : out_(&out), keepAlive_(std::move(keepAlive)) {
    for (const auto& entry : out) names_.insert(entry.first);
  }
  Registry(json::TsTypes& types, std::vector<BoundSignature>& out) : types_(&types), signatures_(&out) {
    for (const auto& sig : out) names_.insert(sig.name);
  }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Binds `method` of `obj` (a raw pointer or a shared_ptr) as "BridgeService.<name>".
  template <class F, class P>
  void bind(std::string_view name, F method, P obj) {
    add(
        name, method, std::move(obj),
        [](json::TsTypes& types) { return types.ref<typename resultOf<typename memberTraits<F>::result>::answer>(); },
        [](Result<Json> answer) { return answer; });
  }

  // Binds a change that answers with what `then` reloads once it has succeeded; a
  // failed change answers its error and reloads nothing. `method` returns nothing
  // or a Status.
  template <class F, class P>
  void bind(std::string_view name, F method, P obj, const Reload& then) {
    using R = typename memberTraits<F>::result;
    static_assert(std::is_void_v<R> || std::is_same_v<R, Status>, "a change bound with a reload answers nothing");
    if (out_ && !then.run) return fault(std::string(kBoundPrefix) + std::string(name) + ": nothing to reload");
    add(name, method, std::move(obj), then.type, [run = then.run](Result<Json> done) -> Result<Json> {
      if (!done) return done;
      return run();
    });
  }

  // The registration faults, in order; empty when every bind took.
  const std::vector<Error>& faults() const { return faults_; }
  // The first fault, if any.
  Status status() const {
    if (faults_.empty()) return Ok();
    return Fail(faults_.front());
  }

 private:
  template <class F, class P, class Answer>
  void add(std::string_view name, F method, P obj, const std::function<std::string(json::TsTypes&)>& resultType,
           Answer answer) {
    using Traits = memberTraits<F>;
    using Ptr = objectPointer<P>;
    static_assert(Ptr::valid, "bind on a raw pointer or a std::shared_ptr");
    static_assert(std::is_member_function_pointer_v<F>, "bind a member function pointer");
    static_assert(std::is_convertible_v<typename Ptr::pointee*, typename Traits::object*>,
                  "the object is not of the method's class (or is const and the method is not)");
    static_assert(
        []<size_t... I>(std::index_sequence<I...>) {
          return (boundParameter<std::tuple_element_t<I, typename Traits::args>> && ...);
        }(std::make_index_sequence<Traits::arity>{}),
        "bound methods take their arguments by value or const reference");

    std::string full = std::string(kBoundPrefix) + std::string(name);
    if (!wellFormed(name)) return fault(full + ": a bound name is a capitalised identifier");
    if (signatures_) {
      if (!names_.insert(full).second) return fault(full + " is bound twice");
      BoundSignature sig{full, {}, resultType(*types_)};
      [&]<size_t... I>(std::index_sequence<I...>) {
        (sig.params.push_back(types_->ref<std::decay_t<std::tuple_element_t<I, typename Traits::args>>>()), ...);
      }
      (std::make_index_sequence<Traits::arity>{});
      signatures_->push_back(std::move(sig));
      return;
    }
    if (!Ptr::get(obj)) return fault(full + ": no object to call");
    if (!Ptr::owning && !keepAlive_) return fault(full + ": a raw object needs the registry's keep-alive");
    if (!names_.insert(full).second) return fault(full + " is bound twice");

    typename Traits::object* target = Ptr::get(obj);
    out_->emplace_back(full, [method, target, held = std::move(obj), keep = keepAlive_, full,
                              answer = std::move(answer)](const Json& args) {
      return answer(callBound(method, target, args, full, std::make_index_sequence<Traits::arity>{}));
    });
  }

  static bool wellFormed(std::string_view name) {
    if (name.empty() || !IsAsciiUpper(name.front())) return false;
    for (char c : name)
      if (!IsAsciiAlnum(c) && c != '_') return false;
    return true;
  }
  void fault(std::string text) { faults_.emplace_back(std::move(text), "app.binding_invalid"); }

  BoundMethods* out_ = nullptr;
  std::shared_ptr<const void> keepAlive_;
  json::TsTypes* types_ = nullptr;
  std::vector<BoundSignature>* signatures_ = nullptr;
  std::set<std::string> names_;
  std::vector<Error> faults_;
};

}  // namespace kyn::app::binding
