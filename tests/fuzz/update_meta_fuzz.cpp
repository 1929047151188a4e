// The small texts an update check and install read: the release checksum list, the
// redirect that names the latest release, version tags and the archive's signature file.

#include "base/text.h"
#include "tests/fuzz/fuzz.h"
#include "update/check.h"
#include "update/install.h"
#include "update/version.h"

using namespace kyn;
using namespace kyn::update;

KYN_FUZZ_TARGET(update_meta) {
  std::string_view input = fuzz::Bytes(data, size);
  auto parts = fuzz::Split(input, "--");
  std::string_view first = parts[0];
  std::string_view second = parts.size() > 1 ? parts[1] : std::string_view();

  std::string digest = assetDigestFromChecksums(input, "kyn-linux-amd64.tar.gz");
  for (char c : digest) FUZZ_CHECK(!IsAsciiUpper(c), "a digest kept upper case");
  FUZZ_CHECK(digest.find_first_of(" \t\r\n") == std::string::npos, "a digest holds white space");

  Response resp;
  resp.status = 302;
  resp.headers["location"] = std::string(first);
  resp.body = std::string(second);
  if (auto tag = tagFromRedirect(resp)) {
    FUZZ_CHECK(!tag->empty() && tag->find("/tag/") == std::string::npos, "a tag that still holds the path: " + *tag);
    // The downloader refuses a name that is not safe; the name itself is only built here.
    (void)desktopAssetName(*tag, "linux", "amd64");
  }
  FUZZ_CHECK(!isNewerVersion(first, first), "a version is newer than itself");
  if (isNewerVersion(first, second)) FUZZ_CHECK(!isNewerVersion(second, first), "two versions newer than each other");
  (void)trimTagPrefix(input);
  if (isSafeAssetName(input, ".tar.gz"))
    FUZZ_CHECK(input.find('/') == std::string_view::npos && input != ".." && input.ends_with(".tar.gz"),
               "an unsafe asset name passed");

  static fuzz::TempDir dir;
  std::string file = dir.path() + "/update.tar.gz";
  std::string sig = file + ".sig";
  FUZZ_CHECK(WriteFileAtomic(file, "archive").has_value() && WriteFileAtomic(sig, input).has_value(), "lay out");
  FUZZ_CHECK(!verifyReleaseSignature(file, sig, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=").has_value(),
             "a signature file verified an archive nobody signed");
  dir.Clear();
  return 0;
}
