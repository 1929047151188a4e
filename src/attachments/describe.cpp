#include <string>

#include "attachments/attachments.h"
#include "attachments/mime_types.h"
#include "attachments/vocabulary.h"

namespace kyn::attachments {

namespace {

// Last element, as a path tool gives it: trailing slashes ignored, "." for an
// empty path and "/" for one made only of slashes.
std::string_view baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

File Describe(const std::string& path, std::string_view data) {
  std::string mime = TypeByExtension(extensionOf(path));
  if (mime.empty()) mime = DetectContentType(data);
  File f;
  f.Name = std::string(baseName(path));
  f.Path = path;
  f.Kind = attachmentKindFromPath(path, mime);
  f.MIME = std::move(mime);
  return f;
}

}  // namespace kyn::attachments
