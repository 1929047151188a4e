#pragma once
// MIME types by file extension and by content.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyn::attachments {

// Type for an extension with its dot (".png"), compared lower-cased: a built-in
// table of common web types, overridden by the system's mime.types files. Text
// types carry "; charset=utf-8". Empty when unknown.
std::string TypeByExtension(std::string_view ext);

// Entries of a mime.types file: (".ext", type) in file order.
std::vector<std::pair<std::string, std::string>> ParseMimeTypes(std::string_view content);

// Content sniffing over at most the first 512 bytes, in the manner of the WHATWG
// MIME Sniffing standard: "application/octet-stream" when nothing matches and the
// bytes are binary, "text/plain; charset=utf-8" for text and for no content.
std::string DetectContentType(std::string_view data);

}  // namespace kyn::attachments
