#include "app/captures/capture_records.h"

#include "app/path_text.h"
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
  auto text = [&](const char* key) { return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : ""; };
  c.id = text("id");
  c.title = text("title");
  c.content = text("content");
  c.sourceSessionId = text("sourceSessionId");
  c.sourceMessageId = text("sourceMessageId");
  c.sourceSessionTitle = text("sourceSessionTitle");
  c.workspacePath = text("workspacePath");
  c.createdAt = text("createdAt");
  c.updatedAt = text("updatedAt");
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
