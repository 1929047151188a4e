#pragma once
// Structured log: one JSON line per record with time (local, nanoseconds), level,
// source, message key and attributes.
// Never log secrets, request params or results.

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "base/json.h"

namespace kyn::log {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// Where finished lines go. Write receives one complete line including '\n'.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;
};

// Installs a sink; nullptr restores standard error. Thread-safe.
void SetSink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> CurrentSink();
void SetLevel(Level level);
Level CurrentLevel();
// Level from KYN_LOG_LEVEL, then LOG_LEVEL ("debug", "info", "warn", "error"); default info.
Level LevelFromEnv();
std::string_view LevelName(Level level);

// Records carry the calling function, file and line as `source`.
void Write(Level level, std::string_view key, const Json& attrs = Json::object(),
           std::source_location loc = std::source_location::current());
inline void Debug(std::string_view key, const Json& attrs = Json::object(),
                  std::source_location loc = std::source_location::current()) {
  Write(Level::Debug, key, attrs, loc);
}
inline void Info(std::string_view key, const Json& attrs = Json::object(),
                 std::source_location loc = std::source_location::current()) {
  Write(Level::Info, key, attrs, loc);
}
inline void Warn(std::string_view key, const Json& attrs = Json::object(),
                 std::source_location loc = std::source_location::current()) {
  Write(Level::Warn, key, attrs, loc);
}
inline void Error(std::string_view key, const Json& attrs = Json::object(),
                  std::source_location loc = std::source_location::current()) {
  Write(Level::Error, key, attrs, loc);
}

}  // namespace kyn::log
