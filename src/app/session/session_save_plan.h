#pragma once
// A save of one session planned under the state lock: the transcript and title as
// they were then, and the save's place in the session's line. The transcript shares
// the messages that the session's last plan had unchanged.

#include <memory>
#include <string>
#include <vector>

#include "app/conversation/conversation_records.h"
#include "app/conversation/transcript_codec.h"
#include "app/session/save_queue.h"

namespace kyn::app {

struct sessionSavePlan {
  std::shared_ptr<conv::sessionState> record;
  conv::TranscriptSnapshot messages;
  std::string title;
  SaveQueue::Place place;
};
using SessionSavePlanPtr = std::shared_ptr<sessionSavePlan>;

}  // namespace kyn::app
