/*
 * Collects the rollback records of assistant replies, failing as a whole if one is missing.
 */
#include "app/chat/chat_targets.h"

#include "app/core/path_text.h"

namespace kyn::app::conv {

Result<std::vector<TurnRollback>> turnRollbacksFromMessages(const std::vector<ChatMessage>& messages) {
  std::vector<TurnRollback> out;
  for (const auto& m : messages) {
    if (toLowerASCII(trimSpace(m.Role)) != "assistant") continue;
    if (m.Rollback) {
      out.push_back(*m.Rollback);
      continue;
    }
    // A reply without file changes is skipped; otherwise the records gathered so far are dropped.
    if (m.ChangeSet && !m.ChangeSet->Files.empty()) return std::unexpected(Error(kRollbackSnapshotMissing));
  }
  return out;
}

}  // namespace kyn::app::conv
