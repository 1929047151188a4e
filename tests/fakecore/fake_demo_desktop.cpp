// The demo's desktop-control side: kyn-core's registration methods, and an agent that, once
// automatic control is registered, discovers background windows, selects one, reads it and
// presses its "Press me" button, one command after each answer. KYN_FAKE_DESKTOP_TARGET names
// the window title to pick (else the first window).

#include <chrono>
#include <cstdlib>

#include "tests/fakecore/fake_demo_feature.h"

namespace kyn::fakecore {

namespace {

constexpr int64_t kDeadlineMS = 8000;
constexpr const char* kChat = "demo-desktop-chat";
constexpr const char* kTurn = "demo-desktop-turn";

int64_t nowMS() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class DemoDesktop : public DemoFeature {
 public:
  std::optional<Json> Handle(const std::string& method, const Json& params, DemoFeatureContext& ctx) override {
    if (method == "desktop/host/register") return registerHost(params, ctx);
    if (method == "desktop/host/unregister") {
      if (matches(params)) binding_ = nullptr;
      return DemoOk(Json::object());
    }
    if (method == "desktop/host/status") return DemoOk(Json{{"enabled", matches(params)}});
    if (method == "desktop/host/respond") return respond(params, ctx);
    return std::nullopt;
  }

 private:
  bool matches(const Json& p) const {
    return !binding_.is_null() && binding_["host_id"] == p.value("host_id", "") &&
           binding_["epoch"] == p.value("epoch", "");
  }

  std::optional<Json> registerHost(const Json& p, DemoFeatureContext& ctx) {
    for (const char* key : {"host_id", "epoch", "desktop_session_id", "mode"}) {
      if (!p.contains(key) || !p[key].is_string() || p[key].get<std::string>().empty()) {
        return DemoFail(-32602, std::string(key) + " is required");
      }
    }
    binding_ = p;
    responses_ = Json::array();
    failures_ = 0;
    rereads_ = 0;
    rediscoveries_ = 0;
    pressed_ = false;
    if (p["mode"] == "automatic") send("discover", Json::object(), ctx);
    return DemoOk(Json::object());
  }

  void send(const std::string& action, Json args, DemoFeatureContext& ctx) {
    pending_ = "demo-desktop-" + std::to_string(ctx.nextID());
    pendingAction_ = action;
    pendingArgs_ = args;
    Json cmd{{"host_id", binding_["host_id"]},
             {"request_id", pending_},
             {"chat_session_id", binding_["mode"] == "manual" ? binding_["chat_session_id"] : Json(kChat)},
             {"turn_id", kTurn},
             {"desktop_session_id", binding_["desktop_session_id"]},
             {"epoch", binding_["epoch"]},
             {"action", action},
             {"deadline_unix_ms", nowMS() + kDeadlineMS},
             {"args", std::move(args)}};
    ctx.event("desktop.host.command", "", cmd);
  }

  std::optional<Json> respond(const Json& p, DemoFeatureContext& ctx) {
    if (!matches(p)) return DemoFail(-32004, "unknown desktop host");
    responses_.push_back(p);
    if (p.value("request_id", "") != pending_) return DemoOk(Json::object());
    if (!p.value("ok", false)) {
      // As an agent would: a refused step (the user moved the pointer, a window took the focus)
      // is tried again a few times; a refused press reads the window again first.
      if (++failures_ <= kRetries) {
        if (pendingAction_ == "press") {
          pressed_ = false;
          send("snapshot", Json{{"native_session_id", session_}}, ctx);
        } else {
          send(pendingAction_, pendingArgs_, ctx);
        }
      }
      return DemoOk(Json::object());
    }
    const Json& r = p["result"];
    if (pendingAction_ == "discover") {
      const char* want = std::getenv("KYN_FAKE_DESKTOP_TARGET");
      bool found = false;
      for (const auto& w : r.value("windows", Json::array())) {
        if (!want || w.value("title", "") == want) {
          send("select", Json{{"target", w["target"]}}, ctx);
          found = true;
          break;
        }
      }
      // A busy accessibility bus can skip the window or lose its title in one pass; an agent
      // looks again.
      if (!found && ++rediscoveries_ <= kRediscoveries) send("discover", Json::object(), ctx);
    } else if (pendingAction_ == "select") {
      session_ = r["session"]["id"];
      send("snapshot", Json{{"native_session_id", session_}}, ctx);
    } else if (pendingAction_ == "snapshot" && !pressed_) {
      for (const auto& e : r.value("elements", Json::array())) {
        if (e.value("title", "") != "Press me") continue;
        pressed_ = true;
        send("press", Json{{"native_session_id", session_}, {"revision", r["revision"]}, {"element_id", e["id"]}}, ctx);
        break;
      }
      // A busy accessibility bus can give a partial read; an agent reads the window again.
      if (!pressed_ && ++rereads_ <= kRereads) send("snapshot", Json{{"native_session_id", session_}}, ctx);
    }
    return DemoOk(Json::object());
  }

  Json binding_;
  Json responses_ = Json::array();
  static constexpr int kRetries = 5;
  static constexpr int kRereads = 20;
  static constexpr int kRediscoveries = 20;
  std::string pending_, pendingAction_, session_;
  Json pendingArgs_;
  int failures_ = 0;
  int rereads_ = 0;
  int rediscoveries_ = 0;
  bool pressed_ = false;
};

}  // namespace

std::unique_ptr<DemoFeature> MakeDemoDesktop() {
  return std::make_unique<DemoDesktop>();
}

}  // namespace kyn::fakecore
