#pragma once
// Files served to the app's pages: a table of embedded files, their MIME types and
// the handler with the single-page fallback.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shell/http.h"

namespace kyn::shell {

struct AssetFile {
  std::string_view path;  // "/index.html"
  std::string_view data;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<AssetFile> files);
  // Exact path; nullptr when absent.
  const AssetFile* Find(std::string_view path) const;
  const std::vector<AssetFile>& Files() const { return files_; }

 private:
  std::vector<AssetFile> files_;  // sorted by path
};

// "text/javascript" for scripts (the engine enforces it for modules), etc.
std::string MimeType(std::string_view path);

// Serves GET/HEAD from the table. "/" and unknown paths whose last part has no
// extension get index.html (client-side routes); other unknown paths get 404.
Handler AssetHandler(const AssetTable& table);

}  // namespace kyn::shell
