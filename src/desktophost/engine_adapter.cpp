/*
 * Carries engine operations over a small table of C functions as JSON text and turns the replies
 * into typed results or error codes. Requests pass through call(), which registers the caller's
 * context under a token for exactly as long as the native call runs. The native side polls that
 * token through KYNDesktopIsCancelled, which looks it up in a process-wide table. Close and
 * Release use their own entry points and send no JSON. After Close the handle is null and requests
 * answer kClosed.
 */
#include "desktophost/engine_adapter.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "base/mutex.h"
#include "desktophost/desktop_abi.h"

namespace kyn::desktophost {

namespace {

// Guards the token table and the counter, since the native side may ask about a token while other
// calls register theirs.
Mutex tokenMu;
std::map<uintptr_t, Context>& tokenTable() KYN_REQUIRES(tokenMu) {
  static std::map<uintptr_t, Context> table;
  return table;
}
uintptr_t nextToken KYN_GUARDED_BY(tokenMu) = 0;

// Ties the registration to a scope, so each return path of call() removes the token.
struct TokenScope {
  explicit TokenScope(const Context& ctx) : token(registerCallContext(ctx)) {}
  ~TokenScope() { unregisterCallContext(token); }
  uintptr_t token;
};

template <class T>
Result<T> decode(const Json& j) {
  try {
    return j.get<T>();
  } catch (const std::exception&) {
    // Json reports a missing or mistyped member by throwing; here that becomes an ordinary error
    // result.
    return FailCode(code::kAXFailure);
  }
}

Json targetJson(const Target& t) {
  return Json(t);
}

}  // namespace

uintptr_t registerCallContext(const Context& ctx) {
  MutexLock lk(tokenMu);
  uintptr_t t = ++nextToken;
  // Zero is not a usable token in the native interface, so a counter that wraps around skips it.
  if (t == 0) t = ++nextToken;
  tokenTable().emplace(t, ctx);
  return t;
}

void unregisterCallContext(uintptr_t token) {
  MutexLock lk(tokenMu);
  tokenTable().erase(token);
}

bool callContextDone(uintptr_t token) {
  std::optional<Context> ctx;
  {
    // The context is copied out so that Done() runs without tokenMu held.
    MutexLock lk(tokenMu);
    auto it = tokenTable().find(token);
    if (it == tokenTable().end()) return true;  // a call that is no longer running has nobody waiting
    ctx = it->second;
  }
  return ctx->Done();
}

NativeAPI NativeAPI::Default() {
  return NativeAPI{&KYNDesktopCreate, &KYNDesktopDestroy, &KYNDesktopReleaseWindow, &KYNDesktopCall};
}

// The handle comes from api_.create, so api_ must stay declared before handle_.
nativeEngine::nativeEngine(NativeAPI api) : api_(api), handle_(api_.create()) {}

nativeEngine::~nativeEngine() {
  (void)Close();
}

Status nativeEngine::Close() {
  if (handle_) api_.destroy(handle_);
  // Clearing the handle makes a second Close harmless, including the one from the destructor.
  handle_ = nullptr;
  return Ok();
}

Result<Json> nativeEngine::call(const Context& ctx, const Json& request) {
  if (!handle_) return FailCode(code::kClosed);
  // A context that is already done ends here, with its own error and no native call.
  KYN_TRY(ctx.Err());
  std::string text;
  try {
    // dump() throws when a string is not valid UTF-8, which is the caller's input at fault and not
    // the engine.
    text = request.dump();
  } catch (const std::exception&) {
    return FailCode(code::kInvalidRequest);
  }
  // Must outlive the native call below; once unregistered, the token reads as cancelled.
  TokenScope scope(ctx);
  char* reply = api_.call(handle_, text.c_str(), scope.token);
  if (!reply) return FailCode(code::kAXFailure);
  std::string replyText(reply);
  // The reply was allocated with malloc, and the copy above is what the rest of the method uses.
  std::free(reply);
  auto parsed = ParseJson(replyText);
  if (!parsed || !parsed->is_object()) return FailCode(code::kAXFailure);
  std::string err;
  if (auto it = parsed->find("error"); it != parsed->end() && !it->is_null()) {
    if (!it->is_string()) return FailCode(code::kAXFailure);
    err = it->get<std::string>();
  }
  // A null or empty "error" counts as success.
  if (!err.empty()) return Fail(MakeCode(err));
  auto it = parsed->find("result");
  // Operations without a result accept the null value; Discover fails on it when it looks up its
  // members.
  return it == parsed->end() ? Json() : *it;
}

Status nativeEngine::Availability(const Context& ctx) {
  KYN_TRY(call(ctx, Json{{"operation", "availability"}}));
  return Ok();
}

Result<std::vector<Window>> nativeEngine::Discover(const Context& ctx, const std::vector<Target>& retained) {
  // Reset before the call, so a failed discovery cannot show the reports of the one before.
  issues_.clear();
  truncated_ = false;
  Json req{{"operation", "discover"}, {"retained", Json::array()}};
  for (const auto& t : retained) req["retained"].push_back(targetJson(t));
  auto result = KYN_TRY(call(ctx, req));
  struct Reply {
    std::vector<Window> windows;
    std::vector<DiscoveryIssue> skipped;
    bool truncated = false;
  };
  try {
    Reply r{result.at("windows").get<std::vector<Window>>(), result.at("skipped").get<std::vector<DiscoveryIssue>>(),
            result.at("truncated").get<bool>()};
    // Stored only after the whole reply has decoded, so a malformed reply leaves both reports
    // empty.
    issues_ = r.skipped;
    truncated_ = r.truncated;
    return r.windows;
  } catch (const std::exception&) {
    return FailCode(code::kAXFailure);
  }
}

Result<std::vector<Window>> nativeEngine::Windows(const Context& ctx, int64_t pid) {
  auto result = KYN_TRY(call(ctx, Json{{"operation", "windows"}, {"pid", pid}}));
  return decode<std::vector<Window>>(result);
}

Status nativeEngine::Validate(const Context& ctx, const Target& target) {
  KYN_TRY(call(ctx, Json{{"operation", "validate"}, {"target", targetJson(target)}}));
  return Ok();
}

Result<Inspection> nativeEngine::Inspect(const Context& ctx, const Target& target) {
  auto result = KYN_TRY(call(ctx, Json{{"operation", "inspect"}, {"target", targetJson(target)}}));
  return decode<Inspection>(result);
}

Result<CapturedImage> nativeEngine::Capture(const Context& ctx, const Target& target) {
  auto result = KYN_TRY(call(ctx, Json{{"operation", "capture"}, {"target", targetJson(target)}}));
  return decode<CapturedImage>(result);
}

Status nativeEngine::Perform(const Context& ctx, const Target& target, const ElementAction& action) {
  KYN_TRY(call(ctx, Json{{"operation", "perform"}, {"target", targetJson(target)}, {"command", Json(action)}}));
  return Ok();
}

void nativeEngine::Release(const Target& target) {
  if (handle_) api_.release(handle_, target.WindowID.c_str());
}

std::unique_ptr<Host> New() {
  return NewWithEngine(std::make_unique<nativeEngine>());
}

}  // namespace kyn::desktophost

extern "C" int KYNDesktopIsCancelled(uintptr_t token) {
  return kyn::desktophost::callContextDone(token) ? 1 : 0;
}
