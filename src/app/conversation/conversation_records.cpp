#include "app/conversation/conversation_records.h"
#include "base/mutex.h"

namespace kyn::app::conv {

MessageIndex& MessageIndex::operator=(const MessageIndex& other) {
  if (this == &other) return *this;
  MutexLock lk(mu_);
  at_.clear();
  data_ = nullptr;
  size_ = 0;
  return *this;
}

void MessageIndex::rebuild(const std::vector<ChatMessage>& messages) {
  at_.clear();
  at_.reserve(messages.size());
  // emplace keeps the first of equal ids, as a scan from the front would find.
  for (size_t i = 0; i < messages.size(); ++i) at_.emplace(messages[i].ID, i);
  data_ = messages.data();
  size_ = messages.size();
}

ChatMessage* MessageIndex::find(std::vector<ChatMessage>& messages, std::string_view id) {
  MutexLock lk(mu_);
  if (messages.data() != data_ || messages.size() != size_) rebuild(messages);
  if (auto it = at_.find(id); it != at_.end() && it->second < messages.size() && messages[it->second].ID == id) {
    return &messages[it->second];
  }
  // A message replaced in place leaves the size and buffer as they were.
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].ID != id) continue;
    rebuild(messages);
    return &messages[i];
  }
  return nullptr;
}

using json::PutOmitEmpty;

void to_json(Json& j, const AttachmentRef& v) {
  j = Json::object();
  j["name"] = v.Name;
  j["path"] = v.Path;
  PutOmitEmpty(j, "mime", v.MIME);
  PutOmitEmpty(j, "kind", v.Kind);
  PutOmitEmpty(j, "workspacePath", v.WorkspacePath);
  PutOmitEmpty(j, "originalPath", v.OriginalPath);
  PutOmitEmpty(j, "copied", v.Copied);
}

void from_json(const Json& j, AttachmentRef& v) {
  if (!j.is_object()) throw nlohmann::detail::type_error::create(302, "attachment must be an object", &j);
  v = AttachmentRef{};
  json::Get(j, "name", v.Name);
  json::Get(j, "path", v.Path);
  json::Get(j, "mime", v.MIME);
  json::Get(j, "kind", v.Kind);
  json::Get(j, "workspacePath", v.WorkspacePath);
  json::Get(j, "originalPath", v.OriginalPath);
  json::Get(j, "copied", v.Copied);
}

void to_json(Json& j, const RuntimeEvent& v) {
  j = Json{{"id", v.ID},         {"type", v.Type},           {"title", v.Title},          {"detail", v.Detail},
           {"status", v.Status}, {"timestamp", v.Timestamp}, {"durationMs", v.DurationMS}};
}

void to_json(Json& j, const ItemToolResult& v) {
  j = Json::object();
  PutOmitEmpty(j, "status", v.Status);
  PutOmitEmpty(j, "output", v.Output);
  PutOmitEmpty(j, "error", v.Error);
  PutOmitEmpty(j, "durationMs", v.DurationMS);
}

void to_json(Json& j, const bridgeRequestUserInputOption& v) {
  j = Json{{"label", v.Label}};
  PutOmitEmpty(j, "description", v.Description);
}

void to_json(Json& j, const bridgeRequestUserInputQuestion& v) {
  j = Json{{"id", v.ID}, {"header", v.Header}, {"question", v.Question}};
  PutOmitEmpty(j, "options", v.Options);
}

void to_json(Json& j, const ItemApprovalState& v) {
  j = Json{{"approvalId", v.ApprovalID}, {"kind", v.Kind}, {"state", v.State}};
  PutOmitEmpty(j, "title", v.Title);
  PutOmitEmpty(j, "message", v.Message);
  PutOmitEmpty(j, "riskLevel", v.RiskLevel);
  PutOmitEmpty(j, "reason", v.Reason);
  PutOmitEmpty(j, "diff", v.Diff);
  PutOmitEmpty(j, "diffPath", v.DiffPath);
  PutOmitEmpty(j, "questions", v.Questions);
  PutOmitEmpty(j, "resolvedAt", v.ResolvedAt);
}

void to_json(Json& j, const ThreadItem& v) {
  j = Json{{"id", v.ID}, {"kind", v.Kind}};
  PutOmitEmpty(j, "text", v.Text);
  PutOmitEmpty(j, "reasoning", v.Reasoning);
  PutOmitEmpty(j, "toolName", v.ToolName);
  PutOmitEmpty(j, "toolArgs", v.ToolArgs);
  PutOmitEmpty(j, "toolResult", v.ToolResult);
  PutOmitEmpty(j, "category", v.Category);
  PutOmitEmpty(j, "level", v.Level);
  PutOmitEmpty(j, "status", v.Status);
  PutOmitEmpty(j, "startedAt", v.StartedAt);
  PutOmitEmpty(j, "durationMs", v.DurationMS);
  PutOmitEmpty(j, "approval", v.Approval);
}

void to_json(Json& j, const PromptCard& v) {
  j = Json{{"id", v.ID},
           {"kind", v.Kind},
           {"title", v.Title},
           {"message", v.Message},
           {"allowText", v.AllowText},
           {"sessionId", v.SessionID},
           {"assistantMessageId", v.AssistantMessageID},
           {"workspacePath", v.WorkspacePath}};
  PutOmitEmpty(j, "diffPath", v.DiffPath);
  PutOmitEmpty(j, "diff", v.Diff);
  PutOmitEmpty(j, "status", v.Status);
  PutOmitEmpty(j, "resolvedAt", v.ResolvedAt);
  j["createdAt"] = v.CreatedAt;
  PutOmitEmpty(j, "riskLevel", v.RiskLevel);
  PutOmitEmpty(j, "questions", v.Questions);
  PutOmitEmpty(j, "callId", v.CallID);
}

Json changeSetJson(const MessageChangeSet& cs) {
  Json files = Json::array();
  for (const auto& f : cs.Files) {
    files.push_back(Json{{"path", f.Path},
                         {"status", f.Status},
                         {"additions", f.Additions},
                         {"deletions", f.Deletions},
                         {"diff", f.Diff},
                         {"truncated", f.Truncated}});
  }
  return Json{{"id", cs.ID},
              {"workspacePath", cs.WorkspacePath},
              {"createdAt", cs.CreatedAt},
              {"summary", cs.Summary},
              {"additions", cs.Additions},
              {"deletions", cs.Deletions},
              {"truncated", cs.Truncated},
              {"files", std::move(files)}};
}

void to_json(Json& j, const ChatMessage& v) {
  j = Json{{"id", v.ID},       {"role", v.Role},           {"content", v.Content},
           {"state", v.State}, {"createdAt", v.CreatedAt}, {"updatedAt", v.UpdatedAt}};
  PutOmitEmpty(j, "attachments", v.Attachments);
  PutOmitEmpty(j, "runtimeEvents", v.RuntimeEvents);
  j["runtimeSummary"] = v.RuntimeSummary;
  PutOmitEmpty(j, "implementationResult", v.ImplementationResult);
  PutOmitEmpty(j, "verificationResult", v.VerificationResult);
  PutOmitEmpty(j, "verificationVerdict", v.VerificationVerdict);
  PutOmitEmpty(j, "verificationSummary", v.VerificationSummary);
  PutOmitEmpty(j, "verificationCoveredChecks", v.VerificationCovered);
  PutOmitEmpty(j, "verificationOpenRisks", v.VerificationOpenRisks);
  PutOmitEmpty(j, "verificationEvidence", v.VerificationEvidence);
  PutOmitEmpty(j, "prompts", v.Prompts);
  if (v.ChangeSet) j["changeSet"] = changeSetJson(*v.ChangeSet);
  PutOmitEmpty(j, "isPlaceholder", v.IsPlaceholder);
  PutOmitEmpty(j, "items", v.Items);
}

void to_json(Json& j, const ContextBreakdown& v) {
  j = Json{{"messages", v.Messages}, {"systemTools", v.SystemTools},   {"mcpTools", v.McpTools},
           {"skills", v.Skills},     {"systemPrompt", v.SystemPrompt}, {"other", v.Other}};
}

}  // namespace kyn::app::conv
