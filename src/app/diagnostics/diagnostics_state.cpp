#include "app/diagnostics/diagnostics_state.h"

#include "app/core/config.h"
#include "app/core/path_text.h"
#include "base/files.h"
#include "base/json.h"

namespace kyn::app {

std::string crashFilePath() {
  return joinPath(joinPath(configuredLogDir(), "crashes"), "last_crash.json");
}

std::optional<PendingCrash> loadPendingCrash() {
  std::string path = crashFilePath();
  auto text = ReadFile(path, size_t{4} << 20);
  if (!text) return std::nullopt;
  Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto ack = doc.find("acknowledged");
  if (ack != doc.end() && ack->is_boolean() && ack->get<bool>()) return std::nullopt;
  auto panic = doc.find("panic");
  return PendingCrash{path, panic != doc.end() && panic->is_string() ? panic->get<std::string>() : ""};
}

}  // namespace kyn::app
