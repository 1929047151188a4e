/*
 * Stands in for the platform's recorder so that the service can be tested without a screen or a
 * real Trash. functions() gives the service two callables bound to the fake; each request goes
 * through reply(), which notes it, then answers from `failures`, `sources` or `phase`. Tests steer
 * it between ticks with set() and fail(), which share a mutex with reply() because a watcher
 * thread may be calling at the same time. openService() and startConfig() supply a service and a
 * request that the fake can satisfy.
 */
#pragma once
// A scripted native recorder for the recording service's tests: sources to list, the
// phase "status" answers, and every request it got. "start" writes a capture file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/recording/recording_service.h"
#include "base/json.h"
#include "base/mutex.h"

namespace kyn::app::recording::testing {

// Must outlive the service, whose callables point back to it. Tests that read `requests` or
// `capturePath` directly, without the mutex, run without a watcher, so nothing changes them
// meanwhile.
class FakeNative {
 public:
  Mutex mu;
  Json sources = Json::array({{{"id", "screen:1"}, {"kind", "screen"}, {"name", "Display 1"}, {"thumbnail", ""}},
                              {{"id", "window:7:9"}, {"kind", "window"}, {"name", "Editor — notes"}}});
  std::string phase = "recording";
  std::string captureBytes = "mp4 data";
  std::map<std::string, std::string> failures;  // op -> error code
  std::vector<Json> requests;
  std::string capturePath;

  // Returns the op names in order of arrival, as a copy that stays valid while further requests
  // come in.
  std::vector<std::string> ops() {
    MutexLock lk(mu);
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.value("op", ""));
    return out;
  }

  std::string reply(const std::string& text) {
    MutexLock lk(mu);
    Json req = Json::parse(text);
    // Noted before a scripted failure is looked up, so ops() also lists requests that were
    // refused.
    requests.push_back(req);
    std::string op = req.value("op", "");
    // A scripted failure returns before any state changes: a failing "start", for one, writes no
    // capture and leaves the phase alone.
    if (auto f = failures.find(op); f != failures.end()) return DumpJson(Json{{"error", f->second}});
    if (op == "capabilities")
      return DumpJson(Json{{"supported", true}, {"permission_granted", true}, {"ready", true}, {"reason", ""}});
    if (op == "permission") return DumpJson(Json{{"permission_granted", true}});
    if (op == "sources") {
      // Works on a copy, so thumbnails filled in for one request do not show up in the next.
      Json list = sources;
      for (auto& s : list)
        if (!req.value("thumbnails", false))
          s["thumbnail"] = "";
        else
          s["thumbnail"] = "data:image/png;base64,AAAA";
      return DumpJson(Json{{"sources", list}});
    }
    if (op == "start") {
      capturePath = req.value("path", "");
      // Opening the stream creates the file but not its folder, so the service must have made the
      // capture folder before it sends "start".
      std::ofstream(capturePath) << captureBytes;
      phase = "recording";
      return "{}";
    }
    if (op == "validate") return "{}";
    if (op == "status" || op == "stop") {
      // Only a running recording turns to "stopping"; a phase the test has set, such as
      // "completed", survives a late "stop".
      if (op == "stop" && phase == "recording") phase = "stopping";
      return DumpJson(Json{{"phase", phase},
                           {"reason", ""},
                           {"duration", 2.5},
                           {"size", 10},
                           {"width", 1280},
                           {"height", 720},
                           {"frames", 75},
                           {"dropped_frames", 1}});
    }
    return DumpJson(Json{{"error", "recording.invalid_request"}});
  }

  void set(const std::string& p) {
    MutexLock lk(mu);
    phase = p;
  }
  // The failure holds for every later request with this op, not just the next one.
  void fail(const std::string& op, const std::string& code) {
    MutexLock lk(mu);
    failures[op] = code;
  }

  // Moves trashed files into `trash`, keeping their names.
  std::filesystem::path trash;
  // When set, the answer has neither a new place nor an error text, the case in which the service
  // gets no explanation.
  bool trashRefuses = false;

  NativeFunctions functions() {
    NativeFunctions n;
    n.call = [this](const std::string& text) { return reply(text); };
    n.trash = [this](const std::string& path) -> std::pair<std::optional<std::string>, std::optional<std::string>> {
      if (trashRefuses) return {std::nullopt, std::nullopt};
      std::filesystem::create_directories(trash);
      auto to = trash / std::filesystem::path(path).filename();
      std::error_code ec;
      // The error-code form does not throw, so a failed move reaches the service as a native error
      // text.
      std::filesystem::rename(path, to, ec);
      if (ec) return {std::nullopt, ec.message()};
      return {to.string(), std::nullopt};
    };
    return n;
  }
};

// A service over `native` storing in `root`/store and recording into `root`/videos.
inline std::unique_ptr<Service> openService(const std::filesystem::path& root, FakeNative& native, Clock& clock,
                                            bool watch = false) {
  auto made = Service::New(
      (root / "store").string(),
      {.native = native.functions(), .clock = &clock, .defaultDirectory = (root / "videos").string(), .watch = watch});
  // On failure the test is marked and null returned, so callers have to check the pointer before
  // using it.
  EXPECT_TRUE(made) << made.error().Message();
  return made ? std::move(*made) : nullptr;
}

inline Config startConfig(const std::string& requestID, const std::string& source = "screen:1") {
  // The folder and video settings stay unset, which leaves them to the service's defaults. Two
  // calls with equal arguments give equal requests, as the repeated-request test needs.
  return Config{.request_id = requestID, .source_id = source, .cursor = true};
}

}  // namespace kyn::app::recording::testing
