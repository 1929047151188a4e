/*
 * Moves file attachments between three forms: plain paths, attachment records on a message, and
 * references written into the text sent to the session. Images are split off from other files by
 * one shared test, so a path goes either into the text or into the image list.
 */
#include "app/conversation_attachments.h"

#include "app/bridge_service.h"
#include "app/core/services.h"
#include "app/path_text.h"
#include "attachments/attachments.h"
#include "base/log.h"

namespace kyn::app::conv {
namespace {

bool isImage(const AttachmentRef& a) {
  // The stored kind wins when it says image, so " Image " matches; otherwise the path's own
  // description decides, which covers records with a blank or different kind.
  return toLowerASCII(trimSpace(a.Kind)) == "image" || attachments::Describe(a.Path, "").Kind == "image";
}

}  // namespace

std::string fileReferenceSessionContent(const ChatMessage& message) {
  if (message.Role != "user") return message.Content;
  std::vector<std::string> paths;
  for (const auto& a : message.Attachments) {
    if (trimSpace(a.Path).empty() || isImage(a)) continue;
    paths.push_back(trimSpace(a.Path));
  }
  if (paths.empty()) return message.Content;
  return attachments::ReferenceInput(message.Content, paths);
}

std::vector<std::string> imagePathsFromAttachments(const std::vector<AttachmentRef>& list) {
  std::vector<std::string> paths;
  for (const auto& a : list) {
    if (isImage(a)) paths.push_back(a.Path);
  }
  return compactPaths(paths);
}

std::vector<AttachmentRef> makeAttachments(const std::vector<std::string>& paths) {
  std::vector<AttachmentRef> out;
  for (const auto& p : compactPaths(paths)) {
    auto f = attachments::Describe(p, "");
    out.push_back({.Name = f.Name, .Path = p, .MIME = f.MIME, .Kind = f.Kind});
  }
  return out;
}

void restoreFileReferenceMetadata(ChatMessage& message, const Json& object) {
  if (message.Role != "user" || !object.is_object()) return;
  auto content = object.find("fileReferenceContent");
  if (content == object.end() || !content->is_string()) return;
  std::vector<AttachmentRef> refs;
  // An absent or null list leaves refs empty, so the content is still restored and the message's
  // attachments are cleared.
  if (auto list = object.find("fileReferences"); list != object.end() && !list->is_null()) {
    try {
      list->get_to(refs);
    } catch (const std::exception& e) {
      log::Warn("file_references.metadata_decode_failed", {{"error", e.what()}});
      // Decoding into a local list first means a bad entry leaves both content and attachments
      // untouched.
      return;
    }
  }
  message.Content = content->get<std::string>();
  message.Attachments = std::move(refs);
}

}  // namespace kyn::app::conv
