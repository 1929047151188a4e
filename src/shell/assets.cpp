/*
 * Answers page requests from a table of files held in memory. The table is sorted once at
 * construction and then searched by binary search; the handler looks up the request path, falls
 * back to index.html for client-side routes, and labels the reply with a type derived from the
 * file's extension.
 */
#include "shell/assets.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kyn::shell {

AssetTable::AssetTable(std::vector<AssetFile> files) : files_(std::move(files)) {
  // Find relies on this order, so both comparisons must stay plain byte order on the path.
  std::sort(files_.begin(), files_.end(), [](const AssetFile& a, const AssetFile& b) { return a.path < b.path; });
}

const AssetFile* AssetTable::Find(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const AssetFile& f, std::string_view p) { return f.path < p; });
  // lower_bound gives the first path not less than the one sought, which may be a different file
  // or the end, hence both checks.
  return it != files_.end() && it->path == path ? &*it : nullptr;
}

std::string MimeType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},
  }};
  auto slash = path.rfind('/');
  // Only the last part counts, so the dot in "/v1.2/readme" is not taken for an extension.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Runs from the last dot and includes it: "/app.min.JS" gives ".JS", lower-cased to match the
  // table.
  std::string ext(name.substr(dot));
  ext = AsciiLower(ext);
  for (const auto& [e, t] : kTypes)
    if (e == ext) return std::string(t);
  return "application/octet-stream";
}

namespace {

bool LastPartHasExtension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.find('.') != std::string_view::npos;
}

}  // namespace

Handler AssetHandler(const AssetTable& table) {
  // The handler keeps a reference, so the table must outlive it.
  return [&table](const Request& req, Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.Text(405, "method not allowed");
      return;
    }
    const AssetFile* f = nullptr;
    if (req.path == "/" || req.path.empty())
      f = table.Find("/index.html");
    else
      f = table.Find(req.path);
    // "/settings/general" gets index.html, while a missing "/app.js" stays a 404 instead of
    // handing the page HTML as a script.
    if (!f && !LastPartHasExtension(req.path)) f = table.Find("/index.html");
    if (!f) {
      res.Text(404, "not found: " + req.path);
      return;
    }
    res.status = 200;
    // Taken from the file found, not the request, so a route such as "/settings" is sent as HTML.
    res.headers.Set("Content-Type", MimeType(f->path));
    // The engine would otherwise keep files of an older build in its disk cache.
    res.headers.Set("Cache-Control", "no-cache");
    // HEAD gets the same status and headers without the body.
    if (req.method == "GET") res.body.assign(f->data);
  };
}

}  // namespace kyn::shell
