#pragma once
// The engine the application uses: each operation becomes one JSON request to the native
// engine, and the caller's context is reachable from the native side through a token.

#include <cstdint>
#include <memory>

#include "desktophost/engine.h"
#include "desktophost/host.h"

namespace kyn::desktophost {

// The native entry points; tests put a scripted engine in their place.
struct NativeAPI {
  void* (*create)();
  void (*destroy)(void*);
  void (*release)(void*, const char*);
  char* (*call)(void*, const char*, uintptr_t);
  static NativeAPI Default();
};

class nativeEngine final : public Engine,
                           public DiscoveryEngine,
                           public CaptureEngine,
                           public DiscoveryIssuesReporter,
                           public DiscoveryTruncatedReporter {
 public:
  explicit nativeEngine(NativeAPI api = NativeAPI::Default());
  ~nativeEngine() override;

  Status Close() override;
  Result<Inspection> Inspect(const Context& ctx, const Target& target) override;
  Status Perform(const Context& ctx, const Target& target, const ElementAction& action) override;
  void Release(const Target& target) override;
  Status Validate(const Context& ctx, const Target& target) override;
  Result<std::vector<Window>> Windows(const Context& ctx, int64_t pid) override;
  Status Availability(const Context& ctx) override;
  Result<std::vector<Window>> Discover(const Context& ctx, const std::vector<Target>& retained) override;
  Result<CapturedImage> Capture(const Context& ctx, const Target& target) override;
  std::vector<DiscoveryIssue> DiscoveryIssues() override { return issues_; }
  bool DiscoveryTruncated() override { return truncated_; }

 private:
  Result<Json> call(const Context& ctx, const Json& request);

  NativeAPI api_;
  void* handle_ = nullptr;
  std::vector<DiscoveryIssue> issues_;
  bool truncated_ = false;
};

// The token table behind KYNDesktopIsCancelled.
uintptr_t registerCallContext(const Context& ctx);
void unregisterCallContext(uintptr_t token);
bool callContextDone(uintptr_t token);

// The application's host over the native engine.
std::unique_ptr<Host> New();

}  // namespace kyn::desktophost
