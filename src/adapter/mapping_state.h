#pragma once
// Pure mappings between kyn-core's state, session and workspace records and the
// application's. They never fail, never call kyn-core and keep no state.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/records_state.h"
#include "attachments/attachments.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "coreapi/capabilities.h"
#include "coreapi/session.h"
#include "coreapi/session_message.h"
#include "coreapi/state.h"

namespace kyn::adapter {

RuntimeSnapshot runtimeSnapshotFromCoreAPI(const coreapi::StateSnapshot& in);
SessionSnapshot sessionSnapshotFromCoreAPI(const coreapi::SessionSnapshot& in);
// Trims identifiers and labels (the state snapshot keeps them as sent).
std::vector<BackgroundTask> BackgroundTasksFromCoreAPI(const std::vector<coreapi::TaskSnapshot>& in);

std::vector<SessionMessage> sessionMessagesFromCoreAPI(const std::vector<coreapi::SessionMessage>& in);
// The same records, made of the decoded ones instead of copies: a transcript just read.
std::vector<SessionMessage> sessionMessagesFromCoreAPI(std::vector<coreapi::SessionMessage>&& in);
std::vector<coreapi::SessionMessage> coreAPISessionMessages(const std::vector<SessionMessage>& in);

SessionMeta sessionMetaFromCoreAPI(const coreapi::Session& in);
std::vector<SessionMeta> sessionMetasFromCoreAPI(const std::vector<coreapi::Session>& in);

Worktree worktreeFromCoreAPI(const coreapi::Worktree& in);
std::vector<Worktree> worktreesFromCoreAPI(const std::vector<coreapi::Worktree>& in);

// Attachments with a blank path are skipped; images are encoded and other files
// named in the input text. On failure the caller keeps the user's text and sends
// no turn.
Result<attachments::PreparedInput> CoreAPITurnInput(std::string_view input, const std::vector<Attachment>& attachments);

// Empty for blank text, else the canonical sandbox-mode name.
std::string normalizeSessionSandboxMode(std::string_view mode);

// A metadata member as trimmed text; anything but a JSON string gives "".
std::string coreAPIMetadataString(const Json& metadata, std::string_view key);
// A metadata member as an integer: integers as they are, finite decimals
// truncated toward zero, everything else 0.
int64_t coreAPIMetadataInt(const Json& metadata, std::string_view key);

kyn::Time firstNonZeroCoreAPITime(std::initializer_list<kyn::Time> times);

inline std::optional<int64_t> cloneIntPtr(const std::optional<int64_t>& v) {
  return v;
}
inline std::optional<double> cloneFloatPtr(const std::optional<double>& v) {
  return v;
}

}  // namespace kyn::adapter
