#pragma once
// What a send needs of the attachment service: the files a message names, checked
// and turned into the message's references and kyn-core's runtime records. Runs
// under the state lock and takes no lock itself.

#include <string>
#include <vector>

#include "adapter/records_state.h"
#include "app/conversation_records.h"
#include "base/error.h"

namespace kyn::app {

class AppContext;

inline constexpr int64_t kAttachmentImageLimitBytes = 52428800;

struct PreparedAttachments {
  std::vector<conv::AttachmentRef> refs;
  std::vector<adapter::Attachment> runtime;  // one per reference, same order
};

class AttachmentService {
 public:
  explicit AttachmentService(AppContext& ctx) : ctx_(ctx) {}
  // Cleans the list, then prepares each path in order; the first failure ends it.
  Result<PreparedAttachments> PrepareForSession(const std::vector<std::string>& paths,
                                                const std::string& workspace) const;

 private:
  AppContext& ctx_;
};

// One path: relative paths are taken against the workspace; an image outside the
// workspace is copied into "<workspace>/.kyn/attachments".
Result<std::pair<conv::AttachmentRef, adapter::Attachment>> prepareOneForSession(const std::string& path,
                                                                                 const std::string& workspace);
// Lexical: ".." and "../x" lie outside; letter case counts; links are not followed.
bool pathInsideWorkspace(const std::string& path, const std::string& workspace);

}  // namespace kyn::app
