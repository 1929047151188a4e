#pragma once
// What a file entering a conversation is: its kind and type, accepted image data,
// the name an imported image gets, its copy into the workspace, and the rules
// that keep previews inside their folders. No state; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kyn::attachments {

// Images handed to a turn, and the workspace copies made of them.
inline constexpr int64_t kTurnImageLimitBytes = 52428800;

// From the last '.' after the last '/', dot included, lower-cased; "" without one.
std::string extensionOf(std::string_view path);
// Last path element ("" stays "").
std::string baseNameOf(std::string_view path);

// "image", "pdf", "document", "spreadsheet" or "file"; the type decides "image".
std::string attachmentKindFromPath(std::string_view path, std::string_view mime);
// By extension from the type table, else from the leading bytes' image signature;
// empty when neither answers or the file cannot be read.
std::string detectAttachmentMIME(const std::string& path);
// The image type whose signature the bytes begin with.
std::optional<std::string> detectAttachmentImageMIME(std::string_view bytes);
bool isImageAttachmentPath(std::string_view path);

struct ImageType {
  std::string mime;       // canonical
  std::string extension;  // ".png", ".jpg", ".gif", ".webp", ".bmp"
  bool operator==(const ImageType&) const = default;
};
std::optional<ImageType> normalizeImportedImageMIME(std::string_view mime);
// The signature wins; the declared type only when no signature matches.
std::optional<ImageType> resolveImportedImageMIME(std::string_view bytes, std::string_view declared);

struct DataURL {
  std::string mediaType;
  std::string payload;
};
std::optional<DataURL> splitAttachmentDataURL(std::string_view text);

// A name safe in any file system, ending in `extension` (".png" when blank).
std::string safeAttachmentFilename(std::string_view name, std::string_view extension);

// Copies into "<workspace>/.kyn/attachments/<nowNanos>-<base name>" (mode 0600);
// the source unchanged when the workspace is blank.
Result<std::string> copyAttachmentIntoWorkspace(const std::string& source, const std::string& workspace,
                                                int64_t nowNanos);

// Lexical: both cleaned; letter case counts; links are not followed.
bool pathInsideWorkspace(std::string_view path, std::string_view workspace);
// Lexical, on the texts as given (cleaned only for the comparison).
bool pathWithinRoot(std::string_view path, std::string_view root);
// On resolved paths: links of the path and of each root are followed first (the
// missing tail of a path that does not exist yet is kept), so a link cannot lead
// out of a root. Letter case counts. The path must be absolute.
bool pathWithinAnyRoot(const std::string& path, const std::vector<std::string>& roots);

// Identifier of the highlighter's grammar; "text" when unknown.
std::string languageFromPath(std::string_view path);

}  // namespace kyn::attachments
