#pragma once
// Fixture for the chat service and turn runner tests: a started bridge over the
// fake gateway, the emitted events, sessions put straight into the store, and
// event builders in kyn-core's shapes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter/event.h"
#include "app/bridge_service.h"
#include "app/bridge_service_test_support.h"
#include "app/core/app_context.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/state/state_store.h"
#include "base/mutex.h"
#include "base/wait_until.h"

namespace kyn::app::testing {

struct Emitted {
  std::string name;
  Json payload;
};

class ChatTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    startSucceeds();
    make();
    bridge->events().setEmitEventHook([this](const std::string& name, const Json& payload) {
      MutexLock lk(emitMu);
      emitted.push_back({name, payload});
    });
  }

  std::shared_ptr<conv::sessionState> addSession(const std::string& id, const std::string& workspace,
                                                 std::vector<conv::ChatMessage> messages = {},
                                                 const std::string& title = "新对话") {
    auto s = std::make_shared<conv::sessionState>();
    s->ID = id;
    s->Title = title;
    s->WorkspacePath = workspace;
    s->Messages = std::move(messages);
    s->Persisted = true;
    s->UpdatedAt = clock.Now();
    return bridge->state().Write([&](StateWriteLock& lk) {
      lk->sessions[id] = s;
      // The first session a test adds is the selection, whatever start-up chose.
      if (!selected) {
        selected = true;
        lk->currentSessionID = id;
        lk->activeWorkspace = workspace;
      }
      return s;
    });
  }

  static conv::ChatMessage message(const std::string& id, const std::string& role, const std::string& content = "",
                                   const std::string& state = "completed") {
    conv::ChatMessage m;
    m.ID = id;
    m.Role = role;
    m.Content = content;
    m.State = state;
    return m;
  }

  // A copy of the record, taken under the lock.
  conv::sessionState session(const std::string& id) {
    return bridge->state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
      auto s = bridge->sessions().ensureSessionByIDLocked(lk, id);
      return s ? *s : conv::sessionState{};
    });
  }
  bool hasSession(const std::string& id) {
    return bridge->state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
      return bridge->sessions().ensureSessionByIDLocked(lk, id) != nullptr;
    });
  }
  bool hasRunningEntry(const std::string& id) {
    return bridge->state().Read([&](const StateReadLock& lk) { return lk->runningConversations.contains(id); });
  }
  std::vector<NotificationItem> notices() {
    return bridge->state().Read([&](const StateReadLock& lk) { return lk->notifications; });
  }
  std::vector<std::string> noticeTexts() {
    std::vector<std::string> out;
    for (const auto& n : notices()) out.push_back(n.message);
    return out;
  }

  bool waitRunners(std::chrono::milliseconds d = std::chrono::seconds(10)) {
    return bridge->context().conversationWG.WaitFor(TestLimit(d));
  }

  // Waits for `cond`; the limit only bounds a failing test.
  template <class F>
  static bool eventually(F cond) {
    return WaitUntil(cond);
  }

  std::vector<Emitted> events() {
    MutexLock lk(emitMu);
    return emitted;
  }
  std::vector<Emitted> eventsNamed(const std::string& name) {
    std::vector<Emitted> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }

  static adapter::Event ev(const std::string& type, Json payload = Json::object(), const std::string& message = "") {
    return adapter::newAdapterEvent(type, "", "", message, payload);
  }
  static adapter::Event itemStarted(const std::string& id, const std::string& kind, Json extra = Json::object()) {
    Json item{{"id", id}, {"kind", kind}};
    for (auto& [k, v] : extra.items()) item[k] = v;
    return ev("turn.item_started", Json{{"item", item}});
  }
  static adapter::Event itemDelta(const std::string& id, const std::string& delta, const std::string& type = "text") {
    return ev("turn.item_delta", Json{{"item_id", id}, {"delta_type", type}, {"delta", delta}});
  }
  static adapter::Event itemCompleted(const std::string& id, const std::string& kind, Json extra = Json::object()) {
    Json item{{"id", id}, {"kind", kind}};
    for (auto& [k, v] : extra.items()) item[k] = v;
    return ev("turn.item_completed", Json{{"item", item}});
  }

  Mutex emitMu;
  std::vector<Emitted> emitted KYN_GUARDED_BY(emitMu);
  bool selected = false;
};

// The newest assistant message, or an empty one.
inline const conv::ChatMessage& lastAssistant(const conv::sessionState& s) {
  for (auto it = s.Messages.rbegin(); it != s.Messages.rend(); ++it)
    if (it->Role == "assistant") return *it;
  static conv::ChatMessage none;
  return none;
}

// A save's re-key of a record, on another thread, run by Go from inside a kyn-core call
// and over before that call returns. The handshake is relaxed on purpose: nothing orders
// the re-key after what the calling thread did since it last let the state lock go, so
// ThreadSanitizer reports any read of the record that thread made outside the lock.
class RacingRekey {
 public:
  RacingRekey(StateStore& state, SessionService& sessions, std::string from, std::string to)
      : thread_([this, &state, &sessions, from = std::move(from), to = std::move(to)] {
          if (!spin(go_)) return;
          state.Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
            if (auto s = sessions.ensureSessionByIDLocked(lk, from)) sessions.rekeySessionLocked(lk, from, to, s);
          });
          done_.store(true, std::memory_order_relaxed);
        }) {}
  ~RacingRekey() {
    quit_.store(true, std::memory_order_relaxed);
    thread_.join();
  }
  // True when the re-key ran.
  bool Go() {
    go_.store(true, std::memory_order_relaxed);
    return spin(done_);
  }

 private:
  bool spin(const std::atomic<bool>& flag) const {
    auto until = std::chrono::steady_clock::now() + TestLimit(std::chrono::seconds(10));
    while (!flag.load(std::memory_order_relaxed)) {
      if (quit_.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
  std::atomic<bool> go_{false}, done_{false}, quit_{false};
  std::thread thread_;
};

}  // namespace kyn::app::testing
