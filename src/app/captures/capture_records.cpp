/*
 * Turns a capture entry of kyn-core into the card the front end works with. Titles, path and times
 * are trimmed, while the content is copied as it stands, so its indentation and last line break
 * survive.
 */
#include "app/captures/capture_records.h"

#include "app/core/path_text.h"
#include "coreapi/approvals.h"

namespace kyn::app {

CaptureCard captureCardFromEntry(const coreapi::CaptureEntry& e) {
  return CaptureCard{.id = e.ID,
                     .title = trimSpace(e.Title),
                     .content = e.Content,
                     .sourceSessionId = e.SourceSessionID,
                     .sourceMessageId = e.SourceMessageID,
                     .sourceSessionTitle = trimSpace(e.SourceSessionTitle),
                     .workspacePath = trimSpace(e.WorkspacePath),
                     .createdAt = trimSpace(e.CreatedAt),
                     .updatedAt = trimSpace(e.UpdatedAt)};
}

}  // namespace kyn::app
