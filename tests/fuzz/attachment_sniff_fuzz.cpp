// Attachments: an imported file's name and bytes (first line, then the bytes), its type
// sniffed from the bytes, pasted data URLs and the system's MIME table. An imported file
// is stored inside its folder under a safe name, with exactly its bytes.

#include <filesystem>

#include "attachments/attachments.h"
#include "attachments/mime_types.h"
#include "attachments/vocabulary.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::attachments;
namespace fs = std::filesystem;

KYN_FUZZ_TARGET(attachment_sniff) {
  std::string_view input = fuzz::Bytes(data, size);
  size_t nl = input.find('\n');
  std::string_view name = nl == std::string_view::npos ? input : input.substr(0, nl);
  std::string_view bytes = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  FUZZ_CHECK(!DetectContentType(bytes).empty(), "no type for sniffed bytes");
  (void)ParseMimeTypes(input);
  (void)Describe(std::string(name), bytes);
  (void)splitAttachmentDataURL(input);
  if (auto type = resolveImportedImageMIME(bytes, name)) {
    std::string file = safeAttachmentFilename(name, type->extension);
    FUZZ_CHECK(file.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos && file != "." && file != "..",
               "an unsafe attachment file name: " + file);
    FUZZ_CHECK(file.ends_with(type->extension), "an attachment file name without its type's extension: " + file);
  }

  static fuzz::TempDir dir;
  auto stored = Store(dir.path(), name, bytes);
  if (stored) {
    fs::path p(stored->Path);
    FUZZ_CHECK(p.parent_path().parent_path() == fs::path(dir.path()),
               "an import stored outside its folder: " + stored->Path);
    auto back = ReadFile(stored->Path);
    FUZZ_CHECK(back && *back == bytes, "an import was stored with other bytes");
  }
  dir.Clear();
  return 0;
}
