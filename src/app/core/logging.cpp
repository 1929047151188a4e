/*
 * Picks the log folder, opens a rotating file in it and installs that file as the process-wide
 * sink, at a level read from the environment. initLogger goes through openLog, which tries
 * initLoggerIn on the configured folder and then on the temporary one, and afterwards calls the
 * listener whether or not a file was opened. The current writer and the listener are shared state
 * behind one mutex. The developer-mode helpers at the end stand apart from the log and touch none
 * of that state.
 */
#include "app/core/logging.h"

#include <unistd.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/core/channel.h"
#include "app/core/config.h"
#include "app/core/path_text.h"
#include "app/core/storage_paths.h"
#include "app/core/user_dirs.h"
#include "base/env.h"
#include "base/files.h"
#include "base/mutex.h"
#include "base/rotating_file.h"

namespace kyn::app {

namespace {

Mutex& writerMu() {
  static Mutex mu;
  return mu;
}
// Kept beside the sink so that the next initLoggerIn can close the file it replaces; null until a
// first file has opened.
std::shared_ptr<log::RotatingFile>& currentWriter() KYN_REQUIRES(writerMu()) {
  static std::shared_ptr<log::RotatingFile> w;
  return w;
}

std::function<void()>& folderListener() KYN_REQUIRES(writerMu()) {
  static std::function<void()> fn;
  return fn;
}

// The two tables match exact spellings, while yes, on, no and off match in any case: "OFF" gives
// false, but "fAlSe" gives nullopt and leaves the choice to the caller.
std::optional<bool> parseBoolish(const std::string& raw) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto* t : kTrue)
    if (raw == t) return true;
  for (auto* f : kFalse)
    if (raw == f) return false;
  std::string lower = toLowerASCII(raw);
  if (lower == "yes" || lower == "on") return true;
  if (lower == "no" || lower == "off") return false;
  return std::nullopt;
}

}  // namespace

log::Level logLevel() {
  std::string value = trimSpace(env::GetOr("KYN_LOG_LEVEL"));
  // Only a blank value falls through: "verbose" with LOG_LEVEL=error is kept and ends as Debug.
  if (value.empty()) value = trimSpace(env::GetOr("LOG_LEVEL"));
  value = toLowerASCII(value);
  if (value == "info") return log::Level::Info;
  if (value == "warn" || value == "warning") return log::Level::Warn;
  if (value == "error") return log::Level::Error;
  return log::Level::Debug;
}

std::string defaultSystemLogDir() {
  if (isolatedDesktopState()) return defaultUserStorageDir("logs");
  if (auto state = userStateDir()) return joinPath(*state, "KYN/logs");
  return ".local/state/KYN/logs";
}

std::string defaultLogDir() {
  return configuredLogDir();
}
std::string DefaultLogDir() {
  return defaultLogDir();
}

std::string fallbackLogDir() {
  return joinPath(tempDir(), "KYN/logs/app");
}

Result<std::string> initLoggerIn(const std::string& dir) {
  const std::string context = "log folder " + dir;
  KYN_TRY_WRAP(MakeDirs(dir, 0755), context);
  log::RotatingFileOptions opts;
  opts.path = joinPath(dir, kLogFileName);
  auto writer = std::make_shared<log::RotatingFile>(opts);
  // Open now: a folder that cannot take the file must lead to the fallback, not to lost records.
  KYN_TRY_WRAP(writer->Open(), context);

  std::shared_ptr<log::RotatingFile> previous;
  {
    MutexLock lk(writerMu());
    // The shared state is first touched here, after the folder and file have proved usable, so a
    // failed call leaves the earlier writer and sink working.
    previous = std::move(currentWriter());
    currentWriter() = writer;
    log::SetLevel(logLevel());
    log::SetSink(writer);
    // The old writer is closed only after the new one is installed, so no record falls between.
    if (previous) (void)previous->Close();
  }
  return opts.path;
}

namespace {

Result<std::string> openLog() {
  std::string primary = joinPath(configuredLogDir(), "app");
  auto first = initLoggerIn(primary);
  if (first) return first;
  auto second = initLoggerIn(fallbackLogDir());
  if (!second) return first;
  // Logged once the second open has installed its sink, so the warning lands in the fallback file.
  log::Warn("logging.fallback_to_temp_dir", {{"primary_dir", primary}, {"error", first.error().Message()}});
  return second;
}

}  // namespace

void SetLogFolderListener(std::function<void()> listener) {
  MutexLock lk(writerMu());
  folderListener() = std::move(listener);
}

Result<std::string> initLogger() {
  auto opened = openLog();
  std::function<void()> listener;
  {
    MutexLock lk(writerMu());
    // Copied out and called after the lock is released, so a listener may call
    // SetLogFolderListener without deadlocking.
    listener = folderListener();
  }
  if (listener) listener();
  return opened;
}

Result<std::string> InitLogger() {
  return initLogger();
}

bool UsesWorkspaceState() {
  if (auto raw = env::Get("KYN_WORKSPACE_STATE")) {
    std::string v = trimSpace(*raw);
    if (!v.empty()) {
      if (auto decided = parseBoolish(v)) return *decided;
    }
  }
  return !trimSpace(env::GetOr("FRONTEND_DEVSERVER_URL")).empty();
}

std::string DevStateDir() {
  std::vector<char> buf(4096);
  std::string base;
  // getcwd fails when the path does not fit the buffer; base then stays empty and the home folder
  // is used.
  if (::getcwd(buf.data(), buf.size()) != nullptr) base = buf.data();
  if (trimSpace(base).empty()) base = env::HomeDir();
  return joinPath(base, ".tmp/kyn-dev");
}

}  // namespace kyn::app
