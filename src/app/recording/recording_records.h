#pragma once
// The recording records as they travel to the page and to kyn-core and as the journal
// and history files keep them. Key order is fixed; empty optional keys are left out.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"
#include "base/time.h"

namespace kyn::app::recording {

struct VideoConfig {
  int64_t fps = 0;
  int64_t max_width = 0;
  int64_t max_height = 0;
  std::string format;
  bool isZero() const { return fps == 0 && max_width == 0 && max_height == 0 && format.empty(); }
  friend bool operator==(const VideoConfig&, const VideoConfig&) = default;
};
KYN_RECORD_FIELDS(VideoConfig, KYN_FIELD(fps, json::Read::Typed), KYN_FIELD(max_width, json::Read::Typed),
                  KYN_FIELD(max_height, json::Read::Typed), KYN_FIELD(format, json::Read::Typed));
KYN_RECORD_OBJECT(VideoConfig, "video is not an object");
// 30 fps, at most 1920 x 1080, H.264 in MP4: the one video the recorder makes.
VideoConfig defaultVideo();

struct Config {
  VideoConfig video;
  std::string request_id;
  std::string source_id;
  bool cursor = false;
  bool microphone = false;
  bool system_audio = false;
  std::string directory;
  friend bool operator==(const Config&, const Config&) = default;
};
KYN_RECORD_FIELDS(Config, KYN_FIELD(video, json::Read::Typed), KYN_FIELD(request_id, json::Read::Typed),
                  KYN_FIELD(source_id, json::Read::Typed), KYN_FIELD(cursor, json::Read::Typed),
                  KYN_FIELD(microphone, json::Read::Typed), KYN_FIELD(system_audio, json::Read::Typed),
                  KYN_FIELD(directory, json::Read::Typed));
KYN_RECORD_OBJECT(Config, "config is not an object");

struct Source {
  std::string id;
  std::string kind;
  std::string name;
  std::string thumbnail;
};
KYN_RECORD_FIELDS(Source, KYN_FIELD(id, json::Read::Typed), KYN_FIELD(kind, json::Read::Typed),
                  KYN_FIELD(name, json::Read::Typed), KYN_FIELD(thumbnail, json::Emit::OmitEmpty, json::Read::Typed));
KYN_RECORD_OBJECT(Source, "source is not an object");

struct Session {
  std::string name;
  Time created_at;
  bool deleted = false;
  std::string id;
  Config config;
  std::string phase;
  std::string reason;
  std::string target;
  std::string path;
  std::string temporary;
  double duration = 0;
  int64_t size = 0;
  int64_t width = 0;
  int64_t height = 0;
  int64_t frames = 0;
  int64_t dropped_frames = 0;
  Time countdown_until;
};
KYN_RECORD_FIELDS(Session, KYN_FIELD(name, json::Emit::OmitEmpty, json::Read::Typed),
                  KYN_FIELD(created_at, json::Emit::OmitZero, json::Read::Typed),
                  KYN_FIELD(deleted, json::Emit::OmitEmpty, json::Read::Typed), KYN_FIELD(id, json::Read::Typed),
                  KYN_FIELD(config, json::Read::Typed), KYN_FIELD(phase, json::Read::Typed),
                  KYN_FIELD(reason, json::Emit::OmitEmpty, json::Read::Typed), KYN_FIELD(target, json::Read::Typed),
                  KYN_FIELD(path, json::Read::Typed), KYN_FIELD(temporary, json::Emit::OmitEmpty, json::Read::Typed),
                  KYN_FIELD(duration, json::Read::Typed), KYN_FIELD(size, json::Read::Typed),
                  KYN_FIELD(width, json::Read::Typed), KYN_FIELD(height, json::Read::Typed),
                  KYN_FIELD(frames, json::Read::Typed), KYN_FIELD(dropped_frames, json::Read::Typed),
                  KYN_FIELD(countdown_until, json::Read::Typed));
KYN_RECORD_OBJECT(Session, "session is not an object");

struct HistoryEntry {
  Session session;
  bool available = false;
};
KYN_RECORD_FIELDS(HistoryEntry, json::Inline(&Self::session), KYN_FIELD(available));

struct TrashFailure {
  std::string id;
  std::string reason;
};
KYN_RECORD_FIELDS(TrashFailure, KYN_FIELD(id), KYN_FIELD(reason));

struct BulkTrashResult {
  std::vector<std::string> deleted_ids;
  std::vector<TrashFailure> failures;
};
KYN_RECORD_FIELDS(BulkTrashResult, KYN_FIELD(deleted_ids), KYN_FIELD(failures));

// Named on the page, where the records of every namespace meet.
KYN_PAGE_NAME(Config, RecordingConfig);
KYN_PAGE_NAME(Source, RecordingSource);
KYN_PAGE_NAME(Session, RecordingSession);

// A start request from outside the page: every key known and of its type, nothing else.
Result<Config> decodeConfigStrict(const Json& j);

// "countdown" to "finalizing": the session holds the recorder and blocks new starts.
bool isActivePhase(const std::string& phase);

}  // namespace kyn::app::recording
