#pragma once
// Keeps kyn-core's canonical tool receipts when the application saves a transcript
// whose tool messages are display projections.

#include <functional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "coreapi/session_message.h"

namespace kyn::coreapi {

// Metadata key marking a tool message as a projection for the screen.
inline constexpr const char* kProjectedToolResultKey = "kyn_gui_tool_result";

using SessionMessagesLoader =
    std::function<Result<std::vector<SessionMessage>>(const Context&, const LoadSessionMessagesRequest&)>;

// Returns the request to save: every projected tool message gets the content and
// image paths of kyn-core's stored receipt for the same turn and tool call. The
// loader is called at most once, and only when there is a projection to restore.
Result<SaveSessionMessagesRequest> PreserveProjectedToolReceipts(const Context& ctx, SaveSessionMessagesRequest request,
                                                                 const SessionMessagesLoader& loader);

// The request as sent, as Json(request), moving the messages' texts and metadata
// instead of copying them: a whole transcript is the largest thing sent.
Json EncodeConsuming(SaveSessionMessagesRequest&& request);

}  // namespace kyn::coreapi
