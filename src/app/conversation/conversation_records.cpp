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

}  // namespace kyn::app::conv
