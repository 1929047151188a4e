#pragma once
// Lends the desktop host to kyn-core's agent: one registration (binding) at a time under a
// fresh host id and epoch, revoked when the user turns control off, a command fails, kyn-core
// forgets it or its events end. Every change of state goes to the front end in order.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/page_events.h"
#include "app/desktop/desktop_controller.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/record_fields.h"
#include "coreapi/tools.h"
#include "desktophost/types.h"

namespace kyn::app {

struct desktopAICorrelation {
  std::string HostID, RequestID, ChatSessionID, TurnID, DesktopSessionID, Epoch;
};
KYN_RECORD_FIELDS(desktopAICorrelation, json::Field("host_id", &Self::HostID, json::Read::Exact),
                  json::Field("request_id", &Self::RequestID, json::Read::Exact),
                  json::Field("chat_session_id", &Self::ChatSessionID, json::Read::Exact),
                  json::Field("turn_id", &Self::TurnID, json::Read::Exact),
                  json::Field("desktop_session_id", &Self::DesktopSessionID, json::Read::Exact),
                  json::Field("epoch", &Self::Epoch, json::Read::Exact));

struct desktopAICommand {
  desktopAICorrelation Correlation;
  std::string Action;
  int64_t DeadlineUnixMS = 0;
  struct {
    std::string NativeSessionID;
    desktophost::Target Target;
    uint64_t Revision = 0;
    std::string ElementID;
    std::string Value;
  } Args;
};
// By hand: its numbers are refused beyond their type yet may be absent, and a target is read
// only when it is an object, neither of which a field list knows.
void from_json(const Json& j, desktopAICommand& v);

struct desktopAIResponse {
  bool Ignore = false;
  desktopAICorrelation Correlation;
  bool OK = false;
  Json Result;        // omitted when null
  std::string Error;  // omitted when empty
};
// What goes to kyn-core for it.
coreapi::DesktopHostRespondRequest respondRequest(const desktopAIResponse& v);

struct desktopAIBinding {
  DesktopAIState state;
  std::string hostID;
  Context ctx = Context::Background().WithCancel();
  bool active = false;
  std::set<std::string> seen;
  bool automatic = false;
  std::string selectedID, selectedChat, selectedTurn;
  std::map<desktophost::Target, desktophost::Window> targets;
  std::string discoveryChat, discoveryTurn;
  Time discoveryUntil;
  bool matches(const desktopAICorrelation& c) const;
};

// 16 random bytes as 32 lower-case hexadecimal characters.
Result<std::string> desktopRandomID();
// One error of several: texts on separate lines, the first desktop_host code as its code.
std::optional<Error> joinErrors(const std::vector<std::optional<Error>>& errs);

class desktopAIController {
 public:
  // kyn-core's desktop host methods, each kyn-core's answer as it gave it.
  struct HostCalls {
    template <class Params>
    using Call = std::function<Result<Json>(const Context&, const Params& params)>;
    Call<coreapi::DesktopHostRegisterRequest> registerHost;
    Call<coreapi::DesktopHostUnregisterRequest> unregisterHost;
    Call<coreapi::DesktopHostRespondRequest> respond;
  };
  using Emit = std::function<void(const DesktopAIState&)>;
  desktopAIController(desktopController* native, HostCalls core, Emit emit, Clock& clock = Clock::Real());

  DesktopAIState State();
  // Holds manualMu_ until the returned function runs, past this call, which the analysis
  // cannot follow.
  Result<std::function<void()>> BeginManual() KYN_NO_THREAD_SAFETY_ANALYSIS;
  std::pair<DesktopAIState, Status> enable(const Context& ctx, const std::string& desktopSessionID,
                                           const std::string& chatSessionID, const std::string& mode);
  std::pair<DesktopAIState, Status> Enable(const Context& ctx, const std::string& desktopSessionID,
                                           const std::string& chatSessionID);
  std::pair<DesktopAIState, Status> EnableAutomatic(const Context& ctx);
  std::pair<DesktopAIState, Status> Disable();
  using Probe = std::function<Result<bool>(const Context&, const coreapi::DesktopHostStatusRequest& params)>;
  std::pair<DesktopAIState, Status> Check(const Context& ctx, const Probe& probe);
  std::pair<DesktopAIState, Status> availabilityState(const Context& ctx);

  std::pair<desktopAIResponse, std::shared_ptr<desktopAIBinding>> Execute(const desktopAICommand& command);
  std::shared_ptr<desktopAIBinding> Cancel(const desktopAICorrelation& correlation);
  // Runs one command to its end and answers it to kyn-core.
  void handleCommand(const desktopAICommand& command);

  Status revoke(const std::shared_ptr<desktopAIBinding>& binding);
  Status unregister(const std::shared_ptr<desktopAIBinding>& binding);
  void publish(const DesktopAIState& state);

 private:
  DesktopAIState stateLocked() KYN_REQUIRES(mu_);
  std::shared_ptr<desktopAIBinding> revokeForResponse(const std::shared_ptr<desktopAIBinding>& binding);
  Result<Json> executeNative(const Context& ctx, const desktopAICommand& command);
  Result<Json> executeAutomatic(const Context& ctx, const desktopAICommand& command,
                                const std::shared_ptr<desktopAIBinding>& binding);
  Result<Json> selectAutomatic(const Context& ctx, const desktopAICommand& command,
                               const std::shared_ptr<desktopAIBinding>& binding);
  bool currentLocked(const std::shared_ptr<desktopAIBinding>& b) const KYN_REQUIRES(mu_) { return binding_ == b; }

  Mutex mu_, emitMu_, manualMu_, opMu_;
  uint64_t version_ KYN_GUARDED_BY(mu_) = 0;
  bool idleReady_ KYN_GUARDED_BY(mu_) = false;
  std::string reason_ KYN_GUARDED_BY(mu_);
  desktopController* native_;
  std::shared_ptr<desktopAIBinding> binding_ KYN_GUARDED_BY(mu_);
  uint64_t generation_ KYN_GUARDED_BY(mu_) = 0;
  HostCalls core_;
  Emit emit_;
  Clock& clock_;
};

}  // namespace kyn::app
