#include <string>

#include "attachments/attachments.h"
#include "attachments/mime_types.h"

namespace kyn::attachments {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view extension(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

// Last element, as a path tool gives it: trailing slashes ignored, "." for an
// empty path and "/" for one made only of slashes.
std::string_view baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string kindOf(const std::string& mime, const std::string& path) {
  if (mime.starts_with("image/")) return "image";
  if (mime.find("pdf") != std::string::npos) return "pdf";
  if (mime.find("word") != std::string::npos) return "document";
  std::string lp = lower(path);
  if (mime.find("spreadsheet") != std::string::npos || lp.ends_with(".csv") || lp.ends_with(".tsv"))
    return "spreadsheet";
  return "file";
}

}  // namespace

File Describe(const std::string& path, std::string_view data) {
  std::string mime = TypeByExtension(lower(extension(path)));
  if (mime.empty()) mime = DetectContentType(data);
  File f;
  f.Name = std::string(baseName(path));
  f.Path = path;
  f.Kind = kindOf(mime, path);
  f.MIME = std::move(mime);
  return f;
}

}  // namespace kyn::attachments
