#pragma once
// For tests: a private scratch folder, removed with everything in it.

#include <string>
#include <string_view>

namespace kyn::testing {

// Made under $TMPDIR (else /tmp) with its path resolved, so that it compares equal with paths
// the code under test resolves. A test that cannot have one stops the program: an empty path
// would send its files elsewhere.
class TempDir {
 public:
  TempDir();
  // Entries a test left without write or search rights go too.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }
  // Removes everything inside, keeping the folder itself.
  void Clear() const;

 private:
  std::string path_;
};

}  // namespace kyn::testing
