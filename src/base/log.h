#pragma once
// Structured log: one JSON line per record with time, level, message key and attributes.
// Never log secrets, request params or results.

#include <memory>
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

void Write(Level level, std::string_view key, const Json& attrs = Json::object());
inline void Debug(std::string_view key, const Json& attrs = Json::object()) { Write(Level::Debug, key, attrs); }
inline void Info(std::string_view key, const Json& attrs = Json::object()) { Write(Level::Info, key, attrs); }
inline void Warn(std::string_view key, const Json& attrs = Json::object()) { Write(Level::Warn, key, attrs); }
inline void Error(std::string_view key, const Json& attrs = Json::object()) { Write(Level::Error, key, attrs); }

}  // namespace kyn::log
