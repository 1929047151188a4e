/*
 * Resolves paths to their real location and keeps the chosen ones in one mutex-guarded set.
 * Insertion and lookup meet on the resolved string, so a caller passes its path through realPathOf
 * before asking isChosenFile.
 */
#include "app/attachments/chosen_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "app/core/path_text.h"
#include "base/mutex.h"

namespace kyn::app {

namespace {

struct Chosen {
  Mutex mu;
  std::set<std::string> files KYN_GUARDED_BY(mu);
};

// One set for the process: what the user handed over holds for every window and service.
Chosen& chosen() {
  static Chosen c;
  return c;
}

}  // namespace

Result<std::string> realPathOf(const std::string& path) {
  // Given a null buffer, realpath allocates the result itself, hence the copy and the free.
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return Fail(Error("lstat " + path + ": " + std::strerror(errno)));
  std::string out(r);
  std::free(r);
  return out;
}

void rememberChosenFiles(const std::vector<std::string>& paths) {
  auto& c = chosen();
  MutexLock lk(c.mu);
  for (const auto& p : paths)
    if (auto resolved = realPathOf(cleanPath(trimSpace(p)))) c.files.insert(std::move(*resolved));
}

bool isChosenFile(const std::string& resolved) {
  auto& c = chosen();
  MutexLock lk(c.mu);
  return c.files.contains(resolved);
}

}  // namespace kyn::app
