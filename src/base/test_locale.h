#pragma once
// For tests: runs the process under a UTF-8 locale the machine may never have generated,
// built once from glibc's locale sources (the locales package) into a folder of our own.

#include <unistd.h>
#include <clocale>
#include <filesystem>
#include <string>

#include "base/env.h"
#include "base/testing/run.h"

namespace kyn::testing {

class ScopedLocale {
 public:
  // name: "tr_TR". error() is empty once the process runs under name.UTF-8.
  explicit ScopedLocale(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("kyn-test-locales-" + std::to_string(getuid()));
    const std::string full = name + ".UTF-8";
    std::error_code ec;
    if (!fs::exists(root / full / "LC_CTYPE", ec)) {
      // Built beside and renamed, so tests running at once never see half a locale.
      const fs::path scratch = root / ("build-" + std::to_string(getpid()));
      fs::create_directories(scratch, ec);
      (void)Run({.argv = {"localedef", "--no-archive", "-i", name, "-f", "UTF-8", (scratch / full).string()}});
      fs::rename(scratch / full, root / full, ec);
      fs::remove_all(scratch, ec);
    }
    oldLocpath_ = env::GetOr("LOCPATH");
    env::SetForThisProcess("LOCPATH", root.string());
    if (!std::setlocale(LC_ALL, full.c_str()))
      error_ = "cannot use locale " + full + " (localedef from the locales package builds it; see scripts/setup)";
  }
  ~ScopedLocale() {
    std::setlocale(LC_ALL, "C");
    env::SetForThisProcess("LOCPATH", oldLocpath_);
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  const std::string& error() const { return error_; }

 private:
  std::string oldLocpath_;
  std::string error_;
};

}  // namespace kyn::testing
