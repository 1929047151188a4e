#pragma once
// The screen recordings of one application run: a start request is accepted, counts
// down three seconds, drives the native recorder (polled every 500 ms) and ends as a
// final file that is linked into place, never written over. The current session is
// journaled so that a run cut short reports it as interrupted next time; finished
// recordings keep a history record each, which rename and trash update.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/recording/recording_records.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"

namespace kyn::app::recording {

// The native recorder as the service sees it: the two exported functions, unwrapped.
struct NativeFunctions {
  // One JSON request text in, one JSON reply text out.
  std::function<std::string(const std::string& request)> call;
  // Moves a file to the Trash: its new place, else the native error text (either may be missing).
  std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(const std::string& path)> trash;
};

// Who asked for a start: kyn-core's requests may only write into folders the user has used.
enum class StartOrigin { Page, Endpoint };

struct ServiceOptions {
  NativeFunctions native;
  Clock* clock = nullptr;  // null: the real clock
  // Where recordings go when nothing else is named; empty: the user's videos folder.
  std::string defaultDirectory;
  // Off in tests that step tick() themselves.
  bool watch = true;
};

inline constexpr std::chrono::seconds kCountdown{3};
inline constexpr std::chrono::milliseconds kWatchPeriod{500};
inline constexpr std::chrono::seconds kCloseWait{12};

// "KYN Recordings" in the XDG videos folder (~/Videos when none is configured).
Result<std::string> defaultOutputFolder();
// The file name a rename asks for, checked: "recording.invalid_name" when unusable.
Result<std::string> recordingName(const std::string& name);
// True for "KYN-<8 digits>-<6 digits>-<32 lower-case hex>.mp4".
bool isRecordingFileName(const std::string& base);

class Service {
 public:
  // Opens the store folder `dir`, recovers its journal and starts the watcher.
  static Result<std::unique_ptr<Service>> New(const std::string& dir, ServiceOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Every native request carries it from now on.
  void SetIdentity(const std::string& identity);

  Result<Json> Capabilities();
  kyn::Status Permission();
  Result<std::vector<Source>> Sources();
  Result<std::vector<Source>> PreviewSources();
  std::string Directory();

  Result<Session> Start(Config config, StartOrigin origin = StartOrigin::Page);
  Result<std::optional<Session>> Status(const std::string& id);
  Result<std::optional<Session>> Stop(const std::string& id);
  // Stops an active recording and waits up to 12 s for it to end; then the watcher ends.
  kyn::Status Close();

  // History: the finished recordings, newest first.
  Result<std::vector<HistoryEntry>> History();
  Result<Session> SavedSession(const std::string& id);
  kyn::Status RenameSaved(const std::string& id, const std::string& name);
  kyn::Status TrashSaved(const std::string& id);
  Result<BulkTrashResult> TrashSavedBatch(const std::vector<std::string>& ids);

  // Every later start fails with `code` (the endpoint died under us).
  void setPersistenceError(const std::string& code);
  // One step of the watcher; tests without a watcher call it themselves.
  void tick();

 private:
  using Lock = MutexLock;
  explicit Service(ServiceOptions options);

  Result<Json> call(Json request);
  Result<std::string> trashFile(const std::string& path);
  kyn::Status stopLocked(const Lock& lk) KYN_REQUIRES(mu_);
  kyn::Status persistLocked(const Lock& lk) KYN_REQUIRES(mu_);
  kyn::Status archiveSession(const Session& s);
  kyn::Status restoreArchivedSession(Session& s);
  void finalizeLocked(const Lock& lk) KYN_REQUIRES(mu_);
  void dropEmptyCaptureLocked(const Lock& lk) KYN_REQUIRES(mu_);
  void watch(std::stop_token stop);
  void sleepFor(std::chrono::milliseconds d);

  Result<std::map<std::string, HistoryEntry>> allHistoryLocked(const Lock& lk) KYN_REQUIRES(mu_);
  Result<std::vector<HistoryEntry>> historyLocked(const Lock& lk) KYN_REQUIRES(mu_);
  Result<HistoryEntry> historyItemLocked(const Lock& lk, const std::string& id) KYN_REQUIRES(mu_);
  kyn::Status trashEntryLocked(const Lock& lk, const HistoryEntry& entry) KYN_REQUIRES(mu_);
  kyn::Status trashSelectedEntry(Session session);
  void replaceSessionLocked(const Lock& lk, const Session& updated) KYN_REQUIRES(mu_);
  Result<std::string> defaultFolder() const;

  NativeFunctions native_;
  Clock& clock_;
  std::string defaultDirectory_;

  Mutex idMu_;
  std::string identity_ KYN_GUARDED_BY(idMu_);

  Mutex mu_;
  std::shared_ptr<Session> current_ KYN_GUARDED_BY(mu_);
  std::map<std::string, std::shared_ptr<Session>> requests_ KYN_GUARDED_BY(mu_);
  std::string store_;    // set by New, then only read
  std::string journal_;  // set by New, then only read
  std::string directory_ KYN_GUARDED_BY(mu_);
  // Folders a start from the page used: the only ones kyn-core may write into besides the default.
  std::vector<std::string> userFolders_ KYN_GUARDED_BY(mu_);
  std::string persistenceError_ KYN_GUARDED_BY(mu_);

  Context closed_ = Context::Background().WithCancel();
  std::once_flag closeOnce_;
  std::jthread watcher_;
};

}  // namespace kyn::app::recording
