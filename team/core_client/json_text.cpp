#include "team/core_client/json_text.h"

#include <nlohmann/json.hpp>

namespace kyn::team::core_client {

namespace {

using SortedJson = nlohmann::json;

std::string at(std::string_view text, size_t pos) {
  // pos counts the bytes read, the offending one included (one past the end at
  // the end of the input).
  size_t before = std::min(pos > 0 ? pos - 1 : 0, text.size());
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < before; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(std::min(pos, text.size()) - lineStart);
}

// Refuses nesting beyond the limit before the parser builds anything.
Status checkDepth(std::string_view text) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return Fail("recursion limit exceeded" + at(text, i + 1));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return Ok();
}

// nlohmann's object type is a vector underneath; appending to it directly keeps
// the already sorted order without a linear search per member.
Json toOrdered(const SortedJson& v) {
  switch (v.type()) {
    case SortedJson::value_t::object: {
      Json out = Json::object();
      auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(out.get_ref<Json::object_t&>());
      members.reserve(v.size());
      for (const auto& [k, item] : v.items()) members.emplace_back(k, toOrdered(item));
      return out;
    }
    case SortedJson::value_t::array: {
      Json out = Json::array();
      out.get_ref<Json::array_t&>().reserve(v.size());
      for (const auto& item : v) out.push_back(toOrdered(item));
      return out;
    }
    case SortedJson::value_t::string:
      return v.get_ref<const std::string&>();
    case SortedJson::value_t::boolean:
      return v.get<bool>();
    case SortedJson::value_t::number_integer:
      return v.get<int64_t>();
    case SortedJson::value_t::number_unsigned:
      return v.get<uint64_t>();
    case SortedJson::value_t::number_float:
      return v.get<double>();
    default:
      return nullptr;
  }
}

SortedJson toSorted(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      SortedJson out = SortedJson::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = toSorted(it.value());
      return out;
    }
    case Json::value_t::array: {
      SortedJson out = SortedJson::array();
      for (const auto& item : v) out.push_back(toSorted(item));
      return out;
    }
    case Json::value_t::string:
      return v.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<int64_t>();
    case Json::value_t::number_unsigned:
      return v.get<uint64_t>();
    case Json::value_t::number_float:
      return v.get<double>();
    default:
      return nullptr;
  }
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error
// ...; last read: '...'" -> "syntax error ..."; the echoed input is dropped.
std::string reason(const std::string& what) {
  std::string r = what;
  if (auto p = r.find("]"); p != std::string::npos) r = r.substr(p + 1);
  if (auto p = r.find(": "); p != std::string::npos) r = r.substr(p + 2);
  if (auto p = r.find("; last read"); p != std::string::npos) r = r.substr(0, p);
  return r;
}

}  // namespace

Result<Json> ParseJsonText(std::string_view text) {
  // nlohmann skips a leading byte order mark and ends the text at a NUL; kyn-gui's reader
  // takes neither, and both programs answer one input alike.
  if (text.starts_with("\xEF\xBB\xBF")) return Fail("invalid literal: byte order mark" + at(text, 1));
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    return Fail("invalid literal: NUL byte" + at(text, nul + 1));
  KYN_TRY(checkDepth(text));
  try {
    return toOrdered(SortedJson::parse(text));
  } catch (const nlohmann::json::parse_error& e) {
    return Fail(reason(e.what()) + at(text, e.byte));
  } catch (const nlohmann::json::exception& e) {
    return Fail(reason(e.what()));
  }
}

Json Sorted(const Json& value) {
  return toOrdered(toSorted(value));
}

std::string CompactSorted(const Json& value) {
  return toSorted(value).dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

}  // namespace kyn::team::core_client
