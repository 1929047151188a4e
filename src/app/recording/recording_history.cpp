// The finished recordings: their records, files found by name in the output
// folders, and rename and trash, each undone when its record cannot be written.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "app/recording/recording_files.h"
#include "app/recording/recording_service.h"
#include "base/files.h"
#include "base/text.h"

namespace kyn::app::recording {

namespace {

// A path without a slash is its own name; one that ends in a slash gives an empty name.
std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a.mp4" answers ".", "/v/a.mp4" answers "/v" and "/a.mp4" answers "/", which a plain cut at the
// slash would leave empty.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An empty view passes, so isRecordingFileName fixes the length before it asks.
bool isDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The time part of a recording file name, read as local time.
Time timeFromName(const std::string& base) {
  std::tm tm{};
  // std::stoi throws on text that is no number, so a name must have passed isRecordingFileName
  // first. Offsets count from the "K": the date starts at 4, and the time at 13, after the dash at
  // 12.
  auto num = [&](size_t at, size_t n) { return std::stoi(base.substr(at, n)); };
  // tm counts years from 1900 and months from 0: "20250102" becomes tm_year 125, tm_mon 0, tm_mday
  // 2.
  tm.tm_year = num(4, 4) - 1900;
  tm.tm_mon = num(8, 2) - 1;
  tm.tm_mday = num(10, 2);
  tm.tm_hour = num(13, 2);
  tm.tm_min = num(15, 2);
  tm.tm_sec = num(17, 2);
  // A negative value lets mktime work out whether daylight saving time held on that date; 0 would
  // claim standard time and put summer recordings an hour off.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return Time();
  return localTime(Time::FromUnix(t, 0));
}

// Copies the session and completes it from the file on disk. The creation time comes from the
// first source that has one: the record, the end of the countdown less kCountdown, the file name,
// and last the file's modification time.
Result<HistoryEntry> historyEntry(const Session& session) {
  HistoryEntry e{.session = session};
  Time provisional;
  struct stat st {};
  // stat follows symbolic links, so a link to a non-empty regular file counts as available here.
  // Rename and trash look with lstat and refuse it.
  if (::stat(session.path.c_str(), &st) == 0) {
    e.available = S_ISREG(st.st_mode) && st.st_size > 0;
    e.session.size = st.st_size;
    provisional = localTime(Time::FromUnix(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)));
  } else if (errno != ENOENT && errno != ENOTDIR) {
    // A missing file is not an error: the entry just stays unavailable. Other failures, such as a
    // folder that may not be searched, reach the caller and fail the whole listing.
    return Fail("stat " + session.path + ": " + std::strerror(errno));
  }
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

// A folder that does not exist reads as empty, so history works before anything has been recorded.
// The names come in no particular order.
Result<std::vector<std::string>> listFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) {
    if (errno == ENOENT) return names;
    return Fail("read " + folder + ": " + std::strerror(errno));
  }
  while (auto* ent = ::readdir(d)) {
    // Copied at once, because the next readdir may overwrite the entry.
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
  if (!base.starts_with("KYN-") || base[12] != '-' || base[19] != '-' || !base.ends_with(".mp4")) return false;
  if (!isDigits(std::string_view(base).substr(4, 8)) || !isDigits(std::string_view(base).substr(13, 6))) return false;
  auto hex = std::string_view(base).substr(20, 32);
  // Upper-case digits are refused. These 32 characters are also the id that allHistoryLocked cuts
  // out of the name.
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Takes off one ".mp4" in any letter case, then adds it back in lower case: "clip .Mp4" becomes
// "clip", then "clip.mp4". Trimming twice removes the space that stood before the extension.
Result<std::string> recordingName(const std::string& name) {
  std::string n = Trim(name);
  if (n.size() >= 4 && AsciiLower(n.substr(n.size() - 4)) == ".mp4") n = Trim(n.substr(0, n.size() - 4));
  // Tested after the extension is gone, so ".mp4" alone counts as empty. A slash would lead the
  // rename into another folder.
  if (n.empty() || n == "." || n == ".." || n.find_first_of("/\\:") != std::string::npos)
    return FailCode("recording.invalid_name");
  // C0 controls, DEL, and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
  for (size_t i = 0; i < n.size(); ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for controls, refusing
    // names such as Chinese ones.
    auto c = static_cast<unsigned char>(n[i]);
    if (c <= 31 || c == 127) return FailCode("recording.invalid_name");
    if (c == 0xC2 && i + 1 < n.size() && static_cast<unsigned char>(n[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(n[i + 1]) <= 0x9F)
      return FailCode("recording.invalid_name");
  }
  n += ".mp4";
  // Counted in bytes with the extension, so 251 bytes remain for the name itself: 83 Chinese
  // characters of three bytes each, not 251.
  if (n.size() > 255) return FailCode("recording.invalid_name");
  return n;
}

// Merges three sources by id: the JSON records, the current session once completed, and files with
// a recording's name but no record. Records go first because they hold the chosen names and the
// deleted marks. One unreadable record or folder fails the whole call.
Result<std::map<std::string, HistoryEntry>> Service::allHistoryLocked(const Lock&) {
  std::set<std::string> folders{CleanPath(KYN_TRY(defaultFolder()))};
  if (!directory_.empty()) folders.insert(CleanPath(directory_));
  std::map<std::string, HistoryEntry> entries;
  std::set<std::string> known;
  // Also notes the folder of each record, so files in an output folder used earlier are still
  // looked for after directory_ has changed.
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
    // Only the last extension counts, so "x.json.new" is passed over.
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
      // The path catches a file that a record already names; the id catches a second file of the
      // same recording, for example a copy in another folder.
      if (known.contains(path) || entries.contains(id)) continue;
      struct stat st {};
      // lstat does not follow links, so a link with a recording's name is not listed. A file gone
      // since the folder was read is skipped as well.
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
  // Newest first. Equal times fall back to the id, since std::sort does not keep the order of
  // equal elements.
  std::sort(list.begin(), list.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    if (a.session.created_at != b.session.created_at) return a.session.created_at > b.session.created_at;
    return a.session.id < b.session.id;
  });
  return list;
}

}  // namespace

// A deleted recording is hidden only while its file is away. One that was not deleted but lost its
// file stays in the list, marked unavailable.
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

// Takes mu_ through History. A trashed id is not in that list and answers "not_completed"; a
// listed one without its file answers "file_missing".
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
  if (current_ && current_->id == updated.id) *current_ = updated;
  // Sessions are overwritten in place, so the pointers in requests_ stay as they are. The one
  // shared with current_ has been written already.
  for (auto& [rid, s] : requests_)
    if (s->id == updated.id && s != current_) *s = updated;
}

// The file moves first and the record follows; if the record fails, the file moves back. Should
// that fail too, the error carries both messages.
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
  // For its own name the move is skipped, as the file itself would count as the name already
  // taken. The record is still written.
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
  // A file called "Demo.mp4" no longer tells its time, so the record must carry the one
  // historyEntry worked out.
  updated.created_at = item.session.created_at;
  // The file is there, so a recording that came back from the trash loses its mark here.
  updated.deleted = false;
  if (auto written = archiveSession(updated); !written) {
    if (!moved) return Fail(written.error());
    auto back = renameExclusive(newPath, oldPath);
    return Fail(back ? written.error() : Error(written.error().Message() + "; " + back.error().Message()));
  }
  // Memory changes only after the record is on disk, so a failed write leaves both as they were.
  replaceSessionLocked(lk, updated);
  return Ok();
}

// An entry without a file only gets its record marked. Otherwise the file goes first, and the path
// trashFile answers is kept to bring it back if the record fails.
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

// Looks at the file again under its own lock, since the batch read its entries under an earlier
// one.
kyn::Status Service::trashSelectedEntry(Session session) {
  Lock lk(mu_);
  KYN_TRY(restoreArchivedSession(session));
  auto entry = KYN_TRY(historyEntry(session));
  return trashEntryLocked(lk, entry);
}

Result<BulkTrashResult> Service::TrashSavedBatch(const std::vector<std::string>& ids) {
  BulkTrashResult result;
  if (ids.empty()) return FailCode("recording.invalid_request");
  std::map<std::string, HistoryEntry> all;
  {
    // Held for this block only: trashSelectedEntry locks mu_ for each recording, and other calls
    // can run in between.
    Lock lk(mu_);
    all = KYN_TRY(allHistoryLocked(lk));
  }
  std::set<std::string> seen;
  for (const auto& id : ids) {
    // A repeated id is dropped, so it is neither trashed twice nor reported twice.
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
