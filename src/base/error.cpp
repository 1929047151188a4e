/*
 * Builds and searches chains of errors, where each link owns the next inner one as its cause.
 * Copies share an identity while a newly made link gets its own, and that identity, not the text,
 * is what Is compares.
 */
#include "base/error.h"

#include <cstring>

namespace kyn {

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  if (!path.empty()) {
    msg += ' ';
    msg += path;
  }
  msg += ": ";
  msg += std::strerror(err);
  Error e(std::move(msg));
  e.path_ = std::string(path);
  e.errno_ = err;
  return e;
}

Error SysError(std::string_view what, int err) {
  return SysError(what, {}, err);
}

Error::Error(std::string message, std::string code) : text_(std::move(message)), code_(std::move(code)) {}

std::string Error::Message() const {
  std::string out;
  const Error* e = this;
  while (e) {
    // A link without text adds no separator, so "a", "" and "b" give "a: b".
    if (!e->text_.empty()) {
      if (!out.empty()) out += ": ";
      out += e->text_;
    }
    e = e->cause_.get();
  }
  return out;
}

std::string Error::Code() const {
  std::string code;
  // Going outside in and overwriting leaves the innermost code, whereas FindCode stops at the
  // outermost match.
  for (const Error* e = this; e; e = e->cause_.get())
    if (!e->code_.empty()) code = e->code_;
  return code;
}

Error Error::Wrap(std::string_view context) const {
  Error outer{std::string(context)};
  // The copy keeps this error's identity, so Is still finds a sentinel under the new link.
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

Error Error::WithCode(std::string code) const {
  // Copying before the change leaves a shared sentinel untouched, and the result still matches it.
  Error copy = *this;
  copy.code_ = std::move(code);
  return copy;
}

Error Error::WithPath(std::string path) const {
  Error copy = *this;
  copy.path_ = std::move(path);
  return copy;
}

namespace errors {

bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e; e = e->Cause())
    if (e->Identity() == target.Identity()) return true;
  return false;
}

const Error* FindCode(const Error& err, std::string_view code) {
  for (const Error* e = &err; e; e = e->Cause())
    if (e->OwnCode() == code) return e;
  return nullptr;
}

const Error* FindErrno(const Error& err) {
  for (const Error* e = &err; e; e = e->Cause())
    if (e->OwnErrno() != 0) return e;
  return nullptr;
}

std::string FindPath(const Error& err) {
  for (const Error* e = &err; e; e = e->Cause())
    if (!e->Path().empty()) return e->Path();
  return "";
}

}  // namespace errors
}  // namespace kyn
