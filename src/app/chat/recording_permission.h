#pragma once
// The screen-recording permission request as it arrives on a turn's event stream, and
// as it is rebuilt after a restart from what kyn-core still holds. Only the prompt is
// raised here; the recorder answers it on its own side.

#include <set>
#include <string>
#include <vector>

#include "app/chat/conversation_event_context.h"
#include "app/conversation/conversation_records.h"
#include "app/state/state_store.h"

namespace kyn::coreapi {
struct PendingApprovalItem;
}

namespace kyn::app {

class AppContext;
class ItemDeltas;
class Prompts;

class RecordingPermission {
 public:
  RecordingPermission(AppContext& ctx, Prompts& prompts, ItemDeltas& deltas)
      : ctx_(ctx), prompts_(prompts), deltas_(deltas) {}
  RecordingPermission(const RecordingPermission&) = delete;
  RecordingPermission& operator=(const RecordingPermission&) = delete;

  void handleRecordingPermissionSetupLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
      KYN_REQUIRES(lk);
  // A restored session's permission cards, rebuilt for the "recording_prepare" approvals
  // kyn-core still holds (`pending`, listed before the lock) on the reply whose tool
  // call they belong to. Returns the approval ids rebuilt; the others match no reply.
  std::set<std::string> restoreRecordingPermissionPromptsLocked(
      StateWriteLock& lk, conv::sessionState& session, const std::vector<coreapi::PendingApprovalItem>& pending)
      KYN_REQUIRES(lk);

 private:
  AppContext& ctx_;
  Prompts& prompts_;
  ItemDeltas& deltas_;
};

}  // namespace kyn::app
