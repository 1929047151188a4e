#pragma once
// The recording entry points of kyn-gui's native part. One JSON request in, one JSON reply
// out ({"result"...} shapes per operation, or {"error": "recording.<code>"}); the reply is
// malloc'd, never null, and the caller frees it with free().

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
