#pragma once
// The native browser host: one WebKitGTK view per tab, laid over the main window's
// GtkOverlay. No toolkit types here. Every function may be called from any thread;
// view work runs on the GTK main thread (the owner of the default main context),
// and calls that answer wait for it with a time limit.
//
// Strings passed in are borrowed for the call. Strings and images returned are
// malloc'd and released by the caller with free().

#include <cstddef>
#include <cstdint>

extern "C" {

// `parent` is the main window's GtkOverlay*, or its GtkWindow* whose child is the
// overlay. Null when there is neither.
void* kyn_wk_create(uintptr_t parent, const char* userDataDir);
void kyn_wk_destroy(void* host);
// Top-left coordinates inside the overlay. Queued, not waited for.
void kyn_wk_set_bounds(void* host, double x, double y, double width, double height, int visible);
void kyn_wk_set_visible(void* host, int visible);
// The returned view is borrowed: valid until kyn_wk_close_tab or kyn_wk_destroy.
void* kyn_wk_create_tab(void* host, const char* url);
void kyn_wk_show_tab(void* host, void* view);
void kyn_wk_close_tab(void* host, void* view);
void kyn_wk_navigate(void* host, void* view, const char* url);
// "back", "forward", anything else reloads.
void kyn_wk_history(void* host, void* view, const char* action);
// Runs the script and answers its value as text: strings as they are, other values
// as JSON, undefined and null as "null". On failure answers null and sets *error.
char* kyn_wk_evaluate(void* host, void* view, const char* script, char** error, int timeoutMs);
// A PNG of the view's visible area, or null.
unsigned char* kyn_wk_capture(void* host, void* view, size_t* length);

// Drops on a tab open the files in the browser while it shows nothing or a local
// file; on a web page the page gets them.
bool kynBrowserUsesLocalPreviewDrop(const char* url);

// Page events, on the main thread: "loading", "loaded", "failed", "title",
// "refused" (a navigation of the page's own the policy refused; detail is why),
// "file-drop" (text is a JSON array of paths). Implemented by the engine.
void kynWebKitHostEvent(void* host, void* view, const char* kind, const char* text, const char* detail);
// Whether a view may load the address, asked on the main thread for every navigation
// (the host's loads, the page's own, redirects, frames, new windows). When it may
// not, *reason gets the refusal (malloc'd; the caller frees it). Implemented by the engine.
bool kynWebKitHostAllows(void* host, const char* url, char** reason);
}

// The default limits of evaluate and capture.
constexpr int kWkEvaluateTimeoutMs = 20000;
constexpr int kWkCaptureTimeoutMs = 10000;
