// GTK3 + WebKitGTK implementation of the application and its windows.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/env.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/rate_limited_log.h"
#include "shell/app.h"
#include "shell/event_batch.h"
#include "shell/quit_signals.h"
#include "shell/render_node.h"
#include "shell/runtime.h"
#include "shell/worker_pool.h"

// glibc's count of catalogue changes; gettext's cache of found texts is keyed by it.
extern "C" int _nl_msg_cat_cntr;

namespace kyn::shell {

// The one error for a dialog that ends without a choice: its cancel button, its window being
// closed, or the app ending while it is open.
const Error DialogCancelled("cancelled by user", "shell.dialog_cancelled");

namespace {

// G_CALLBACK over a lambda breaks on top-level commas; cast plain functions instead.
template <class F>
GCallback Cb(F* f) {
  // The cast drops the signature, so the compiler cannot tell whether a handler fits its signal.
  // Parameters and return type have to be matched by hand.
  return reinterpret_cast<GCallback>(f);
}

// GTK's own texts come from gettext, which takes the catalogue from LANGUAGE on every call,
// except under the C messages locale, where it never translates: C.UTF-8 (built into glibc)
// behaves as C otherwise. Runs once on the GTK thread right after GTK has set the locale,
// so LANGUAGE exists before other threads read the environment and later changes only
// replace its value.
void PrepareToolkitLanguage() {
  // With a null second argument setlocale changes nothing and returns the name now in force.
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  if (messages && (std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0))
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  env::SetForThisProcess("LANGUAGE", env::GetOr("LANGUAGE"));
}

// Before a chooser is built: its texts are translated as GTK builds it.
void FollowInterfaceLanguage(const std::string& language) {
  // An empty language leaves LANGUAGE alone. Otherwise en selects English and any other name
  // zh_CN.
  if (language.empty()) return;
  const std::string want = language == "en" ? "en" : "zh_CN";
  // Leaving here when nothing changes also keeps the texts gettext has already found.
  if (env::GetOr("LANGUAGE") == want) return;
  env::SetForThisProcess("LANGUAGE", want);
  ++_nl_msg_cat_cntr;  // gettext keeps what it found for the old LANGUAGE until this moves
}

bool IsOwnOrigin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string origin(kOrigin);
  return u == origin || (u.starts_with(origin) && u.size() > origin.size() &&
                         (u[origin.size()] == '/' || u[origin.size()] == '?' || u[origin.size()] == '#'));
}

// Schemes a page of ours may load in any frame without leaving the app.
bool IsInnocuousURI(std::string_view u) {
  return u.starts_with("about:") || u.starts_with("data:") || u.starts_with("blob:");
}

// Text with :// in it is taken as a full address and returned unchanged. Anything else becomes a
// path below the origin: an empty text gives / and a/b gives /a/b.
std::string FullURL(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  std::string path = url.empty() ? "/" : url;
  if (path.front() != '/') path.insert(path.begin(), '/');
  return std::string(kOrigin) + path;
}

// Keeps main-thread waiters from hanging once the loop has ended.
struct Lifeline {
  // Guards ended and goes with cv. Callbacks that may run late hold the Lifeline by shared
  // pointer, so they can read ended even when the app object is no longer to be used.
  Mutex mu;
  std::condition_variable cv;
  // Goes from false to true once, after gtk_main has returned in Run.
  bool ended KYN_GUARDED_BY(mu) = false;
};

// Keeps the closure on the heap, since a GLib source carries no more than a plain pointer.
struct MainTask {
  std::function<void()> fn;
};

gboolean RunMainTask(gpointer data) {
  auto* t = static_cast<MainTask*>(data);
  if (t->fn) t->fn();
  // Removing the source after one run makes the task run once; GLib then calls FreeMainTask.
  return G_SOURCE_REMOVE;
}
void FreeMainTask(gpointer data) {
  // GLib calls this when the source goes, also when the task did not run, so the captures are
  // released either way.
  delete static_cast<MainTask*>(data);
}

// Queues fn on the default main context and may be called from any thread. Tasks of equal priority
// run in the order they were attached, so a window's calls stay behind the task that builds it.
void PostToMain(std::function<void()> fn) {
  GSource* src = g_idle_source_new();
  // An idle source normally waits until nothing more urgent is pending, redraws included. Default
  // priority lets the task take its turn with other events.
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, RunMainTask, new MainTask{std::move(fn)}, FreeMainTask);
  g_source_attach(src, nullptr);
  // The context took its own reference when the source was attached, so this one can go.
  g_source_unref(src);
}

// One batch of events per frame; the cap bounds what a page that cannot keep up
// leaves waiting (beyond it events are dropped and the page told so).
constexpr guint kEventFrameMs = 16;
// 32u << 20 is 33554432 bytes, or 32 MiB, of event text.
constexpr size_t kMaxPendingEventBytes = 32u << 20;
// A page that has not finished a batch by then is not waited for any longer.
constexpr gint64 kEventBatchPatienceUs = 2 * G_USEC_PER_SEC;
// Every batch runs this one function with its events as data. A script of its own per
// batch was compiled and kept by the engine: the web process grew with every batch.
constexpr const char* kDispatchEvents =
    "window._wails&&window._wails.dispatchEvents&&window._wails.dispatchEvents(JSON.parse(events));";

class AppImpl;

// A GTK window with an overlay that holds one web view. Calls that change the window go to the
// main thread through OnMain, while questions about its state read atomics kept current by the
// signal handlers. The object exists before Create has built the widgets and may outlive them, so
// the widget pointers can be null.
class WindowImpl final : public Window, public std::enable_shared_from_this<WindowImpl> {
 public:
  WindowImpl(AppImpl* app, WindowOptions opts) : app_(app), opts_(std::move(opts)) {}

  const std::string& Name() const override { return opts_.name; }

  void Show() override {
    OnMain([](WindowImpl& w) { w.ShowNow(); });
  }
  void Hide() override {
    OnMain([](WindowImpl& w) { gtk_widget_hide(w.window_); });
  }
  void Focus() override {
    OnMain([](WindowImpl& w) {
      w.ShowNow();
      gtk_window_present(GTK_WINDOW(w.window_));
    });
  }
  void Center() override {
    OnMain([](WindowImpl& w) {
      GdkRectangle area{0, 0, 0, 0};
      GdkDisplay* d = gtk_widget_get_display(w.window_);
      GdkMonitor* m = gdk_display_get_primary_monitor(d);
      // Some displays name no primary monitor, and the first one stands in. With no monitor at all
      // the area stays zero and the size is not touched.
      if (!m) m = gdk_display_get_monitor(d, 0);
      if (m) gdk_monitor_get_workarea(m, &area);
      int ww = 0, wh = 0;
      gtk_window_get_size(GTK_WINDOW(w.window_), &ww, &wh);
      // A window asked for at a size the screen cannot hold is made to fit, with room left
      // below for its title bar: on a small screen it would otherwise run off the bottom.
      constexpr int kFrameRoom = 64;
      if (area.width > 0 && area.height > kFrameRoom) {
        // On a work area of 1366 by 768, a window of 1400 by 900 becomes 1366 wide and 768 - 64 =
        // 704 high.
        int fitW = std::min(ww, area.width), fitH = std::min(wh, area.height - kFrameRoom);
        if (fitW != ww || fitH != wh) {
          gtk_window_resize(GTK_WINDOW(w.window_), fitW, fitH);
          // gtk_window_resize only asks for the new size, so the centring below works with the
          // values asked for.
          ww = fitW;
          wh = fitH;
        }
      }
      // area.x and area.y matter where the work area does not start at 0. A window 1200 wide on an
      // area 1920 wide goes (1920 - 1200) / 2 = 360 to the right of area.x; max keeps a larger one
      // from starting left of the area.
      gtk_window_move(GTK_WINDOW(w.window_), area.x + std::max(0, (area.width - ww) / 2),
                      area.y + std::max(0, (area.height - wh) / 2));
    });
  }
  void Minimise() override {
    OnMain([](WindowImpl& w) { gtk_window_iconify(GTK_WINDOW(w.window_)); });
  }
  void Unminimise() override {
    OnMain([](WindowImpl& w) { gtk_window_deiconify(GTK_WINDOW(w.window_)); });
  }
  void Maximise() override {
    OnMain([](WindowImpl& w) { gtk_window_maximize(GTK_WINDOW(w.window_)); });
  }
  void Unmaximise() override {
    OnMain([](WindowImpl& w) { gtk_window_unmaximize(GTK_WINDOW(w.window_)); });
  }
  void ToggleMaximise() override {
    OnMain([](WindowImpl& w) {
      if (gtk_window_is_maximized(GTK_WINDOW(w.window_)))
        gtk_window_unmaximize(GTK_WINDOW(w.window_));
      else
        gtk_window_maximize(GTK_WINDOW(w.window_));
    });
  }
  void Fullscreen() override {
    OnMain([](WindowImpl& w) { gtk_window_fullscreen(GTK_WINDOW(w.window_)); });
  }
  void Unfullscreen() override {
    OnMain([](WindowImpl& w) { gtk_window_unfullscreen(GTK_WINDOW(w.window_)); });
  }
  void ToggleFullscreen() override {
    OnMain([](WindowImpl& w) {
      // GTK 3 has no call that tells whether a window is fullscreen, so the flag stored by OnState
      // decides. It changes when the state event arrives, not when fullscreen is asked for.
      if (w.fullscreen_)
        gtk_window_unfullscreen(GTK_WINDOW(w.window_));
      else
        gtk_window_fullscreen(GTK_WINDOW(w.window_));
    });
  }
  void SetPosition(int x, int y) override {
    OnMain([x, y](WindowImpl& w) { gtk_window_move(GTK_WINDOW(w.window_), x, y); });
  }
  void SetSize(int width, int height) override {
    OnMain([width, height](WindowImpl& w) { gtk_window_resize(GTK_WINDOW(w.window_), width, height); });
  }
  void SetTitle(std::string title) override {
    OnMain([title = std::move(title)](WindowImpl& w) { gtk_window_set_title(GTK_WINDOW(w.window_), title.c_str()); });
  }
  void SetURL(std::string url) override {
    // The address is completed before the hop to the main thread, so the queued task owns its
    // text.
    OnMain([url = FullURL(url)](WindowImpl& w) { webkit_web_view_load_uri(w.view_, url.c_str()); });
  }
  void Close() override {
    OnMain([](WindowImpl& w) {
      // gtk_widget_destroy sends no delete-event, so the hook that OnDelete asks must be asked
      // here too.
      if (w.closeHook_ && !w.closeHook_()) return;
      gtk_widget_destroy(w.window_);
    });
  }
  void ExecJS(std::string script) override {
    OnMain([script = std::move(script)](WindowImpl& w) { w.Evaluate(script); });
  }

  // These are the values last reported by signals. GTK is not asked, because the caller may be on
  // another thread.
  Point Position() const override { return {x_.load(), y_.load()}; }
  Size GetSize() const override { return {width_.load(), height_.load()}; }
  bool IsVisible() const override { return visible_.load(); }
  bool IsMinimised() const override { return minimised_.load(); }
  bool IsMaximised() const override { return maximised_.load(); }
  bool IsFullscreen() const override { return fullscreen_.load(); }
  bool IsFocused() const override { return focused_.load(); }
  bool IsDestroyed() const override { return destroyed_.load(); }

  void OnClose(std::function<bool()> cb) override { closeHook_ = std::move(cb); }
  void OnRuntimeReady(std::function<void()> cb) override { readyHooks_.push_back(std::move(cb)); }
  void OnFilesDropped(std::function<void(const FilesDropped&)> cb) override { dropHooks_.push_back(std::move(cb)); }
  void DeliverFileDrop(std::vector<std::string> paths, int x, int y) override;

  // Null until Create has run and again once the window is destroyed.
  void* NativeWindow() const override { return window_; }
  void* NativeWebView() const override { return view_; }
  void* NativeOverlay() const override { return overlay_; }

  // Main thread.
  void Create(WebKitWebContext* ctx, WebKitWebView* related, const std::vector<std::string>& pageScripts,
              bool consoleToStdout);
  void Evaluate(const std::string& script) {
    // A view that has no address yet, or shows a page of another origin, gets no script. The
    // script is dropped and not kept for later.
    if (destroyed_ || !view_ || !IsOwnOrigin(webkit_web_view_get_uri(view_))) return;
    // No callback is passed, so neither the script's value nor an error in it comes back.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  // Asked anew at each use, since the view's address can change between two calls.
  bool PageIsOurs() const { return view_ && IsOwnOrigin(webkit_web_view_get_uri(view_)); }
  WebKitWebView* View() const { return view_; }
  void ShowNow() {
    // Shows the child widgets along with the window; presenting it then raises the window and asks
    // for the focus.
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }
  // Carries out an operation named by a page. The two questions return a boolean and the rest
  // null.
  Result<Json> RunOperation(const std::string& op);

 private:
  // Declared here and defined below AppImpl, because its body calls members of that class.
  template <class F>
  void OnMain(F f);

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void OnDestroy(GtkWidget*, gpointer self);
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean OnState(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer self);
  static void OnMap(GtkWidget*, gpointer self);
  static void OnUnmap(GtkWidget*, gpointer self);
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean OnButtonRelease(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static void OnProcessGone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void OnRelatedLoad(WebKitWebView*, WebKitLoadEvent, gpointer deferred);
  struct DeferredLoad;
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void OnPageMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);

  // Not owned. The app holds the windows, and the handlers call back through this pointer.
  AppImpl* app_;
  WindowOptions opts_;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Written on the main thread and read from any. Width and height begin with the sizes from the
  // options, until the first configure event brings real ones.
  std::atomic<int> x_{0}, y_{0}, width_{0}, height_{0};
  std::atomic<bool> visible_{false}, minimised_{false}, maximised_{false}, fullscreen_{false}, focused_{false},
      destroyed_{false};
  // Returning false keeps the window open. It is asked by Close and by the window manager's close
  // request.
  std::function<bool()> closeHook_;
  std::vector<std::function<void()>> readyHooks_;
  std::vector<std::function<void(const FilesDropped&)>> dropHooks_;
  // The first button held on the page, for drag-to-move: the page says the press was
  // on a drag area ("drag"), and the move starts at the first motion past the drag
  // threshold while the button is still down. A move begun after the release would
  // leave the window following the pointer until the next click.
  double pressX_ = 0, pressY_ = 0;
  // True from the press of button 1 until its release. A drag message from the page counts only in
  // between.
  bool pressed_ = false;
  // The page has said that the press was on a drag area; OnMotion may now start the move.
  bool dragArmed_ = false;
};

// A request of the page, answered from a worker.
struct PendingRequest {
  // A reference of our own, because the answer is given after the engine's callback has returned.
  WebKitURISchemeRequest* req = nullptr;
  GInputStream* body = nullptr;
  Request request;
  // Must run at most once for a request, as a second call would give up references held by others.
  void Release() {
    g_object_unref(req);
    if (body) g_object_unref(body);
  }
};

// Holds the windows, the pending page events, the workers and the engine context. Init prepares
// it, Run blocks until the loop ends and then takes things down. The window list has its own mutex
// because workers look windows up, while fields marked as main thread have no lock.
class AppImpl final : public Application {
 public:
  // The thread that constructs the app is taken as the main thread, so construction, Init and Run
  // belong on the thread that runs GTK.
  explicit AppImpl(AppOptions opts)
      : opts_(std::move(opts)),
        registry_(opts_.bindingPackage),
        mainThread_(std::this_thread::get_id()),
        life_(std::make_shared<Lifeline>()) {}
  ~AppImpl() override;

  Status Init();
  bool Secondary() const override { return secondary_; }
  int Run() override;
  void ServePagesWhile(const std::function<void()>& work) override;
  void Quit() override {
    // Queued even when called on the main thread, so Quit returns before the loop ends. With no
    // gtk_main running the level is 0 and the request does nothing.
    InvokeAsync([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }
  Registry& Bindings() override { return registry_; }

  Result<std::shared_ptr<Window>> NewWindow(WindowOptions options) override;
  // The shared pointer is copied under the lock, so the object stays valid for the caller even if
  // the window is closed right after.
  std::shared_ptr<Window> GetWindow(const std::string& name) const override {
    MutexLock lk(windowsMu_);
    auto it = windows_.find(name);
    return it == windows_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Window> CurrentWindow() const override;
  // A live window's view for `w` to share its web process with; null for the first.
  WebKitWebView* SharedWebView(const WindowImpl& w) const;

  void Emit(const std::string& name, const Json& data) override;

  bool IsMainThread() const override { return std::this_thread::get_id() == mainThread_; }
  void InvokeAsync(std::function<void()> fn) override {
    {
      MutexLock lk(life_->mu);
      // Once the loop has ended nothing would run the task. It is dropped, and the caller is not
      // told.
      if (life_->ended) return;
    }
    PostToMain(std::move(fn));
  }
  bool InvokeSync(const std::function<void()>& fn) override;

  void OpenFileDialog(OpenDialogOptions options, DialogCallback done) override;
  void SaveFileDialog(SaveDialogOptions options, DialogCallback done) override;
  void SetClipboardText(std::string text, std::function<void(bool)> done) override;
  void ReadClipboardText(std::function<void(std::optional<std::string>)> done) override;
  void SetClipboardFiles(std::vector<std::string> paths, std::function<void(bool)> done) override;
  void ReadClipboardFiles(std::function<void(std::optional<std::vector<std::string>>)> done) override;

  void OnSecondLaunch(std::function<void(const SecondLaunch&)> cb) override { secondHooks_.push_back(std::move(cb)); }
  void OnLaunchedWithURL(std::function<void(const std::string&)> cb) override { urlHooks_.push_back(std::move(cb)); }
  void AddPageScript(std::string script) override {
    MutexLock lk(windowsMu_);
    // NewWindow copies this list, so a script counts for windows made after this call and not for
    // earlier ones.
    pageScripts_.push_back(std::move(script));
  }

  // Used by windows and the scheme handler (main thread unless noted).
  void WindowGone(const std::string& name);
  void WindowFocused(const std::string& name) {
    MutexLock lk(windowsMu_);
    lastFocused_ = name;
  }
  std::shared_ptr<WindowImpl> WindowForView(WebKitWebView* view) const;
  WorkerPool& Pool() { return pool_; }
  void HandleScheme(WebKitURISchemeRequest* req);
  void Serve(std::shared_ptr<PendingRequest> p);
  // Main thread; false when the frame clock can stop.
  bool FlushEvents();
  // A batch given up on after the patience ran out counts no more when it finishes late.
  void EventsRan(uint64_t batch) {
    // Each view that ran the batch counts one down: a batch sent to three views needs three calls
    // to get back to zero.
    if (batch == eventsBatch_) --eventsInFlight_;
  }

 private:
  // Must stay the first member: registry_ is built from a field of opts_, and members are
  // initialised in the order they are declared.
  AppOptions opts_;
  Registry registry_;
  std::thread::id mainThread_;
  std::shared_ptr<Lifeline> life_;
  // Set when this launch was handed to an instance already running. Such an object has no engine
  // context, opens no windows, and its Run returns at once.
  bool secondary_ = false;
  std::unique_ptr<SingleInstanceLock> instanceLock_;
  WebKitWebContext* context_ = nullptr;
  WorkerPool pool_{64};
  std::set<GtkWidget*> dialogs_;  // open file dialogs (main thread)
  Handler handler_;
  // Takes the place of the asset table when the options give none. As a member it lives as long as
  // the handler built over it.
  AssetTable emptyAssets_;
  // Until Run sets this, HandleScheme puts calls to the runtime path into held_.
  bool running_ = false;                               // main thread
  std::vector<std::shared_ptr<PendingRequest>> held_;  // bound calls before Run (main thread)

  mutable Mutex windowsMu_;
  // An entry appears in NewWindow, before its widgets exist, so a window found here may still have
  // null pointers.
  std::map<std::string, std::shared_ptr<WindowImpl>> windows_ KYN_GUARDED_BY(windowsMu_);
  // The map sorts by name, so the order of creation is kept apart. It decides whose web process is
  // shared and which window CurrentWindow falls back on.
  std::vector<std::string> order_ KYN_GUARDED_BY(windowsMu_);  // creation order
  // May name a window that has gone since; CurrentWindow looks it up again and goes on if it is
  // missing.
  std::string lastFocused_ KYN_GUARDED_BY(windowsMu_);
  std::vector<std::string> pageScripts_ KYN_GUARDED_BY(windowsMu_);

  // Events go to the pages once per frame, and the next batch only after every
  // page ran the last one, so a page that falls behind holds back a bounded batch
  // here instead of an endless queue of scripts in the web process.
  EventBatch events_{kMaxPendingEventBytes};
  // Views still busy with the last batch: FlushEvents adds one for each view it sends to, and
  // EventsRan takes one away.
  int eventsInFlight_ = 0;    // main thread
  // Goes up with each batch sent. The calls carry this number, which tells a late finish from a
  // current one.
  uint64_t eventsBatch_ = 0;  // main thread
  // Monotonic time in microseconds, so a change of the system clock does not alter how long a page
  // is waited for.
  gint64 eventsSentAt_ = 0;
  RateLimitedLog droppedLog_{"shell.events.dropped"};

  std::vector<std::function<void(const SecondLaunch&)>> secondHooks_;
  std::vector<std::function<void(const std::string&)>> urlHooks_;
};

// Runs f at once on the main thread and queues it from any other. The window is held weakly while
// the task waits, so a queued call does not keep a closed window alive. A call that finds no
// widgets is dropped.
template <class F>
void WindowImpl::OnMain(F f) {
  std::weak_ptr<WindowImpl> weak = weak_from_this();
  auto run = [weak, f = std::move(f)]() mutable {
    // The locked pointer holds the window for the length of f, even when f destroys its widgets
    // and the app lets go of it.
    if (auto w = weak.lock(); w && !w->destroyed_ && w->window_) f(*w);
  };
  if (app_->IsMainThread())
    run();
  else
    app_->InvokeAsync(std::move(run));
}

// ---------------------------------------------------------------------------
// Window

struct WindowImpl::DeferredLoad {
  std::weak_ptr<WindowImpl> window;
  // Start is reached twice on the normal path, first from OnRelatedLoad and then from the cleanup
  // when the handler is disconnected. The flag makes the second call do nothing.
  bool started = false;
  void Start() {
    if (std::exchange(started, true)) return;
    auto w = window.lock();
    // Skipped when the window went meanwhile or was sent elsewhere already.
    if (!w || w->destroyed_ || !w->view_ || webkit_web_view_get_uri(w->view_)) return;
    webkit_web_view_load_uri(w->view_, FullURL(w->opts_.url).c_str());
  }
};

// Builds the window on the main thread. Scripts and message channels go onto the content manager
// before the view exists, so that its first document has them. Signals are connected before the
// page starts to load, and showing comes last.
void WindowImpl::Create(WebKitWebContext* ctx, WebKitWebView* related, const std::vector<std::string>& pageScripts,
                        bool consoleToStdout) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), opts_.title.c_str());
  // GTK reads -1 as no default size, so values below 1 are raised to 1.
  gtk_window_set_default_size(GTK_WINDOW(window_), std::max(1, opts_.width), std::max(1, opts_.height));
  if (opts_.minWidth > 0 || opts_.minHeight > 0) {
    GdkGeometry geo{};
    geo.min_width = opts_.minWidth;
    geo.min_height = opts_.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geo, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(GTK_WINDOW(window_), !opts_.frameless);
  width_ = opts_.width;
  height_ = opts_.height;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto addScript = [&](std::string_view src) {
    // A string_view need not end in a zero byte, which the C call relies on; the copy has one.
    std::string s(src);
    WebKitUserScript* us = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  };
  addScript(PageShimSource());
  for (const auto& s : pageScripts) addScript(s);
  // The engine names no frame on a script message. Window messages therefore come
  // on a channel of a script world that only the top frame's script runs in; the
  // page's own channel stays for runtime detection, and what comes on it is dropped.
  {
    std::string top(TopFrameScriptSource());
    WebKitUserScript* us =
        webkit_user_script_new_for_world(top.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kTopFrameWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  // Connected before the channel is registered, so no message can arrive while there is nobody to
  // take it.
  g_signal_connect(ucm, (std::string("script-message-received::") + kTopFrameChannel).c_str(),
                   Cb(&WindowImpl::OnScriptMessage), this);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(ucm, kTopFrameChannel, kTopFrameWorld))
    log::Error("shell.window.message_channel_failed", {{"window", opts_.name}});
  g_signal_connect(ucm, "script-message-received::external", Cb(&WindowImpl::OnPageMessage), this);
  webkit_user_content_manager_register_script_message_handler(ucm, "external");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU, WebKit's compositing would run on Mesa's software rasteriser: about
  // 100 MB more in the web process and a later first paint, for nothing. With one it
  // keeps scrolling smooth, so it stays as WebKit chooses.
  if (!HasGpuRenderNode())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A value that begins with 1 turns console output on even when the option is off.
  const char* v = g_getenv("KYN_SHELL_CONSOLE");
  if (consoleToStdout || (v && *v == '1')) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // Every window shows our own pages, so they share one web process: a process of
  // its own would cost each window about 60 MB for no isolation worth having.
  view_ = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                 ucm, "settings", settings, nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                                 "settings", settings, nullptr));
  // The view holds its own references to the settings and the content manager, so ours are given
  // back here.
  g_object_unref(settings);
  g_object_unref(ucm);
  // The channels are brought from 0..255 to 0..1, as GDK wants them: 51 becomes 0.2.
  GdkRGBA bg{opts_.background.r / 255.0, opts_.background.g / 255.0, opts_.background.b / 255.0,
             opts_.background.a / 255.0};
  webkit_web_view_set_background_color(view_, &bg);

  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);

  // The handlers get a plain pointer and no reference is taken, so the window object must live as
  // long as its widgets.
  g_signal_connect(window_, "delete-event", Cb(&WindowImpl::OnDelete), this);
  g_signal_connect(window_, "destroy", Cb(&WindowImpl::OnDestroy), this);
  g_signal_connect(window_, "configure-event", Cb(&WindowImpl::OnConfigure), this);
  g_signal_connect(window_, "window-state-event", Cb(&WindowImpl::OnState), this);
  g_signal_connect(window_, "focus-in-event", Cb(&WindowImpl::OnFocusIn), this);
  g_signal_connect(window_, "focus-out-event", Cb(&WindowImpl::OnFocusOut), this);
  g_signal_connect(window_, "map", Cb(&WindowImpl::OnMap), this);
  g_signal_connect(window_, "unmap", Cb(&WindowImpl::OnUnmap), this);
  g_signal_connect(view_, "button-press-event", Cb(&WindowImpl::OnButtonPress), this);
  g_signal_connect(view_, "button-release-event", Cb(&WindowImpl::OnButtonRelease), this);
  g_signal_connect(view_, "motion-notify-event", Cb(&WindowImpl::OnMotion), this);
  g_signal_connect(view_, "decide-policy", Cb(&WindowImpl::OnDecidePolicy), this);
  g_signal_connect(view_, "load-failed", Cb(&WindowImpl::OnLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", Cb(&WindowImpl::OnProcessGone), this);

  if (opts_.pageLater) {
    // SetURL loads it.
  } else if (related && webkit_web_view_is_loading(related)) {
    // The page of the window whose process this one shares paints first; this one
    // starts when that one has loaded (or its view is gone).
    g_signal_connect_data(
        related, "load-changed", G_CALLBACK(&WindowImpl::OnRelatedLoad), new DeferredLoad{weak_from_this()},
        [](gpointer d, GClosure*) {
          // Runs when the handler is disconnected or the related view is gone. If that view went
          // before its page had loaded, this is where the waiting page gets started; then the
          // block is freed.
          auto* load = static_cast<DeferredLoad*>(d);
          load->Start();
          delete load;
        },
        GConnectFlags(0));
  } else {
    webkit_web_view_load_uri(view_, FullURL(opts_.url).c_str());
  }
  // Shows the contents only. A hidden window thus has its children ready and needs no more than
  // the window itself to be shown.
  gtk_widget_show_all(overlay_);
  if (!opts_.hidden) ShowNow();
}

void WindowImpl::OnRelatedLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer deferred) {
  // The engine also reports FINISHED after a load that failed, so an error in the first window
  // does not keep this one waiting.
  if (event != WEBKIT_LOAD_FINISHED) return;
  static_cast<DeferredLoad*>(deferred)->Start();
  g_signal_handlers_disconnect_by_data(view, deferred);  // frees it
}

gboolean WindowImpl::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  // TRUE stops GTK's default handling, which would destroy the window; FALSE lets it go ahead.
  if (w->closeHook_ && !w->closeHook_()) return TRUE;
  return FALSE;
}

void WindowImpl::OnDestroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  // The flag and the pointers are dealt with before the app is told, so that tasks still queued in
  // OnMain, and lookups of a view to share, pass this window over.
  w->destroyed_ = true;
  w->visible_ = false;
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->overlay_ = nullptr;
  w->app_->WindowGone(w->opts_.name);
}

gboolean WindowImpl::OnConfigure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  int x = 0, y = 0, width = 0, height = 0;
  // GTK is asked instead of reading the event, so that the stored position and size are in the
  // same terms as gtk_window_move and gtk_window_resize.
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  w->x_ = x;
  w->y_ = y;
  w->width_ = width;
  w->height_ = height;
  // FALSE passes the event on to GTK, which still has to lay out the contents for the new size.
  return FALSE;
}

gboolean WindowImpl::OnState(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  // new_window_state holds the complete state and not just the change, so each flag can be written
  // both ways from it.
  w->minimised_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->maximised_ = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->fullscreen_ = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean WindowImpl::OnFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  w->focused_ = true;
  // The name is remembered beyond the loss of focus, so CurrentWindow has an answer while a dialog
  // or another program is in front.
  w->app_->WindowFocused(w->opts_.name);
  return FALSE;
}

gboolean WindowImpl::OnFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WindowImpl*>(self)->focused_ = false;
  return FALSE;
}

void WindowImpl::OnMap(GtkWidget*, gpointer self) {
  static_cast<WindowImpl*>(self)->visible_ = true;
}
void WindowImpl::OnUnmap(GtkWidget*, gpointer self) {
  static_cast<WindowImpl*>(self)->visible_ = false;
}

gboolean WindowImpl::OnButtonPress(GtkWidget*, GdkEventButton* ev, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  // A quick second click also brings a double-press event, which must not count as a new press.
  if (ev->type == GDK_BUTTON_PRESS && ev->button == 1) {
    // Root coordinates do not depend on where the window stands, and the move drag takes the same
    // kind.
    w->pressX_ = ev->x_root;
    w->pressY_ = ev->y_root;
    w->pressed_ = true;
    // A new press needs a new word from the page; an arming left from before must not move the
    // window.
    w->dragArmed_ = false;
  }
  return FALSE;  // the page still gets the press
}

gboolean WindowImpl::OnButtonRelease(GtkWidget*, GdkEventButton* ev, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (ev->button == 1) w->pressed_ = w->dragArmed_ = false;
  return FALSE;
}

gboolean WindowImpl::OnMotion(GtkWidget* widget, GdkEventMotion* ev, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  // Most motion has nothing to do with a drag and goes on to the page untouched.
  if (!w->dragArmed_) return FALSE;
  if (!(ev->state & GDK_BUTTON1_MASK)) {
    // The release went elsewhere (a grab, another window): nothing is held any more.
    w->pressed_ = w->dragArmed_ = false;
    return FALSE;
  }
  // Measured from the press to the pointer, so the small slip of a hand during a click does not
  // move the window.
  if (!gtk_drag_check_threshold(widget, static_cast<gint>(w->pressX_), static_cast<gint>(w->pressY_),
                                static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root)))
    return FALSE;
  // Cleared before the move is handed over, since the window manager may take the release and
  // OnButtonRelease then does not see it.
  w->dragArmed_ = false;
  w->pressed_ = false;
  gtk_window_begin_move_drag(GTK_WINDOW(w->window_), 1, static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root),
                             ev->time);
  // The motion that starts the move is kept from the page.
  return TRUE;
}

// TRUE means that the decision was made here, FALSE leaves it to the engine. Pop-ups and clicked
// links are judged before anything is requested, and a main-frame load by other means once its
// response is in.
gboolean WindowImpl::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The app opens no pop-up windows of its own.
    WebKitNavigationAction* a =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    log::Warn("shell.window.popup_refused", {{"window", w->opts_.name}, {"uri", uri ? uri : ""}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* a =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    // A missing address becomes an empty text, which is neither ours nor one of the harmless
    // schemes, so a user navigation without one is refused.
    std::string_view u = uri ? uri : "";
    auto kind = webkit_navigation_action_get_navigation_type(a);
    // The engine asks here for every frame without saying which. Links and forms
    // never take any frame away from the app; other loads (a frame's own source, a
    // script setting location) are stopped below once the main frame would leave.
    bool userNavigation = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                          kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                          kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
    if (userNavigation && !IsOwnOrigin(uri) && !IsInnocuousURI(u)) {
      log::Warn("shell.window.navigation_refused", {{"window", w->opts_.name}, {"uri", std::string(u)}});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
    // Looks at the main frame's document alone. Frames and resources inside the page pass here
    // even when they come from elsewhere.
    if (webkit_response_policy_decision_is_main_frame_main_resource(rd) && !IsOwnOrigin(uri)) {
      log::Warn("shell.window.navigation_refused", {{"window", w->opts_.name}, {"uri", uri ? uri : ""}});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean WindowImpl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  // A refused navigation ends here too. Keep the page that is shown: no error
  // page for the main frame trying to leave the app.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return TRUE;
  // A foreign address can fail before there is a response to judge, for instance when no
  // connection is made. TRUE keeps the engine from showing an error page for it.
  if (!IsOwnOrigin(uri)) {
    log::Warn("shell.window.navigation_refused",
              {{"window", w->opts_.name}, {"uri", uri ? uri : ""}, {"error", error ? error->message : ""}});
    return TRUE;
  }
  log::Warn("shell.window.load_failed",
            {{"window", w->opts_.name}, {"uri", uri ? uri : ""}, {"error", error ? error->message : ""}});
  // For a page of our own the engine may show its error page, since there is nothing better to
  // keep.
  return FALSE;
}

// The view outlives its web process, so a reload starts the page again. A process ended through
// the API is left alone, because the program itself asked for that.
void WindowImpl::OnProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  log::Error("shell.window.web_process_terminated",
             {{"window", w->opts_.name}, {"reason", static_cast<int64_t>(reason)}});
  // Bring the page back rather than leave a blank window.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

// Takes messages from the top frame's own script world. Strings other than the three known ones,
// and values that are no strings, have no effect.
void WindowImpl::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (!w->PageIsOurs()) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string msg = text ? text : "";
  g_free(text);
  if (msg == "drag") {
    // The message travels from the web process and may come after the button is up; pressed_ is
    // then false and nothing is armed. Windows with a title bar are moved by that instead.
    if (w->pressed_ && w->opts_.frameless) w->dragArmed_ = true;
  } else if (msg == "toggle-maximise") {
    if (w->opts_.frameless) w->ToggleMaximise();
  } else if (msg == "ready") {
    // A copy is walked, because a hook may register another one and so move the vector under the
    // loop.
    auto hooks = w->readyHooks_;
    for (auto& h : hooks) h();
  }
}

void WindowImpl::OnPageMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
  // Any frame of the page may post here, plugin views included.
  log::Debug("shell.window.page_message_dropped", {{"window", static_cast<WindowImpl*>(self)->opts_.name}});
}

// Keeps the dropped paths while the page is asked what lies under the pointer. The window is held
// weakly, as it may close before the answer comes.
struct DropRequest {
  std::weak_ptr<WindowImpl> window;
  std::vector<std::string> paths;
};

// Asks the page which element is at x, y, then calls the hooks. They get the paths even when the
// page knows no target; the event then carries none.
void WindowImpl::DeliverFileDrop(std::vector<std::string> paths, int x, int y) {
  if (!opts_.fileDrop) {
    log::Warn("shell.window.file_drop_disabled", {{"window", opts_.name}});
    return;
  }
  OnMain([paths = std::move(paths), x, y](WindowImpl& w) mutable {
    // Two integers are the only values put into the script. The paths stay on this side, so there
    // is nothing to quote.
    std::string script =
        "JSON.stringify(window._wails && window._wails.dropTargetDetails ? "
        "window._wails.dropTargetDetails(" +
        std::to_string(x) + "," + std::to_string(y) + ") : null)";
    auto* req = new DropRequest{w.weak_from_this(), std::move(paths)};
    webkit_web_view_evaluate_javascript(
        w.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* obj, GAsyncResult* res, gpointer data) {
          // Takes the request over from the C callback, so it is freed on each way out.
          std::unique_ptr<DropRequest> r(static_cast<DropRequest*>(data));
          FilesDropped ev;
          ev.paths = std::move(r->paths);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
          if (v) {
            gchar* s = jsc_value_to_string(v);
            // A page without the lookup function gives the text null. That parses but is no
            // object, so the target stays unset.
            auto parsed = ParseJson(s ? s : "null");
            g_free(s);
            g_object_unref(v);
            if (parsed && parsed->is_object()) {
              DropTarget t;
              t.id = json::String(*parsed, "id");
              json::Get(*parsed, "classList", t.classList);
              if (auto a = parsed->find("attributes"); a != parsed->end() && a->is_object())
                for (auto& [k, val] : a->items())
                  if (val.is_string()) t.attributes.emplace_back(k, val.get<std::string>());
              ev.target = std::move(t);
            }
          } else if (err) {
            log::Warn("shell.window.drop_target_unknown", {{"error", err->message}});
            g_error_free(err);
          }
          auto w = r->window.lock();
          if (!w) return;
          auto hooks = w->dropHooks_;
          for (auto& h : hooks) h(ev);
        },
        req);
  });
}

// The two questions are answered from atomics and so work on a worker thread. For the rest, null
// says that the operation was accepted: off the main thread it is still queued, and a close hook
// may refuse the close.
Result<Json> WindowImpl::RunOperation(const std::string& op) {
  if (op == "isMaximised") return Json(IsMaximised());
  if (op == "isFullscreen") return Json(IsFullscreen());
  if (op == "close")
    Close();
  else if (op == "minimise")
    Minimise();
  else if (op == "toggleMaximise")
    ToggleMaximise();
  else if (op == "hide")
    Hide();
  else if (op == "toggleFullscreen")
    ToggleFullscreen();
  else
    return Fail("unknown window operation: " + op);
  return Json(nullptr);
}

// ---------------------------------------------------------------------------
// Application

void OnSchemeRequest(WebKitURISchemeRequest* req, gpointer self) {
  static_cast<AppImpl*>(self)->HandleScheme(req);
}

// The single-instance check comes before GTK, so a second launch hands over its arguments without
// opening the display. GTK must be up before the engine context is made, and the handler chain is
// put together last.
Status AppImpl::Init() {
  if (!opts_.singleInstanceId.empty()) {
    SecondLaunch me;
    me.args = opts_.args;
    // With a null buffer glibc allocates one of the needed size, hence the free. If the folder
    // cannot be read, workingDir keeps its initial value.
    if (char* cwd = getcwd(nullptr, 0)) {
      me.workingDir = cwd;
      free(cwd);
    }
    auto got = AcquireSingleInstance(opts_.singleInstanceId, me, opts_.singleInstanceDir, opts_.singleInstanceDataDir);
    if (!got) return Fail(got.error());
    if (got->forwarded) {
      // Being a second launch is no failure: Init succeeds, and the caller sees it through
      // Secondary.
      secondary_ = true;
      return Ok();
    }
    instanceLock_ = std::move(got->lock);
  }
  // gtk_init would end the process when there is no display; the checked form lets the caller
  // report it.
  if (!gtk_init_check(nullptr, nullptr)) return Fail("cannot open the display (is DISPLAY set?)");
  PrepareToolkitLanguage();
  static std::once_flag named;  // GLib allows it once per process
  if (!opts_.name.empty()) std::call_once(named, [&] { g_set_application_name(opts_.name.c_str()); });

  // Ties the engine's stored data to the app's own folder, with the cache in a folder below it.
  // Without a data folder the engine uses its default places.
  if (!opts_.dataDir.empty()) {
    std::string cache = opts_.dataDir + "/cache";
    WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", opts_.dataDir.c_str(),
                                                                    "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(mgr);
    g_object_unref(mgr);
  } else {
    context_ = webkit_web_context_new();
  }
  // This context shows only the app's own pages, which never navigate away (the
  // browser panel has a context of its own): the browser's caches of dead resources
  // and of pages left behind would only hold memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  std::string scheme(kScheme);
  // Some web APIs work only on secure origins, and fetch refuses schemes not open to CORS. Both
  // have to be set for a scheme the engine does not know.
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), OnSchemeRequest, this, nullptr);

  Handler files = opts_.assets ? AssetHandler(*opts_.assets) : AssetHandler(emptyAssets_);
  // Built from the inside out: the files answer what the framework does not take, and the
  // middleware from the options is wrapped around both.
  Handler framework = FrameworkHandler(
      registry_,
      [this](const std::string& window, const std::string& op) -> Result<Json> {
        // The map holds WindowImpl objects only, so the static cast fits. The name is looked up
        // for each operation because the window may have closed since the request was made.
        auto w = std::static_pointer_cast<WindowImpl>(GetWindow(window));
        if (!w) return Fail("window is gone: " + window);
        return w->RunOperation(op);
      },
      std::move(files));
  handler_ = Chain(opts_.middleware, std::move(framework));
  return Ok();
}

AppImpl::~AppImpl() {
  for (auto& p : held_) p->Release();  // the loop never ran
  // The workers are stopped while the handler and the registry still exist, since a running job
  // may be using them.
  pool_.Stop();
  {
    MutexLock lk(windowsMu_);
    windows_.clear();
  }
  if (context_) g_object_unref(context_);
}

gboolean QuitOnSignal(gint, GIOCondition, gpointer data) {
  auto* watch = static_cast<QuitSignalWatch*>(data);
  // Several signals may wait behind one wake-up. They are taken and logged first, and the loop is
  // asked to end once.
  while (auto sig = watch->Take()) {
    // Who sent it: an end nobody asked for is found by this line alone.
    log::Info("shell.app.quit_on_signal", {{"signal", sig->signal},
                                           {"sender_pid", sig->senderPid},
                                           {"sender_uid", sig->senderUid},
                                           {"sender", sig->sender},
                                           {"sender_parent_pid", sig->senderParentPid},
                                           {"sender_parent", sig->senderParent}});
  }
  if (gtk_main_level() > 0) gtk_main_quit();
  // Run removes this source by its id after the loop. Removing it here as well would leave Run
  // with an id that is gone.
  return G_SOURCE_CONTINUE;
}

// Does the work on a second thread while this one turns the main context, so page files are served
// meanwhile. Before Run, calls to the runtime path are still held back. The thread is joined on
// return, so the work may refer to the caller's variables.
void AppImpl::ServePagesWhile(const std::function<void()>& work) {
  std::atomic<bool> done = false;
  std::jthread worker([&] {
    work();
    // The flag is set before the wake-up. The loop below blocks while nothing happens and could
    // otherwise go on sleeping after the work is done.
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

// Serves what was held, listens for further launches and quit signals, then blocks in gtk_main.
// The steps after it depend on their order: waiting threads are released first, then come the
// shutdown action, the windows and the open dialogs, and the workers are joined last.
int AppImpl::Run() {
  if (secondary_) return 0;
  // Set before the held requests are served, so that calls arriving from now on are no longer put
  // aside.
  running_ = true;
  for (auto& p : std::exchange(held_, {})) Serve(std::move(p));
  if (instanceLock_) {
    auto st = instanceLock_->Listen([this](SecondLaunch launch) {
      // Read before launch is moved into the task below, since the arguments go with it.
      std::vector<std::string> urls = TakeSchemeURLs(launch.args, opts_.urlSchemes);
      InvokeAsync([this, launch = std::move(launch), urls = std::move(urls)] {
        // Hooks run on the main thread and from a copy, so one of them may register more. The
        // launch itself is reported before the addresses found in it.
        auto hooks = secondHooks_;
        for (auto& h : hooks) h(launch);
        auto urlHooks = urlHooks_;
        for (const auto& u : urls)
          for (auto& h : urlHooks) h(u);
      });
    });
    if (!st) log::Error("shell.single_instance.listen_failed", {{"error", st.error().Message()}});
  }
  // Ending the session or Ctrl+C quits like the app's own Quit, so the shutdown
  // action still runs and child processes are stopped.
  std::unique_ptr<QuitSignalWatch> quitSignals;
  guint quitSource = 0;
  // Without the watch the app still runs, and the failure is only logged.
  if (auto watch = QuitSignalWatch::Install()) {
    quitSignals = std::move(*watch);
    quitSource = g_unix_fd_add(quitSignals->Fd(), G_IO_IN, QuitOnSignal, quitSignals.get());
  } else {
    log::Error("shell.app.quit_signals_unwatched", {{"error", watch.error().Message()}});
  }
  gtk_main();
  // The source holds a plain pointer to the watch, so it has to go before the watch does.
  if (quitSource) g_source_remove(quitSource);
  quitSignals.reset();
  {
    MutexLock lk(life_->mu);
    // Emit and the workers in Serve check ended and post under this same lock, so neither can slip
    // a task in after this line.
    life_->ended = true;
  }
  // Wakes callers of InvokeSync whose task will not be run by this loop any more.
  life_->cv.notify_all();
  instanceLock_.reset();
  if (opts_.onShutdown) opts_.onShutdown();
  // Destroying a window calls WindowGone, which locks the list and erases from it, so a copy is
  // made and walked without the lock.
  std::vector<std::shared_ptr<WindowImpl>> all;
  {
    MutexLock lk(windowsMu_);
    for (auto& [_, w] : windows_) all.push_back(w);
  }
  // No close hook is asked on this way out, so a window cannot hold up the end of the app.
  for (auto& w : all)
    if (auto* win = static_cast<GtkWidget*>(w->NativeWindow())) gtk_widget_destroy(win);
  // Their callers wait on workers that Stop joins.
  for (GtkWidget* d : std::set<GtkWidget*>(dialogs_)) gtk_widget_destroy(d);
  pool_.Stop();
  return 0;
}

bool AppImpl::InvokeSync(const std::function<void()>& fn) {
  if (IsMainThread()) {
    // Queuing and then waiting here would block the very loop that has to run the task.
    fn();
    return true;
  }
  struct State {
    bool done = false;
  };
  auto state = std::make_shared<State>();
  auto life = life_;
  {
    MutexLock lk(life->mu);
    if (life->ended) return false;
  }
  // The task has its own copies of fn, state and life, because a caller released by the end of the
  // loop returns while the task may still be queued.
  PostToMain([fn, state, life] {
    fn();
    // Locked after fn has run, as fn may call InvokeAsync, which takes the same lock.
    MutexLock lk(life->mu);
    state->done = true;
    life->cv.notify_all();
  });
  MutexLock lk(life->mu);
  // Two things end the wait: the task is done, or the loop has ended without it. The return value
  // tells which.
  lk.Wait(life->cv, [&]() KYN_REQUIRES(life->mu) { return state->done || life->ended; });
  // After the loop ended the task may still be queued; it must not touch `fn`.
  return state->done;
}

// Enters the name at once and leaves the widgets to the main thread. Called from a worker, it
// returns a window that is not built yet; calls on it queue up behind the building task. Errors
// found while building do not show in the result.
Result<std::shared_ptr<Window>> AppImpl::NewWindow(WindowOptions options) {
  if (secondary_) return Fail("this launch was handed to the running instance; it opens no windows");
  if (options.name.empty()) return Fail("a window needs a name");
  std::shared_ptr<WindowImpl> w;
  std::vector<std::string> scripts;
  {
    MutexLock lk(windowsMu_);
    // Check and entry happen under one lock, so two threads cannot both get the same name.
    if (windows_.contains(options.name)) return Fail("window " + options.name + " already exists");
    w = std::make_shared<WindowImpl>(this, std::move(options));
    // options was moved from, so the name is read back from the window.
    windows_[w->Name()] = w;
    order_.push_back(w->Name());
    scripts = pageScripts_;
  }
  // Holds the window strongly until it is built. The view to share is looked up when the task
  // runs, so windows built in the meantime are taken into account.
  auto create = [this, w, scripts] { w->Create(context_, SharedWebView(*w), scripts, opts_.consoleToStdout); };
  if (IsMainThread())
    create();
  else
    InvokeAsync(create);
  return std::shared_ptr<Window>(w);
}

WebKitWebView* AppImpl::SharedWebView(const WindowImpl& w) const {
  MutexLock lk(windowsMu_);
  for (const auto& name : order_) {
    auto it = windows_.find(name);
    // The asking window is already in the list and must not find itself. Windows that have no view
    // yet are passed over by the null check below.
    if (it == windows_.end() || it->second.get() == &w || it->second->IsDestroyed()) continue;
    if (auto* view = static_cast<WebKitWebView*>(it->second->NativeWebView())) return view;
  }
  return nullptr;
}

// Takes the focused window, else the last one that had the focus, else the oldest still there.
// While a file dialog is in front no window has the focus, and the second choice answers.
std::shared_ptr<Window> AppImpl::CurrentWindow() const {
  MutexLock lk(windowsMu_);
  for (const auto& [_, w] : windows_)
    if (w->IsFocused()) return w;
  if (auto it = windows_.find(lastFocused_); it != windows_.end()) return it->second;
  for (const auto& name : order_)
    if (auto it = windows_.find(name); it != windows_.end()) return it->second;
  return nullptr;
}

void AppImpl::WindowGone(const std::string& name) {
  bool none = false;
  {
    MutexLock lk(windowsMu_);
    windows_.erase(name);
    std::erase(order_, name);
    none = windows_.empty();
  }
  // Tested after the lock is released. When Run destroys the remaining windows the loop has ended
  // and the level is 0, so nothing is asked to quit again.
  if (none && !opts_.keepRunningWithoutWindows && gtk_main_level() > 0) gtk_main_quit();
}

std::shared_ptr<WindowImpl> AppImpl::WindowForView(WebKitWebView* view) const {
  MutexLock lk(windowsMu_);
  for (const auto& [_, w] : windows_)
    if (w->View() == view) return w;
  // HandleScheme then leaves the request without a window name and not trusted.
  return nullptr;
}

// The data of the frame timer. It shares the Lifeline, so the timer can find out that the loop has
// ended without asking the app object.
struct EventClock {
  AppImpl* app;
  std::shared_ptr<Lifeline> life;
};

gboolean OnEventFrame(gpointer data) {
  auto* c = static_cast<EventClock*>(data);
  {
    MutexLock lk(c->life->mu);
    // The timer stays attached to the default context, which others may still turn after Run. The
    // app is no longer touched then.
    if (c->life->ended) return G_SOURCE_REMOVE;
  }
  return c->app->FlushEvents() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}
void FreeEventClock(gpointer data) {
  delete static_cast<EventClock*>(data);
}

// One per view and batch. It carries the batch number, since a page may finish after a newer batch
// has gone out.
struct BatchRun {
  AppImpl* app;
  std::shared_ptr<Lifeline> life;
  uint64_t batch;
};

void OnBatchRan(GObject* view, GAsyncResult* res, gpointer data) {
  std::unique_ptr<BatchRun> run(static_cast<BatchRun*>(data));
  // The result has to be fetched to be freed. A script that failed counts as run too, so a page
  // with a fault does not hold the next batch back.
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, nullptr))
    g_object_unref(v);
  MutexLock lk(run->life->mu);
  if (!run->life->ended) run->app->EventsRan(run->batch);
}

void AppImpl::Emit(const std::string& name, const Json& data) {
  // Add returns true for the first event after an idle time only. So one timer runs at once,
  // however many threads emit.
  if (!events_.Add(name, data)) return;
  // From the main thread too: delivery is always deferred so the caller never re-enters the page.
  MutexLock lk(life_->mu);
  if (life_->ended) return;
  // A repeating timer: it fires each 16 ms until FlushEvents reports that nothing is left.
  GSource* src = g_timeout_source_new(kEventFrameMs);
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, OnEventFrame, new EventClock{this, life_}, FreeEventClock);
  g_source_attach(src, nullptr);
  g_source_unref(src);
}

// Called by the timer and ends in one of three ways. Pages still at work on the last batch keep
// the timer going with nothing sent, an empty batch stops it, and otherwise the pending events go
// out to the windows.
bool AppImpl::FlushEvents() {
  // With a batch sent at 0 s and one page still busy, a call at 1.9 s waits, while one at 2.0 s
  // stops waiting and goes on.
  if (eventsInFlight_ > 0 && g_get_monotonic_time() - eventsSentAt_ < kEventBatchPatienceUs) return true;
  eventsInFlight_ = 0;
  // Taken only once the pages are waited for no longer. Until then events gather here, where the
  // cap holds, and not in the engine's queue.
  auto batch = events_.Take();
  // Take has set the batch back to idle, so the next Emit starts a new timer.
  if (!batch) return false;
  if (batch->dropped > 0) droppedLog_.Note(batch->dropped);
  // Copied so that the lock is not held while the engine is called.
  std::vector<std::shared_ptr<WindowImpl>> all;
  {
    MutexLock lk(windowsMu_);
    for (auto& [_, w] : windows_) all.push_back(w);
  }
  eventsSentAt_ = g_get_monotonic_time();
  ++eventsBatch_;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // GVariant strings must be valid UTF-8, which the batch promises for its JSON.
  g_variant_dict_insert_value(&args, "events", g_variant_new_string(batch->json.c_str()));
  // A new variant has a floating reference that the first call would take for itself. Sinking it
  // makes it ours, so one argument can serve all views.
  GVariant* argv = g_variant_ref_sink(g_variant_dict_end(&args));
  for (auto& w : all) {
    // Such a window misses this batch; the events are not kept for it.
    if (!w->PageIsOurs() || w->IsDestroyed()) continue;
    ++eventsInFlight_;
    webkit_web_view_call_async_javascript_function(w->View(), kDispatchEvents, -1, argv, nullptr, nullptr, nullptr,
                                                   OnBatchRan, new BatchRun{this, life_, eventsBatch_});
  }
  g_variant_unref(argv);
  // Keeps the timer for one more round even if no window took the batch. The next empty take stops
  // it.
  return true;
}

// ---------------------------------------------------------------------------
// URI scheme

std::string ReadStream(GInputStream* in) {
  std::string out;
  if (!in) return out;
  char buf[65536];
  for (;;) {
    gsize n = 0;
    // On an error the loop ends, and the chunks read so far are returned.
    if (!g_input_stream_read_all(in, buf, sizeof(buf), &n, nullptr, nullptr)) break;
    out.append(buf, n);
    // A full chunk may have more behind it, a short one is the last. A body of exactly 65536 bytes
    // takes a second round, which reads 0.
    if (n < sizeof(buf)) break;
  }
  return out;
}

// Turns a finished response into the engine's objects and hands them over. Runs on the main
// thread, as the engine's calls must.
void FinishRequest(WebKitURISchemeRequest* req, Response res) {
  // g_bytes_new copies the body, so the response can go as soon as this function returns.
  GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(res.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(res.status), nullptr);
  // Without a type of its own the answer is sent as plain bytes, and the same type is added to the
  // headers below.
  std::string type = res.headers.Get("Content-Type");
  if (type.empty()) type = "application/octet-stream";
  // The engine wants the MIME type without parameters here; the header keeps them.
  webkit_uri_scheme_response_set_content_type(resp, type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& e : res.headers.All()) soup_message_headers_append(h, e.name.c_str(), e.value.c_str());
  if (!res.headers.Has("Content-Type")) soup_message_headers_append(h, "Content-Type", type.c_str());
  // The response takes the header object over, so it is not freed here.
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

void CollectHeader(const char* name, const char* value, gpointer data) {
  // Add and not Set, so a header sent more than once keeps all its values.
  static_cast<Headers*>(data)->Add(name, value);
}

// The main-thread part of a request: copies what the handlers need out of the engine's objects,
// since workers must not call the engine. The body stays a stream, because reading it may block.
// The request is then refused, held back or passed to a worker.
void AppImpl::HandleScheme(WebKitURISchemeRequest* req) {
  auto p = std::make_shared<PendingRequest>();
  // The extra reference keeps the request alive after this callback returns, until its answer is
  // sent.
  p->req = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
  Request& r = p->request;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  r.method = method && *method ? method : "GET";
  r.uri = webkit_uri_scheme_request_get_uri(req);
  auto target = ParseTarget(r.uri);
  r.path = std::move(target.path);
  r.query = std::move(target.query);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req))
    soup_message_headers_foreach(h, CollectHeader, &r.headers);
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(req)) p->body = body;  // owned by us
  if (auto w = WindowForView(webkit_uri_scheme_request_get_web_view(req))) {
    r.window = w->Name();
    // Fixed now, on the main thread, from the page the view shows at this moment.
    r.trusted = w->PageIsOurs();
  }
  bool hostOk = r.uri.starts_with(std::string(kOrigin)) &&
                (r.uri.size() == kOrigin.size() || r.uri[kOrigin.size()] == '/' || r.uri[kOrigin.size()] == '?');
  if (!hostOk) {
    Response res;
    res.Text(404, "unknown host");
    FinishRequest(p->req, std::move(res));
    p->Release();
    return;
  }
  // Bound calls wait until Run has started, while pages and their files are served before that, so
  // a page can already load and paint.
  if (!running_ && r.path == kRuntimePath) {
    held_.push_back(std::move(p));
    return;
  }
  Serve(std::move(p));
}

void AppImpl::Serve(std::shared_ptr<PendingRequest> p) {
  auto life = life_;
  bool posted = pool_.Post([this, p, life] {
    // Read here because the stream may block, which would stop the user interface on the main
    // thread.
    p->request.body = ReadStream(p->body);
    Response res;
    try {
      handler_(p->request, res);
    } catch (const std::exception& e) {
      log::Error("shell.asset.handler_failed", {{"path", p->request.path}, {"error", e.what()}});
      // Drops any status, headers or text that the handler had set before it threw. The page gets
      // a general message and the log has the details.
      res = Response{};
      res.Text(500, "internal error");
    }
    // Held across the post, so that Run cannot mark the loop as ended between the check and the
    // post.
    MutexLock lk(life->mu);
    if (life->ended) return;  // the engine is going away with the loop
    PostToMain([p, res = std::move(res)]() mutable {
      FinishRequest(p->req, std::move(res));
      p->Release();
    });
  });
  // The pool did not take the job, so nobody else would give the references back.
  if (!posted) p->Release();
}

// ---------------------------------------------------------------------------
// Dialogs

// A dialog's caller waits for its answer on a worker thread: every dialog answers once,
// also one that goes without a response (the app quits while it is open).
struct DialogState {
  DialogCallback done;
  // Lets the destroy handler take the dialog out of the app's set without knowing the app.
  std::set<GtkWidget*>* open = nullptr;  // the app's open dialogs, main thread only
};

void Answer(DialogState* st, Result<std::vector<std::string>> result) {
  if (!st->done) return;
  DialogCallback done = std::move(st->done);
  // A moved-from std::function may hold anything, so it is emptied by hand. This is what makes a
  // second call return at the top, and it happens before done runs.
  st->done = nullptr;
  done(std::move(result));
}

void AddFilters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    // A new filter has a floating reference, which the chooser takes over, so nothing is freed
    // here.
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(ff, p.c_str());
    gtk_file_chooser_add_filter(chooser, ff);
  }
}

// GTK's location field, once the user opened it (Ctrl+L or by typing).
GtkEntry* LocationEntry(GtkWidget* w) {
  // The class is private to GTK and has no macro to test for it, so it is recognised by its type
  // name.
  if (GTK_IS_ENTRY(w) && std::strcmp(G_OBJECT_TYPE_NAME(w), "GtkFileChooserEntry") == 0)
    return gtk_widget_is_visible(w) ? GTK_ENTRY(w) : nullptr;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  GtkEntry* found = nullptr;
  // Goes down into each child in turn and stops at the first field found.
  for (GList* k = kids; k && !found; k = k->next) found = LocationEntry(GTK_WIDGET(k->data));
  // The list is ours, the widgets in it are not.
  g_list_free(kids);
  return found;
}

// The folder a folder chooser's location field names, if it names one: typed, it is the
// user's choice, whatever folder the list shows (GTK goes into it on Enter, and in the
// recent files ignores it).
std::optional<std::string> TypedFolder(GtkWidget* dialog) {
  GtkEntry* entry = LocationEntry(dialog);
  std::string text = entry ? gtk_entry_get_text(entry) : "";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  if (text.empty()) return std::nullopt;
  // With a home of /home/u, ~/a becomes /home/u/a; substr(1) keeps the slash. The form ~name is
  // not expanded.
  if (text == "~" || text.starts_with("~/")) text = std::string(g_get_home_dir()) + text.substr(1);
  gchar* base = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  // A relative text is resolved against the folder the chooser shows: with /srv shown, a/../b
  // becomes /srv/b. With no such folder the home folder is used.
  gchar* full = g_canonicalize_filename(text.c_str(), base ? base : g_get_home_dir());
  g_free(base);
  std::optional<std::string> out;
  // Text that names no existing folder gives no result, and the caller goes by the selection in
  // the list.
  if (g_file_test(full, G_FILE_TEST_IS_DIR)) out = full;
  g_free(full);
  return out;
}

// Enter in a folder chooser's location field picks the folder typed there.
gboolean OnFolderChooserKey(GtkWidget* dialog, GdkEventKey* ev, gpointer) {
  if (ev->keyval != GDK_KEY_Return && ev->keyval != GDK_KEY_KP_Enter && ev->keyval != GDK_KEY_ISO_Enter) return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  GtkEntry* entry = LocationEntry(dialog);
  // In all other cases the key goes on to GTK, for instance when the list has the focus or the
  // text names no folder.
  if (!entry || focus != GTK_WIDGET(entry) || !TypedFolder(dialog)) return FALSE;
  // Runs OnDialogResponse at once, which reads the field again and destroys the dialog, so the
  // dialog is not used after this.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return TRUE;
}

void OnDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* st = static_cast<DialogState*>(data);
  // Cancelled until shown otherwise: any response other than ACCEPT, such as Escape, leaves it at
  // that.
  Result<std::vector<std::string>> result = Fail(DialogCancelled);
  const bool folders = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  std::optional<std::string> typed =
      response == GTK_RESPONSE_ACCEPT && folders ? TypedFolder(GTK_WIDGET(dialog)) : std::nullopt;
  if (typed) {
    result = std::vector<std::string>{*typed};
  } else if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* list = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = list; it; it = it->next) {
      paths.emplace_back(static_cast<char*>(it->data));
      // The caller owns the names as well as the list, so both are freed.
      g_free(it->data);
    }
    g_slist_free(list);
    // Folder mode with nothing picked in the list means the folder being shown.
    if (paths.empty())
      if (gchar* one = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        paths.emplace_back(one);
        g_free(one);
      }
    result = std::move(paths);
  }
  // Answered before the destroy: OnDialogDestroy also answers, with a cancel, and then finds the
  // callback used up.
  Answer(st, std::move(result));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void OnDialogDestroy(GtkWidget* dialog, gpointer data) {
  auto* st = static_cast<DialogState*>(data);
  // Run walks a copy of this set to close what is open, so the entry can be erased while that goes
  // on.
  st->open->erase(dialog);
  Answer(st, Fail(DialogCancelled));
}

// Tied to the destroy connection as its cleanup, so the state is there for both handlers and goes
// with the dialog.
void FreeDialogState(gpointer data, GClosure*) {
  delete static_cast<DialogState*>(data);
}

// Shows a dialog whose answer goes to `done`; it waits for the user as long as the user takes.
void ShowDialog(GtkWidget* d, std::set<GtkWidget*>& open, DialogCallback done) {
  auto* st = new DialogState{std::move(done), &open};
  // Entered before it is shown, so Run can find and destroy it when the app ends with the dialog
  // open.
  open.insert(d);
  g_signal_connect(d, "response", Cb(&OnDialogResponse), st);
  // Only this connection gets the cleanup function. Giving it to the response connection too would
  // free the state twice.
  g_signal_connect_data(d, "destroy", Cb(&OnDialogDestroy), st, FreeDialogState, GConnectFlags{});
  // Shown without a loop of its own; the answer comes through the signals while the main loop goes
  // on.
  gtk_widget_show(d);
}

GtkWidget* NewChooser(Application& app, const std::string& title, const std::string& message,
                      GtkFileChooserAction action, const std::string& cancel, const std::string& accept,
                      const std::string& language) {
  FollowInterfaceLanguage(language);
  GtkWindow* parent = nullptr;
  if (auto w = app.CurrentWindow(); w && !w->IsDestroyed()) parent = GTK_WINDOW(w->NativeWindow());
  // A lone message serves as the heading. With both texts the title is the heading and the message
  // goes into a label inside the dialog.
  const std::string& heading = title.empty() ? message : title;
  GtkWidget* d = gtk_file_chooser_dialog_new(heading.c_str(), parent, action, cancel.c_str(), GTK_RESPONSE_CANCEL,
                                             accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  // Modal to the app window when there is one. Without a parent the dialog stands alone.
  if (parent) gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  if (!title.empty() && !message.empty()) {
    GtkWidget* label = gtk_label_new(message.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_show(label);
    gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(d), label);
  }
  return d;
}

void AppImpl::OpenFileDialog(OpenDialogOptions o, DialogCallback done) {
  // Options and callback are moved into the task, since the caller may be on a worker and gone
  // before it runs.
  InvokeAsync([this, o = std::move(o), done = std::move(done)]() mutable {
    GtkWidget* d =
        NewChooser(*this, o.title, o.message,
                   o.chooseDirectories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                   o.cancelLabel.empty() ? "_Cancel" : o.cancelLabel,
                   !o.acceptLabel.empty() ? o.acceptLabel
                   : o.chooseDirectories  ? "_Select"
                                          : "_Open",
                   o.language);
    auto* fc = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(fc, o.multiple);
    gtk_file_chooser_set_create_folders(fc, o.canCreateDirectories);
    if (!o.directory.empty()) gtk_file_chooser_set_current_folder(fc, o.directory.c_str());
    AddFilters(fc, o.filters);
    // Needed for folders only, where Enter in the location field would otherwise just go into the
    // folder typed.
    if (o.chooseDirectories) g_signal_connect(d, "key-press-event", Cb(&OnFolderChooserKey), nullptr);
    ShowDialog(d, dialogs_, std::move(done));
  });
}

void AppImpl::SaveFileDialog(SaveDialogOptions o, DialogCallback done) {
  InvokeAsync([this, o = std::move(o), done = std::move(done)]() mutable {
    GtkWidget* d = NewChooser(*this, o.title, o.message, GTK_FILE_CHOOSER_ACTION_SAVE,
                              o.cancelLabel.empty() ? "_Cancel" : o.cancelLabel,
                              o.acceptLabel.empty() ? "_Save" : o.acceptLabel, o.language);
    auto* fc = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_create_folders(fc, o.canCreateDirectories);
    // GTK asks before an existing file is chosen, so the path that comes back has been confirmed
    // by the user.
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (!o.directory.empty()) gtk_file_chooser_set_current_folder(fc, o.directory.c_str());
    // Sets a name that need not exist yet, which is why it is not chosen as a file.
    if (!o.defaultName.empty()) gtk_file_chooser_set_current_name(fc, o.defaultName.c_str());
    AddFilters(fc, o.filters);
    ShowDialog(d, dialogs_, std::move(done));
  });
}

// ---------------------------------------------------------------------------
// Clipboard

struct ClipFiles {
  // Ready-made file URIs. The block stays alive as long as our clipboard content does, because
  // other programs ask for the data when they paste.
  std::vector<std::string> uris;
};

// The numbers go into the target table and come back as info in ClipGet, where they pick the
// format.
enum ClipTarget : guint { kGnomeFiles = 1, kUriList = 2, kText = 3 };

// Called for each paste, once the other program has chosen a format. The same URIs are written out
// anew each time.
void ClipGet(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data) {
  auto* f = static_cast<ClipFiles*>(data);
  std::string out;
  if (info == kGnomeFiles) {
    out = "copy";
    for (const auto& u : f->uris) out += "\n" + u;
  } else if (info == kUriList) {
    // In text/uri-list each line ends in CR LF, the last one too.
    for (const auto& u : f->uris) out += u + "\r\n";
  } else {
    for (const auto& u : f->uris) {
      gchar* p = g_filename_from_uri(u.c_str(), nullptr, nullptr);
      if (!out.empty()) out += "\n";
      // A URI that cannot be turned into a path is pasted as it stands, so no line goes missing.
      out += p ? p : u;
      g_free(p);
    }
    gtk_selection_data_set_text(sel, out.c_str(), static_cast<gint>(out.size()));
    return;
  }
  // The 8 is the number of bits in a unit, which makes this a plain run of bytes.
  gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8, reinterpret_cast<const guchar*>(out.data()),
                         static_cast<gint>(out.size()));
}

// GTK calls this when something else takes the clipboard, and then the URIs are no longer needed.
void ClipClear(GtkClipboard*, gpointer data) {
  delete static_cast<ClipFiles*>(data);
}

void AppImpl::SetClipboardText(std::string text, std::function<void(bool)> done) {
  InvokeAsync([text = std::move(text), done = std::move(done)] {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The length is passed along, so the text is not measured up to its first zero byte.
    gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
    if (done) done(cb != nullptr);
  });
}

// GTK's callback takes one plain pointer, so the function is put on the heap and freed by
// OnTextRead.
struct TextRead {
  std::function<void(std::optional<std::string>)> done;
};

void OnTextRead(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<TextRead> r(static_cast<TextRead*>(data));
  // No text on the clipboard is told apart from an empty text: the first gives nullopt, the second
  // an empty string.
  if (text)
    r->done(std::string(text));
  else
    r->done(std::nullopt);
}

void AppImpl::ReadClipboardText(std::function<void(std::optional<std::string>)> done) {
  InvokeAsync([done = std::move(done)]() mutable {
    // The request returns at once and OnTextRead gets the answer later, so a slow clipboard owner
    // does not freeze the windows.
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), OnTextRead, new TextRead{std::move(done)});
  });
}

void AppImpl::SetClipboardFiles(std::vector<std::string> paths, std::function<void(bool)> done) {
  InvokeAsync([paths = std::move(paths), done = std::move(done)] {
    auto* files = new ClipFiles;
    for (const auto& p : paths) {
      GError* err = nullptr;
      gchar* uri = g_filename_to_uri(p.c_str(), nullptr, &err);
      // g_filename_to_uri wants an absolute path. One that fails is logged and left out, and the
      // others still go onto the clipboard.
      if (!uri) {
        log::Warn("shell.clipboard.bad_path", {{"error", err ? err->message : ""}});
        if (err) g_error_free(err);
        continue;
      }
      files->uris.emplace_back(uri);
      g_free(uri);
    }
    // One entry per format offered. The two plain-text names share an id because ClipGet writes
    // both the same way.
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>("x-special/gnome-copied-files"), 0, kGnomeFiles},
        {const_cast<gchar*>("text/uri-list"), 0, kUriList},
        {const_cast<gchar*>("UTF8_STRING"), 0, kText},
        {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kText},
    };
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // On success GTK holds files and gives it back through ClipClear. On failure neither function
    // is called, so the block is freed here.
    bool ok = gtk_clipboard_set_with_data(cb, targets, G_N_ELEMENTS(targets), ClipGet, ClipClear, files);
    if (!ok) delete files;
    if (done) done(ok);
  });
}

struct UrisRead {
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

void OnUrisRead(GtkClipboard*, gchar** uris, gpointer data) {
  std::unique_ptr<UrisRead> r(static_cast<UrisRead*>(data));
  // nullopt means that the clipboard has no URIs. A list with no local file in it gives an empty
  // vector instead.
  if (!uris) {
    r->done(std::nullopt);
    return;
  }
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; ++u) {
    // Null for an address that is no local file, such as a web link; those are left out.
    gchar* p = g_filename_from_uri(*u, nullptr, nullptr);
    if (p && *p) paths.emplace_back(p);
    g_free(p);
  }
  r->done(std::move(paths));
}

void AppImpl::ReadClipboardFiles(std::function<void(std::optional<std::vector<std::string>>)> done) {
  InvokeAsync([done = std::move(done)]() mutable {
    gtk_clipboard_request_uris(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), OnUrisRead, new UrisRead{std::move(done)});
  });
}

}  // namespace

// Works without an Application: it starts GTK itself and blocks until the user closes the dialog.
// It belongs on the thread that uses GTK.
Status ShowProblemWindow(const ProblemWindow& w) {
  if (!gtk_init_check(nullptr, nullptr)) return Fail("cannot open the display (is DISPLAY set?)");
  if (!w.title.empty()) g_set_application_name(w.title.c_str());
  GtkWidget* d =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", w.heading.c_str());
  // Heading and text are passed as arguments to %s, so a percent sign in a path is not read as a
  // format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", w.text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(d), w.button.c_str(), GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(d), w.title.c_str());
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  // Paths are long: the text wraps at a readable width and can be copied.
  gtk_window_set_default_size(GTK_WINDOW(d), 560, -1);
  if (GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))) {
    GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* l = labels; l; l = l->next) {
      // The message area may hold other widgets, while the calls below are for labels.
      if (!GTK_IS_LABEL(l->data)) continue;
      gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
      gtk_label_set_max_width_chars(GTK_LABEL(l->data), 64);
    }
    g_list_free(labels);
  }
  gtk_dialog_run(GTK_DIALOG(d));
  // The window leaves the screen only when the pending events are handled. The loop below does
  // that, as no main loop need follow.
  gtk_widget_destroy(d);
  while (gtk_events_pending()) gtk_main_iteration();
  return Ok();
}

Result<std::unique_ptr<Application>> Application::New(AppOptions options) {
  // If Init fails the object is dropped and its error returned. A launch handed to another
  // instance is returned as a working object, so callers check Secondary before they open windows.
  auto app = std::make_unique<AppImpl>(std::move(options));
  KYN_TRY(app->Init());
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace kyn::shell
