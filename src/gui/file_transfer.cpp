/*
 * Turns files dragged onto the web view, and files or images on the clipboard, into local paths or
 * PNG bytes. InstallWindow hangs one DropState on the view and the four drag handlers share it:
 * the first motion asks for the URI list, the answer settles whether the drag is owned here or
 * left to the engine, and a drop is delivered at once or held until that answer. The clipboard
 * functions post a request to the application and block on a future that a GTK callback fulfils,
 * so calling them on the GTK main thread would hold up the very callback they wait for.
 */
#include "gui/file_transfer.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "base/json.h"
#include "base/log.h"

namespace kyn::filetransfer {

namespace {

constexpr const char* kURIList = "text/uri-list";
constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";
constexpr const char* kStateKey = "kyn-file-drop";
constexpr auto kClipboardWait = std::chrono::seconds(3);

std::string_view trimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The views point into `text`, which must outlive them. Blank lines in the middle are kept, but a
// final newline adds none: "a\r\n\r\nb\n" gives "a", "", "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    out.push_back(trimLine(text.substr(0, nl)));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return out;
}

std::optional<std::string> localPath(std::string_view uri) {
  if (!uri.starts_with("file:")) return std::nullopt;
  GError* err = nullptr;
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(std::string(uri).c_str(), &host, &err);
  if (err) g_error_free(err);
  std::optional<std::string> out;
  bool local = !host || !*host || std::string_view(host) == "localhost";
  if (path && *path && local) out = path;
  g_free(path);
  g_free(host);
  return out;
}

// One drag as this layer sees it. A drag is probed once (its URIs fetched) before
// it is taken or left to the engine.
struct DropState {
  // Weak, so that state hanging on the view does not keep the window alive; once it is gone the
  // page hooks do nothing.
  std::weak_ptr<shell::Window> window;
  GdkDragContext* context = nullptr;  // held with a reference while tracked
  // Probing waits for the URI list, Owned has at least one local path, Foreign is left to the
  // engine.
  enum class Phase { Probing, Owned, Foreign } phase = Phase::Foreign;
  std::vector<std::string> paths;
  // The user let go while the probe was still running.
  bool dropPending = false;
  int x = 0, y = 0;
  guint time = 0;

  // Starts afresh for a new drag. The reference held on the context also keeps its address from
  // being reused, so comparing pointers is enough to tell two drags apart.
  void track(GdkDragContext* c) {
    if (context == c) return;
    if (context) g_object_unref(context);
    context = GDK_DRAG_CONTEXT(g_object_ref(c));
    phase = Phase::Probing;
    paths.clear();
    dropPending = false;
  }
  // With no context tracked, a late leave, drop or data signal is ignored, and a further motion
  // starts a new probe.
  void forget() {
    if (context) g_object_unref(context);
    context = nullptr;
    phase = Phase::Foreign;
    paths.clear();
    dropPending = false;
  }
  ~DropState() { forget(); }
};

// Looks only at the formats the source announces, so no data is transferred. The list belongs to
// the context and is not freed.
bool offersURIList(GdkDragContext* context) {
  GdkAtom uris = gdk_atom_intern_static_string(kURIList);
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uris) return true;
  return false;
}

// KYN_FILE_DROP_DEBUG (any value) writes what the hooks see to the log, for drops
// that never reach the page.
bool dropDebug() {
  return std::getenv("KYN_FILE_DROP_DEBUG") != nullptr;
}

std::string pointerText(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// The view's "uri" property: a web view's page address.
std::string viewURL(GtkWidget* view) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(view), "uri")) return "";
  gchar* uri = nullptr;
  g_object_get(view, "uri", &uri, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

void logEntered(GtkWidget* view, const DropState* s, bool owned) {
  if (!dropDebug()) return;
  auto w = s->window.lock();
  log::Info("file_drop.debug.entered", {{"target", pointerText(view)},
                                        {"class", G_OBJECT_TYPE_NAME(view)},
                                        {"owned", owned ? 1 : 0},
                                        {"url", viewURL(view)},
                                        {"window", pointerText(w ? w->NativeWindow() : nullptr)},
                                        {"paths", s->paths.size()}});
}

void runHook(DropState* s, const std::string& script) {
  if (auto w = s->window.lock()) w->ExecJS(script);
}

// The drag finishes as a success without asking the source to delete its files. forget() comes
// last because it clears the paths being delivered and drops the reference to the context.
void deliverDrop(DropState* s, GdkDragContext* context, guint time) {
  log::Info("file_drop.native_event", {{"kind", 3}, {"x", s->x}, {"y", s->y}});
  gtk_drag_finish(context, TRUE, FALSE, time);
  if (auto w = s->window.lock()) w->DeliverFileDrop(s->paths, s->x, s->y);
  s->forget();
}

// Returning TRUE claims the drag; FALSE passes the signal on, so the engine can handle it. Only
// the first motion of a drag requests data; later ones update the position and act on the phase.
gboolean onMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (s->context != context) {
    if (!offersURIList(context)) return FALSE;
    s->track(context);
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kURIList), time);
  }
  s->x = x;
  s->y = y;
  switch (s->phase) {
    case DropState::Phase::Foreign:
      return FALSE;
    case DropState::Phase::Probing:
      // No action is offered until the paths are known, yet the motion is still claimed so that
      // the engine does not react meanwhile.
      gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
      return TRUE;
    case DropState::Phase::Owned:
      // The optional calls make this a no-op on a page that does not define the hooks.
      runHook(s, "window._wails?.handleDragOver?.(" + std::to_string(x) + "," + std::to_string(y) + ")");
      gdk_drag_status(context, GDK_ACTION_COPY, time);
      return TRUE;
  }
  return FALSE;
}

void onDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* sel, guint, guint time,
                    gpointer data) {
  auto* s = static_cast<DropState*>(data);
  // Data for another drag, or data that arrives after the probe was answered, is not ours and goes
  // on to the engine.
  if (s->context != context || s->phase != DropState::Phase::Probing) return;
  // Our own probe: the engine never asked for it.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(sel);
  gint len = gtk_selection_data_get_length(sel);
  s->paths = raw && len > 0 ? pathsFromURIList(std::string_view(reinterpret_cast<const char*>(raw), len))
                            : std::vector<std::string>{};
  logEntered(widget, s, !s->paths.empty());
  if (s->paths.empty()) {
    s->phase = DropState::Phase::Foreign;
    // onDrop has already claimed this drop, so it must be finished here, as a failure, or the
    // source would be left waiting.
    if (s->dropPending) gtk_drag_finish(context, FALSE, FALSE, time);
    return;
  }
  s->phase = DropState::Phase::Owned;
  log::Info("file_drop.native_event", {{"kind", 0}, {"x", s->x}, {"y", s->y}});
  runHook(s, "window._wails?.handleDragEnter?.()");
  // The page has been told of the enter by now, so a waiting drop still reaches it in the usual
  // order.
  if (s->dropPending) return deliverDrop(s, context, time);
  runHook(s, "window._wails?.handleDragOver?.(" + std::to_string(s->x) + "," + std::to_string(s->y) + ")");
}

// While the probe runs the page has not heard of the drag, so there is no leave to report.
void onLeave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  // A drop also leaves first; the state stays for the drop that may follow.
  if (s->context == context && s->phase == DropState::Phase::Owned) runHook(s, "window._wails?.handleDragLeave?.()");
}

// Returning TRUE promises a later gtk_drag_finish, made by deliverDrop or, for a held drop without
// local files, by onDataReceived.
gboolean onDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (s->context != context || s->phase == DropState::Phase::Foreign) return FALSE;
  s->x = x;
  s->y = y;
  if (s->phase == DropState::Phase::Probing) {
    s->dropPending = true;  // finished when the probe answers
    return TRUE;
  }
  deliverDrop(s, context, time);
  return TRUE;
}

}  // namespace

std::vector<std::string> pathsFromURIList(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : lines(text)) {
    if (line.empty() || line.front() == '#') continue;
    if (auto p = localPath(line)) out.push_back(std::move(*p));
  }
  return out;
}

std::vector<std::string> pathsFromCopiedFiles(std::string_view text) {
  auto all = lines(text);
  std::vector<std::string> out;
  for (size_t i = 0; i < all.size(); ++i) {
    if (i == 0 && (all[i] == "copy" || all[i] == "cut")) continue;
    if (auto p = localPath(all[i])) out.push_back(std::move(*p));
  }
  return out;
}

Status InstallWindow(const std::shared_ptr<shell::Window>& window) {
  if (!window) return Fail("native file-drop window is not ready");
  log::Info("file_drop.install_start", {{"window", window->Name()}});
  auto* view = static_cast<GtkWidget*>(window->NativeWebView());
  if (!view || !GTK_IS_WIDGET(view)) return Fail("native file-drop window is not ready");
  // A second call for the same view must not connect the handlers twice, or each drop would be
  // handled twice.
  if (g_object_get_data(G_OBJECT(view), kStateKey)) return Ok();
  auto* state = new DropState{.window = window};
  // The view owns the state and frees it with itself, which is why the handlers can hold a raw
  // pointer.
  g_object_set_data_full(G_OBJECT(view), kStateKey, state, [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(onMotion), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(onDataReceived), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(onLeave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(onDrop), state);
  if (dropDebug())
    log::Info("file_drop.debug.register", {{"target", pointerText(view)}, {"class", G_OBJECT_TYPE_NAME(view)}});
  log::Info("file_drop.install_ready", {{"window", window->Name()}});
  return Ok();
}

namespace {

// Passed between callbacks as a raw pointer; the callback that sets the promise also deletes it.
struct ClipboardRead {
  std::promise<std::optional<std::vector<std::string>>> done;
};

void onURIListText(GtkClipboard*, GtkSelectionData* sel, gpointer data) {
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
  std::vector<std::string> paths;
  const guchar* raw = sel ? gtk_selection_data_get_data(sel) : nullptr;
  gint len = sel ? gtk_selection_data_get_length(sel) : -1;
  if (raw && len > 0) paths = pathsFromURIList(std::string_view(reinterpret_cast<const char*>(raw), len));
  // A clipboard without files is a success with no paths, not an error.
  read->done.set_value(std::move(paths));
}

void onCopiedFiles(GtkClipboard* clipboard, GtkSelectionData* sel, gpointer data) {
  const guchar* raw = sel ? gtk_selection_data_get_data(sel) : nullptr;
  gint len = sel ? gtk_selection_data_get_length(sel) : -1;
  if (raw && len > 0) {
    // Ownership is taken only when this format has data. Otherwise `data` goes on untouched to the
    // URI list request, whose callback frees it.
    std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
    read->done.set_value(pathsFromCopiedFiles(std::string_view(reinterpret_cast<const char*>(raw), len)));
    return;
  }
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(kURIList), onURIListText, data);
}

// Carries three outcomes: PNG bytes, an empty string when the clipboard holds no image, and
// nullopt when encoding fails.
struct ImageRead {
  std::promise<std::optional<std::string>> done;
};

// WebKit's paste event carries no image data here: the page asks for it through us.
void onClipboardImage(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<ImageRead> read(static_cast<ImageRead*>(data));
  if (!pixbuf) {
    read->done.set_value(std::string());
    return;
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &err, nullptr)) {
    log::Warn("clipboard.image_encode_failed", {{"error", err ? err->message : ""}});
    if (err) g_error_free(err);
    read->done.set_value(std::nullopt);
    return;
  }
  // The explicit size matters, since PNG data contains zero bytes.
  read->done.set_value(std::string(buffer, size));
  g_free(buffer);
}

}  // namespace

Result<std::string> ClipboardImagePNG(shell::Application& app) {
  auto* read = new ImageRead;
  // The future is taken before posting, because the callback may delete `read` as soon as the
  // request runs.
  auto answer = read->done.get_future();
  app.InvokeAsync(
      [read] { gtk_clipboard_request_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), onClipboardImage, read); });
  // As for the paths: an owner that never answers holds no caller.
  if (answer.wait_for(kClipboardWait) != std::future_status::ready) return Fail("could not read the clipboard image");
  auto png = answer.get();
  if (!png) return Fail("could not read the clipboard image");
  return std::move(*png);
}

// Asks for the file manager's own format first and falls back to the plain URI list; the one wait
// covers both requests together.
Result<std::vector<std::string>> ClipboardPaths(shell::Application& app) {
  auto* read = new ClipboardRead;
  auto answer = read->done.get_future();
  app.InvokeAsync([read] {
    gtk_clipboard_request_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                   gdk_atom_intern_static_string(kCopiedFiles), onCopiedFiles, read);
  });
  // A clipboard owner that never answers must not hold the caller forever; the
  // request then still owns `read` and completes it later.
  if (answer.wait_for(kClipboardWait) != std::future_status::ready) return Fail("could not read native file URLs");
  auto paths = answer.get();
  if (!paths) return Fail("could not read native file URLs");
  return std::move(*paths);
}

}  // namespace kyn::filetransfer
