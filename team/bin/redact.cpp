/*
 * Goes through the environment entry by entry, judges each by its name and the length of its
 * value, and replaces the values that count in the text as the entries before left it.
 */
#include "team/bin/redact.h"

#include "base/env.h"

namespace kyn::team {

namespace {

bool secretName(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view marker : {"TOKEN", "KEY", "SECRET", "PASSWORD"})
    if (name.find(marker) != std::string::npos) return true;
  return false;
}

// The value must not be empty: find would match at the same place for ever. The eight-byte minimum
// in redact rules this out.
std::string replaceAll(const std::string& text, std::string_view value) {
  std::string out;
  size_t from = 0;
  while (true) {
    size_t at = text.find(value, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out += "[REDACTED]";
    from = at + value.size();
  }
  out.append(text, from);
  return out;
}

}  // namespace

std::string redact(std::string_view text) {
  return redact(text, env::Environ());
}

std::string redact(std::string_view text, const std::vector<std::string>& environ) {
  std::string out(text);
  for (const auto& entry : environ) {
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string_view value = std::string_view(entry).substr(eq + 1);
    if (value.size() < 8 || !secretName(entry.substr(0, eq))) continue;
    out = replaceAll(out, value);
  }
  return out;
}

}  // namespace kyn::team
