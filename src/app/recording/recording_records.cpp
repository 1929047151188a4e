/*
 * Supplies the one video setting the recorder accepts, the test for phases that hold the recorder,
 * and a strict decoder for start requests. The decoder checks key names first, then JSON types,
 * and only then converts to Config, so a bad key, type or conversion ends in the same
 * recording.invalid_request. No state is kept beyond two constant key sets.
 */
#include "app/recording/recording_records.h"

#include <set>

namespace kyn::app::recording {

// Start puts this in place of an all-zero video and refuses a video that differs from it in even
// one field.
VideoConfig defaultVideo() {
  return {.fps = 30, .max_width = 1920, .max_height = 1080, .format = "mp4_h264"};
}

bool isActivePhase(const std::string& phase) {
  return phase == "countdown" || phase == "starting" || phase == "recording" || phase == "stopping" ||
         phase == "finalizing";
}

namespace {

bool onlyKeys(const Json& j, const std::set<std::string>& allowed) {
  if (!j.is_object()) return false;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!allowed.contains(it.key())) return false;
  return true;
}

// Exactly the JSON type the field has; null is not accepted from outside.
bool typed(const Json& j, const char* key, bool (Json::*is)() const noexcept) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() || ((*it).*is)();
}

}  // namespace

Result<Config> decodeConfigStrict(const Json& j) {
  static const std::set<std::string> configKeys{"video",      "request_id",   "source_id", "cursor",
                                                "microphone", "system_audio", "directory"};
  static const std::set<std::string> videoKeys{"fps", "max_width", "max_height", "format"};
  auto bad = [] { return Fail("recording.invalid_request", "recording.invalid_request"); };
  if (!onlyKeys(j, configKeys)) return bad();
  if (!typed(j, "request_id", &Json::is_string) || !typed(j, "source_id", &Json::is_string) ||
      !typed(j, "directory", &Json::is_string) || !typed(j, "cursor", &Json::is_boolean) ||
      !typed(j, "microphone", &Json::is_boolean) || !typed(j, "system_audio", &Json::is_boolean))
    return bad();
  // A video that is present must be an object, so {"video": null} is refused here, while a request
  // without the key passes.
  if (auto v = j.find("video"); v != j.end()) {
    if (!onlyKeys(*v, videoKeys)) return bad();
    if (!typed(*v, "fps", &Json::is_number_integer) || !typed(*v, "max_width", &Json::is_number_integer) ||
        !typed(*v, "max_height", &Json::is_number_integer) || !typed(*v, "format", &Json::is_string))
      return bad();
  }
  try {
    return j.get<Config>();
  } catch (const std::exception&) {
    return bad();
  }
}

}  // namespace kyn::app::recording
