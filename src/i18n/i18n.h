#pragma once
// Keyed back-end texts in the interface languages "zh" (default) and "en".
// Texts are never used as printf formats: only "%s" marks are filled, in order.

#include <concepts>
#include <charconv>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kyn::i18n {

inline constexpr std::string_view kChinese = "zh";
inline constexpr std::string_view kEnglish = "en";

// language -> key -> text
using Table = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

// The built-in table; read-only, safe from any thread.
const Table& Messages();
// Every key of the built-in table, in table order.
const std::vector<std::string>& Keys();

// Lookup with fallbacks: unknown language -> "zh"; empty text -> "en" text; still empty -> the key.
// With arguments, each "%s" takes the next argument; arguments are not scanned again.
std::string TranslateWith(const Table& table, std::string_view key, std::string_view language,
                          std::span<const std::string> args = {});
// Fills "%s" marks in order; marks without an argument stay as they are, extra arguments are dropped.
std::string Substitute(std::string_view text, std::span<const std::string> args);

// Interface language from the signed-in account (when it has a scope) or else kyn-core's setting.
std::string InterfaceLanguage(std::string_view accountScope, std::string_view accountLanguage,
                              std::string_view coreLanguage);

namespace detail {
inline std::string argText(std::string_view s) {
  return std::string(s);
}
inline std::string argText(const char* s) {
  return s ? std::string(s) : std::string();
}
inline std::string argText(bool b) {
  return b ? "true" : "false";
}
template <class N>
requires(std::is_arithmetic_v<N> && !std::same_as<N, bool>) std::string argText(N n) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}
}  // namespace detail

// T(key, language, args...): the built-in table with the rules of TranslateWith.
template <class... Args>
std::string T(std::string_view key, std::string_view language, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return TranslateWith(Messages(), key, language);
  } else {
    const std::string texts[] = {detail::argText(args)...};
    return TranslateWith(Messages(), key, language, texts);
  }
}

}  // namespace kyn::i18n
