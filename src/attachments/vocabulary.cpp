/*
 * Holds the shared rules for judging attachments: kind, MIME type and language from a path, image
 * type from leading bytes, names fit for saving, and whether a path lies under a given root. Most
 * functions work on strings alone; detectAttachmentMIME, copyAttachmentIntoWorkspace and
 * pathWithinAnyRoot also touch the file system. Extension tests go through extensionOf, which
 * lower-cases, so the tables and comparisons here hold lower-case keys.
 */
#include "attachments/vocabulary.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>

#include "attachments/mime_types.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"

namespace kyn::attachments {

namespace {

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Cleaned and with links resolved as far as the path exists.
std::optional<std::string> resolvedForm(const std::string& path) {
  // With the error code form a failure, such as a loop of links, comes back as nullopt and not as
  // an exception.
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  if (ec) return std::nullopt;
  return CleanPath(p.string());
}

}  // namespace

// Scans back to the last dot of the last element, and keeps the dot: "a.tar.GZ" gives ".gz",
// ".profile" gives ".profile", and "v1.2/readme" gives an empty string because the slash ends the
// scan.
std::string extensionOf(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return AsciiLower(path.substr(i - 1));
  }
  return {};
}

// Trailing slashes are not stripped: "a/b/" gives an empty string.
std::string baseNameOf(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The order of the tests decides: an image type wins over a ".pdf" extension. Images are known by
// MIME type alone, so "a.png" with an empty type is a "file", while the other kinds can also be
// told by extension, as "text/csv" with ".csv" is a "spreadsheet".
std::string attachmentKindFromPath(std::string_view path, std::string_view mime) {
  std::string m = AsciiLower(TrimAscii(mime));
  std::string ext = extensionOf(path);
  if (m.starts_with("image/")) return "image";
  if (contains(m, "pdf") || ext == ".pdf") return "pdf";
  if (contains(m, "word") || ext == ".doc" || ext == ".docx") return "document";
  if (contains(m, "spreadsheet") || ext == ".xls" || ext == ".xlsx" || ext == ".csv" || ext == ".tsv")
    return "spreadsheet";
  return "file";
}

// The extension is asked first, and the file is read only when the table has no answer. An empty
// result means that the file could not be read or that its head is not one of the known image
// signatures.
std::string detectAttachmentMIME(const std::string& path) {
  if (std::string ext = extensionOf(path); !ext.empty()) {
    std::string byTable = TypeByExtension(ext);
    if (!TrimAscii(byTable).empty()) return byTable;
  }
  // The first bytes of a regular file only: a FIFO or device is never opened for a read.
  auto head = ReadFileHead(path, 512);
  if (!head) return {};
  return detectAttachmentImageMIME(*head).value_or("");
}

std::optional<std::string> detectAttachmentImageMIME(std::string_view b) {
  if (b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold a length and are not compared; the size test keeps substr(8, 4) in range.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.starts_with("BM")) return "image/bmp";
  return std::nullopt;
}

bool isImageAttachmentPath(std::string_view path) {
  std::string ext = extensionOf(TrimAscii(path));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".webp" || ext == ".bmp";
}

// Maps aliases to one canonical type and the extension to save under: " IMAGE/JPG " gives
// "image/jpeg" and ".jpg". A type outside the table, or one with parameters after it, gives
// nullopt.
std::optional<ImageType> normalizeImportedImageMIME(std::string_view mime) {
  static const std::map<std::string, ImageType, std::less<>> table = {
      {"image/png", {"image/png", ".png"}},      {"image/x-png", {"image/png", ".png"}},
      {"image/jpeg", {"image/jpeg", ".jpg"}},    {"image/jpg", {"image/jpeg", ".jpg"}},
      {"image/pjpeg", {"image/jpeg", ".jpg"}},   {"image/x-citrix-jpeg", {"image/jpeg", ".jpg"}},
      {"image/gif", {"image/gif", ".gif"}},      {"image/webp", {"image/webp", ".webp"}},
      {"image/bmp", {"image/bmp", ".bmp"}},      {"image/x-bmp", {"image/bmp", ".bmp"}},
      {"image/x-ms-bmp", {"image/bmp", ".bmp"}},
  };
  auto it = table.find(AsciiLower(TrimAscii(mime)));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// The bytes outrank the label: PNG data declared as "image/jpeg" comes out as PNG. The declared
// type counts only when no signature matches.
std::optional<ImageType> resolveImportedImageMIME(std::string_view bytes, std::string_view declared) {
  if (auto sig = detectAttachmentImageMIME(bytes)) return normalizeImportedImageMIME(*sig);
  return normalizeImportedImageMIME(declared);
}

// Splits at the first comma: "data:image/png;base64,AAAA" gives "image/png" and "AAAA". Parameters
// such as ";base64" are dropped, and the payload is returned undecoded.
std::optional<DataURL> splitAttachmentDataURL(std::string_view text) {
  std::string_view t = TrimAscii(text);
  auto comma = t.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view head = t.substr(0, comma);
  if (head.size() < 5 || AsciiLower(head.substr(0, 5)) != "data:") return std::nullopt;
  std::string_view media = head.substr(5);
  if (auto semi = media.find(';'); semi != std::string_view::npos) media = media.substr(0, semi);
  return DataURL{std::string(media), std::string(t.substr(comma + 1))};
}

// The given extension replaces the name's own: "C:\pics\shot.jpeg" with ".png" gives "shot.png". A
// name with nothing usable left becomes "clipboard-image".
std::string safeAttachmentFilename(std::string_view name, std::string_view extension) {
  std::string ext = AsciiLower(TrimAscii(extension));
  if (ext.empty()) ext = ".png";
  std::string n(TrimAscii(name));
  for (auto& c : n)
    if (c == '\\') c = '/';
  // The last element, as a path tool gives it.
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  std::string base = n == "/" ? std::string() : baseNameOf(n);
  if (base == "." || base == "/") base.clear();
  if (TrimAscii(base).empty()) base = "clipboard-image" + ext;
  std::string stem = base;
  if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  for (auto& c : stem) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '-';
  }
  std::string_view s = TrimAscii(stem);
  while (!s.empty() && (s.front() == '.' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  stem = s.empty() ? "clipboard-image" : std::string(s);
  // Cut before the extension is added, so a long name never loses it.
  stem = std::string(utf8::TruncateRunes(stem, 120));
  return stem + ext;
}

Result<std::string> copyAttachmentIntoWorkspace(const std::string& source, const std::string& workspace,
                                                int64_t nowNanos) {
  // With no workspace nothing is copied, and the caller gets the source path back.
  if (TrimAscii(workspace).empty()) return source;
  std::string dir = CleanPath(workspace + "/.kyn/attachments");
  KYN_TRY(MakeDirs(dir, 0755));
  // The time prefix keeps copies of files with the same name apart, as in "1700-shot.png".
  std::string target = dir + "/" + std::to_string(nowNanos) + "-" + baseNameOf(source);
  // Refused from its size before it is read.
  auto data = ReadFile(source, static_cast<size_t>(kTurnImageLimitBytes));
  if (!data && errors::FindCode(data.error(), kFileTooLarge))
    return Fail("附件超过 " + std::to_string(kTurnImageLimitBytes / 1048576) + "MB 限制: " + baseNameOf(source));
  if (!data) return Fail(data.error());
  KYN_TRY(WriteFileAtomic(target, *data, 0600));
  return target;
}

// Compares cleaned text without looking at the disk, so links are not followed. An absolute and a
// relative path never match.
bool pathWithinRoot(std::string_view path, std::string_view root) {
  std::string p = CleanPath(path), r = CleanPath(root);
  if (p.starts_with('/') != r.starts_with('/')) return false;
  if (p == r || r == "/") return true;
  if (r == ".") return p != ".." && !p.starts_with("../");
  // The slash after the root is required, so "/a/bc" does not count as inside "/a/b".
  return p.size() > r.size() && p.starts_with(r) && p[r.size()] == '/';
}

bool pathInsideWorkspace(std::string_view path, std::string_view workspace) {
  std::string_view p = TrimAscii(path), w = TrimAscii(workspace);
  if (p.empty() || w.empty()) return false;
  return pathWithinRoot(p, w);
}

// Resolves links on both sides before comparing, so a link inside a root that points elsewhere is
// judged by its target. A relative or unresolvable path is refused; a root that is empty or cannot
// be resolved is skipped.
bool pathWithinAnyRoot(const std::string& path, const std::vector<std::string>& roots) {
  if (!path.starts_with('/')) return false;
  auto resolved = resolvedForm(path);
  if (!resolved) return false;
  for (const auto& root : roots) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(std::filesystem::path(root), ec);
    if (ec || root.empty()) continue;
    auto r = resolvedForm(abs.string());
    if (r && pathWithinRoot(*resolved, *r)) return true;
  }
  return false;
}

std::string languageFromPath(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> table = {
      {".c", "c"},
      {".h", "c"},
      {".cc", "cpp"},
      {".cpp", "cpp"},
      {".cxx", "cpp"},
      {".hpp", "cpp"},
      {".go", "go"},
      {".js", "javascript"},
      {".cjs", "javascript"},
      {".mjs", "javascript"},
      {".jsx", "javascript"},
      {".ts", "tsx"},
      {".tsx", "tsx"},
      {".py", "python"},
      {".pyi", "python"},
      {".rb", "ruby"},
      {".rs", "rust"},
      {".java", "java"},
      {".php", "php"},
      {".sh", "bash"},
      {".bash", "bash"},
      {".zsh", "bash"},
      {".sql", "sql"},
      {".css", "css"},
      {".htm", "html"},
      {".html", "html"},
      {".json", "json"},
      {".jsonc", "json"},
      {".yml", "yaml"},
      {".yaml", "yaml"},
      {".toml", "toml"},
      {".md", "markdown"},
      {".markdown", "markdown"},
  };
  // "Main.CPP" gives "cpp"; a path with no extension or an unlisted one gives "text".
  auto it = table.find(extensionOf(path));
  return it == table.end() ? "text" : it->second;
}

}  // namespace kyn::attachments
