#include "app/recording/recording_records.h"

#include <set>

namespace kyn::app::recording {

namespace {

// A present member must have its type; a missing or null one keeps the zero value.
template <class T>
void read(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  out = it->template get<T>();
}

void requireObject(const Json& j, const char* what) {
  if (!j.is_object()) throw std::invalid_argument(std::string(what) + " is not an object");
}

}  // namespace

VideoConfig defaultVideo() {
  return {.fps = 30, .max_width = 1920, .max_height = 1080, .format = "mp4_h264"};
}

bool isActivePhase(const std::string& phase) {
  return phase == "countdown" || phase == "starting" || phase == "recording" || phase == "stopping" ||
         phase == "finalizing";
}

void to_json(Json& j, const Session& s) {
  j = Json::object();
  json::PutOmitEmpty(j, "name", s.name);
  if (!s.created_at.IsZero()) j["created_at"] = s.created_at;
  json::PutOmitEmpty(j, "deleted", s.deleted);
  j["id"] = s.id;
  j["config"] = s.config;
  j["phase"] = s.phase;
  json::PutOmitEmpty(j, "reason", s.reason);
  j["target"] = s.target;
  j["path"] = s.path;
  json::PutOmitEmpty(j, "temporary", s.temporary);
  j["duration"] = s.duration;
  j["size"] = s.size;
  j["width"] = s.width;
  j["height"] = s.height;
  j["frames"] = s.frames;
  j["dropped_frames"] = s.dropped_frames;
  j["countdown_until"] = s.countdown_until;
}

void from_json(const Json& j, Session& s) {
  requireObject(j, "session");
  read(j, "name", s.name);
  read(j, "created_at", s.created_at);
  read(j, "deleted", s.deleted);
  read(j, "id", s.id);
  read(j, "config", s.config);
  read(j, "phase", s.phase);
  read(j, "reason", s.reason);
  read(j, "target", s.target);
  read(j, "path", s.path);
  read(j, "temporary", s.temporary);
  read(j, "duration", s.duration);
  read(j, "size", s.size);
  read(j, "width", s.width);
  read(j, "height", s.height);
  read(j, "frames", s.frames);
  read(j, "dropped_frames", s.dropped_frames);
  read(j, "countdown_until", s.countdown_until);
}

void to_json(Json& j, const HistoryEntry& e) {
  to_json(j, e.session);
  j["available"] = e.available;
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
