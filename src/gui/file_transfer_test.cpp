/*
 * Checks the two URI-list parsers on plain strings, comparing whole vectors so that a missing,
 * extra or reordered path fails.
 */
#include "gui/file_transfer.h"

#include <gtest/gtest.h>

namespace kyn::filetransfer {
namespace {

TEST(DroppedURIs, OnlyLocalFilesInOrder) {
  struct Case {
    std::string text;
    // Decoded paths: %20 comes back as a space, and localhost counts as this machine while the
    // host "server" does not.
    std::vector<std::string> paths;
  } cases[] = {
      {"file:///a/b%20c.png\r\nfile:///d.md\r\n", {"/a/b c.png", "/d.md"}},
      {"# comment\nfile://localhost/x\n\n", {"/x"}},
      {"https://example.com/a.png\nfile://server/share/a\n", {}},
      {"not a uri\nfile:///ok", {"/ok"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pathsFromURIList(c.text), c.paths) << c.text;
}

TEST(CopiedFiles, TheVerbLineIsNoPath) {
  EXPECT_EQ(pathsFromCopiedFiles("copy\nfile:///a\nfile:///b"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(pathsFromCopiedFiles("cut\nfile:///a\n"), (std::vector<std::string>{"/a"}));
  // With no verb, the first line is already a URI and must be kept.
  EXPECT_EQ(pathsFromCopiedFiles("file:///only"), (std::vector<std::string>{"/only"}));
  EXPECT_TRUE(pathsFromCopiedFiles("copy\n").empty());
}

}  // namespace
}  // namespace kyn::filetransfer
