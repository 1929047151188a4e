/*
 * Keeps header lists, fills in responses, nests middleware into one handler and splits request
 * URIs. Header lookups share one ASCII case-folding comparison, so a name matches the same way
 * when it is replaced, read or removed. A target is split before its path is decoded, so an
 * escaped ? or # stays part of the path.
 */
#include "shell/http.h"
#include "base/text.h"

#include <algorithm>

namespace kyn::shell {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return EqualFoldAscii(a, b);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The old entries go first, so one entry is left and it stands at the end of the list.
void Headers::Set(std::string_view name, std::string value) {
  Remove(name);
  entries_.push_back({std::string(name), std::move(value)});
}

void Headers::Add(std::string name, std::string value) {
  entries_.push_back({std::move(name), std::move(value)});
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& e : entries_)
    if (SameName(e.name, name)) return e.value;
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return SameName(e.name, name); });
}

void Headers::Remove(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return SameName(e.name, name); });
}

void Response::Text(int code, std::string text) {
  status = code;
  headers.Set("Content-Type", "text/plain; charset=utf-8");
  body = std::move(text);
}

void Response::JsonBody(int code, std::string json) {
  status = code;
  headers.Set("Content-Type", "application/json");
  headers.Set("Cache-Control", "no-store");
  body = std::move(json);
}

// Wraps from the last to the first: [A, B] around F gives A(B(F)). Empty entries are passed over.
Handler Chain(const std::vector<Middleware>& middleware, Handler last) {
  Handler h = std::move(last);
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it)
    if (*it) h = (*it)(std::move(h));
  return h;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: in a%4 the % is at 1 and 3 < 3 fails, so it is copied.
    // %2F gives 2 * 16 + 15 = 47, a slash.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

Target ParseTarget(std::string_view uri) {
  std::string_view rest = uri;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos && scheme < rest.find_first_of("/?#")) {
    rest.remove_prefix(scheme + 3);
    auto slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  // The fragment goes before the query is looked for, so a ? behind the # starts no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  Target t;
  std::string_view path = rest;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    t.query = std::string(rest.substr(q + 1));
  }
  t.path = PercentDecode(path);
  if (t.path.empty() || t.path.front() != '/') t.path.insert(t.path.begin(), '/');
  return t;
}

}  // namespace kyn::shell
