#pragma once
// Attachments of a chat message as the transcript stores them: images by path,
// other files folded into the user's text as references.

#include <string>
#include <vector>

#include "app/conversation_records.h"
#include "base/json.h"

namespace kyn::app::conv {

// The user's content with its non-image attachments named as file references.
std::string fileReferenceSessionContent(const ChatMessage& message);
std::vector<std::string> imagePathsFromAttachments(const std::vector<AttachmentRef>& attachments);
// One record per distinct non-blank path, described from the path alone.
std::vector<AttachmentRef> makeAttachments(const std::vector<std::string>& paths);
// Puts the typed text and attachment list stored in `object` back on a user message.
void restoreFileReferenceMetadata(ChatMessage& message, const Json& object);

}  // namespace kyn::app::conv
