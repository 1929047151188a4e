#pragma once
// The recording entry points of kyn-gui's native part. One JSON request in ({"op": ...}), one
// JSON reply out: the operation's object, or {"error": "recording.<code>"}. The reply is
// malloc'd, never null, and the caller frees it with free(). Calls may come from any thread.

#include <string_view>

extern "C" char* KYNRecordingCall(const char* request);
// Moves `path` to the user's Trash. Returns the malloc'd new path, or null with a malloc'd
// error text in *error_out.
extern "C" char* KYNRecordingTrashFile(const char* path, char** error_out);

namespace kyn::recording {
// The running application's identity; requests carrying another non-empty `host_identity`
// are refused. Called once at start-up (kyn-gui passes its bundle identifier).
void SetApplicationIdentity(std::string_view identity);
}  // namespace kyn::recording
