#pragma once
// Stored files the app could not read: its settings documents, the automation store,
// the rules documents. Each is told to the user once, in a notice over the page (which
// words it in the page's language), until the file reads again or the user dismisses
// the notice. The app itself opens with what it can read and never writes over what it
// could not.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/record_fields.h"

namespace kyn::app {

// Kinds of stored file.
inline constexpr const char* kStoredSettings = "settings";                     // ~/.kyn.json
inline constexpr const char* kStoredWorkspaceSettings = "workspace_settings";  // <ws>/.kyn/settings.json
inline constexpr const char* kStoredAutomation = "automation";                 // automation.json
inline constexpr const char* kStoredRules = "rules";                           // KYN.md / AGENTS.md
// Not a file: the folder the app keeps its data in, when it takes no write ("unwritable",
// detail "no_space", "read_only", "permission" or "").
inline constexpr const char* kStoredDataFolder = "data_folder";

struct StoredFileNotice {
  std::string id;  // the same for the same file, kind and reason
  std::string kind;
  std::string path;
  // "not_regular", "too_large", "invalid_json", "not_object", "invalid_value" or "unreadable".
  std::string reason;
  // For the page to word, never the system's or the parser's own text: what stands in
  // the file's place ("fifo", "socket", "folder", "device"), the size limit ("8 MiB"),
  // where the JSON breaks ("<line>:<column>"), the member holding a wrong value, or
  // "permission".
  std::string detail;
  std::string copyPath;  // where a copy of the file was kept, when one was
  friend bool operator==(const StoredFileNotice&, const StoredFileNotice&) = default;
};
KYN_RECORD_FIELDS(StoredFileNotice, KYN_FIELD(id), KYN_FIELD(kind), KYN_FIELD(path), KYN_FIELD(reason),
                  KYN_FIELD(detail), KYN_FIELD(copyPath));

// The notice for a read or decode failure of `path`; `limit` is the reader's size bound.
StoredFileNotice storedFileNoticeFor(const std::string& kind, const std::string& path, const Error& err, size_t limit);
// The refusal of a write over an unreadable stored file: the translated text of
// "error.stored_file.unreadable" followed by the path.
std::string storedFileRefusal(std::string_view translated, const std::string& path);
// "8 MiB", "512 KiB", "100 bytes".
std::string byteSizeText(size_t bytes);

class StoredFileNotices {
 public:
  // True when the notice is news (not noted before with the same reason): the caller
  // logs it then, not at every read.
  bool noteUnreadable(StoredFileNotice notice);
  // The file reads again: its notice goes, and a later failure is told anew.
  void noteReadable(const std::string& path);
  // The notices the user has not dismissed, by path.
  std::vector<StoredFileNotice> pending() const;
  // Dismisses one notice, or all of them for an empty id.
  void acknowledge(const std::string& id);

 private:
  mutable Mutex mu_;
  std::map<std::string, StoredFileNotice> byPath_ KYN_GUARDED_BY(mu_);
  std::set<std::string> dismissed_ KYN_GUARDED_BY(mu_);  // notice ids
};

}  // namespace kyn::app
