/*
 * Turns a user message's attachments into what is sent with it and back again. Non-image paths are
 * handed to ReferenceInput together with the text, image paths are collected as a separate list,
 * and stored metadata brings back both the typed text and the records.
 */
#include "app/conversation/file_references.h"

#include "app/core/path_text.h"
#include "attachments/attachments.h"
#include "attachments/vocabulary.h"
#include "base/log.h"

namespace kyn::app::conv {

std::string fileReferenceSessionContent(const ChatMessage& message) {
  if (message.Role != "user") return message.Content;
  std::vector<std::string> paths;
  for (const auto& a : message.Attachments) {
    if (a.Kind == "image" || attachments::isImageAttachmentPath(a.Path) || trimSpace(a.Path).empty()) continue;
    paths.push_back(a.Path);
  }
  return attachments::ReferenceInput(message.Content, paths);
}

std::vector<std::string> imagePathsFromAttachments(const std::vector<AttachmentRef>& list) {
  std::vector<std::string> paths;
  for (const auto& a : list) {
    std::string p = trimSpace(a.Path);
    if (!p.empty() && attachments::isImageAttachmentPath(p)) paths.push_back(p);
  }
  return compactPaths(paths);
}

std::vector<AttachmentRef> makeAttachments(const std::vector<std::string>& paths) {
  std::vector<AttachmentRef> out;
  for (const auto& p : compactPaths(paths)) {
    // Detected first because the kind below is derived from the path and the MIME type together.
    std::string mime = attachments::detectAttachmentMIME(p);
    out.push_back({.Name = attachments::baseNameOf(p),
                   .Path = p,
                   .MIME = mime,
                   .Kind = attachments::attachmentKindFromPath(p, mime)});
  }
  return out;
}

void restoreFileReferenceMetadata(ChatMessage& message, const Json& object) {
  if (message.Role != "user" || !object.is_object()) return;
  auto content = object.find("fileReferenceContent");
  if (content == object.end() || !content->is_string()) return;
  // Decoded into a local list before the message is touched, so a failed decode leaves text and
  // attachments as they were. A missing or null list is no failure: the text is restored and the
  // attachments become empty.
  std::vector<AttachmentRef> refs;
  if (auto list = object.find("fileReferences"); list != object.end() && !list->is_null()) {
    try {
      list->get_to(refs);
    } catch (const std::exception& e) {
      log::Warn("file_references.metadata_decode_failed", {{"error", e.what()}});
      return;
    }
  }
  message.Content = content->get<std::string>();
  message.Attachments = std::move(refs);
}

}  // namespace kyn::app::conv
