#pragma once
// An id as a caller hands it over: the page, kyn-team, another service. The white space
// around it is dropped once, as it is made, so whoever receives an Id compares and looks
// it up as it is. Blank stays blank; the receiver decides whether that is an error.

#include <concepts>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/record_fields.h"
#include "base/text.h"

namespace kyn::app {

class Id {
 public:
  Id() = default;
  // Implicit: every way an id arrives is trimmed alike.
  Id(std::string_view s) : value_(TrimAscii(s)) {}
  Id(const std::string& s) : Id(std::string_view(s)) {}
  Id(const char* s) : Id(std::string_view(s)) {}

  const std::string& str() const { return value_; }
  operator const std::string&() const { return value_; }
  bool empty() const { return value_.empty(); }
  void clear() { value_.clear(); }
  friend bool operator==(const Id&, const Id&) = default;

 private:
  std::string value_;
};

template <std::same_as<Json> J>
void to_json(J& j, const Id& id) {
  j = id.str();
}
// What is not a string fails as a string would.
template <std::same_as<Json> J>
void from_json(const J& j, Id& id) {
  id = Id(j.template get<std::string>());
}
KYN_PAGE_STRING(Id)

// "<prefix>-<Unix nanoseconds>", strictly increasing within the process.
inline std::string newID(std::string_view prefix, const Clock& clock = Clock::Real()) {
  return std::string(prefix) + "-" + std::to_string(clock.UniqueUnixNano());
}

}  // namespace kyn::app
