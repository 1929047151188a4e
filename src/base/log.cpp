/*
 * Turns a log call into one JSON line and hands it to the installed sink. The level, an atomic, is
 * checked first, so a filtered record costs neither a lock nor any formatting. The sink pointer is
 * guarded by a mutex and copied out before use, so writing happens outside that lock and a sink
 * replaced meanwhile lives until the write ends. Sinks can therefore be called from several
 * threads at once.
 */
#include "base/log.h"

#include <unistd.h>
#include <atomic>
#include <ctime>
#include <mutex>

#include "base/env.h"
#include "base/files.h"
#include "base/mutex.h"
#include "base/text.h"

namespace kyn::log {

namespace {

class StderrSink : public Sink {
 public:
  void Write(std::string_view line) override { (void)WriteAll(STDERR_FILENO, line); }
};

Mutex& sinkMu() {
  static Mutex mu;
  return mu;
}
std::shared_ptr<Sink>& sinkRef() KYN_REQUIRES(sinkMu()) {
  static std::shared_ptr<Sink> s = std::make_shared<StderrSink>();
  return s;
}
// The environment is read once, at the first use of the level; after that only SetLevel changes
// it.
std::atomic<int>& levelRef() {
  static std::atomic<int> l{static_cast<int>(LevelFromEnv())};
  return l;
}

std::optional<Level> parseLevel(std::string v) {
  v = AsciiLower(v);
  if (v == "debug") return Level::Debug;
  if (v == "info") return Level::Info;
  if (v == "warn" || v == "warning") return Level::Warn;
  if (v == "error") return Level::Error;
  return std::nullopt;
}

}  // namespace

void SetSink(std::shared_ptr<Sink> sink) {
  MutexLock lk(sinkMu());
  sinkRef() = sink ? std::move(sink) : std::make_shared<StderrSink>();
}

std::shared_ptr<Sink> CurrentSink() {
  MutexLock lk(sinkMu());
  return sinkRef();
}

void SetLevel(Level level) {
  levelRef() = static_cast<int>(level);
}
Level CurrentLevel() {
  return static_cast<Level>(levelRef().load());
}

Level LevelFromEnv() {
  for (const char* name : {"KYN_LOG_LEVEL", "LOG_LEVEL"}) {
    if (auto v = env::Get(name); v && !v->empty()) {
      // An unknown name doesn't end the search: "bogus" in the first variable still lets "error"
      // in the second decide.
      if (auto l = parseLevel(*v)) return *l;
    }
  }
  return Level::Info;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

namespace {
Time nowLocal() {
  Time utc = Time::NowUTC();
  std::time_t secs = static_cast<std::time_t>(utc.Unix());
  std::tm tm{};
  // If the local time can't be worked out, the offset is 0 and the record shows UTC; the instant
  // is the same either way.
  long offset = ::localtime_r(&secs, &tm) ? tm.tm_gmtoff : 0;
  return Time::FromUnix(utc.Unix(), utc.Nanosecond(), static_cast<int32_t>(offset));
}
}  // namespace

void Write(Level level, std::string_view key, const Json& attrs, std::source_location loc) {
  if (static_cast<int>(level) < levelRef().load()) return;
  Json line = Json::object();
  line["time"] = FormatRFC3339Nano(nowLocal());
  line["level"] = LevelName(level);
  line["source"] = {{"function", loc.function_name()}, {"file", loc.file_name()}, {"line", loc.line()}};
  line["msg"] = key;
  if (attrs.is_object()) {
    for (auto it = attrs.begin(); it != attrs.end(); ++it) {
      // Assigning by key replaces a member, so without this skip an attribute named "level" would
      // overwrite the record's own.
      if (it.key() == "time" || it.key() == "level" || it.key() == "msg" || it.key() == "source") continue;
      line[it.key()] = it.value();
    }
  }
  std::string text = DumpJson(line);
  // Added before the write, so that the sink gets line and newline in one call.
  text += '\n';
  CurrentSink()->Write(text);
}

}  // namespace kyn::log
