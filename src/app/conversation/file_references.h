#pragma once
// A user message's attachments through kyn-core's transcript: non-image files are
// named in a block after the text (images travel as image paths); the typed text
// and the full records ride along in the message's "kyn_gui" metadata.

#include <string>
#include <vector>

#include "app/conversation/conversation_records.h"
#include "base/json.h"

namespace kyn::app::conv {

// The user's content with its non-image attachments named as file references.
std::string fileReferenceSessionContent(const ChatMessage& message);
// Paths with an image extension; the record's kind is not consulted.
std::vector<std::string> imagePathsFromAttachments(const std::vector<AttachmentRef>& attachments);
// One record per distinct non-blank path, typed from the file on disk.
std::vector<AttachmentRef> makeAttachments(const std::vector<std::string>& paths);
// Puts the typed text and attachment list stored in `object` back on a user message.
void restoreFileReferenceMetadata(ChatMessage& message, const Json& object);

}  // namespace kyn::app::conv
