#include "app/core/json_document.h"

#include <filesystem>

#include "app/core/path_text.h"
#include "base/files.h"
#include "base/utf8.h"

namespace kyn::app {

namespace {

bool isJSONSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isJSONSpace(s[i])) ++i;
  return i;
}

// End of the string token starting at `i` (which holds the opening quote).
size_t stringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return s.size();
}

// End of the value starting at `i`; the text is known to be valid JSON.
size_t valueEnd(std::string_view s, size_t i) {
  if (s[i] == '"') return stringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = stringEnd(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !isJSONSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

void newline(std::string& out, int depth) {
  out += '\n';
  if (depth > 0) out.append(static_cast<size_t>(depth) * 2, ' ');
}

// The app's own members are flat records; a value nested deeper than this is not one of
// them and is read as a wrong value (it stays in the document as it is).
constexpr size_t kOwnValueDepthLimit = 16;

}  // namespace

std::optional<Json> loadJSONValue(const JSONDocument& doc, const std::string& key) {
  auto it = doc.find(key);
  if (it == doc.end()) return std::nullopt;
  if (JsonNestedDeeperThan(it->second, kOwnValueDepthLimit)) return std::nullopt;
  auto parsed = ParseJson(it->second);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string indentJSON(std::string_view raw, int depth) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 4);
  // Levels opened past the indentation limit are laid out compact: the output stays
  // within a constant times the input however deep the value is nested.
  int open = 0;
  auto laidOut = [&] { return open <= kIndentDepthLimit; };
  size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (isJSONSpace(c)) {
      ++i;
      continue;
    }
    if (c == '"') {
      size_t end = stringEnd(raw, i);
      out.append(raw.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      size_t next = skipSpace(raw, i + 1);
      out += c;
      if (next < raw.size() && raw[next] == close) {
        out += close;
        i = next + 1;
        continue;
      }
      ++open;
      ++depth;
      if (laidOut()) newline(out, depth);
      i = next;
      continue;
    }
    if (c == '}' || c == ']') {
      --depth;
      if (laidOut()) newline(out, depth);
      --open;
      out += c;
      ++i;
      continue;
    }
    if (c == ',') {
      out += ',';
      if (laidOut()) newline(out, depth);
      ++i;
      continue;
    }
    if (c == ':') {
      out += laidOut() ? ": " : ":";
      ++i;
      continue;
    }
    size_t end = valueEnd(raw, i);
    if (end == i) end = i + 1;  // a stray byte: kept, never looped on
    out.append(raw.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string encodeJSONDocument(const JSONDocument& doc) {
  if (doc.empty()) return "{}\n";
  // Each member's text goes out as it is held: as read for a kept member, laid out by
  // setJSONValue for a changed one. Nothing is indented again, so the output is the
  // size of its members.
  size_t size = 4;
  for (const auto& [key, raw] : doc) size += key.size() + raw.size() + 8;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto& [key, raw] : doc) {
    if (!first) out += ',';
    first = false;
    out += "\n  ";
    out += JsonString(key);
    out += ": ";
    out += raw;
  }
  out += "\n}\n";
  return out;
}

Result<JSONDocument> parseJSONDocument(std::string_view text, const std::string& name) {
  JSONDocument doc;
  // Editors may write a byte-order mark before the text; the document starts after it.
  std::string_view s = utf8::SkipBOM(text);
  if (trimSpace(s).empty()) return doc;
  auto parsed = ParseJson(s);
  if (!parsed) return Fail(parsed.error().Wrap("decode " + name).WithCode(kDocumentInvalidJSON));
  if (parsed->is_null()) return doc;
  if (!parsed->is_object()) return Fail(Error("decode " + name + ": not a JSON object", kDocumentNotObject));
  // A valid JSON object: walk its members and keep each value's own text. Every step is
  // checked all the same, so that no text can make the walk read past its end or throw.
  auto broken = [&] { return Fail(Error("decode " + name + ": unexpected layout", kDocumentInvalidJSON)); };
  size_t i = skipSpace(s, 0);
  if (i >= s.size() || s[i] != '{') return broken();
  ++i;
  while (true) {
    i = skipSpace(s, i);
    if (i >= s.size()) return broken();
    if (s[i] == '}') break;
    if (s[i] == ',') {
      ++i;
      continue;
    }
    if (s[i] != '"') return broken();
    size_t keyEnd = stringEnd(s, i);
    auto key = ParseJson(s.substr(i, keyEnd - i));
    if (!key || !key->is_string()) return broken();
    i = skipSpace(s, keyEnd);
    if (i >= s.size() || s[i] != ':') return broken();
    i = skipSpace(s, i + 1);
    if (i >= s.size()) return broken();
    size_t end = valueEnd(s, i);
    if (end <= i) return broken();
    doc[key->get_ref<const std::string&>()] = std::string(s.substr(i, end - i));  // a repeated key: the last one wins
    i = end;
  }
  return doc;
}

Result<JSONDocument> loadJSONDocument(const std::string& path) {
  auto text = ReadFile(path, kSettingsDocumentLimit);
  if (!text) {
    if (errors::FindCode(text.error(), kFileNotFound)) return JSONDocument{};
    return Fail(text.error());
  }
  try {
    return parseJSONDocument(*text, path);
  } catch (const std::exception& e) {  // memory; nothing else is thrown on the way
    return Fail("decode " + path + ": " + e.what());
  }
}

Result<StagedFile> stageJSONDocument(const std::string& path, const JSONDocument& doc, mode_t newFileMode) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty()) KYN_TRY(MakeDirs(dir, 0755));
  return StageFile(path, encodeJSONDocument(doc), newFileMode);
}

Status writeJSONDocument(const std::string& path, const JSONDocument& doc, mode_t newFileMode) {
  StagedFile staged = KYN_TRY(stageJSONDocument(path, doc, newFileMode));
  return staged.Commit();
}

void setJSONValue(JSONDocument& doc, const std::string& key, const Json& value) {
  // Laid out as a member of the document: two spaces a level, the member's at one.
  doc[key] = indentJSON(value.dump(-1, ' ', false, Json::error_handler_t::replace), 1);
}

void setJSONValueOrDeleteEmptyString(JSONDocument& doc, const std::string& key, const std::string& value) {
  if (trimSpace(value).empty()) {
    doc.erase(key);
    return;
  }
  setJSONValue(doc, key, Json(value));
}

std::string loadJSONString(const JSONDocument& doc, const std::string& key, const std::string& fallback) {
  auto v = loadJSONValue(doc, key);
  if (!v || !v->is_string()) return fallback;
  std::string s = trimSpace(v->get<std::string>());
  return s.empty() ? fallback : s;
}

bool loadJSONBool(const JSONDocument& doc, const std::string& key, bool fallback) {
  auto v = loadJSONValue(doc, key);
  if (!v) return fallback;
  if (v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  return fallback;
}

int64_t loadJSONInt(const JSONDocument& doc, const std::string& key, int64_t fallback) {
  auto v = loadJSONValue(doc, key);
  if (!v || !v->is_number_integer()) return fallback;
  int64_t n = v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
  return n > 0 ? n : fallback;
}

}  // namespace kyn::app
