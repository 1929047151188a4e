// Downloaded update archives (tar.gz), unpacked into a staging folder: nothing lands
// outside it, whatever the archive names, links or refuses; nothing in it is set-id or
// writable by others.

#include <sys/stat.h>

#include <filesystem>

#include "tests/fuzz/fuzz.h"
#include "update/install.h"

using namespace kyn;
namespace fs = std::filesystem;

KYN_FUZZ_TARGET(update_archive) {
  static fuzz::TempDir scratch;
  std::string archive = scratch.path() + "/update.tar.gz";
  std::string dest = scratch.path() + "/staging/new";
  std::error_code ec;
  fs::create_directories(dest, ec);
  FUZZ_CHECK(WriteFileAtomic(archive, fuzz::Bytes(data, size)).has_value(), "cannot lay out the input");
  FUZZ_CHECK(WriteFileAtomic(scratch.path() + "/staging/keep", "kept").has_value(), "cannot lay out a neighbour");
  auto before = fuzz::Snapshot(scratch.path());
  before.erase("staging/new");

  (void)update::extractArchive(archive, dest);

  auto after = fuzz::Snapshot(scratch.path());
  for (auto it = after.begin(); it != after.end();) {
    if (it->first == "staging/new" || it->first.starts_with("staging/new/")) {
      struct stat st {};
      std::string path = scratch.path() + "/" + it->first;
      if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        FUZZ_CHECK((st.st_mode & (S_ISUID | S_ISGID | S_IWOTH)) == 0,
                   "an unpacked entry is set-id or writable by others");
      it = after.erase(it);
    } else {
      ++it;
    }
  }
  FUZZ_CHECK(after == before, "unpacking changed something outside the staging folder");
  scratch.Clear();
  return 0;
}
