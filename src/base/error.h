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
  // Names the file or folder this link is about (set by SysError; a caller may name the
  // file an operation was for when the system call was about a temporary one).
  Error WithPath(std::string path) const;
  const std::string& Path() const { return path_; }
  // The errno of a failed system call (SysError), else 0.
  int OwnErrno() const { return errno_; }

  // Identity used by errors::Is; errors made by copying share it.
  const void* Identity() const { return id_.get(); }

 private:
  std::string text_;
  std::string code_;
  std::string path_;
  int errno_ = 0;
  std::shared_ptr<const Error> cause_;
  friend Error SysError(std::string_view op, std::string_view path, int err);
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
// The first link that carries a failed system call's errno, else nullptr.
const Error* FindErrno(const Error& err);
// The outermost path named along the chain, else "".
std::string FindPath(const Error& err);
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
