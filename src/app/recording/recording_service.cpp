/*
 * Runs one screen recording at a time as a phase machine and keeps the list of finished ones.
 * Start journals a countdown session, and tick, driven by the watcher thread, moves it on by
 * sending JSON requests to the native side until finalizeLocked gives the capture its final name.
 * A completed session is also archived as one JSON file per id, and New reads the journal back
 * after a restart. History merges those archives with recording files found by name; rename and
 * trash move the file first and write the record second, so a failed write can be undone. mu_
 * guards the session state, and the methods ending in Locked expect it to be held.
 */
#include "app/recording/recording_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include <openssl/rand.h>

#include "app/core/user_dirs.h"
#include "app/recording/recording_files.h"
#include "base/channel.h"
#include "base/files.h"
#include "base/mutex.h"
#include "base/text.h"

namespace kyn::app::recording {

namespace {

// Each byte gives two lowercase digits, high half first, so 0xA7 becomes "a7". Start asks for 16
// bytes and gets the 32 digits that isRecordingFileName expects in a file name.
Result<std::string> randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
    return Fail("random source unavailable");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// "KYN-20260102-150405-<id>.mp4" in local time.
std::string finalFileName(const Time& now, const std::string& id) {
  std::time_t secs = static_cast<std::time_t>(now.Unix());
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return "KYN-" + std::string(stamp) + "-" + id + ".mp4";
}

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Sleeps on the service's clock so a manual clock drives waits in tests.
bool waitOn(Clock& clock, std::chrono::milliseconds d, const Context& until) {
  // The timer callback shares ownership of the channel, so it stays valid even if this function
  // has already returned. The result is true when the timer fired and false when the wait ended
  // without a value.
  auto fired = std::make_shared<Channel<bool>>(1);
  Timer t = clock.AfterFunc(d, [fired] { fired->TrySend(true); });
  auto r = fired->Recv(until);
  if (!r) t.Stop();
  return r.has_value();
}

}  // namespace

Result<std::string> defaultOutputFolder() {
  auto home = userHomeDir();
  if (!home) return Fail(home.error());
  return videosFolder(*home) + "/KYN Recordings";
}

Service::Service(ServiceOptions options)
    : native_(std::move(options.native)),
      clock_(options.clock ? *options.clock : Clock::Real()),
      defaultDirectory_(std::move(options.defaultDirectory)) {}

// Loads the journal before the watcher starts, so tick does not see half-restored state. A journal
// that cannot be read or parsed fails construction instead of being treated as empty.
Result<std::unique_ptr<Service>> Service::New(const std::string& dir, ServiceOptions options) {
  // Read before options is moved into the constructor on the next line.
  bool watch = options.watch;
  std::unique_ptr<Service> s(new Service(std::move(options)));
  KYN_TRY(MakeDirs(dir, 0700));
  s->store_ = dir;
  s->journal_ = dir + "/recording.json";
  if (PathExists(s->journal_)) {
    auto text = ReadFile(s->journal_);
    if (!text) return Fail(text.error());
    auto parsed = ParseJson(*text);
    if (!parsed) return Fail(parsed.error().Wrap("recording journal"));
    // A null journal is what persistLocked writes when there is no session.
    if (!parsed->is_null()) {
      Session session;
      try {
        session = parsed->get<Session>();
      } catch (const std::exception& e) {
        return Fail(Error(e.what()).Wrap("recording journal"));
      }
      // The process that was driving this session is gone, so an active phase from the journal
      // cannot continue; left as it was, it would make Start answer recording.busy.
      if (isActivePhase(session.phase)) {
        session.phase = "interrupted";
        session.reason = "recording.app_interrupted";
      }
      // Rename and trash update the archive but not the journal, so for a completed session the
      // archived record is the newer one and replaces what the journal said.
      if (session.phase == "completed") KYN_TRY(s->restoreArchivedSession(session));
      auto shared = std::make_shared<Session>(std::move(session));
      {
        MutexLock lk(s->mu_);
        s->current_ = shared;
        // Registering the restored session lets a Start repeated after a restart with the same
        // request id and config get this session back instead of a second recording.
        s->requests_[shared->config.request_id] = shared;
        s->directory_ = shared->config.directory;
        if (!s->directory_.empty()) s->userFolders_.push_back(CleanPath(s->directory_));
      }
      // persistLocked writes the journal before the archive; archiving again here fills the gap if
      // the process ended between the two writes.
      if (shared->phase == "completed") KYN_TRY(s->archiveSession(*shared));
    }
  }
  // The thread holds a plain pointer, which stays valid because the Service lives on the heap and
  // the destructor joins the thread.
  if (watch) s->watcher_ = std::jthread([p = s.get()](std::stop_token st) { p->watch(st); });
  return s;
}

// Cancelling closed_ wakes the watcher from its wait, and the join keeps it from touching members
// that are about to be destroyed. A running recording is not stopped here; that is the work of
// Close.
Service::~Service() {
  closed_.Cancel();
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
}

void Service::SetIdentity(const std::string& identity) {
  MutexLock lk(idMu_);
  identity_ = identity;
}

// Sends one request and turns the reply into a result: it must be a JSON object with no non-empty
// "error". Start and tick call this with mu_ held, so the identity has its own mutex, idMu_;
// locking mu_ here would lock it twice.
Result<Json> Service::call(Json request) {
  {
    MutexLock lk(idMu_);
    if (!identity_.empty()) request["host_identity"] = identity_;
  }
  if (!native_.call) return FailCode("recording.unsupported");
  std::string reply = native_.call(DumpJson(request));
  auto parsed = ParseJson(reply);
  if (!parsed) return Fail(parsed.error().Wrap("recording reply"));
  if (!parsed->is_object()) return Fail("recording reply: not an object");
  std::string err = json::String(*parsed, "error");
  // An error such as "recording.busy" serves as both message and code, while other text is passed
  // on as a message with an empty code.
  if (!err.empty()) return Fail(err, err.starts_with("recording.") ? err : std::string());
  return std::move(*parsed);
}

// Returns the path the file has after the move, which trashEntryLocked needs to bring it back. A
// reply with neither an error nor a path counts as a failure.
Result<std::string> Service::trashFile(const std::string& path) {
  if (!native_.trash) return FailCode("recording.trash_failed");
  auto [moved, err] = native_.trash(path);
  if (err && !err->empty()) return Fail(*err);
  if (!moved || moved->empty()) return FailCode("recording.trash_failed");
  return *moved;
}

Result<Json> Service::Capabilities() {
  return call({{"op", "capabilities"}});
}

kyn::Status Service::Permission() {
  KYN_TRY(call({{"op", "permission"}}));
  return Ok();
}

namespace {

// A missing or null "sources" gives an empty list; a value of the wrong shape becomes an error
// rather than an exception.
Result<std::vector<Source>> decodeSources(const Json& reply) {
  try {
    std::vector<Source> out;
    if (auto it = reply.find("sources"); it != reply.end() && !it->is_null()) out = it->get<std::vector<Source>>();
    return out;
  } catch (const std::exception& e) {
    return Fail(Error(e.what()).Wrap("recording sources"));
  }
}

}  // namespace

Result<std::vector<Source>> Service::Sources() {
  auto reply = KYN_TRY(call({{"op", "sources"}, {"thumbnails", false}}));
  return decodeSources(reply);
}

Result<std::vector<Source>> Service::PreviewSources() {
  auto reply = KYN_TRY(call({{"op", "sources"}, {"thumbnails", true}}));
  return decodeSources(reply);
}

std::string Service::Directory() {
  MutexLock lk(mu_);
  return directory_;
}

Result<std::string> Service::defaultFolder() const {
  if (!defaultDirectory_.empty()) return defaultDirectory_;
  return defaultOutputFolder();
}

// While a non-empty code is set, Start refuses new recordings with it; an empty string lifts the
// block.
void Service::setPersistenceError(const std::string& c) {
  MutexLock lk(mu_);
  persistenceError_ = c;
}

// Checks the request, picks the folder and journals a session in "countdown"; the native start
// comes later, from tick. The lock is held throughout, so two calls cannot both pass the busy
// check.
Result<Session> Service::Start(Config config, StartOrigin origin) {
  Lock lk(mu_);
  if (config.video.isZero()) config.video = defaultVideo();
  if (config.video != defaultVideo()) return FailCode("recording.unsupported_configuration");
  // Looked up before the error and busy checks, so a caller that repeats its request gets its own
  // session even while that session is recording. The same id with a different config is a
  // conflict.
  if (auto it = requests_.find(config.request_id); it != requests_.end()) {
    // The stored config holds the folder that was finally chosen, so a repeat that leaves the
    // folder empty must take it over before the comparison.
    if (config.directory.empty()) config.directory = it->second->config.directory;
    if (config == it->second->config) return *it->second;
    return FailCode("recording.request_conflict");
  }
  if (!persistenceError_.empty()) return FailCode(persistenceError_);
  if (current_ && isActivePhase(current_->phase)) return FailCode("recording.busy");
  if (config.request_id.empty() || config.request_id.size() > 128 || config.source_id.empty() || config.microphone ||
      config.system_audio)
    return FailCode("recording.invalid_request");

  auto sources = KYN_TRY(Sources());
  std::string target;
  bool found = false;
  for (const auto& s : sources)
    if (s.id == config.source_id) {
      target = s.name;
      found = true;
      break;
    }
  if (!found || target.empty()) return FailCode("recording.source_lost");

  // The request's folder comes first, then the last one used, then the default.
  std::string folder = config.directory.empty() ? directory_ : config.directory;
  if (folder.empty()) folder = KYN_TRY(defaultFolder());
  if (!folder.starts_with("/")) return FailCode("recording.invalid_directory");
  folder = CleanPath(folder);
  // A start from the endpoint may write only to the default folder or to one in userFolders_,
  // which holds folders chosen by earlier page starts and the one restored from the journal. The
  // comparison uses cleaned paths, and a subfolder of an allowed folder does not match.
  if (origin == StartOrigin::Endpoint) {
    bool allowed = folder == CleanPath(KYN_TRY(defaultFolder()));
    for (const auto& f : userFolders_) allowed = allowed || f == folder;
    if (!allowed) return FailCode("recording.invalid_directory");
  }
  if (!MakeDirs(folder, 0700)) return FailCode("recording.save_failed");

  std::string id = KYN_TRY(randomHex(16));
  // The capture folder is made from the output folder, so that the hard link in finalizeLocked
  // stays within one file system.
  auto capture = makeCaptureFolder(folder, ".kyn-recording-" + id + "-");
  if (!capture) return FailCode("recording.save_failed");

  Time now = clock_.Now();
  auto session = std::make_shared<Session>();
  session->id = id;
  session->config = config;
  session->config.directory = folder;
  session->phase = "countdown";
  session->target = target;
  session->path = folder + "/" + finalFileName(now, id);
  session->temporary = *capture + "/capture.mp4";
  // historyEntry subtracts the same kCountdown to recover the creation time, so the two places
  // must change together.
  session->countdown_until = localTime(now.Add(kCountdown));

  // Set before the write because persistLocked and dropEmptyCaptureLocked both work on current_.
  // If the write fails, the session stays current as "failed", which does not block the next
  // start.
  current_ = session;
  requests_[config.request_id] = session;
  directory_ = folder;
  if (origin == StartOrigin::Page && std::find(userFolders_.begin(), userFolders_.end(), folder) == userFolders_.end())
    userFolders_.push_back(folder);

  if (auto st = persistLocked(lk); !st) {
    session->phase = "failed";
    session->reason = "recording.save_failed";
    dropEmptyCaptureLocked(lk);
    return Fail(st.error());
  }
  return *session;
}

// An empty id asks for whatever session is current; otherwise either the session id or the request
// id matches. With no session at all the answer is an empty optional, not an error.
Result<std::optional<Session>> Service::Status(const std::string& id) {
  MutexLock lk(mu_);
  if (!current_) return std::optional<Session>();
  if (!id.empty() && id != current_->id && id != current_->config.request_id)
    return FailCode("recording.stale_session");
  return std::optional<Session>(*current_);
}

Result<std::optional<Session>> Service::Stop(const std::string& id) {
  Lock lk(mu_);
  if (!current_ || id.empty() || id != current_->id) return FailCode("recording.stale_session");
  KYN_TRY(stopLocked(lk));
  return std::optional<Session>(*current_);
}

// During the countdown nothing has been started natively, so the session is cancelled and
// journaled at once. Later a stop request is sent and the phase becomes "stopping", after which
// tick follows the native side to the end. In other phases this does nothing, so a second stop is
// harmless.
kyn::Status Service::stopLocked(const Lock& lk) {
  Session& s = *current_;
  if (s.phase == "countdown") {
    s.phase = "cancelled";
    dropEmptyCaptureLocked(lk);
    return persistLocked(lk);
  }
  if (s.phase == "starting" || s.phase == "recording") {
    KYN_TRY(call({{"op", "stop"}}));
    s.phase = "stopping";
  }
  return Ok();
}

// Writes the journal first and, for a completed session, the archive second. An error can
// therefore mean that the journal is already up to date.
kyn::Status Service::persistLocked(const Lock&) {
  Json body = current_ ? Json(*current_) : Json(nullptr);
  KYN_TRY(writeRecord(journal_, DumpJson(body)));
  if (current_ && current_->phase == "completed") KYN_TRY(archiveSession(*current_));
  return Ok();
}

kyn::Status Service::archiveSession(const Session& s) {
  std::string folder = store_ + "/history";
  KYN_TRY(MakeDirs(folder, 0700));
  return writeRecord(folder + "/" + s.id + ".json", DumpJson(Json(s)));
}

// Replaces s with its archived record, or leaves it untouched when there is none. The id and phase
// inside the file must match, so a record stored under the wrong name is refused.
kyn::Status Service::restoreArchivedSession(Session& s) {
  std::string path = store_ + "/history/" + s.id + ".json";
  if (!PathExists(path)) return Ok();
  auto text = KYN_TRY(ReadFile(path));
  auto parsed = KYN_TRY(ParseJson(text));
  Session stored;
  try {
    stored = parsed.get<Session>();
  } catch (const std::exception& e) {
    return Fail(Error(e.what()).Wrap("recording history " + s.id));
  }
  if (stored.id != s.id || stored.phase != "completed") return FailCode("recording.invalid_history");
  s = std::move(stored);
  return Ok();
}

// A cancelled or failed recording leaves nothing behind unless it holds footage.
void Service::dropEmptyCaptureLocked(const Lock&) {
  // finalizeLocked clears this path once the file has its final name; without the check,
  // parentOf("") would give "." as the folder to remove.
  if (current_->temporary.empty()) return;
  struct stat st {};
  // Only an empty regular file is deleted. rmdir refuses a folder that still holds something, so
  // footage keeps its folder and the ignored result is expected.
  if (::stat(current_->temporary.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    ::unlink(current_->temporary.c_str());
  ::rmdir(parentOf(current_->temporary).c_str());
}

// Gives the capture its final name and may turn "completed" into "failed" when the file is
// missing, empty or cannot be linked. On failure temporary stays set, so the record still says
// where the footage is.
void Service::finalizeLocked(const Lock&) {
  Session& s = *current_;
  struct stat st {};
  if (s.temporary.empty() || ::stat(s.temporary.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    s.phase = "failed";
    s.reason = "recording.invalid_video";
    return;
  }
  int rc;
  do {
    // link fails if the target name exists, where rename would silently replace that file.
    rc = ::link(s.temporary.c_str(), s.path.c_str());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    s.phase = "failed";
    s.reason = "recording.save_failed";
    return;
  }
  s.size = st.st_size;
  // The recording is already in place under its final name, so a failed cleanup sets a reason but
  // leaves the phase "completed".
  if (::unlink(s.temporary.c_str()) != 0 || ::rmdir(parentOf(s.temporary).c_str()) != 0)
    s.reason = "recording.cleanup_failed";
  s.temporary.clear();
}

// Takes one step of the phase machine: it ends the countdown with a native start, or else copies
// the native status into the session. The session is journaled only when the phase changed, so
// progress such as duration and frames stays in memory between changes.
void Service::tick() {
  Lock lk(mu_);
  if (!current_ || !isActivePhase(current_->phase)) return;
  Session& s = *current_;
  const std::string before = s.phase;
  if (s.phase == "countdown") {
    if (clock_.Now() < s.countdown_until) return;
    s.phase = "starting";
    auto started = call({{"op", "start"},
                         {"source_id", s.config.source_id},
                         {"cursor", s.config.cursor},
                         {"path", s.temporary},
                         {"video", s.config.video}});
    if (!started) {
      s.phase = "failed";
      s.reason = started.error().Message();
    }
  } else {
    auto reply = call({{"op", "status"}});
    Session status;
    if (reply) {
      try {
        status = reply->get<Session>();
      } catch (const std::exception& e) {
        reply = Fail(Error(e.what()).Wrap("recording status"));
      }
    }
    // A failed status request keeps the phase, so the next tick asks again instead of giving up
    // the recording.
    if (!reply) {
      s.reason = reply.error().Message();
      return;
    }
    // The reply is read as a Session, but only the phase and progress values are taken; id, config
    // and paths stay as Start set them.
    s.phase = status.phase;
    s.duration = status.duration;
    s.size = status.size;
    s.width = status.width;
    s.height = status.height;
    s.frames = status.frames;
    s.dropped_frames = status.dropped_frames;
    if (!status.reason.empty()) s.reason = status.reason;
    if (s.phase == "recording") {
      // The source is checked again on each tick while recording, and the recording is stopped
      // once the check fails.
      if (auto valid = call({{"op", "validate"}, {"source_id", s.config.source_id}}); !valid) {
        s.reason = valid.error().Message();
        if (auto st = stopLocked(lk); !st) s.reason = st.error().Message();
      }
    }
    // Must come before the write below, so that the journal and archive hold the final size and
    // outcome, including a change to "failed".
    if (s.phase == "completed") finalizeLocked(lk);
  }
  if (s.phase == "failed" || s.phase == "cancelled") dropEmptyCaptureLocked(lk);
  if (s.phase != before) {
    // If the new phase cannot be saved, later starts are blocked through persistenceError_ and a
    // capture still running is stopped.
    if (auto st = persistLocked(lk); !st) {
      persistenceError_ = "recording.save_failed";
      s.reason = "recording.save_failed";
      if (auto stopped = stopLocked(lk); !stopped) s.reason = stopped.error().Message();
    }
  }
}

// Cancelling closed_ makes waitOn return false, which ends the loop without a last tick.
void Service::watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (!waitOn(clock_, kWatchPeriod, closed_)) return;
    tick();
  }
}

void Service::sleepFor(std::chrono::milliseconds d) {
  waitOn(clock_, d, Context::Background());
}

// Stops an active session and polls until it leaves the active phases. The watcher's ticks are
// what move it there, so closed_ is cancelled only afterwards; cancelling it first would leave the
// session in "stopping" until the deadline. After a timeout the watcher keeps running and Close
// can be called again.
kyn::Status Service::Close() {
  auto now = KYN_TRY(Status(""));
  if (now && isActivePhase(now->phase)) {
    KYN_TRY(Stop(now->id));
    auto deadline = clock_.Steady() + kCloseWait;
    for (;;) {
      auto again = KYN_TRY(Status(now->id));
      if (!again || !isActivePhase(again->phase)) break;
      if (clock_.Steady() >= deadline) return FailCode("recording.shutdown_timeout");
      sleepFor(std::chrono::milliseconds(100));
    }
  }
  std::call_once(closeOnce_, [this] { closed_.Cancel(); });
  return Ok();
}

// --- The finished recordings: their records, files found by name in the output
// folders, and rename and trash, each undone when its record cannot be written.

namespace {

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool isDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The time part of a recording file name, read as local time.
Time timeFromName(const std::string& base) {
  // The name must have passed isRecordingFileName, since stoi throws on text without digits.
  // "KYN-20260102-150405-..." gives year 126, month 0, day 2 and 15:04:05 in the fields of tm.
  std::tm tm{};
  auto num = [&](size_t at, size_t n) { return std::stoi(base.substr(at, n)); };
  tm.tm_year = num(4, 4) - 1900;
  tm.tm_mon = num(8, 2) - 1;
  tm.tm_mday = num(10, 2);
  tm.tm_hour = num(13, 2);
  tm.tm_min = num(15, 2);
  tm.tm_sec = num(17, 2);
  // A negative value lets mktime work out whether daylight saving time applied on that date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return Time();
  return localTime(Time::FromUnix(t, 0));
}

// Adds what the file system knows to a session. A missing file just makes the entry unavailable,
// as does an empty one, but other stat errors are returned.
Result<HistoryEntry> historyEntry(const Session& session) {
  HistoryEntry e{.session = session};
  Time provisional;
  struct stat st {};
  if (::stat(session.path.c_str(), &st) == 0) {
    e.available = S_ISREG(st.st_mode) && st.st_size > 0;
    e.session.size = st.st_size;
    provisional = localTime(Time::FromUnix(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)));
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return Fail("stat " + session.path + ": " + std::strerror(errno));
  }
  // The creation time comes from the best source there is: the stored time, the start of the
  // countdown, the time in the file name, and last the file's modification time.
  if (!session.created_at.IsZero())
    e.session.created_at = session.created_at;
  else if (!session.countdown_until.IsZero())
    e.session.created_at = session.countdown_until.Add(-kCountdown);
  else if (std::string base = baseName(session.path); isRecordingFileName(base))
    e.session.created_at = timeFromName(base);
  else
    e.session.created_at = provisional;
  return e;
}

Result<std::vector<std::string>> listFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) {
    if (errno == ENOENT) return names;
    return Fail("read " + folder + ": " + std::strerror(errno));
  }
  while (auto* ent = ::readdir(d)) {
    std::string n = ent->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return names;
}

}  // namespace

bool isRecordingFileName(const std::string& base) {
  // KYN-YYYYMMDD-HHMMSS-<32 hex>.mp4
  if (base.size() != 4 + 8 + 1 + 6 + 1 + 32 + 4) return false;
  // The parts sit at fixed offsets: date at 4, hyphen at 12, time at 13, hyphen at 19, id at 20
  // and ".mp4" at 52, 56 characters in all.
  if (!base.starts_with("KYN-") || base[12] != '-' || base[19] != '-' || !base.ends_with(".mp4")) return false;
  if (!isDigits(std::string_view(base).substr(4, 8)) || !isDigits(std::string_view(base).substr(13, 6))) return false;
  auto hex = std::string_view(base).substr(20, 32);
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Turns what the user typed into a file name with exactly one added extension: " Demo.MP4 "
// becomes "Demo" and then "Demo.mp4".
Result<std::string> recordingName(const std::string& name) {
  std::string n = Trim(name);
  if (n.size() >= 4 && AsciiLower(n.substr(n.size() - 4)) == ".mp4") n = Trim(n.substr(0, n.size() - 4));
  if (n.empty() || n == "." || n == ".." || n.find_first_of("/\\:") != std::string::npos)
    return FailCode("recording.invalid_name");
  // C0 controls, DEL, and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
  for (size_t i = 0; i < n.size(); ++i) {
    auto c = static_cast<unsigned char>(n[i]);
    if (c <= 31 || c == 127) return FailCode("recording.invalid_name");
    // U+0085 is C2 85 and is refused, while U+00A9 is C2 A9 and passes, as it lies above 9F.
    if (c == 0xC2 && i + 1 < n.size() && static_cast<unsigned char>(n[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(n[i + 1]) <= 0x9F)
      return FailCode("recording.invalid_name");
  }
  n += ".mp4";
  // The limit counts bytes and includes ".mp4", so 251 bytes remain for the name itself.
  if (n.size() > 255) return FailCode("recording.invalid_name");
  return n;
}

// Collects entries by id from the archive, then the current session, then recording files without
// a record. Earlier sources win, and one unreadable record fails the whole call.
Result<std::map<std::string, HistoryEntry>> Service::allHistoryLocked(const Lock&) {
  std::set<std::string> folders{CleanPath(KYN_TRY(defaultFolder()))};
  if (!directory_.empty()) folders.insert(CleanPath(directory_));
  std::map<std::string, HistoryEntry> entries;
  std::set<std::string> known;
  // Also notes the path, so the folder scan skips it, and the folder, so that neighbouring
  // recordings are found too.
  auto add = [&](const Session& s) -> kyn::Status {
    auto e = KYN_TRY(historyEntry(s));
    entries[s.id] = e;
    known.insert(CleanPath(s.path));
    folders.insert(folderOf(CleanPath(s.path)));
    return Ok();
  };

  const std::string historyDir = store_ + "/history";
  for (const auto& name : KYN_TRY(listFolder(historyDir))) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(dot) != ".json" || IsDir(historyDir + "/" + name)) continue;
    auto text = KYN_TRY(ReadFile(historyDir + "/" + name));
    auto parsed = KYN_TRY(ParseJson(text));
    Session s;
    try {
      s = parsed.get<Session>();
    } catch (const std::exception& e) {
      return Fail(Error(e.what()).Wrap("recording history " + name));
    }
    KYN_TRY(add(s));
  }
  if (current_ && current_->phase == "completed" && !entries.contains(current_->id)) KYN_TRY(add(*current_));

  for (const auto& folder : folders) {
    for (const auto& name : KYN_TRY(listFolder(folder))) {
      if (!isRecordingFileName(name)) continue;
      std::string path = CleanPath(folder + "/" + name);
      std::string id = name.substr(20, 32);
      // An id that has a record is skipped even when its path differs, so a stray copy under the
      // original name does not replace a renamed entry.
      if (known.contains(path) || entries.contains(id)) continue;
      struct stat st {};
      // lstat does not follow links, so a symbolic link with a matching name is not listed as a
      // recording.
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      Session s{.id = id, .phase = "completed", .path = path};
      auto e = KYN_TRY(historyEntry(s));
      if (e.available) entries[id] = e;
    }
  }
  return entries;
}

namespace {

std::vector<HistoryEntry> sorted(std::vector<HistoryEntry> list) {
  std::sort(list.begin(), list.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    // Newest first; equal times fall back to the id, which keeps the order the same from call to
    // call.
    if (a.session.created_at != b.session.created_at) return a.session.created_at > b.session.created_at;
    return a.session.id < b.session.id;
  });
  return list;
}

}  // namespace

Result<std::vector<HistoryEntry>> Service::historyLocked(const Lock& lk) {
  auto all = KYN_TRY(allHistoryLocked(lk));
  std::vector<HistoryEntry> out;
  for (auto& [id, e] : all)
    if (!e.session.deleted || e.available) out.push_back(std::move(e));
  return sorted(std::move(out));
}

Result<std::vector<HistoryEntry>> Service::History() {
  Lock lk(mu_);
  return historyLocked(lk);
}

Result<Session> Service::SavedSession(const std::string& id) {
  auto list = KYN_TRY(History());
  for (const auto& e : list) {
    if (e.session.id != id) continue;
    if (!e.available) return FailCode("recording.file_missing");
    return e.session;
  }
  return FailCode("recording.not_completed");
}

Result<HistoryEntry> Service::historyItemLocked(const Lock& lk, const std::string& id) {
  auto all = KYN_TRY(allHistoryLocked(lk));
  auto it = all.find(id);
  if (it == all.end()) return FailCode("recording.not_completed");
  return it->second;
}

void Service::replaceSessionLocked(const Lock&, const Session& updated) {
  // Written through the shared pointer, so the entry in requests_ that points to the same session
  // changes with it, and a repeated Start returns the new name.
  if (current_ && current_->id == updated.id) *current_ = updated;
  for (auto& [rid, s] : requests_)
    if (s->id == updated.id && s != current_) *s = updated;
}

kyn::Status Service::RenameSaved(const std::string& id, const std::string& name) {
  std::string fileName = KYN_TRY(recordingName(name));
  Lock lk(mu_);
  auto item = KYN_TRY(historyItemLocked(lk, id));
  if (!item.available) return FailCode("recording.file_missing");
  const std::string oldPath = item.session.path;
  const std::string newPath = folderOf(oldPath) + "/" + fileName;
  struct stat st {};
  if (::lstat(oldPath.c_str(), &st) != 0) return Fail("stat " + oldPath + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return FailCode("recording.invalid_file");
  bool moved = false;
  // With an unchanged path nothing is moved, but the record is still written, which gives an entry
  // known only by its file a name and an archive.
  if (newPath != oldPath) {
    if (auto st2 = renameExclusive(oldPath, newPath); !st2) {
      if (st2.error().Code() == "EEXIST") return FailCode("recording.name_exists");
      return Fail(st2.error());
    }
    moved = true;
  }
  Session updated = item.session;
  updated.path = newPath;
  updated.name = fileName.substr(0, fileName.size() - 4);
  updated.created_at = item.session.created_at;
  updated.deleted = false;
  if (auto written = archiveSession(updated); !written) {
    if (!moved) return Fail(written.error());
    // The record could not be written, so the file gets its old name back; if that fails as well,
    // the error carries both messages.
    auto back = renameExclusive(newPath, oldPath);
    return Fail(back ? written.error() : Error(written.error().Message() + "; " + back.error().Message()));
  }
  replaceSessionLocked(lk, updated);
  return Ok();
}

// Moves the file to the trash when it is there and marks the record deleted. An entry whose file
// is gone gets just the mark, which takes it off the history list.
kyn::Status Service::trashEntryLocked(const Lock& lk, const HistoryEntry& entry) {
  std::optional<std::string> trashed;
  if (entry.available) {
    struct stat st {};
    if (::lstat(entry.session.path.c_str(), &st) != 0)
      return Fail("stat " + entry.session.path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return FailCode("recording.invalid_file");
    trashed = KYN_TRY(trashFile(entry.session.path));
  }
  Session updated = entry.session;
  updated.deleted = true;
  if (auto written = archiveSession(updated); !written) {
    if (!trashed) return Fail(written.error());
    auto back = renameExclusive(*trashed, entry.session.path);
    return Fail(back ? written.error() : Error(written.error().Message() + "; " + back.error().Message()));
  }
  replaceSessionLocked(lk, updated);
  return Ok();
}

kyn::Status Service::TrashSaved(const std::string& id) {
  Lock lk(mu_);
  auto item = KYN_TRY(historyItemLocked(lk, id));
  return trashEntryLocked(lk, item);
}

kyn::Status Service::trashSelectedEntry(Session session) {
  Lock lk(mu_);
  // The batch took its snapshot under an earlier lock, so the archived record is read again in
  // case the recording was renamed since.
  KYN_TRY(restoreArchivedSession(session));
  auto entry = KYN_TRY(historyEntry(session));
  return trashEntryLocked(lk, entry);
}

// Handles each distinct id once, so {"a", "a", "b"} trashes two recordings, and one failure does
// not stop the rest. The lock is released between items, which lets tick and other calls run
// during a long batch.
Result<BulkTrashResult> Service::TrashSavedBatch(const std::vector<std::string>& ids) {
  BulkTrashResult result;
  if (ids.empty()) return FailCode("recording.invalid_request");
  std::map<std::string, HistoryEntry> all;
  {
    Lock lk(mu_);
    all = KYN_TRY(allHistoryLocked(lk));
  }
  std::set<std::string> seen;
  for (const auto& id : ids) {
    if (!seen.insert(id).second) continue;
    auto it = all.find(id);
    if (it == all.end()) {
      result.failures.push_back({id, "recording.not_completed"});
      continue;
    }
    if (auto st = trashSelectedEntry(it->second.session); st)
      result.deleted_ids.push_back(id);
    else
      result.failures.push_back({id, st.error().Message()});
  }
  return result;
}

}  // namespace kyn::app::recording
