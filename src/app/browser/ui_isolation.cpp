/*
 * Keeps one process-wide reader and asks it for the isolation state on each query.
 */
#include "app/browser/ui_isolation.h"
#include "base/mutex.h"

#include <mutex>

namespace kyn::app {

namespace {
Mutex gMu;
std::function<std::string()> gReader KYN_GUARDED_BY(gMu);
}  // namespace

void setUiIsolationReader(std::function<std::string()> reader) {
  MutexLock lk(gMu);
  gReader = std::move(reader);
}

std::string uiIsolation() {
  std::function<std::string()> reader;
  {
    MutexLock lk(gMu);
    // Copied so that the reader runs with the lock released and replacing it never waits for a
    // running call.
    reader = gReader;
  }
  return reader ? reader() : "none";
}

}  // namespace kyn::app
