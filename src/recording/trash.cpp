#include "recording/trash.h"

namespace kyn::recording {

Result<std::string> MoveToTrash(const std::string& path) {
  (void)path;
  return Fail("recording.trash_failed");
}

}  // namespace kyn::recording
