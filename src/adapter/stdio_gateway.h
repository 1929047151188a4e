#pragma once
// The runtime gateway over the kyn-core child: one typed operation per kyn-core
// method. Each operation builds its params, calls the method through StdioClient
// with the caller's context, decodes the result and maps it where the application
// keeps a record of its own. Errors of the client come back unchanged: no wrapping,
// no retry, no logging. The operations that are one request and nothing more are
// generated from their table entries; the others are written out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/event_sink.h"
#include "adapter/gateway.h"
#include "adapter/read_cache.h"
#include "adapter/stdio_client.h"
#include "adapter/turn_stream.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "jsonrpc/message.h"

namespace kyn::adapter {

// Returned by the operations this transport does not offer; callers see its text.
extern const Error stdioNotImplementedError;

// How a generated operation reads kyn-core's answer (the answer of its table entry).
enum class StdioAnswer {
  Decoded,    // into the operation's result record
  Mapped,     // into kyn-core's record, which the entry's function maps to the result
  Unread,     // not read
  AnyObject,  // null or any object, discarded
  Ack,        // the acknowledgement shape, whose "ok" is not examined
  AckWarns,   // as AnyObject, but an "ok" of false leaves a warning
};

// Deadline of the operations that take no context of their own.
inline constexpr std::chrono::seconds kGatewayContextlessTimeout{60};
// A fresh context that ends 60 seconds from now.
Context rpcCtx();

class StdioGateway final : public bridgeRuntimeGateway,
                           public bridgeRuntimeGatewayRequestTurnStreamer,
                           public bridgeRuntimeGatewayResumeTurnStreamer,
                           public bridgeRuntimeGatewayRestartGeneration,
                           public bridgeRuntimeGatewayCoreHealth,
                           public bridgeRuntimeGatewayReadCache,
                           public modelConnectionsGateway,
                           public bridgeRuntimeGatewayModelContextReader,
                           public bridgeRuntimeGatewayModelContextWriter,
                           public teamCoreGateway,
                           public std::enable_shared_from_this<StdioGateway> {
 public:
  ~StdioGateway() override;
  StdioGateway(const StdioGateway&) = delete;
  StdioGateway& operator=(const StdioGateway&) = delete;

  // The operations of the interfaces' tables: one request and its answer are generated,
  // the rest are written out.
  KYN_GATEWAY_ALL_OPS(KYN_GATEWAY_OVERRIDE)

  std::string CoreConfigPath() override;

  // --- Events and turns ------------------------------------------------------------
  KYN_GATEWAY_STREAM_OPS(KYN_GATEWAY_OVERRIDE)
  uint64_t CoreRestartGeneration() override;
  std::string CoreFailure() override;
  CoreLinkStatus CoreLinkState() override;
  Status RetryCore() override;
  void SetCoreLinkListener(std::function<void()> listener) override;

  Result<jsonrpc::RawMessage> CoreTeamRPC(const Context& ctx, const std::string& method,
                                          const jsonrpc::RawMessage& params) override;

  void BeginOwnWrite(const std::vector<std::string>& paths) override;
  void ForgetReadsAfterOwnWrite(const std::vector<std::string>& paths) override;
  uint64_t BeginChangeRun(std::string_view method) override;
  void EndChangeRun(uint64_t run) override;
  void ForgetReadsAfterFileChange(const std::string& path) override;
  // Keeps kyn-core's answers to reads until something may have changed them (off
  // unless asked for: every answer then comes from kyn-core).
  void KeepReads() { keepReads_ = true; }

  // Holders of the shared global event subscription (for tests and diagnostics).
  int64_t GlobalEventHolders() const;

 private:
  friend std::shared_ptr<StdioGateway> NewStdioGateway(std::shared_ptr<StdioClient> client,
                                                       std::map<std::string, std::string> clientEnv);
  StdioGateway(std::shared_ptr<StdioClient> client, std::map<std::string, std::string> clientEnv);

  // Every kyn-core request of the operations goes through here. `result` may be null
  // when the answer is not read.
  // `sent`, when given, tells whether kyn-core was asked or the answer came from what it holds.
  Status call(const Context& ctx, std::string_view method, const jsonrpc::Params& params, jsonrpc::RawMessage* result,
              bool* sent = nullptr);
  // The relays' request: params bytes go out as they are (left out when empty) and the
  // answer comes back as kyn-core's bytes; the method is sent as given.
  Result<jsonrpc::RawMessage> callRaw(const Context& ctx, const std::string& method, const jsonrpc::RawMessage& params);
  // Calls and decodes the result into T (a record, a list of records, a text or Json).
  template <class T>
  Result<T> callInto(const Context& ctx, std::string_view method, const jsonrpc::Params& params = {});
  // The body of a generated operation: calls and reads the answer as How says, with
  // `map` for a Mapped answer.
  template <class R, StdioAnswer How, class Map = std::nullptr_t>
  R request(const Context& ctx, std::string_view method, const jsonrpc::Params& params, Map map = nullptr);

  Result<std::string> coreWorkspacePathRPC(const Context& ctx, std::string_view method);
  Status coreSetSessionMetaRPC(const Context& ctx, std::string_view method, const std::string& sessionID,
                               const char* key, std::optional<Json> value);
  Result<std::string> coreLSPActionRPC(const Context& ctx, std::string_view method, const std::string& language);

  // With globalEventMu_ held: make the global subscription in the current process.
  Status subscribeGlobalLocked(const Context& ctx, const std::vector<std::string>& eventTypes)
      KYN_REQUIRES(globalEventMu_);
  Status retainGlobalEventSubscription(const Context& ctx, const std::vector<std::string>& eventTypes);
  void releaseGlobalEventSubscription();
  // After kyn-core was relaunched the old process's subscription is gone: make it
  // again in the new one before anything else is asked of it.
  void renewGlobalEventSubscriptionIfRelaunched();
  struct turnSubscription {
    stdioTurnSubscription sub;
    std::shared_ptr<stdioRPCClient> rpc;  // the request client of the process subscribed in
  };
  Result<turnSubscription> subscribeTurnEvents(const Context& ctx, const runtimeJSONRPCEventFilter& filter,
                                               int64_t queueSize);
  Result<TurnStream> coreTurnStreamRPC(const Context& ctx, const std::string& sessionID, const std::string& turnID,
                                       const std::string& method, const jsonrpc::Params& params);

  std::shared_ptr<StdioClient> client_;
  // The Env option the client was built with: it decides the configuration path.
  const std::map<std::string, std::string> clientEnv_;
  std::shared_ptr<runtimeJSONRPCEventSink> events_;
  // Shared with the notification handler, which the link may call after we are gone.
  std::shared_ptr<ReadCache> reads_ = std::make_shared<ReadCache>();
  std::atomic<bool> keepReads_{false};
  Mutex ownWritesMu_;
  // file -> its bytes as our last write left them, until it is seen holding anything else
  std::map<std::string, std::string> ownWrites_ KYN_GUARDED_BY(ownWritesMu_);
  // file or folder we are writing -> what it was before, with how many writes of it are
  // under way
  struct ownWriteBase {
    enum Kind { Absent, File, Folder, Other } kind = Absent;
    std::string bytes;
    int writers = 0;
  };
  std::map<std::string, ownWriteBase> writing_ KYN_GUARDED_BY(ownWritesMu_);

  mutable Mutex globalEventMu_;
  int64_t globalEventRefs_ KYN_GUARDED_BY(globalEventMu_) = 0;
  std::string globalEventSubID_ KYN_GUARDED_BY(globalEventMu_);
  std::vector<std::string> globalEventTypes_ KYN_GUARDED_BY(globalEventMu_);
  // Restart generation of the process that holds the global subscription.
  std::atomic<uint64_t> globalEventGen_{0};
  std::atomic<bool> globalEventHeld_{false};
  // After a failed renewal the next attempt waits, so a kyn-core that refuses does not
  // double every request.
  std::atomic<int64_t> globalEventRetryAt_{0};  // steady clock, nanoseconds
};

// Installs the event sink on the client; sends nothing and starts nothing. `clientEnv`
// is the Env option the client was built with (StdioClient does not hand it out).
// With a null client only CoreConfigPath answers (empty text); every other operation
// fails with "stdio gateway is not started".
std::shared_ptr<StdioGateway> NewStdioGateway(std::shared_ptr<StdioClient> client,
                                              std::map<std::string, std::string> clientEnv = {});

}  // namespace kyn::adapter
