#pragma once
// An in-process runtime gateway for unit tests of the application: it records every
// call with its arguments and answers from a script. An operation without a script
// answers its empty value and no error; event subscriptions and turn streams are
// queues that the test feeds.

#include <any>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "adapter/event_sink.h"
#include "adapter/gateway.h"
#include "base/mutex.h"

namespace kyn::adapter {

class FakeGateway : public bridgeRuntimeGateway,
                    public bridgeRuntimeGatewayRequestTurnStreamer,
                    public bridgeRuntimeGatewayResumeTurnStreamer,
                    public bridgeRuntimeGatewayRestartGeneration,
                    public bridgeRuntimeGatewayCoreHealth,
                    public modelConnectionsGateway,
                    public bridgeRuntimeGatewayModelContextReader,
                    public bridgeRuntimeGatewayModelContextWriter,
                    public teamCoreGateway {
 public:
  // One recorded call: the operation's name and its arguments by parameter name.
  struct Call {
    std::string Op;
    Json Args;
  };

  // A turn stream opened by CoreStartTurnStreamWithRequestRPC or CoreResumeTurnStreamRPC.
  struct Turn {
    std::string Op;
    coreapi::StartTurnRequest Request;  // for a resume: only the session and turn ids
    EventQueue Events;                  // the test sends into it and closes it
    // Sends `ev` with the turn's session and turn ids filled in where blank.
    void Send(Event ev) const;
    void End() const { Events->Close(); }
  };

  FakeGateway() = default;

  // --- Script ---------------------------------------------------------------------
  // `op` is the member's name, e.g. "CoreListSessionsRPC". Answers given with Once are
  // used first, in order; then the standing answer. T must be the member's result type
  // (void for members that return only an error).
  template <class T>
  void Answer(const std::string& op, T value) {
    setStanding(op, [v = std::move(value)](const Json&) -> std::any { return Result<T>(v); });
  }
  template <class T>
  void AnswerOnce(const std::string& op, T value) {
    pushOnce(op, [v = std::move(value)](const Json&) -> std::any { return Result<T>(v); });
  }
  void FailWith(const std::string& op, Error err);
  void FailOnce(const std::string& op, Error err);
  // Computes the answer from the recorded arguments; runs on the caller's thread and
  // may block (for example to hold a call until the test lets it go).
  template <class T>
  void Handle(const std::string& op, std::function<Result<T>(const Json& args)> fn) {
    setStanding(op, [fn = std::move(fn)](const Json& args) -> std::any { return fn(args); });
  }
  // Removes every script of `op`.
  void ClearScript(const std::string& op);

  // Events sent into each new turn stream, one list per stream in order of opening;
  // the stream is closed after its list when `closeAfter` is set. Streams without a
  // scripted list stay open for the test to feed through NextTurn.
  void ScriptTurn(std::vector<Event> events, bool closeAfter = true);

  void SetRestartGeneration(uint64_t gen);
  void SetCoreFailure(std::string failure);
  void SetConfigPath(std::string path);

  // --- Observation ----------------------------------------------------------------
  std::vector<Call> Calls() const;
  std::vector<Call> CallsOf(std::string_view op) const;
  size_t CallCount(std::string_view op) const;
  void ClearCalls();
  // Blocks until `op` has been called `n` times in total, or `timeout` passed.
  bool WaitForCalls(std::string_view op, size_t n, Duration timeout) const;

  // Waits for the next turn stream opened since the last call (in order of opening).
  std::shared_ptr<Turn> NextTurn(Duration timeout);

  // Sends `ev` to every live subscription whose filter matches; false when one of
  // them was full and dropped it.
  bool Publish(const Event& ev);
  size_t LiveSubscriptions() const;

  // --- The operations of the interfaces' tables -----------------------------------
  // Each records its arguments under the names of its table line and answers from
  // the script of its name.
  KYN_GATEWAY_ALL_OPS(KYN_GATEWAY_OVERRIDE)

  // --- The rest of bridgeRuntimeGateway ------------------------------------------
  std::string CoreConfigPath() override;
  KYN_GATEWAY_STREAM_OPS(KYN_GATEWAY_OVERRIDE)

  // --- Narrow interfaces ----------------------------------------------------------
  uint64_t CoreRestartGeneration() override;
  std::string CoreFailure() override;
  CoreLinkStatus CoreLinkState() override;
  Status RetryCore() override;
  void SetCoreLinkListener(std::function<void()> listener) override;
  // Sets what CoreLinkState answers and calls the listener, as the client does on a change.
  void SetCoreLinkState(CoreLinkStatus status);
  int CoreRetries();
  // Refuses the same methods as the real relay.
  Result<jsonrpc::RawMessage> CoreTeamRPC(const Context& ctx, const std::string& method,
                                          const jsonrpc::RawMessage& params) override;

 protected:
  using Answerer = std::function<std::any(const Json& args)>;

  // Records the call and runs its script.
  template <class T>
  Result<T> reply(const std::string& op, Json args) {
    std::any a = run(op, std::move(args));
    if (!a.has_value()) return T{};
    if (auto* e = std::any_cast<Error>(&a)) return Fail(*e);
    if (auto* r = std::any_cast<Result<T>>(&a)) return *r;
    return Fail(wrongType(op));
  }
  Status replyStatus(const std::string& op, Json args);
  // reply or replyStatus by the member's result type; a result without an error slot
  // answers its empty value on failure.
  template <class R>
  R answer(const std::string& op, Json args) {
    if constexpr (std::is_same_v<R, Status>) {
      return replyStatus(op, std::move(args));
    } else if constexpr (std::is_void_v<R>) {
      (void)replyStatus(op, std::move(args));
    } else if constexpr (isResult<R>::value) {
      return reply<typename R::value_type>(op, std::move(args));
    } else {
      auto r = reply<R>(op, std::move(args));
      return r ? std::move(*r) : R{};
    }
  }

 private:
  template <class R>
  struct isResult : std::false_type {};
  template <class T>
  struct isResult<Result<T>> : std::true_type {};

  struct Script {
    std::deque<Answerer> once;
    Answerer standing;
  };
  struct Subscription {
    runtimeJSONRPCEventFilter filter;
    EventQueue events;
  };

  void setStanding(const std::string& op, Answerer fn);
  void pushOnce(const std::string& op, Answerer fn);
  std::any run(const std::string& op, Json args);
  static std::string wrongType(const std::string& op);
  Result<TurnStream> openTurn(const std::string& op, Json args, coreapi::StartTurnRequest req);

  mutable Mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, Script, std::less<>> scripts_ KYN_GUARDED_BY(mu_);
  std::vector<Call> calls_ KYN_GUARDED_BY(mu_);
  std::deque<std::pair<std::vector<Event>, bool>> turnScripts_ KYN_GUARDED_BY(mu_);
  std::deque<std::shared_ptr<Turn>> openedTurns_ KYN_GUARDED_BY(mu_);
  std::map<int64_t, Subscription> subs_ KYN_GUARDED_BY(mu_);
  int64_t nextSub_ KYN_GUARDED_BY(mu_) = 0;
  int64_t nextTurn_ KYN_GUARDED_BY(mu_) = 0;
  uint64_t restartGen_ KYN_GUARDED_BY(mu_) = 0;
  std::string coreFailure_ KYN_GUARDED_BY(mu_);
  CoreLinkStatus coreLink_ KYN_GUARDED_BY(mu_);
  int coreRetries_ KYN_GUARDED_BY(mu_) = 0;
  std::function<void()> coreLinkListener_;
  std::string configPath_ KYN_GUARDED_BY(mu_);
  // Lets a release function called after the fake is gone do nothing harmful.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kyn::adapter
