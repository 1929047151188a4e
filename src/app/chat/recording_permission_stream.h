#pragma once
// After a restart nothing follows the turn that waits on a screen-recording
// permission: answering its card opens a stream of that turn's events, so the
// continuation kyn-core sends once it has the answer reaches the reply.

#include "app/id/id.h"
#include "base/error.h"

namespace kyn::app {

class AppContext;
class CoreLink;
class SessionService;
class TurnRunner;

class RecordingPermissionStream {
 public:
  RecordingPermissionStream(AppContext& ctx, SessionService& sessions, CoreLink& core, TurnRunner& turns)
      : ctx_(ctx), sessions_(sessions), core_(core), turns_(turns) {}
  RecordingPermissionStream(const RecordingPermissionStream&) = delete;
  RecordingPermissionStream& operator=(const RecordingPermissionStream&) = delete;

  // Before a screen-recording permission card is answered: a turn no runner follows
  // gets a stream of its own.
  Status ensureRecordingPermissionStream(const Id& promptID);

 private:
  AppContext& ctx_;
  SessionService& sessions_;
  CoreLink& core_;
  TurnRunner& turns_;
};

}  // namespace kyn::app
