/*
 * Carries gestures from the native callback to the queue registered under their token. A
 * mutex-guarded map links tokens to sinks; the callback looks its sink up under that lock and
 * sends after releasing it.
 */
#include "gui/pet_input.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "base/mutex.h"
#include "base/rate_limited_log.h"

namespace kyn::gui {
namespace {

struct Sink {
  std::shared_ptr<PetInputQueue> queue;
  Context stop;
};

Mutex registryMu;
std::map<uint64_t, Sink>& registry() KYN_REQUIRES(registryMu) {
  // Allocated once and never deleted, so a callback arriving during static destruction still finds
  // a live map.
  static auto* m = new std::map<uint64_t, Sink>();
  return *m;
}
// Incremented before use, so the first token is 1 and 0 matches no sink.
std::atomic<uint64_t> lastToken{0};

const char* actionOf(int32_t kind) {
  switch (kind) {
    case kPetInputToggle:
      return "toggle";
    case kPetInputPet:
      return "pet";
    case kPetInputDragBegin:
      return "drag_begin";
    case kPetInputDragEnd:
      return "drag_end";
    case kPetInputDismiss:
      return "dismiss";
    default:
      return nullptr;
  }
}

}  // namespace

uint64_t RegisterPetInputSink(std::shared_ptr<PetInputQueue> queue, Context stop) {
  uint64_t token = ++lastToken;
  MutexLock lk(registryMu);
  registry().insert_or_assign(token, Sink{std::move(queue), std::move(stop)});
  return token;
}

void UnregisterPetInputSink(uint64_t token) {
  MutexLock lk(registryMu);
  registry().erase(token);
}

}  // namespace kyn::gui

extern "C" void kynPetInputCallback(uint64_t token, int32_t kind, double x, double y) {
  using namespace kyn::gui;
  const char* action = actionOf(kind);
  if (!action) return;
  std::shared_ptr<PetInputQueue> queue;
  {
    kyn::MutexLock lk(registryMu);
    auto it = registry().find(token);
    if (it == registry().end() || it->second.stop.Done()) return;
    // The copied pointer keeps the queue alive if the sink is unregistered before the send. An
    // input already past this point can therefore still arrive after UnregisterPetInputSink
    // returns.
    queue = it->second.queue;
  }
  PetNativeInput in{action, {static_cast<int>(x), static_cast<int>(y)}};
  // Waiting for room here would hold the main thread while the service, holding its
  // lock, may be waiting on the main thread.
  if (!queue->TrySend(std::move(in))) {
    static kyn::RateLimitedLog dropped("pet.native_input_dropped");
    dropped.Note(1, {{"action", action}});
  }
}
