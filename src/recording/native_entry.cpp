// The exported C entry points over the X11 platform.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/mutex.h"
#include "recording/native_protocol.h"
#include "recording/native_x11.h"
#include "recording/protocol.h"
#include "recording/trash.h"

namespace kyn::recording {
namespace {

Mutex identityMu;
std::string applicationIdentity KYN_GUARDED_BY(identityMu);

// Returns a copy, so the lock is not held while a request is being dispatched.
std::string currentIdentity() {
  MutexLock lock(identityMu);
  return applicationIdentity;
}

// Uses malloc because callers release the text with free(). The extra byte holds the terminator,
// as a string_view need not have one. Null when memory runs out.
char* copyText(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace

void SetApplicationIdentity(std::string_view identity) {
  MutexLock lock(identityMu);
  applicationIdentity = identity;
}

}  // namespace kyn::recording

extern "C" char* KYNRecordingCall(const char* request) {
  using namespace kyn::recording;
  // A null request is passed on as empty text, since a string_view must not be built from null.
  std::string reply = Dispatch(request == nullptr ? std::string_view() : std::string_view(request), currentIdentity(),
                               X11Platform::Shared());
  return copyText(reply);
}

extern "C" char* KYNRecordingTrashFile(const char* path, char** error_out) {
  using namespace kyn::recording;
  auto moved = MoveToTrash(path == nullptr ? std::string() : std::string(path));
  if (moved) return copyText(*moved);
  // *error_out is written only on failure, so a caller must not read it after a successful move.
  if (error_out != nullptr) {
    std::string text = moved.error().Message();
    *error_out = copyText(text.empty() ? "recording.trash_failed" : text);
  }
  return nullptr;
}
