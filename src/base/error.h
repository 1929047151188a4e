#pragma once
// Error values with wrapped context, in the manner of Go's %w and errors.Is.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kyn {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string code = {});

  // Text of the whole chain: "outer: middle: inner".
  std::string Message() const;
  // This link's own text, without the causes.
  const std::string& Text() const { return text_; }
  // The innermost non-empty code along the chain, else empty.
  std::string Code() const;
  const std::string& OwnCode() const { return code_; }
  const Error* Cause() const { return cause_.get(); }

  // Returns a new error "context: <this>" whose cause is this error.
  Error Wrap(std::string_view context) const;
  // Attaches a code to this link.
  Error WithCode(std::string code) const;

  // Identity used by errors::Is; errors made by copying share it.
  const void* Identity() const { return id_.get(); }

 private:
  std::string text_;
  std::string code_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const int> id_ = std::make_shared<const int>(0);
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, std::string code = {}) {
  return std::unexpected(Error(std::move(message), std::move(code)));
}
inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected(std::move(err));
}
inline Status Ok() {
  return {};
}
// An error whose message is its code, for callers that map codes to texts later.
inline std::unexpected<Error> FailCode(const std::string& code) {
  return Fail(code, code);
}
// "op path: <strerror(err)>" for a failed system call; the path left out when empty.
Error SysError(std::string_view op, std::string_view path, int err);
Error SysError(std::string_view what, int err);

inline std::optional<Error> ErrorOf(const Status& st) {
  return st ? std::nullopt : std::optional<Error>(st.error());
}
template <class T>
std::optional<Error> ErrorOf(const Result<T>& r) {
  return r ? std::nullopt : std::optional<Error>(r.error());
}
inline Status AsStatus(const std::optional<Error>& e) {
  return e ? Status(std::unexpected(*e)) : Ok();
}

namespace errors {
// True when `err` or any of its causes is `target` (a copy of the same sentinel).
bool Is(const Error& err, const Error& target);
// Finds the first link in the chain whose own code is `code`.
const Error* FindCode(const Error& err, std::string_view code);
}  // namespace errors

}  // namespace kyn

// Unwraps a Result/Status or returns its error from the enclosing function.
#define KYN_TRY_CONCAT_(a, b) a##b
#define KYN_TRY_NAME_(line) KYN_TRY_CONCAT_(kyn_try_tmp_, line)
#define KYN_TRY(expr)                                                                                 \
  ({                                                                                                  \
    auto&& KYN_TRY_NAME_(__LINE__) = (expr);                                                          \
    if (!KYN_TRY_NAME_(__LINE__)) return std::unexpected(std::move(KYN_TRY_NAME_(__LINE__)).error()); \
    std::move(KYN_TRY_NAME_(__LINE__)).value();                                                       \
  })
// Like KYN_TRY, but wraps the error with a context prefix.
#define KYN_TRY_WRAP(expr, context)                                                                      \
  ({                                                                                                     \
    auto&& KYN_TRY_NAME_(__LINE__) = (expr);                                                             \
    if (!KYN_TRY_NAME_(__LINE__)) return std::unexpected(KYN_TRY_NAME_(__LINE__).error().Wrap(context)); \
    std::move(KYN_TRY_NAME_(__LINE__)).value();                                                          \
  })
