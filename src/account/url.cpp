/*
 * Splits URLs into parts and converts between text and percent-escapes. ParseURL takes off the
 * scheme, the fragment and the query, then reads authority and path, each step working on what the
 * last one left. It keeps escapes as written; only ParseQuery decodes them. FormEncode and
 * PathEscape share one escaping routine and differ in the bytes they keep and in how they write a
 * space.
 */
#include "account/url.h"
#include "base/text.h"

namespace kyn::account {

namespace {

bool unreserved(unsigned char c) {
  return IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. The two halves of a
// byte index the digits: '/' is 0x2F and gives "%2F".
std::string escapeWith(std::string_view s, bool (*keep)(unsigned char), bool spaceAsPlus) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else if (spaceAsPlus && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> unescape(std::string_view s, bool plusAsSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plusAsSpace) {
      out.push_back(' ');
    } else if (c == '%') {
      // Two digits must follow: "%4" has size 2 and fails at 0 + 2 >= 2, while "%41" passes and
      // gives 'A'.
      if (i + 2 >= s.size()) return std::nullopt;
      if (!IsAsciiXDigit(s[i + 1]) || !IsAsciiXDigit(s[i + 2])) return std::nullopt;
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string URL::origin() const {
  // ParseURL strips the brackets of an IPv6 host, so a host with a colon gets them back: "::1"
  // becomes "[::1]".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + (hasUserinfo ? userinfo + "@" : "") + h + (port.empty() ? "" : ":" + port);
}

std::optional<URL> ParseURL(std::string_view text) {
  URL u;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme(text.substr(0, colon));
  if (!IsAsciiAlpha(scheme[0])) return std::nullopt;
  for (char& c : scheme) {
    if (!IsAsciiAlnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    c = AsciiLower(c);
  }
  u.scheme = scheme;
  std::string_view rest = text.substr(colon + 1);
  // The fragment goes first because a '?' after the '#' belongs to it: "/a#b?c" has no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // Without "//" there is no host to read. "mailto:x" is opaque and "file:/x" is not; both keep
  // the rest as the path.
  if (!rest.starts_with("//")) {
    u.opaque = !rest.empty() && rest[0] != '/';
    u.path = rest;
    return u;
  }
  rest = rest.substr(2);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.path = rest.substr(slash);
  // The last '@' splits, so "a@b@c" has userinfo "a@b" and host "c".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.hasUserinfo = true;
    u.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  // Brackets are read apart because the address has colons of its own: "[::1]:8080" gives host
  // "::1" and port "8080".
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = authority.substr(1, close - 1);
    authority = authority.substr(close + 1);
    if (!authority.empty()) {
      if (authority[0] != ':') return std::nullopt;
      u.port = authority.substr(1);
    }
  } else {
    auto c = authority.rfind(':');
    u.host = authority.substr(0, c);
    if (c != std::string_view::npos) u.port = authority.substr(c + 1);
  }
  for (char c : u.port) {
    if (!IsAsciiDigit(c)) return std::nullopt;
  }
  if (u.host.find_first_of("%/?#@ ") != std::string::npos) return std::nullopt;
  u.host = AsciiLower(u.host);
  return u;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    // A raw ';' fails the whole query instead of counting as a separator or as text.
    if (part.find(';') != std::string_view::npos) return std::nullopt;
    // The first '=' splits, so "a=b=c" gives "a" and "b=c"; without one the whole part is the key
    // and the value is empty.
    auto eq = part.find('=');
    auto key = unescape(part.substr(0, eq), true);
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
    if (!key || !value) return std::nullopt;
    out.emplace_back(*key, *value);
  }
  return out;
}

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out.push_back('&');
    out += escapeWith(k, unreserved, true) + "=" + escapeWith(v, unreserved, true);
  }
  return out;
}

// '/', '?' and '#' are escaped, so none of them can end the segment; a space becomes "%20", since
// '+' is kept as itself.
std::string PathEscape(std::string_view segment) {
  return escapeWith(
      segment,
      [](unsigned char c) {
        return unreserved(c) || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
               c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@';
      },
      false);
}

}  // namespace kyn::account
