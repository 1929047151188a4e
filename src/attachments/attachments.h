#pragma once
// Files a user attaches to a message: stored copies of imported bytes, their
// description, images encoded for the wire and the turn input that names the rest.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "coreapi/attachment.h"

namespace kyn::attachments {

// The largest attachment: exactly this many bytes are allowed.
inline constexpr int64_t kMaxBytes = 52428800;

struct File {
  std::string Name;
  std::string Path;
  std::string MIME;
  std::string Kind;  // "image", "pdf", "document", "spreadsheet" or "file"

  bool operator==(const File&) const = default;
};

// Stores imported bytes as <dir>/import-<random>/<sanitised name> (folders 0700,
// file 0600) and describes the copy. Folders made before a failure stay.
Result<File> Store(const std::string& dir, std::string_view fileName, std::string_view data);

// Name, MIME type (by extension, else sniffed from `data`) and kind of a file.
File Describe(const std::string& path, std::string_view data);

// Reads a regular file of at most kMaxBytes and returns it with its content in
// standard base64 as `Path`; the file's non-empty Name, MIME and Kind win over
// the described ones.
Result<coreapi::Attachment> Encode(const File& file);

struct PreparedInput {
  std::string Input;
  std::vector<coreapi::Attachment> Attachments;
};

// Images are encoded into attachments; other files are named in a reference block
// appended to the text. Duplicate paths count once. On failure nothing is sent,
// and the caller keeps the user's text as it was.
Result<PreparedInput> PrepareInput(std::string_view text, const std::vector<File>& files);

// The text followed by the block naming `paths`; the text unchanged when there
// are none.
std::string ReferenceInput(std::string_view text, const std::vector<std::string>& paths);

}  // namespace kyn::attachments
