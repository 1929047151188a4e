#pragma once
// What the page can do with screen recordings: the service's operations through the host
// slot, a folder chooser, and opening a saved recording or its folder.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/recording/recording_records.h"

namespace kyn::app {
class Desktop;
}

namespace kyn::app::recording {

class Service;

struct OperationsDeps {
  std::function<std::shared_ptr<Service>()> host;           // empty: hostService
  std::function<Desktop*()> desktop;                        // null answer: no window to attach a dialog to
  std::function<kyn::Status(const std::string&)> openFile;  // empty: the default application
  std::function<kyn::Status(const std::string&)> reveal;    // empty: the file manager
  std::function<std::string()> language;                    // the interface's; empty: Chinese
};

class RecordingOperations {
 public:
  explicit RecordingOperations(OperationsDeps deps);

  Result<Json> RecordingCapabilities();
  Result<std::vector<Source>> RecordingSources();
  kyn::Status RecordingPermission();
  Result<Session> RecordingStart(const Config& config);
  Result<Json> RecordingStatus(const std::string& id);
  Result<Json> RecordingStop(const std::string& id);
  Result<std::string> RecordingDirectory();
  Result<std::string> RecordingChooseDirectory();
  Result<std::vector<HistoryEntry>> RecordingHistory();
  kyn::Status RecordingOpen(const std::string& id, const std::string& target);
  Result<BulkTrashResult> RecordingDeleteBatch(const std::vector<std::string>& ids);
  kyn::Status RecordingRename(const std::string& id, const std::string& name);
  kyn::Status RecordingDelete(const std::string& id);
  kyn::Status RecordingOpenPermissionSettings();

 private:
  Result<std::shared_ptr<Service>> service() const;
  OperationsDeps deps_;
};

}  // namespace kyn::app::recording
