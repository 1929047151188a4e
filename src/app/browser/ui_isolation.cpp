#include "app/browser/ui_isolation.h"

#include <mutex>

namespace kyn::app {

namespace {
std::mutex gMu;
std::function<std::string()> gReader;
}  // namespace

void setUiIsolationReader(std::function<std::string()> reader) {
  std::lock_guard lk(gMu);
  gReader = std::move(reader);
}

std::string uiIsolation() {
  std::function<std::string()> reader;
  {
    std::lock_guard lk(gMu);
    reader = gReader;
  }
  return reader ? reader() : "none";
}

}  // namespace kyn::app
