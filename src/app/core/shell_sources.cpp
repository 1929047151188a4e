/*
 * Names a batch of pending causes by its size: none, one or several.
 */
#include "app/core/shell_sources.h"

namespace kyn::app {

std::string shellSyncBatchSource(const std::set<std::string>& pending) {
  if (pending.empty()) return kSourceState;
  if (pending.size() == 1) return *pending.begin();
  return kSourceStateBatch;
}

}  // namespace kyn::app
