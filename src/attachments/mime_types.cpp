/*
 * Answers which MIME type belongs to a file extension. The first lookup builds one table from the
 * built-in entries and whichever system mime.types files can be read; later lookups share it, so
 * edits to those files are not seen until the process restarts. Keys are lower-cased both when
 * stored and when looked up.
 */
#include "attachments/mime_types.h"

#include <map>

#include "base/files.h"
#include "base/text.h"

namespace kyn::attachments {

namespace {

std::string withCharset(std::string type) {
  // Turns "text/csv" into "text/csv; charset=utf-8"; a type that already names a charset is left
  // as it is.
  if (type.starts_with("text/") && type.find("charset") == std::string::npos) type += "; charset=utf-8";
  return type;
}

std::map<std::string, std::string> buildTable() {
  std::map<std::string, std::string> t = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  for (const char* path :
       {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types", "/etc/httpd/conf/mime.types"}) {
    // A file that is absent, unreadable or over 4 MiB is skipped. Entries are assigned in order,
    // so a later file replaces what an earlier one said.
    auto content = ReadFile(path, size_t{4} << 20);
    if (!content) continue;
    for (auto& [ext, type] : ParseMimeTypes(*content)) t[AsciiLower(ext)] = withCharset(type);
  }
  return t;
}

const std::map<std::string, std::string>& table() {
  static const std::map<std::string, std::string> t = buildTable();
  return t;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseMimeTypes(std::string_view content) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && isSpace(line[i])) ++i;
      size_t b = i;
      while (i < line.size() && !isSpace(line[i])) ++i;
      if (i > b) fields.push_back(line.substr(b, i - b));
    }
    // A type with no extensions after it adds nothing, and neither does a comment line. "text/html
    // html htm # web" gives (".html", "text/html") and (".htm", "text/html").
    if (fields.size() <= 1 || fields[0][0] == '#') continue;
    for (size_t k = 1; k < fields.size(); ++k) {
      if (fields[k][0] == '#') break;
      out.emplace_back("." + std::string(fields[k]), std::string(fields[0]));
    }
  }
  return out;
}

std::string TypeByExtension(std::string_view ext) {
  if (ext.empty()) return {};
  const auto& t = table();
  auto it = t.find(AsciiLower(ext));
  return it == t.end() ? std::string() : it->second;
}

}  // namespace kyn::attachments
