#pragma once
// Approval and question requests of a turn become prompt cards.

#include "adapter/event.h"
#include "adapter/records_review.h"
#include "app/chat/conversation_event_context.h"
#include "app/state/state_store.h"

namespace kyn::app {

class AppContext;
class CoreLink;
class ItemDeltas;
class Prompts;
class RecordingPermission;

class Approvals {
 public:
  Approvals(AppContext& ctx, CoreLink& core, Prompts& prompts, ItemDeltas& deltas, RecordingPermission& recording)
      : ctx_(ctx), core_(core), prompts_(prompts), deltas_(deltas), recording_(recording) {}
  Approvals(const Approvals&) = delete;
  Approvals& operator=(const Approvals&) = delete;

  // The pending diff for an approval event, asked of kyn-core before the lock; empty
  // for other events, without kyn-core or on failure. The approval's card takes it
  // with the context.
  adapter::PendingReview pendingReviewForEvent(const adapter::Event& event);
  void handleConversationApprovalLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx) KYN_REQUIRES(lk);
  void handleConversationRequestUserInputLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
      KYN_REQUIRES(lk);

 private:
  AppContext& ctx_;
  CoreLink& core_;
  Prompts& prompts_;
  ItemDeltas& deltas_;
  RecordingPermission& recording_;
};

}  // namespace kyn::app
