// The native browser host over GTK3 + WebKitGTK: tab views in the main window's
// overlay, page loading, scripts, snapshots, page events and file drops.

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text.h"
#include "browserhost/local_files.h"
#include "browserhost/native_wk.h"

namespace {

using kyn::browserhost::normalizeBrowserURL;
using kyn::browserhost::redactedURL;

template <class F>
GCallback Cb(F* f) {
  return reinterpret_cast<GCallback>(f);
}

// Waiting calls give up after this long, so a stopped main loop cannot hang a caller.
constexpr int kMainWaitMs = 30000;

constexpr const char* kTextExtensions[] = {"md",   "markdown", "txt", "text", "log", "csv",
                                           "json", "yaml",     "yml", "toml", "ini"};

bool onMainThread() {
  return g_main_context_is_owner(g_main_context_default());
}

struct MainTask {
  std::function<void()> fn;
};
gboolean runMainTask(gpointer p) {
  static_cast<MainTask*>(p)->fn();
  return G_SOURCE_REMOVE;
}
void freeMainTask(gpointer p) {
  delete static_cast<MainTask*>(p);
}

void postToMain(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, runMainTask, new MainTask{std::move(fn)}, freeMainTask);
}

// Runs fn on the main thread and waits for it; false when it did not finish in time.
// With no loop running (start-up, shutdown after the loop ended) nobody owns the
// main context: taking it runs fn here instead of waiting for a loop that is gone.
bool runOnMain(std::function<void()> fn) {
  if (onMainThread()) {
    fn();
    return true;
  }
  if (g_main_context_acquire(g_main_context_default())) {
    fn();
    g_main_context_release(g_main_context_default());
    return true;
  }
  struct Done {
    kyn::Mutex mu;
    std::condition_variable cv;
    bool done KYN_GUARDED_BY(mu) = false;
  };
  auto d = std::make_shared<Done>();
  postToMain([d, fn = std::move(fn)] {
    fn();
    kyn::MutexLock lk(d->mu);
    d->done = true;
    d->cv.notify_all();
  });
  kyn::MutexLock lk(d->mu);
  return lk.WaitFor(d->cv, std::chrono::milliseconds(kMainWaitMs), [&]() KYN_REQUIRES(d->mu) { return d->done; });
}

std::string lowerExtension(const std::string& path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  e = kyn::AsciiLower(e);
  return e;
}

bool isTextExtension(const std::string& ext) {
  for (const char* t : kTextExtensions)
    if (ext == t) return true;
  return false;
}

char* dupString(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

struct WkHost;

// What the host keeps per tab view.
struct ViewData {
  WkHost* host = nullptr;
  uint64_t loadToken = 0;
  bool loadFailed = false;  // the FINISHED after a failure is not a load
  // Loads asked for that have not started yet: until they have, commits and
  // finishes belong to an earlier load (WebKit runs a load asked for before the
  // web process was up, and the newer one after it).
  int pendingStarts = 0;
  std::string latestTarget;
  uint64_t loadSerial = 0;   // one per load started
  bool dropPending = false;  // a drop we asked the data of
};

struct WkHost {
  GtkOverlay* overlay = nullptr;
  WebKitWebContext* context = nullptr;
  std::vector<WebKitWebView*> tabs;
  WebKitWebView* active = nullptr;
  bool visible = false;
  GdkRectangle frame{0, 0, 1024, 768};
  gulong positionHandler = 0;
};

void expectStart(ViewData* d, const std::string& target) {
  ++d->pendingStarts;
  d->latestTarget = target;
}

// WebKit may add the root path's slash.
bool sameURL(const std::string& a, const std::string& b) {
  if (a == b) return true;
  return (a.size() == b.size() + 1 && a.back() == '/' && a.starts_with(b)) ||
         (b.size() == a.size() + 1 && b.back() == '/' && b.starts_with(a));
}

ViewData* viewData(WebKitWebView* v) {
  return static_cast<ViewData*>(g_object_get_data(G_OBJECT(v), "kyn-wk-view"));
}

void emitEvent(WkHost* h, WebKitWebView* v, const char* kind, const std::string& text, const std::string& detail) {
  kynWebKitHostEvent(h, v, kind, text.c_str(), detail.c_str());
}

std::string viewURI(WebKitWebView* v) {
  const char* u = webkit_web_view_get_uri(v);
  return u ? u : "";
}

void setViewVisible(WebKitWebView* v, GtkOverlay* container, bool visible) {
  GtkWidget* w = GTK_WIDGET(v);
  if (visible) {
    GtkWidget* parent = gtk_widget_get_parent(w);
    if (parent != GTK_WIDGET(container)) {
      if (parent) gtk_container_remove(GTK_CONTAINER(parent), w);
      gtk_overlay_add_overlay(container, w);
    }
    gtk_widget_show(w);
  } else {
    gtk_widget_hide(w);
    if (GtkWidget* parent = gtk_widget_get_parent(w)) gtk_container_remove(GTK_CONTAINER(parent), w);
  }
}

void applyVisibility(WkHost* h) {
  for (auto* v : h->tabs) setViewVisible(v, h->overlay, h->visible && v == h->active);
  gtk_widget_queue_resize(GTK_WIDGET(h->overlay));
}

gboolean onChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* alloc, gpointer self) {
  auto* h = static_cast<WkHost*>(self);
  for (auto* v : h->tabs) {
    if (GTK_WIDGET(v) == child) {
      *alloc = h->frame;
      return TRUE;
    }
  }
  return FALSE;
}

// Text previews are read off the main thread; the newest load of the view wins.
struct TextRead {
  GWeakRef view;
  void* host = nullptr;  // a key for the policy only
  uint64_t token = 0;
  std::string path;
  std::string url;
  std::string text;
  std::string error;
};

std::string decodeText(const std::string& data, std::string& error) {
  const std::string kUndecodable =
      "The file couldn’t be opened because the text encoding of its contents can’t be determined.";
  auto fromUTF16 = [&](const char* enc) -> std::string {
    gsize written = 0;
    GError* err = nullptr;
    gchar* out = g_convert(data.data() + 2, gssize(data.size() - 2), "UTF-8", enc, nullptr, &written, &err);
    if (!out) {
      g_clear_error(&err);
      error = kUndecodable;
      return "";
    }
    std::string s(out, written);
    g_free(out);
    return s;
  };
  if (data.size() >= 2 && uint8_t(data[0]) == 0xFE && uint8_t(data[1]) == 0xFF) return fromUTF16("UTF-16BE");
  if (data.size() >= 2 && uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xFE) return fromUTF16("UTF-16LE");
  if (!g_utf8_validate(data.data(), gssize(data.size()), nullptr)) {
    error = kUndecodable;
    return "";
  }
  return data;
}

// A local text file shown in a tab: larger than this it is not read.
constexpr size_t kTextFileLimit = size_t{16} << 20;

void readTextInThread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* r = static_cast<TextRead*>(data);
  // Read by us, not by WebKit: the navigation policy is asked here, before reading.
  char* refused = nullptr;
  if (!kynWebKitHostAllows(r->host, r->url.c_str(), &refused)) {
    r->error = refused ? refused : "navigation refused";
    std::free(refused);
    g_task_return_boolean(task, TRUE);
    return;
  }
  // The one reader of user files: a FIFO or device in the file's place is refused at
  // once (the read would hold the thread, and quitting with it), and the size is bounded.
  auto contents = kyn::ReadFile(r->path, kTextFileLimit);
  if (!contents)
    r->error = contents.error().Message();
  else
    r->text = decodeText(*contents, r->error);
  g_task_return_boolean(task, TRUE);
}

void textReadDone(GObject*, GAsyncResult* res, gpointer) {
  auto* r = static_cast<TextRead*>(g_task_get_task_data(G_TASK(res)));
  auto* v = static_cast<WebKitWebView*>(g_weak_ref_get(&r->view));
  if (!v) return;
  ViewData* d = viewData(v);
  if (d && d->host && d->loadToken == r->token) {
    if (!r->error.empty()) {
      kyn::log::Warn("browser_native.text_read_failed", {{"error", r->error}});
      emitEvent(d->host, v, "failed", r->url, r->error);
    } else {
      GBytes* bytes = g_bytes_new(r->text.data(), r->text.size());
      expectStart(d, r->url);
      webkit_web_view_load_bytes(v, bytes, "text/plain", "UTF-8", r->url.c_str());
      g_bytes_unref(bytes);
    }
  }
  g_object_unref(v);
}

void freeTextRead(gpointer p) {
  auto* r = static_cast<TextRead*>(p);
  g_weak_ref_clear(&r->view);
  delete r;
}

void loadURL(WebKitWebView* v, const std::string& url) {
  ViewData* d = viewData(v);
  uint64_t token = ++d->loadToken;
  auto path = kyn::browserhost::pathFromFileURL(url);
  if (!path || !isTextExtension(lowerExtension(*path))) {  // pages, images, PDFs: WebKit loads them itself
    expectStart(d, url);
    webkit_web_view_load_uri(v, url.c_str());
    return;
  }
  auto* r = new TextRead;
  g_weak_ref_init(&r->view, v);
  r->host = d->host;
  r->token = token;
  r->path = *path;
  r->url = url;
  GTask* task = g_task_new(nullptr, nullptr, textReadDone, nullptr);
  g_task_set_task_data(task, r, freeTextRead);
  g_task_run_in_thread(task, readTextInThread);
  g_object_unref(task);
}

void reloadPage(WebKitWebView* v) {
  std::string uri = viewURI(v);
  auto path = kyn::browserhost::pathFromFileURL(uri);
  if (path && isTextExtension(lowerExtension(*path))) {
    loadURL(v, uri);  // re-read from disk
    return;
  }
  if (!viewURI(v).empty()) expectStart(viewData(v), "");
  webkit_web_view_reload(v);
}

// --- page events ---

void finishedTitleDone(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<uint64_t> serial(static_cast<uint64_t*>(data));
  auto* v = WEBKIT_WEB_VIEW(src);
  GError* err = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(v, res, &err);
  g_clear_error(&err);
  std::string title;
  if (value && jsc_value_is_string(value)) {
    gchar* t = jsc_value_to_string(value);
    title = t ? t : "";
    g_free(t);
  }
  if (value) g_object_unref(value);
  ViewData* d = viewData(v);
  // A newer load, a failure or a closed tab since: this finish is no longer news.
  if (!d || !d->host || d->loadSerial != *serial || d->loadFailed || d->pendingStarts > 0) return;
  if (const char* now = webkit_web_view_get_title(v); now && *now) title = now;
  emitEvent(d->host, v, "loaded", viewURI(v), title);
}

void onLoadChanged(WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
  ViewData* d = viewData(v);
  if (!d || !d->host) return;
  switch (ev) {
    case WEBKIT_LOAD_STARTED:
      d->loadFailed = false;
      ++d->loadSerial;
      // The newest load started: older ones that never will no longer count.
      if (!d->latestTarget.empty() && sameURL(viewURI(v), d->latestTarget))
        d->pendingStarts = 0;
      else if (d->pendingStarts > 0)
        --d->pendingStarts;
      break;
    case WEBKIT_LOAD_COMMITTED:
      if (d->pendingStarts > 0) break;
      kyn::log::Debug("browser_native.commit", {{"url", redactedURL(viewURI(v))}});
      emitEvent(d->host, v, "loading", viewURI(v), "");
      break;
    case WEBKIT_LOAD_FINISHED: {
      if (d->loadFailed || d->pendingStarts > 0) break;
      const char* title = webkit_web_view_get_title(v);
      kyn::log::Debug("browser_native.finish", {{"url", redactedURL(viewURI(v))}});
      if (title && *title) {
        emitEvent(d->host, v, "loaded", viewURI(v), title);
        break;
      }
      // WebKit can report the finish before the title the page declared; the page's
      // answer comes after both, so it carries the title (or none, truly).
      static constexpr char kTitle[] = "document.title";
      webkit_web_view_evaluate_javascript(v, kTitle, -1, nullptr, nullptr, nullptr, finishedTitleDone,
                                          new uint64_t(d->loadSerial));
      break;
    }
    default:
      break;
  }
}

// Why a page did not load, in the user's words: the network library's own text is
// English and names its internals.
std::string loadFailureText(const GError* err) {
  if (!err) return "页面加载失败";
  if (err->domain == G_IO_ERROR) {
    switch (err->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return "无法连接：该地址和端口上没有服务在运行（连接被拒绝）";
      case G_IO_ERROR_TIMED_OUT:
        return "连接超时：服务器没有在限定时间内应答";
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return "无法连接：网络或主机不可达";
      case G_IO_ERROR_CONNECTION_CLOSED:
        return "连接被服务器中断，请重试";
      default:
        break;
    }
  }
  if (err->domain == G_RESOLVER_ERROR) return "找不到服务器：无法解析该网址的主机名";
  if (err->domain == G_TLS_ERROR) return "安全连接失败：该地址的证书无效，或它不提供 https（可改用 http:// 打开）";
  if (err->domain == WEBKIT_POLICY_ERROR) return "无法在内置浏览器中显示此类内容";
  if (err->domain == WEBKIT_NETWORK_ERROR && err->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL)
    return "不支持的地址类型，请以 http:// 或 https:// 开头";
  return "页面加载失败：网络错误";
}

gboolean onLoadFailed(WebKitWebView* v, WebKitLoadEvent, gchar* uri, GError* err, gpointer) {
  ViewData* d = viewData(v);
  if (!d || !d->host) return FALSE;
  d->loadFailed = true;
  // A load replaced by a newer one is not a failure of the page.
  if (g_error_matches(err, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
  std::string msg = loadFailureText(err);
  kyn::log::Debug("browser_native.fail", {{"url", redactedURL(uri ? uri : "")},
                                          {"error", err && err->message ? err->message : ""},
                                          {"domain", err ? g_quark_to_string(err->domain) : ""},
                                          {"code", err ? err->code : 0}});
  emitEvent(d->host, v, "failed", viewURI(v).empty() ? (uri ? uri : "") : viewURI(v), msg);
  // No built-in error page: its own load would be reported as the page loading.
  return TRUE;
}

void onTitle(WebKitWebView* v, GParamSpec*, gpointer) {
  ViewData* d = viewData(v);
  if (!d || !d->host) return;
  const char* title = webkit_web_view_get_title(v);
  emitEvent(d->host, v, "title", viewURI(v), title ? title : "");
}

// Pages cannot open windows of their own.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// --- the navigation policy ---

void settleNavigation(WebKitWebView* v, WebKitPolicyDecision* decision, const std::string& url, bool allowed,
                      const std::string& reason) {
  ViewData* d = viewData(v);
  if (allowed && d && d->host) {
    webkit_policy_decision_use(decision);
    return;
  }
  webkit_policy_decision_ignore(decision);
  if (!d || !d->host) return;
  kyn::log::Warn("browser_native.navigation_refused", {{"url", redactedURL(url)}});
  // A load the host asked for never starts now: the tab must not be left loading.
  if (d->pendingStarts > 0 && sameURL(url, d->latestTarget)) {
    d->pendingStarts = 0;
    emitEvent(d->host, v, "failed", url, reason);
    return;
  }
  // The page's own attempt: the page stays, and the tab tells why it did not move.
  emitEvent(d->host, v, "refused", url, reason);
}

struct NavigationCheck {
  void* host = nullptr;  // a key for the policy only
  std::string url;
  WebKitPolicyDecision* decision = nullptr;  // a reference of ours
  bool allowed = false;
  std::string reason;
};

void checkNavigationInThread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* c = static_cast<NavigationCheck*>(data);
  char* reason = nullptr;
  c->allowed = kynWebKitHostAllows(c->host, c->url.c_str(), &reason);
  if (reason) c->reason = reason;
  std::free(reason);
  g_task_return_boolean(task, TRUE);
}

void navigationChecked(GObject* src, GAsyncResult* res, gpointer) {
  auto* c = static_cast<NavigationCheck*>(g_task_get_task_data(G_TASK(res)));
  settleNavigation(WEBKIT_WEB_VIEW(src), c->decision, c->url, c->allowed, c->reason);
}

void freeNavigationCheck(gpointer p) {
  auto* c = static_cast<NavigationCheck*>(p);
  g_object_unref(c->decision);
  delete c;
}

// Every navigation of a tab, whoever started it (the host, the page's scripts and
// links, a redirect, a frame, a new window), is put to the host's policy.
gboolean onDecidePolicy(WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  ViewData* d = viewData(v);
  if (!d || !d->host) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = raw ? raw : "";
  if (!kyn::browserhost::isFileAddress(url)) {
    // Decided by the address alone: no folder to ask about.
    char* reason = nullptr;
    bool allowed = kynWebKitHostAllows(d->host, url.c_str(), &reason);
    settleNavigation(v, decision, url, allowed, reason ? reason : "");
    std::free(reason);
    return TRUE;
  }
  // A local file: the folders it may lie in are asked off the main thread.
  auto* c = new NavigationCheck{d->host, url, WEBKIT_POLICY_DECISION(g_object_ref(decision))};
  GTask* task = g_task_new(v, nullptr, navigationChecked, nullptr);
  g_task_set_task_data(task, c, freeNavigationCheck);
  g_task_run_in_thread(task, checkNavigationInThread);
  g_object_unref(task);
  return TRUE;
}

gboolean onFileChooser(WebKitWebView* v, WebKitFileChooserRequest* req, gpointer) {
  ViewData* d = viewData(v);
  bool allowed = false;
  if (d && d->host && d->host->visible && d->host->active == v && gtk_widget_get_parent(GTK_WIDGET(v)) &&
      gtk_widget_get_visible(GTK_WIDGET(v))) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
    allowed = GTK_IS_WINDOW(top) && gtk_window_is_active(GTK_WINDOW(top));
  }
  if (allowed) return FALSE;  // WebKit's own chooser, attached to the main window
  webkit_file_chooser_request_cancel(req);
  return TRUE;
}

// --- drops ---

bool takesDrop(WebKitWebView* v, GdkDragContext* ctx) {
  ViewData* d = viewData(v);
  if (!d || !d->host) return false;
  if (!gtk_widget_get_visible(GTK_WIDGET(v)) || !gtk_widget_get_parent(GTK_WIDGET(v))) return false;
  std::string uri = viewURI(v);
  if (!kynBrowserUsesLocalPreviewDrop(uri.empty() ? nullptr : uri.c_str())) return false;
  GdkAtom uriList = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uriList) return true;
  return false;
}

gboolean onDragMotion(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!takesDrop(WEBKIT_WEB_VIEW(w), ctx)) return FALSE;
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean onDragDrop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!takesDrop(WEBKIT_WEB_VIEW(w), ctx)) return FALSE;
  viewData(WEBKIT_WEB_VIEW(w))->dropPending = true;
  gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void onDragData(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time, gpointer) {
  ViewData* d = viewData(WEBKIT_WEB_VIEW(w));
  if (!d || !d->dropPending) return;
  d->dropPending = false;
  kyn::Json paths = kyn::Json::array();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.push_back(p);
        g_free(p);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
  g_signal_stop_emission_by_name(w, "drag-data-received");
  if (!paths.empty() && d->host) emitEvent(d->host, WEBKIT_WEB_VIEW(w), "file-drop", paths.dump(), "");
}

// --- tabs ---

WebKitWebView* makeView(WkHost* h, const std::string& url) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();  // no handlers: pages see no bridge
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  auto* v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", h->context, "user-content-manager", ucm,
                                         "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  if (!v) return nullptr;
  g_object_ref_sink(v);
  auto* d = new ViewData;
  d->host = h;
  g_object_set_data_full(G_OBJECT(v), "kyn-wk-view", d, [](gpointer p) { delete static_cast<ViewData*>(p); });

  g_signal_connect(v, "load-changed", Cb(&onLoadChanged), h);
  g_signal_connect(v, "load-failed", Cb(&onLoadFailed), h);
  g_signal_connect(v, "notify::title", Cb(&onTitle), h);
  g_signal_connect(v, "create", Cb(&onCreate), h);
  g_signal_connect(v, "decide-policy", Cb(&onDecidePolicy), h);
  g_signal_connect(v, "run-file-chooser", Cb(&onFileChooser), h);
  g_signal_connect(v, "drag-motion", Cb(&onDragMotion), h);
  g_signal_connect(v, "drag-drop", Cb(&onDragDrop), h);
  g_signal_connect(v, "drag-data-received", Cb(&onDragData), h);

  setViewVisible(v, h->overlay, false);
  h->tabs.push_back(v);
  kyn::log::Debug("browser_native.make_view", {{"url", redactedURL(url)}});
  std::string target = normalizeBrowserURL(url);
  if (!target.empty()) loadURL(v, target);
  return v;
}

void detachView(WkHost* h, WebKitWebView* v) {
  g_signal_handlers_disconnect_by_data(v, h);
  if (ViewData* d = viewData(v)) {
    d->host = nullptr;
    ++d->loadToken;  // a text read in flight is dropped
  }
  webkit_web_view_stop_loading(v);
  setViewVisible(v, h->overlay, false);
  g_object_unref(v);
}

WkHost* hostOf(void* p) {
  return static_cast<WkHost*>(p);
}

bool hasTab(WkHost* h, void* view) {
  return std::find(h->tabs.begin(), h->tabs.end(), view) != h->tabs.end();
}

GtkOverlay* overlayOf(uintptr_t parent) {
  auto* obj = reinterpret_cast<GObject*>(parent);
  if (!obj) return nullptr;
  if (GTK_IS_OVERLAY(obj)) return GTK_OVERLAY(obj);
  if (GTK_IS_BIN(obj)) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(obj));
    if (child && GTK_IS_OVERLAY(child)) return GTK_OVERLAY(child);
  }
  return nullptr;
}

void onAppPageLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer loaded) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_data(view, loaded);  // ends and frees it
}

// The browser's engine processes start once the app's own page beside them has
// loaded: started during its load, they take the CPU its first paint waits for.
// Only off the main thread, which the page's load needs.
void awaitAppPage(uintptr_t parent) {
  if (onMainThread()) return;
  // Ends when the page has loaded or its view is gone.
  kyn::Context loaded = kyn::Context::Background().WithCancel();
  bool ran = runOnMain([loaded, parent] {
    GtkOverlay* overlay = overlayOf(parent);
    GtkWidget* page = overlay ? gtk_bin_get_child(GTK_BIN(overlay)) : nullptr;
    if (!page || !WEBKIT_IS_WEB_VIEW(page) || !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(page))) {
      loaded.Cancel();
      return;
    }
    g_signal_connect_data(
        page, "load-changed", Cb(&onAppPageLoad), new kyn::Context(loaded),
        [](gpointer d, GClosure*) {
          auto* held = static_cast<kyn::Context*>(d);
          held->Cancel();
          delete held;
        },
        GConnectFlags(0));
    kyn::log::Debug("browser_native.await_app_page");
  });
  if (ran) loaded.WaitFor(std::chrono::milliseconds(kMainWaitMs));
}

}  // namespace

extern "C" {

bool kynBrowserUsesLocalPreviewDrop(const char* url) {
  if (!url || !*url) return true;
  std::string u(url);
  return u == "about:blank" || kyn::browserhost::pathFromFileURL(u).has_value();
}

void* kyn_wk_create(uintptr_t parent, const char* userDataDir) {
  if (!parent) return nullptr;
  awaitAppPage(parent);
  std::string dir = userDataDir && *userDataDir ? userDataDir : g_get_tmp_dir();
  auto made = std::make_shared<WkHost*>(nullptr);
  bool finished = runOnMain([made, parent, dir] {
    GtkOverlay* overlay = overlayOf(parent);
    if (!overlay) return;
    auto* h = new WkHost;
    h->overlay = GTK_OVERLAY(g_object_ref(overlay));
    // Tabs get their own context and storage: the app's scheme and its bridge are
    // not registered there, so no page can reach them.
    std::string cache = dir + "/cache";
    WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                                                    "base-cache-directory", cache.c_str(), nullptr);
    h->context = webkit_web_context_new_with_website_data_manager(mgr);
    g_object_unref(mgr);
    h->positionHandler = g_signal_connect(overlay, "get-child-position", Cb(&onChildPosition), h);
    *made = h;
  });
  return finished ? *made : nullptr;
}

void kyn_wk_destroy(void* host) {
  if (!host) return;
  runOnMain([h = hostOf(host)] {
    for (auto* v : h->tabs) detachView(h, v);
    h->tabs.clear();
    h->active = nullptr;
    g_signal_handler_disconnect(h->overlay, h->positionHandler);
    gtk_widget_queue_resize(GTK_WIDGET(h->overlay));
    g_object_unref(h->overlay);
    g_object_unref(h->context);
    delete h;
  });
}

void kyn_wk_set_bounds(void* host, double x, double y, double width, double height, int visible) {
  if (!host) return;
  auto apply = [h = hostOf(host), x, y, width, height, visible] {
    h->visible = visible != 0;
    h->frame = GdkRectangle{int(std::lround(x)), int(std::lround(y)), std::max(1, int(std::lround(width))),
                            std::max(1, int(std::lround(height)))};
    kyn::log::Debug("browser_native.set_bounds", {{"x", x},
                                                  {"y", y},
                                                  {"width", width},
                                                  {"height", height},
                                                  {"visible", visible != 0},
                                                  {"tabs", h->tabs.size()}});
    applyVisibility(h);
  };
  if (onMainThread())
    apply();
  else
    postToMain(apply);
}

void kyn_wk_set_visible(void* host, int visible) {
  if (!host) return;
  auto apply = [h = hostOf(host), visible] {
    h->visible = visible != 0;
    applyVisibility(h);
  };
  if (onMainThread())
    apply();
  else
    postToMain(apply);
}

void* kyn_wk_create_tab(void* host, const char* url) {
  if (!host) return nullptr;
  std::string u = url ? url : "about:blank";
  auto made = std::make_shared<WebKitWebView*>(nullptr);
  bool finished = runOnMain([made, h = hostOf(host), u] { *made = makeView(h, u); });
  return finished ? *made : nullptr;
}

void kyn_wk_show_tab(void* host, void* view) {
  if (!host) return;
  runOnMain([h = hostOf(host), view] {
    if (!hasTab(h, view)) return;
    h->active = static_cast<WebKitWebView*>(view);
    applyVisibility(h);
  });
}

void kyn_wk_close_tab(void* host, void* view) {
  if (!host) return;
  runOnMain([h = hostOf(host), view] {
    if (!hasTab(h, view)) return;
    std::erase(h->tabs, static_cast<WebKitWebView*>(view));
    if (h->active == view) h->active = nullptr;
    detachView(h, static_cast<WebKitWebView*>(view));
  });
}

void kyn_wk_navigate(void* host, void* view, const char* url) {
  if (!host || !view) return;
  std::string raw = url ? url : "";
  runOnMain([h = hostOf(host), view, raw] {
    if (!hasTab(h, view)) return;
    std::string target = normalizeBrowserURL(raw);
    kyn::log::Debug("browser_native.navigate", {{"url", redactedURL(target)}});
    auto* v = static_cast<WebKitWebView*>(view);
    if (!target.empty()) loadURL(v, target);
    // Every event after this one belongs to the load just asked for (or a newer one).
    emitEvent(h, v, "navigate-issued", "", "");
  });
}

void kyn_wk_history(void* host, void* view, const char* action) {
  if (!host || !view) return;
  std::string a = action ? action : "";
  runOnMain([h = hostOf(host), view, a] {
    if (!hasTab(h, view)) return;
    auto* v = static_cast<WebKitWebView*>(view);
    ++viewData(v)->loadToken;  // a text read still in flight must not land after this
    ViewData* d = viewData(v);
    if (a == "back") {
      if (webkit_web_view_can_go_back(v)) expectStart(d, "");
      webkit_web_view_go_back(v);
    } else if (a == "forward") {
      if (webkit_web_view_can_go_forward(v)) expectStart(d, "");
      webkit_web_view_go_forward(v);
    } else {
      reloadPage(v);
    }
  });
}

namespace {

// One wait for an answer from the main thread. Once the caller gives up, late
// answers change nothing and work not yet started never starts.
struct Pending {
  kyn::Mutex mu;
  std::condition_variable cv;
  bool done KYN_GUARDED_BY(mu) = false;      // the caller stopped waiting
  bool answered KYN_GUARDED_BY(mu) = false;  // the main thread answered
  std::string result;
  std::string error;
  bool hasError = false;

  void answer(std::string r, std::string e, bool isError) {
    kyn::MutexLock lk(mu);
    if (done) return;
    result = std::move(r);
    error = std::move(e);
    hasError = isError;
    answered = true;
    cv.notify_all();
  }
  bool wait(int ms) {
    kyn::MutexLock lk(mu);
    bool ok = lk.WaitFor(cv, std::chrono::milliseconds(ms), [&]() KYN_REQUIRES(mu) { return answered; });
    done = true;
    return ok;
  }
  bool givenUp() {
    kyn::MutexLock lk(mu);
    return done;
  }
};

struct PendingRef {
  std::shared_ptr<Pending> p;
};

void evaluateDone(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<PendingRef> ref(static_cast<PendingRef*>(data));
  GError* err = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
  if (!value) {
    ref->p->answer("null", err && err->message ? err->message : "JavaScript failed", true);
    g_clear_error(&err);
    return;
  }
  if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
    ref->p->answer("null", "", false);
  } else if (jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    ref->p->answer(s ? s : "", "", false);
    g_free(s);
  } else {
    gchar* json = jsc_value_to_json(value, 0);
    if (json)
      ref->p->answer(json, "", false);
    else
      ref->p->answer("null", "JavaScript result is not serializable", true);
    g_free(json);
  }
  g_object_unref(value);
}

void snapshotDone(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<PendingRef> ref(static_cast<PendingRef*>(data));
  GError* err = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
  if (!surface) {
    ref->p->answer("", err && err->message ? err->message : "snapshot failed", true);
    g_clear_error(&err);
    return;
  }
  std::string png;
  cairo_status_t st = cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* bytes, unsigned int n) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS)
    ref->p->answer("", cairo_status_to_string(st), true);
  else
    ref->p->answer(std::move(png), "", false);
}

}  // namespace

char* kyn_wk_evaluate(void* host, void* view, const char* script, char** error, int timeoutMs) {
  if (error) *error = nullptr;
  auto fail = [&](const std::string& msg) -> char* {
    if (error) *error = dupString(msg);
    return nullptr;
  };
  if (onMainThread()) return fail("evaluate must run off the main thread");
  if (!host || !view) return fail("JavaScript failed");
  auto p = std::make_shared<Pending>();
  std::string src = script ? script : "";
  postToMain([h = hostOf(host), view, p, src] {
    if (p->givenUp() || !hasTab(h, view)) {
      if (!p->givenUp()) p->answer("null", "JavaScript failed", true);
      return;
    }
    webkit_web_view_evaluate_javascript(static_cast<WebKitWebView*>(view), src.c_str(), gssize(src.size()), nullptr,
                                        nullptr, nullptr, evaluateDone, new PendingRef{p});
  });
  if (!p->wait(timeoutMs > 0 ? timeoutMs : kWkEvaluateTimeoutMs))
    return fail("JavaScript timed out; execution outcome may be unknown, do not retry automatically");
  if (p->hasError) return fail(p->error.empty() ? "JavaScript failed" : p->error);
  return dupString(p->result.empty() ? "null" : p->result);
}

unsigned char* kyn_wk_capture(void* host, void* view, size_t* length) {
  if (length) *length = 0;
  if (!host || !view || onMainThread()) return nullptr;
  auto p = std::make_shared<Pending>();
  postToMain([h = hostOf(host), view, p] {
    if (p->givenUp() || !hasTab(h, view)) {
      p->answer("", "no view", true);
      return;
    }
    webkit_web_view_get_snapshot(static_cast<WebKitWebView*>(view), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshotDone, new PendingRef{p});
  });
  if (!p->wait(kWkCaptureTimeoutMs) || p->hasError || p->result.empty()) return nullptr;
  auto* out = static_cast<unsigned char*>(std::malloc(p->result.size()));
  if (!out) return nullptr;
  std::memcpy(out, p->result.data(), p->result.size());
  if (length) *length = p->result.size();
  return out;
}

}  // extern "C"
