#pragma once
// The rollback records of the assistant replies that a rollback removes. The
// session a send or an ensure acts on is chosen by SessionTargets.

#include <vector>

#include "app/conversation/conversation_records.h"
#include "base/error.h"

namespace kyn::app::conv {

inline constexpr const char* kDefaultWorkspacePathEmpty = "默认工作区初始化失败：工作区路径为空";
inline constexpr const char* kRollbackSnapshotMissing = "这轮文件变更缺少安全回退快照，无法回退";

// Records in message order; fails when a reply changed files without a record.
Result<std::vector<TurnRollback>> turnRollbacksFromMessages(const std::vector<ChatMessage>& messages);

}  // namespace kyn::app::conv
