// The demo's side of the embedded browser: it takes the browser host's registration
// and state, hands it host commands and upload requests as kyn-core would, and keeps
// every reply, so a test (or someone running the demo) can see what came back.
//
//   demo/browser_command {payload}   pushes "browser.host.command" with the payload
//                                    as given (ids may repeat or be blank on purpose)
//   demo/browser_event {type, payload}  pushes any other "browser." event
//   demo/browser_log                 what the host sent: registrations, states,
//                                    replies and upload answers, oldest first
//
// browser/live_start answers with one live frame (a small blue JPEG), as kyn-core
// streams its own browser's view.

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/fakecore/fake_demo_feature.h"

namespace kyn::fakecore {

namespace {

constexpr size_t kKept = 256;

// 16x12, one colour.
constexpr const char* kLiveFrame =
    "data:image/jpeg;base64,"
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0o"
    "MCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAMABAD"
    "ASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAb/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAABgf/xAAUEQEA"
    "AAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCXAUUYf//Z";

void keep(Json& list, Json item) {
  list.push_back(std::move(item));
  if (list.size() > kKept) list.erase(list.begin());
}

class DemoBrowser : public DemoFeature {
 public:
  std::optional<Json> Handle(const std::string& method, const Json& params, DemoFeatureContext& ctx) override {
    if (method == "browser/host_register") return registerHost(params, ctx);
    if (method == "browser/host_state") {
      state_ = params;
      ++states_;
      return DemoOk({{"ok", true}});
    }
    if (method == "browser/host_respond") {
      keep(responses_, params);
      return DemoOk({{"ok", true}});
    }
    if (method == "browser/upload_provide") {
      keep(uploads_, params);
      return DemoOk({{"ok", true}});
    }
    if (method == "browser/live_start") {
      ++frames_;
      ctx.event(
          "browser.frame", "",
          {{"dataUrl", kLiveFrame}, {"ts", 1000 * frames_}, {"meta", {{"deviceWidth", 16}, {"deviceHeight", 12}}}});
      return DemoOk({{"ok", true}});
    }
    if (method == "browser/live_stop") return DemoOk({{"ok", true}});
    if (method.starts_with("browser/control_")) return control(method, params, ctx);
    if (method == "browser/profiles") return DemoOk(profiles());
    if (method == "browser/profile_upsert") return upsertProfile(params, ctx);
    if (method == "browser/set_default_profile") {
      std::string name = DemoText(params, "profile");
      if (!findProfile(name)) return DemoFail(-32602, "browser profile not found: " + name);
      defaultProfile_ = name;
      return DemoOk({{"ok", true}});
    }
    if (method == "browser/credentials_import")
      // The demo keeps no signed-in browsers, so there is nothing to bring over.
      return DemoOk({{"imported", 0},
                     {"skipped", 0},
                     {"total", 0},
                     {"source", DemoText(params, "endpoint").empty() ? "chrome" : DemoText(params, "endpoint")},
                     {"dry_run", params.is_object() && params.value("dry_run", false)}});
    if (method == "browser/focus" || method == "browser/input" || method == "browser/pick_start" ||
        method == "browser/pick_stop")
      return DemoOk({{"ok", true}});
    if (method == "demo/browser_command") {
      ctx.event("browser.host.command", "", params.value("payload", Json::object()));
      return DemoOk({{"ok", true}});
    }
    if (method == "demo/browser_event") {
      std::string type = params.value("type", "");
      if (!type.starts_with("browser.")) return DemoFail(-32602, "demo/browser_event: type must begin with browser.");
      ctx.event(type, "", params.value("payload", Json::object()));
      return DemoOk({{"ok", true}});
    }
    if (method == "demo/browser_log")
      return DemoOk({{"registrations", registrations_},
                     {"responses", responses_},
                     {"uploads", uploads_},
                     {"state", state_},
                     {"states", states_}});
    return std::nullopt;
  }

 private:
  Json registerHost(const Json& params, DemoFeatureContext& ctx) {
    if (!params.is_object() || params.value("backend", "").empty())
      return DemoFail(-32602, "browser/host_register: backend is required");
    keep(registrations_, params);
    // The agent's first look at a browser it was just given: the reply shows up in
    // demo/browser_log, and the relay runs end to end in every demo session. Ids
    // stay unique across relaunches, as kyn-core's own do.
    ctx.event("browser.host.command", "",
              {{"request_id", "demo-browser-" + std::to_string(::getpid()) + "-" + std::to_string(ctx.nextID())},
               {"action", "get_state"},
               {"session", ""},
               {"args", Json::object()}});
    return DemoOk({{"ok", true}, {"profile", params.value("profile", "default")}});
  }

  Json control(const std::string& method, const Json& params, DemoFeatureContext&) {
    if (method == "browser/control_takeover") {
      control_ = {{"mode", "user"}};
      if (auto reason = DemoText(params, "reason"); !reason.empty()) control_["reason"] = reason;
      if (auto note = DemoText(params, "note"); !note.empty()) control_["note"] = note;
      if (params.is_object() && params.contains("timeout_ms") && params["timeout_ms"].is_number_integer())
        control_["deadline_ms"] = nowMs() + params["timeout_ms"].get<int64_t>();
      return DemoOk({{"ok", true}, {"control", control_}});
    }
    if (method == "browser/control_confirm") {
      if (control_.value("mode", "") != "user") return DemoFail(-32010, "the browser is not taken over");
      return DemoOk({{"ok", true}, {"control", control_}});
    }
    if (method == "browser/control_resume") {
      control_ = {{"mode", "agent"}};
      return DemoOk({{"ok", true}, {"control", control_}});
    }
    return DemoFail(-32601, "method not found: " + method);
  }

  static int64_t nowMs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  // Profile folders are named, never made: the demo has no browser to keep them.
  static std::string profileDir(const std::string& name) {
    const char* store = std::getenv("KYN_CORE_STORE_DIR");
    std::string base = store && *store ? store : "/tmp/kyn-core-demo";
    return base + "/browser/profiles/" + name;
  }

  Json* findProfile(const std::string& name) {
    for (auto& p : profiles())
      if (p["name"] == name) return &p;
    return nullptr;
  }

  Json& profiles() {
    if (profiles_.empty())
      profiles_.push_back({{"name", "default"}, {"dir", profileDir("default")}, {"created_at", nowMs() / 1000}});
    return profiles_;
  }

  Json upsertProfile(const Json& params, DemoFeatureContext&) {
    std::string name = DemoText(params, "name");
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      return DemoFail(-32602, "invalid browser profile name: " + name);
    Json* p = findProfile(name);
    if (!p) {
      profiles_.push_back({{"name", name}, {"dir", profileDir(name)}, {"created_at", nowMs() / 1000}});
      p = &profiles_.back();
    }
    if (params.contains("note") && params["note"].is_string()) {
      if (params["note"].get<std::string>().empty())
        p->erase("note");
      else
        (*p)["note"] = params["note"];
    }
    if (params.contains("headless") && params["headless"].is_boolean()) (*p)["headless"] = params["headless"];
    return DemoOk(profiles_);
  }

  Json registrations_ = Json::array();
  Json responses_ = Json::array();
  Json uploads_ = Json::array();
  Json state_ = nullptr;
  Json profiles_ = Json::array();
  std::string defaultProfile_ = "default";
  Json control_ = {{"mode", "agent"}};
  int64_t states_ = 0;
  int64_t frames_ = 0;
};

}  // namespace

std::unique_ptr<DemoFeature> MakeDemoBrowser() {
  return std::make_unique<DemoBrowser>();
}

}  // namespace kyn::fakecore
