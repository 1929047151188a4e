#pragma once
// The plain functions between the host and the native accessibility engine. Every operation
// travels as one JSON request text and one JSON reply text ({"result": ...} or {"error": code}).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A new engine state, owned by the caller.
void* KYNDesktopCreate(void);
// Releases the engine and every window and element it holds. Null is ignored.
void KYNDesktopDestroy(void* handle);
// Forgets one window id. Nothing happens for null arguments or an unknown id.
void KYNDesktopReleaseWindow(void* handle, const char* window_id);
// Runs one request on the calling thread. The reply is allocated with malloc and freed by the
// caller with free; null when an argument is null/0 or the reply cannot be written.
char* KYNDesktopCall(void* handle, const char* request, uintptr_t token);
// Exported by the application: 1 when the call context registered under token is done.
int KYNDesktopIsCancelled(uintptr_t token);

#ifdef __cplusplus
}
#endif
