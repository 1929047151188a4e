#pragma once
// A family of demo methods kept apart from the core demo (sessions and turns): each
// feature answers its own methods from a small state of its own. The demo calls
// every feature under its lock, so a feature needs no lock of its own.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kyn::fakecore {

struct DemoFeatureContext {
  std::string workspace;             // the demo workspace folder
  std::function<std::string()> now;  // RFC 3339 time
  std::function<int()> nextID;       // a fresh number for ids
  // Sends a kyn-core `event` notification of this type (session and turn may be empty).
  std::function<void(const std::string& type, const std::string& sessionID, Json payload)> event;
};

class DemoFeature {
 public:
  virtual ~DemoFeature() = default;
  // {"result": ...} or {"error": {...}}; nullopt when the method is not this feature's.
  virtual std::optional<Json> Handle(const std::string& method, const Json& params, DemoFeatureContext& ctx) = 0;
};

// Every feature of the demo, made fresh for one runtime.
std::vector<std::unique_ptr<DemoFeature>> MakeDemoFeatures();

// A time not set, as kyn-core writes it.
inline constexpr const char* kNoTime = "0001-01-01T00:00:00Z";

inline Json DemoOk(Json result) {
  return Json{{"result", std::move(result)}};
}
inline Json DemoFail(int code, const std::string& message) {
  return Json{{"error", {{"code", code}, {"message", message}}}};
}
// A string parameter, empty when missing or of another type.
inline std::string DemoText(const Json& params, const char* key) {
  if (!params.is_object()) return "";
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace kyn::fakecore
