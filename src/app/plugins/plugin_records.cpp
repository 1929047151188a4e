/*
 * Turns JSON answers about plugins into typed records and fails on the first member whose type is
 * wrong. A decoder first makes sure it has an object, because the field reader looks members up by
 * key, then reads the members one by one and asks done() for the outcome before it returns the
 * record. Members it does not ask for are ignored. A path such as "search result.results[0]" is
 * built up on the way down, so an error names the exact place.
 */
#include "app/plugins/plugin_records.h"

namespace kyn::app::plugins {

namespace {

const char* typeName(const Json& v) {
  return v.type_name();
}

// Reads members of one object and keeps the first type error, so a decoder reads
// like a list of fields and still fails on the first wrong one.
class Fields {
 public:
  // The object is held by reference, so the JSON has to outlive the reader.
  Fields(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  void text(const char* key, std::string& out) {
    if (const Json* v = member(key)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        wrongType(key, "string", *v);
    }
  }
  void flag(const char* key, bool& out) {
    if (const Json* v = member(key)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        wrongType(key, "boolean", *v);
    }
  }
  // A float such as 3.0 is refused too. An integer that does not convert to int64_t takes the same
  // error path, so its message reads "expected integer, got number".
  void integer(const char* key, int64_t& out) {
    if (const Json* v = member(key)) {
      if (auto n = v->is_number_integer() ? json::Integer<int64_t>(*v) : std::nullopt)
        out = *n;
      else
        wrongType(key, "integer", *v);
    }
  }
  // Items ahead of a wrong one are already in out when the error is set; the decoders then drop
  // the whole record, because done() fails.
  void texts(const char* key, std::vector<std::string>& out) {
    const Json* v = member(key);
    if (!v) return;
    if (!v->is_array()) return wrongType(key, "array", *v);
    for (const auto& item : *v) {
      if (!item.is_string()) return wrongType(key, "array of strings", *v);
      out.push_back(item.get<std::string>());
    }
  }
  template <class T, class Decode>
  void records(const char* key, std::vector<T>& out, Decode decode) {
    const Json* v = member(key);
    if (!v) return;
    if (!v->is_array()) return wrongType(key, "array", *v);
    for (size_t i = 0; i < v->size() && !error_; ++i) {
      auto one = decode((*v)[i], where_ + "." + key + "[" + std::to_string(i) + "]");
      // The nested decoder was given the full path, so its error is kept as it is. Setting it also
      // ends the loop.
      if (!one)
        error_ = one.error();
      else
        out.push_back(std::move(*one));
    }
  }

  Status done() const {
    if (error_) return Fail(*error_);
    return Ok();
  }

 private:
  const Json* member(const char* key) const {
    // After the first error each later read finds nothing, which is how the first error survives
    // the rest of the field list.
    if (error_) return nullptr;
    auto it = object_.find(key);
    // Null counts as missing, so the record keeps its default for both.
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void wrongType(const char* key, const char* want, const Json& got) {
    error_ = Error(where_ + "." + key + ": expected " + want + ", got " + typeName(got));
  }

  const Json& object_;
  std::string where_;
  std::optional<Error> error_;
};

Status requireObject(const Json& v, const std::string& where) {
  if (v.is_object()) return Ok();
  return Fail(where + ": expected object, got " + typeName(v));
}

Result<PluginDetail> decodeDetail(const Json& v, const std::string& where) {
  KYN_TRY(requireObject(v, where));
  PluginDetail d;
  Fields f(v, where);
  f.text("name", d.name);
  f.text("description", d.description);
  f.text("version", d.version);
  f.text("author", d.author);
  f.texts("permissions", d.permissions);
  f.flag("enabled", d.enabled);
  f.text("source", d.source);
  f.text("path", d.path);
  f.text("mcp_server_name", d.mcp_server_name);
  f.texts("skills", d.skills);
  KYN_TRY(f.done());
  return d;
}

Result<PluginIndexEntry> decodeIndexEntry(const Json& v, const std::string& where) {
  KYN_TRY(requireObject(v, where));
  PluginIndexEntry e;
  Fields f(v, where);
  f.text("name", e.name);
  f.text("description", e.description);
  f.text("version", e.version);
  f.text("author", e.author);
  f.text("source", e.source);
  f.texts("permissions", e.permissions);
  f.texts("tags", e.tags);
  KYN_TRY(f.done());
  return e;
}

}  // namespace

Result<PluginInstallResult> decodeInstallResult(const Json& answer) {
  KYN_TRY(requireObject(answer, "install result"));
  PluginInstallResult r;
  Fields f(answer, "install result");
  f.text("name", r.name);
  f.text("version", r.version);
  f.flag("installed", r.installed);
  f.flag("mcp_registered", r.mcp_registered);
  f.texts("skills_installed", r.skills_installed);
  f.text("path", r.path);
  KYN_TRY(f.done());
  return r;
}

Result<std::vector<PluginDetail>> decodePluginList(const Json& answer) {
  std::vector<PluginDetail> out;
  if (answer.is_null()) return out;
  if (!answer.is_array()) return Fail(std::string("plugin list: expected array, got ") + typeName(answer));
  // Entries are decoded in order and the first bad one fails the whole list: for a list of an
  // object and a string the error starts with "plugin list[1]".
  for (size_t i = 0; i < answer.size(); ++i)
    out.push_back(KYN_TRY(decodeDetail(answer[i], "plugin list[" + std::to_string(i) + "]")));
  return out;
}

Result<PluginSearchResult> decodeSearchResult(const Json& answer) {
  KYN_TRY(requireObject(answer, "search result"));
  PluginSearchResult r;
  Fields f(answer, "search result");
  // Members are read in this order, so when both results and total are wrong the error is about
  // results.
  f.records("results", r.results, decodeIndexEntry);
  f.integer("total", r.total);
  f.text("index_url", r.index_url);
  KYN_TRY(f.done());
  return r;
}

}  // namespace kyn::app::plugins
