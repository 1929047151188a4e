/*
 * Pins down how paths, declared types and leading bytes become kinds, MIME types, file names and
 * languages, and which paths count as inside a folder. Functions that only look at text run
 * through tables of input and expected result, with the input printed on failure. Functions that
 * open files or follow links need real files, modes and symlinks, so those tests use a fixture
 * that owns a temporary directory. No test relies on what another left behind.
 */
#include "attachments/vocabulary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "attachments/attachments_test_support.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace kyn::attachments {
namespace {

namespace fs = std::filesystem;

class VocabularyDir : public ::testing::Test {
 protected:
  // Makes the parent folders first, so a name like "in/pic.png" works, and returns the full path
  // so the call can sit inside the one under test. A failed write is recorded but does not stop
  // the test.
  std::string write(const std::string& name, const std::string& data) {
    std::string p = dir_ + "/" + name;
    fs::create_directories(fs::path(p).parent_path());
    EXPECT_TRUE(WriteFileAtomic(p, data, 0644).has_value());
    return p;
  }
  // Must stay declared before dir_: members are initialised in declaration order, and dir_ reads
  // tmp_.path().
  kyn::testing::TempDir tmp_;
  std::string dir_ = tmp_.path();
};

// The path "/a/x" has no extension, so those rows show the type deciding alone; rows with an empty
// type leave only the extension. " IMAGE/PNG " must match despite its blanks and capitals.
TEST(AttachmentKind, TheTypeDecidesImagesAndTheExtensionTheRest) {
  struct Case {
    const char* path;
    const char* mime;
    const char* kind;
  } cases[] = {
      {"/a/photo.bin", " IMAGE/PNG ", "image"},
      {"/a/photo.png", "", "file"},  // an image extension alone is not enough
      {"/a/report.PDF", "", "pdf"},
      {"/a/x", "application/pdf", "pdf"},
      {"/a/letter.docx", "", "document"},
      {"/a/x", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "document"},
      {"/a/table.csv", "text/csv; charset=utf-8", "spreadsheet"},
      {"/a/t.tsv", "", "spreadsheet"},
      {"/a/x", "application/vnd.oasis.opendocument.spreadsheet", "spreadsheet"},
      {"/a.pdf/readme", "", "file"},  // the dot before the last slash is no extension
  };
  for (const auto& c : cases) EXPECT_EQ(attachmentKindFromPath(c.path, c.mime), c.kind) << c.path << " " << c.mime;
}

// Near misses stand beside the real signatures: 7 of the 8 PNG bytes, "GIF88a", a RIFF container
// holding WAVE, and a WebP header cut at 11 bytes, one short of the full "WEBP".
TEST(ImageSignatures, EachTypeByItsLeadingBytes) {
  struct Case {
    // Data with embedded zeros is built with an explicit length; from the bare literal the string
    // would end at the first zero, leaving "RIFF" of 12 bytes.
    std::string bytes;
    std::optional<std::string> mime;
  } cases[] = {
      {kPNG, "image/png"},
      {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a..", "image/gif"},
      {"GIF88a", std::nullopt},
      {std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
      {std::string("RIFF\0\0\0\0WAVE", 12), std::nullopt},
      {std::string("RIFF\0\0\0\0WEB", 11), std::nullopt},
      {"BM", "image/bmp"},
      {"hello", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detectAttachmentImageMIME(c.bytes), c.mime) << c.bytes;
}

TEST_F(VocabularyDir, MimeOfAFileWithoutExtensionComesFromItsSignature) {
  EXPECT_EQ(detectAttachmentMIME(write("notes", kPNG)), "image/png");
  // Chains the two functions: the name "notes" gives no hint, so the kind is "image" only through
  // the type read from the file's bytes.
  EXPECT_EQ(attachmentKindFromPath(dir_ + "/notes", detectAttachmentMIME(dir_ + "/notes")), "image");
  EXPECT_EQ(detectAttachmentMIME(write("plain", "just text")), "");
  // A missing file gives the same empty answer as unrecognised content, so a caller cannot tell
  // the two apart.
  EXPECT_EQ(detectAttachmentMIME(dir_ + "/missing"), "");
  // The content "x" is no PDF; a known extension settles the type whatever the bytes hold.
  EXPECT_EQ(detectAttachmentMIME(write("a.pdf", "x")), "application/pdf");
}

TEST(AcceptedImageTypes, AliasesMapToCanonicalTypes) {
  struct Case {
    const char* given;
    std::optional<ImageType> want;
  } cases[] = {
      {"image/png", ImageType{"image/png", ".png"}},
      {" Image/X-PNG ", ImageType{"image/png", ".png"}},
      {"image/jpg", ImageType{"image/jpeg", ".jpg"}},
      {"image/pjpeg", ImageType{"image/jpeg", ".jpg"}},
      {"image/x-citrix-jpeg", ImageType{"image/jpeg", ".jpg"}},
      {"image/gif", ImageType{"image/gif", ".gif"}},
      {"image/webp", ImageType{"image/webp", ".webp"}},
      {"image/x-ms-bmp", ImageType{"image/bmp", ".bmp"}},
      {"image/tiff", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeImportedImageMIME(c.given), c.want) << c.given;
  // The signature wins over what was declared.
  EXPECT_EQ(resolveImportedImageMIME(kPNG, "image/jpeg"), (ImageType{"image/png", ".png"}));
  // "text" matches no signature, so the declared type is used. On the next line the declared type
  // is not an accepted one either, which leaves no answer.
  EXPECT_EQ(resolveImportedImageMIME("text", "image/gif"), (ImageType{"image/gif", ".gif"}));
  EXPECT_EQ(resolveImportedImageMIME("text", "image/tiff"), std::nullopt);
}

TEST(DataURLs, SplitAtTheFirstComma) {
  // Outer blanks go, the scheme matches in any letter case, and the media type ends at the first
  // ';'. Later commas stay in the payload.
  auto u = splitAttachmentDataURL("  DATA:image/jpeg;base64,AAA,B  ");
  // Has to be an ASSERT: the lines below dereference u, which is undefined for an empty optional.
  ASSERT_TRUE(u);
  EXPECT_EQ(u->mediaType, "image/jpeg");
  EXPECT_EQ(u->payload, "AAA,B");
  EXPECT_EQ(splitAttachmentDataURL("data:text/plain,x")->mediaType, "text/plain");
  // Here the comma is absent; on the next line there is a comma but no "data:" in front.
  EXPECT_FALSE(splitAttachmentDataURL("data:image/png;base64"));
  EXPECT_FALSE(splitAttachmentDataURL("iVBOR,x"));
}

// The first row shows the steps: the last element after a backslash is "a:b?.jpeg", ':' and '?'
// become '-', and the old extension gives way to the new one, "a-b-.png". When nothing is left as
// a stem, as with "..." or ".env", the name falls back to "clipboard-image".
TEST(SafeFilenames, OnlyTheLastElementAndNoForbiddenCharacters) {
  struct Case {
    std::string name;
    std::string ext;
    std::string want;
  } cases[] = {
      {"..\\shots\\a:b?.jpeg", ".png", "a-b-.png"},
      {"photo.jpeg", ".PNG", "photo.png"},
      {"", "", "clipboard-image.png"},
      {"...", ".png", "clipboard-image.png"},
      {".env", ".png", "clipboard-image.png"},
      {"/", ".jpg", "clipboard-image.jpg"},
      {"dir/", ".gif", "dir.gif"},
      {" <x|y>*\t ", ".png", "-x-y--.png"},
      {std::string(200, 'n') + ".png", ".png", std::string(120, 'n') + ".png"},
      {"图片图片.png", ".webp", "图片图片.webp"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeAttachmentFilename(c.name, c.ext), c.want) << c.name;
  // Code points, not bytes, are counted.
  std::string longName;
  for (int i = 0; i < 130; ++i) longName += "图";
  std::string cut = safeAttachmentFilename(longName, ".png");
  // The character takes 3 bytes in UTF-8, so the 120 kept make 360 bytes and ".png" adds 4. A
  // limit counted in bytes would keep only 40 of them.
  EXPECT_EQ(cut.size(), 120u * 3 + 4);
}

// "/w2/x" fails a root of "/w" although the text begins with it: a match must end at a path
// separator. "/w/../etc" is cleaned to "/etc" before comparing, and the root "/" holds every
// absolute path.
TEST(Containment, LexicalRules) {
  struct Case {
    const char* path;
    const char* root;
    bool inside;
  } cases[] = {
      {"/w", "/w", true},       {"/w/x/y", "/w", true},     {"/w2/x", "/w", false},
      {"/W/x", "/w", false},    {"/w/../etc", "/w", false}, {"/w/./a", "/w/", true},
      {"/anything", "/", true}, {"rel/a", "rel", true},     {"/abs", "rel", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pathWithinRoot(c.path, c.root), c.inside) << c.path << " in " << c.root;
  EXPECT_TRUE(pathInsideWorkspace(" /w/a ", " /w "));
  // A workspace of blanks contains nothing, rather than everything.
  EXPECT_FALSE(pathInsideWorkspace("/w/a", "  "));
}

TEST_F(VocabularyDir, ContainmentFollowsLinksAndCountsCase) {
  std::string root = dir_ + "/Proj";
  std::string outside = write("secret/key", "k");
  write("Proj/a.txt", "a");
  // The target comes first, then the link. This one leads out of the root; the next, "alias",
  // leads into it from beside.
  fs::create_directory_symlink(dir_ + "/secret", root + "/link");
  fs::create_directory_symlink(root, dir_ + "/alias");

  EXPECT_TRUE(pathWithinAnyRoot(root + "/a.txt", {root}));
  EXPECT_TRUE(pathWithinAnyRoot(root + "/not-yet.txt", {root}));
  // A link inside the root that leads out is refused, whatever its spelling.
  EXPECT_FALSE(pathWithinAnyRoot(root + "/link/key", {root}));
  // The file does not exist, so "link" must be resolved before the missing tail is put back,
  // giving a path under "secret".
  EXPECT_FALSE(pathWithinAnyRoot(root + "/link/new-file", {root}));
  // A path reached through a link into the root is inside; so is a root given by a link.
  EXPECT_TRUE(pathWithinAnyRoot(dir_ + "/alias/a.txt", {root}));
  EXPECT_TRUE(pathWithinAnyRoot(root + "/a.txt", {dir_ + "/alias"}));
  // Letter case counts on this file system.
  EXPECT_FALSE(pathWithinAnyRoot(dir_ + "/proj/a.txt", {root}));
  EXPECT_FALSE(pathWithinAnyRoot("Proj/a.txt", {root}));
  // An empty entry in the list must not admit every path.
  EXPECT_FALSE(pathWithinAnyRoot(outside, {root, ""}));
}

TEST_F(VocabularyDir, CopyIntoTheWorkspace) {
  std::string src = write("in/pic.png", kPNG);
  auto copy = copyAttachmentIntoWorkspace(src, dir_ + "/ws", 42);
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_EQ(*copy, dir_ + "/ws/.kyn/attachments/42-pic.png");
  EXPECT_EQ(*ReadFile(*copy), kPNG);
  struct stat st {};
  ASSERT_EQ(::stat(copy->c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries. The source was written with 0644,
  // so 0600 shows that the copy does not inherit its mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*copyAttachmentIntoWorkspace(src, "  ", 1), src);

  std::string big = dir_ + "/big.png";
  // Extends an empty file to 52428801 bytes, one past the limit, without writing the data.
  ASSERT_EQ(::truncate(write("big.png", "").c_str(), kTurnImageLimitBytes + 1), 0);
  auto refused = copyAttachmentIntoWorkspace(big, dir_ + "/ws", 43);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "附件超过 50MB 限制: big.png");
}

// "a.H" shows that letter case is ignored, and "dir.go/file" that a dot in a folder name is no
// extension.
TEST(Languages, ByExtension) {
  struct Case {
    const char* path;
    const char* lang;
  } cases[] = {{"a.H", "c"},         {"a.hpp", "cpp"},    {"a.mjs", "javascript"},
               {"a.ts", "tsx"},      {"a.pyi", "python"}, {"a.zsh", "bash"},
               {"a.jsonc", "json"},  {"a.yml", "yaml"},   {"README.markdown", "markdown"},
               {"Makefile", "text"}, {"a.txt", "text"},   {"dir.go/file", "text"}};
  for (const auto& c : cases) EXPECT_EQ(languageFromPath(c.path), c.lang) << c.path;
}

}  // namespace
}  // namespace kyn::attachments
