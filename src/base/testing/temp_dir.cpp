/*
 * Creates a uniquely named scratch folder with mkdtemp, which also makes it private to the user,
 * and removes the tree on destruction. Cleanup passes an error_code throughout, so a failed
 * removal is ignored instead of throwing from the destructor.
 */
#include "base/testing/temp_dir.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace kyn::testing {

TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  std::string tmpl = ((ec ? fs::path("/tmp") : base) / "kyn-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror(("cannot make a scratch folder " + tmpl).c_str());
    std::abort();
  }
  fs::path resolved = fs::canonical(tmpl, ec);
  path_ = ec ? tmpl : resolved.string();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // A folder gets its rights back before increment steps into it. Symlinks are skipped because
  // permissions follows them and would change a target outside the tree.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void TempDir::Clear() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path_, ec)) fs::remove_all(entry.path(), ec);
}

}  // namespace kyn::testing
