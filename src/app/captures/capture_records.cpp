#include "app/captures/capture_records.h"

#include "app/core/path_text.h"
#include "coreapi/approvals.h"

namespace kyn::app {

void to_json(Json& j, const CaptureCard& c) {
  j = Json{{"id", c.id},
           {"title", c.title},
           {"content", c.content},
           {"sourceSessionId", c.sourceSessionId},
           {"sourceMessageId", c.sourceMessageId},
           {"sourceSessionTitle", c.sourceSessionTitle},
           {"workspacePath", c.workspacePath},
           {"createdAt", c.createdAt},
           {"updatedAt", c.updatedAt}};
}

void from_json(const Json& j, CaptureCard& c) {
  c.id = json::String(j, "id");
  c.title = json::String(j, "title");
  c.content = json::String(j, "content");
  c.sourceSessionId = json::String(j, "sourceSessionId");
  c.sourceMessageId = json::String(j, "sourceMessageId");
  c.sourceSessionTitle = json::String(j, "sourceSessionTitle");
  c.workspacePath = json::String(j, "workspacePath");
  c.createdAt = json::String(j, "createdAt");
  c.updatedAt = json::String(j, "updatedAt");
}

CaptureCard captureCardFromEntry(const coreapi::CaptureEntry& e) {
  return CaptureCard{.id = trimSpace(e.ID),
                     .title = trimSpace(e.Title),
                     .content = e.Content,
                     .sourceSessionId = trimSpace(e.SourceSessionID),
                     .sourceMessageId = trimSpace(e.SourceMessageID),
                     .sourceSessionTitle = trimSpace(e.SourceSessionTitle),
                     .workspacePath = trimSpace(e.WorkspacePath),
                     .createdAt = trimSpace(e.CreatedAt),
                     .updatedAt = trimSpace(e.UpdatedAt)};
}

}  // namespace kyn::app
