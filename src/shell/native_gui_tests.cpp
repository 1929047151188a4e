// Tests of the toolkit side that need a display (run on a virtual display by CTest).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <tuple>

#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "shell/app.h"
#include "shell/runtime.h"

namespace kyn::shell {
namespace {

// Runs a real application loop on a display and drives its windows, native file dialogs and web
// pages the way a user or a page would. The usual path is to build an app, start a watchdog, queue
// work or create a window, and block in Run until a callback calls Quit; the assertions then read
// what the callbacks stored in the test's locals. Pages report back by calling functions
// registered through Bindings, which arrive on worker threads, so several tests guard their
// records with a mutex. These base options keep the loop alive with no window open, so it normally
// ends only through Quit. Callbacks capture locals by reference, so those locals have to outlive
// Run.
AppOptions Options() {
  AppOptions o;
  o.name = "shell gui test";
  o.keepRunningWithoutWindows = true;
  return o;
}

// A creation error is recorded as a failure with its message and becomes a null pointer. ASSERT
// cannot be used in a function that returns a value, so each test follows up with its own
// ASSERT_TRUE(app).
std::unique_ptr<Application> NewApp(AppOptions o = Options()) {
  auto app = Application::New(std::move(o));
  EXPECT_TRUE(app) << (app ? "" : app.error().Message());
  return app ? std::move(*app) : nullptr;
}

// An app serving `assets`, which must outlive it.
std::unique_ptr<Application> NewApp(const AssetTable& assets) {
  AppOptions o = Options();
  // Only the address is kept. Tests declare the table before the app, so reverse destruction order
  // lets the app go first.
  o.assets = &assets;
  return NewApp(std::move(o));
}

// Quits the loop if a test hangs, so that it fails instead of timing out.
class Watchdog {
 public:
  // Keeps a reference to the app, so it has to be declared after the app: it is then destroyed,
  // and its thread joined, while the app still exists.
  explicit Watchdog(Application& app, std::chrono::seconds limit = std::chrono::seconds(45))
      : thread_([&app, limit, this] {
          MutexLock lk(mu_);
          // The predicate covers spurious wakeups and a test that finishes before this thread
          // starts waiting. A false result means the limit passed with done_ still unset.
          if (!lk.WaitFor(cv_, limit, [this]() KYN_REQUIRES(mu_) { return done_; })) {
            // The failure is not fatal and Quit comes from this thread, not the loop's. Run then
            // returns, and the test goes on to its assertions with whatever was recorded so far.
            ADD_FAILURE() << "test timed out";
            app.Quit();
          }
        }) {}
  ~Watchdog() {
    {
      // The lock must be released before the join below: the waiting thread has to retake mu_ to
      // leave its wait, so joining with it held would deadlock.
      MutexLock lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  Mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  // Declared last because members are built in declaration order: the mutex, condition variable
  // and flag must exist before the thread that uses them starts.
  std::thread thread_;
};

gboolean RunOnce(gpointer data) {
  // Takes back ownership of the heap function made by After, so it is freed when this call ends.
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  // Removing the source is required as well as tidy: a second firing would use the function that
  // was just freed.
  return G_SOURCE_REMOVE;
}
// GLib passes its callback a single pointer, so the function is moved to the heap and RunOnce
// deletes it. The timer belongs to the default main context, so a timer set before Run fires once
// the loop is running.
void After(int ms, std::function<void()> fn) {
  g_timeout_add(ms, RunOnce, new std::function<void()>(std::move(fn)));
}

// Returns the last visible chooser among the top-level windows, or null when there is none. The
// pointer carries no reference, so it is good only while the dialog exists.
GtkFileChooser* OpenChooser() {
  GList* tops = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* it = tops; it; it = it->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
      found = GTK_FILE_CHOOSER(it->data);
  // Frees the list cells only; the windows in them belong to GTK.
  g_list_free(tops);
  return found;
}

// GTK returns an allocated string or null. Null becomes an empty string, so comparing with an
// expected path simply fails until the chooser has a selection.
std::string Filename(GtkFileChooser* fc) {
  gchar* f = gtk_file_chooser_get_filename(fc);
  std::string out = f ? f : "";
  g_free(f);
  return out;
}

// Polls until the dialog is up and `ready` holds (the chooser loads folders
// asynchronously), then lets `act` answer it. Main thread.
void WhenDialogShows(
    std::function<void(GtkFileChooser*)> act,
    std::function<bool(GtkFileChooser*)> ready = [](GtkFileChooser*) { return true; }) {
  // Each poll is a new one-shot timer. The lambda is const, so act and ready are copied into the
  // next poll, and any state they need between polls must be captured by reference. Nothing here
  // limits the number of polls; the test's watchdog does.
  After(50, [act = std::move(act), ready = std::move(ready)] {
    GtkFileChooser* fc = OpenChooser();
    if (fc && ready(fc))
      act(fc);
    else
      WhenDialogShows(act, ready);
  });
}

using kyn::testing::TempDir;

// Covers InvokeSync from three places: nested on the main thread, from a worker while the loop
// runs, and from a thread after the loop has ended.
TEST(ShellGui, MainThreadDispatchNeverDeadlocks) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  Watchdog dog(*app);
  std::atomic<int> steps{0};
  std::thread::id mainId = std::this_thread::get_id();
  app->InvokeAsync([&] {
    // On the main thread InvokeSync runs at once, even nested.
    EXPECT_TRUE(app->IsMainThread());
    EXPECT_TRUE(app->InvokeSync([&] { EXPECT_TRUE(app->InvokeSync([&] { ++steps; })); }));
    std::thread worker([&] {
      EXPECT_FALSE(app->IsMainThread());
      std::thread::id ranOn;
      EXPECT_TRUE(app->InvokeSync([&] { ranOn = std::this_thread::get_id(); }));
      EXPECT_EQ(ranOn, mainId);
      ++steps;
      app->Quit();
    });
    // Detached, not joined: the worker's InvokeSync needs the main thread to return to the loop,
    // so a join here would leave each waiting for the other.
    worker.detach();
  });
  EXPECT_EQ(app->Run(), 0);
  // One step comes from the nested call on the main thread and one from the worker, just before it
  // quits.
  EXPECT_EQ(steps.load(), 2);
  // Once the loop has ended, waiting for it must not hang.
  std::promise<bool> after;
  // The call is made on its own thread so that a hang shows up as a five second timeout below and
  // does not block the test itself.
  std::thread([&] { after.set_value(app->InvokeSync([] {})); }).detach();
  auto f = after.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // False is the expected answer, as no loop is left to run the empty callback.
  EXPECT_FALSE(f.get());
}

// Three dialogs run in a chain, each opened from the answer callback of the one before, and the
// last callback quits. A poll is set up right after each dialog opens to play the user's part.
TEST(ShellGui, DialogsAnswerSelectionsAndCancellation) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.path() + "/project");
  auto app = NewApp();
  ASSERT_TRUE(app);
  Watchdog dog(*app);
  std::vector<std::string> chosenDir, savedAs;
  bool cancelled = false;

  OpenDialogOptions folder;
  folder.title = "选择工作区";
  folder.message = "选择用作工作区的文件夹";
  folder.chooseDirectories = true;
  folder.directory = tmp.path();
  folder.cancelLabel = "取消";
  folder.acceptLabel = "选择";
  app->OpenFileDialog(folder, [&](Result<std::vector<std::string>> r) {
    ASSERT_TRUE(r) << r.error().Message();
    chosenDir = *r;
    // Second: a save dialog with a default name, accepted as offered.
    SaveDialogOptions save;
    save.message = "Choose where to save the exported zip";
    save.defaultName = "export.zip";
    save.directory = tmp.path();
    app->SaveFileDialog(save, [&](Result<std::vector<std::string>> s) {
      ASSERT_TRUE(s) << s.error().Message();
      savedAs = *s;
      // Third: cancelled.
      app->OpenFileDialog(OpenDialogOptions{}, [&](Result<std::vector<std::string>> c) {
        ASSERT_FALSE(c);
        // Checks both the identity of the error and the phrase in its message, so changing either
        // one fails the test.
        cancelled = errors::Is(c.error(), DialogCancelled) &&
                    c.error().Message().find("cancelled by user") != std::string::npos;
        app->Quit();
      });
      WhenDialogShows([](GtkFileChooser* fc) { gtk_dialog_response(GTK_DIALOG(fc), GTK_RESPONSE_CANCEL); });
    });
    // Accepts only once the chooser offers the default name inside the requested folder; an
    // earlier response could be given before that path is in place.
    WhenDialogShows([](GtkFileChooser* fc) { gtk_dialog_response(GTK_DIALOG(fc), GTK_RESPONSE_ACCEPT); },
                    [&](GtkFileChooser* fc) { return Filename(fc) == tmp.path() + "/export.zip"; });
  });
  // Kept outside the predicate, which runs on every poll and is copied between polls. Once the
  // chooser has taken the selection it is not made again, and later polls only wait for it to
  // show.
  bool selected = false;
  WhenDialogShows(
      [&](GtkFileChooser* fc) {
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(fc)), "选择工作区");
        // The buttons speak the caller's language, not the system locale's.
        for (auto [response, label] : {std::pair{GTK_RESPONSE_CANCEL, "取消"}, {GTK_RESPONSE_ACCEPT, "选择"}}) {
          GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(fc), response);
          // A fatal assertion leaves only this lambda. The dialog would then stay unanswered, and
          // the watchdog would end the loop.
          ASSERT_TRUE(button) << label;
          EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), label);
        }
        gtk_dialog_response(GTK_DIALOG(fc), GTK_RESPONSE_ACCEPT);
      },
      [&](GtkFileChooser* fc) {
        if (!selected) selected = gtk_file_chooser_select_filename(fc, (tmp.path() + "/project").c_str());
        return Filename(fc) == tmp.path() + "/project";
      });
  app->Run();
  EXPECT_EQ(chosenDir, std::vector<std::string>{tmp.path() + "/project"});
  EXPECT_EQ(savedAs, std::vector<std::string>{tmp.path() + "/export.zip"});
  EXPECT_TRUE(cancelled);
}

// Walks the widget tree depth first. gtk_container_forall also visits a container's internal
// children, which gtk_container_foreach skips, so labels inside composite widgets are found too.
// The lambda captures nothing so that it converts to a C callback, and the set travels as the user
// pointer.
void CollectLabels(GtkWidget* w, std::set<std::string>& out) {
  if (GTK_IS_LABEL(w)) out.insert(gtk_label_get_text(GTK_LABEL(w)));
  if (GTK_IS_CONTAINER(w))
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget* c, gpointer set) { CollectLabels(c, *static_cast<std::set<std::string>*>(set)); }, &out);
}

// GTK's own texts in the chooser (its places) follow the language the caller gives, one
// chooser after another, whatever the system locale.
TEST(ShellGui, ChoosersSpeakTheCallersLanguage) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  Watchdog dog(*app);
  // Keyed by language, so both "zh" choosers add to one set. If the one opened after "en" came up
  // in English, its label would land there and fail the check below.
  std::map<std::string, std::set<std::string>> seen;
  // Opens a chooser for the first language and calls itself with the rest when that one is
  // answered: zh, en, zh, then en, zh, then zh, then an empty list, which quits. It refers to
  // itself by reference, so it must stay alive until Run returns.
  std::function<void(std::vector<std::string>)> next = [&](std::vector<std::string> languages) {
    if (languages.empty()) return app->Quit();
    OpenDialogOptions o;
    o.chooseDirectories = true;
    o.language = languages.front();
    // The list is captured by copy because the parameter is gone by the time the dialog is
    // answered.
    app->OpenFileDialog(o, [&next, languages](Result<std::vector<std::string>>) {
      next(std::vector<std::string>(languages.begin() + 1, languages.end()));
    });
    WhenDialogShows(
        [&seen, language = o.language](GtkFileChooser* fc) {
          CollectLabels(GTK_WIDGET(fc), seen[language]);
          gtk_dialog_response(GTK_DIALOG(fc), GTK_RESPONSE_CANCEL);
        },
        [](GtkFileChooser* fc) {
          // Waits for the label in either language, not just the wanted one, so a chooser in the
          // wrong language is recorded and fails an assertion instead of running into the
          // watchdog.
          std::set<std::string> labels;
          CollectLabels(GTK_WIDGET(fc), labels);
          return labels.contains("Other Locations") || labels.contains("其他位置");
        });
  };
  app->InvokeAsync([&] { next({"zh", "en", "zh"}); });
  app->Run();
  for (const auto& [language, mine, other] :
       {std::tuple{"zh", "其他位置", "Other Locations"}, std::tuple{"en", "Other Locations", "其他位置"}}) {
    EXPECT_TRUE(seen[language].contains(mine)) << language;
    EXPECT_FALSE(seen[language].contains(other)) << language;
  }
}

// The caller of a dialog waits on a worker that quitting joins: a dialog left open
// when the app quits answers as cancelled.
TEST(ShellGui, ADialogOpenAtQuitAnswersCancelled) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  Watchdog dog(*app);
  // Empty means the callback never ran, which the test must tell apart from an answer that carries
  // an error.
  std::optional<Result<std::vector<std::string>>> answer;
  app->OpenFileDialog(OpenDialogOptions{}, [&](Result<std::vector<std::string>> r) { answer = std::move(r); });
  // Quits with the dialog still up and no response given, so the answer can come only from the
  // shutdown.
  WhenDialogShows([&](GtkFileChooser*) { app->Quit(); });
  EXPECT_EQ(app->Run(), 0);
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(*answer);
  EXPECT_TRUE(errors::Is(answer->error(), DialogCancelled));
  // The dialog window itself must be gone too, not just answered.
  EXPECT_EQ(OpenChooser(), nullptr);
}

TEST(ShellGui, CloseCanBeRefusedAndLastWindowEndsTheLoop) {
  AppOptions o = Options();
  // Without this, destroying the last window would leave the loop running, and this test never
  // calls Quit itself.
  o.keepRunningWithoutWindows = false;
  auto app = NewApp(o);
  ASSERT_TRUE(app);
  Watchdog dog(*app);
  WindowOptions wo;
  wo.name = "main";
  wo.title = "close test";
  wo.width = 300;
  wo.height = 200;
  auto win = app->NewWindow(wo);
  ASSERT_TRUE(win);
  EXPECT_FALSE(app->NewWindow(wo)) << "names are unique";
  // The shared pointer keeps the object alive after the window is destroyed, so its state can
  // still be read after Run.
  std::shared_ptr<Window> w = *win;
  int asked = 0;
  bool stayedAfterRefusal = false;
  // Returning false refuses the close and returning true allows it. The first request is refused
  // and the second allowed, which is why the count must end at exactly 2.
  w->OnClose([&] {
    ++asked;
    if (asked == 1) {
      w->Hide();
      return false;
    }
    return true;
  });
  app->InvokeAsync([&] {
    w->Close();  // refused: hidden, still there
    // Queued as a separate step so that the first close has returned before its result is read.
    app->InvokeAsync([&] {
      stayedAfterRefusal = !w->IsDestroyed() && !w->IsVisible() && app->GetWindow("main") != nullptr;
      w->Close();  // allowed: destroyed, and with no window left the loop ends
    });
  });
  EXPECT_EQ(app->Run(), 0);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(stayedAfterRefusal);
  EXPECT_TRUE(w->IsDestroyed());
  EXPECT_EQ(app->GetWindow("main"), nullptr);
}

TEST(ShellGui, ACentredWindowFitsTheScreen) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  Watchdog dog(*app);
  WindowOptions wo;
  wo.name = "big";
  // Chosen to be larger than the work area, while the small minimum size below leaves room to
  // shrink.
  wo.width = 6000;
  wo.height = 4000;
  wo.minWidth = 200;
  wo.minHeight = 150;
  wo.hidden = true;
  auto win = app->NewWindow(wo);
  ASSERT_TRUE(win);
  std::shared_ptr<Window> w = *win;
  GdkRectangle area{0, 0, 0, 0};
  Size size;
  Point at;
  app->InvokeAsync([&] {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // A display may have no primary monitor set, in which case GDK returns null and the first
    // monitor is used.
    if (!m) m = gdk_display_get_monitor(d, 0);
    gdk_monitor_get_workarea(m, &area);
    w->Center();
    w->Show();
    // Gives the toolkit time to place and size the window before the geometry is read.
    After(500, [&] {
      size = w->GetSize();
      at = w->Position();
      app->Quit();
    });
  });
  app->Run();
  // The rectangle starts at zero, so this also proves that the queued work ran.
  ASSERT_GT(area.width, 0);
  EXPECT_LE(size.width, area.width);
  EXPECT_LE(size.height, area.height);
  EXPECT_GE(at.y, area.y);
  // The bottom edge must stay inside as well. With a work area from y 30 and 700 high, a window
  // 600 high may sit at any y from 30 to 130.
  EXPECT_LE(at.y + size.height, area.y + area.height);
}

TEST(ShellGui, WindowOperationsReachTheToolkit) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  Watchdog dog(*app);
  WindowOptions wo;
  wo.name = "ops";
  wo.width = 320;
  wo.height = 240;
  wo.frameless = true;
  auto win = app->NewWindow(wo);
  ASSERT_TRUE(win);
  std::shared_ptr<Window> w = *win;
  // Starts as the opposite of the expected value, so a callback that never ran fails the check.
  bool decorated = true;
  Size size;
  app->InvokeAsync([&] {
    decorated = gtk_window_get_decorated(GTK_WINDOW(w->NativeWindow()));
    w->SetSize(400, 300);
    w->SetTitle("renamed");
    // Let the toolkit settle before reading the kept geometry.
    After(500, [&] {
      size = w->GetSize();
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w->NativeWindow())), "renamed");
      EXPECT_EQ(app->CurrentWindow(), w);
      app->Quit();
    });
  });
  app->Run();
  EXPECT_FALSE(decorated);
  EXPECT_EQ(size.width, 400);
  EXPECT_EQ(size.height, 300);
}

// The body has no margin and the box covers x 0 to 200 and y 0 to 100, so the drop at 20, 20 falls
// inside it.
constexpr std::string_view kPage = R"(<!doctype html><html><body style="margin:0">
<div id="chat-composer" class="composer wide" data-file-drop-target data-composer-dropzone="chat-composer"
     style="position:absolute;left:0;top:0;width:200px;height:100px">drop here</div>
<script type="module">
import { Call, Events } from "/wails/runtime.js";
// Bound calls run on a worker pool, so the order is reported in one call.
const got = [];
Events.On("t:ping", (ev) => {
  got.push(ev.data);
  if (got.length === 2) Call.ByName("T.Seen", got);
});
</script></body></html>)";

// The chain is: the runtime becomes ready, a drop is delivered, the window reports it with the
// element under it, two events are emitted, and the page returns both through T.Seen, which quits.
TEST(ShellGui, PageGetsEventsAndDropTargetsAreFound) {
  AssetTable assets({{"/index.html", kPage}});
  auto app = NewApp(assets);
  ASSERT_TRUE(app);
  Watchdog dog(*app);
  Mutex mu;
  std::vector<Json> seen;
  std::optional<FilesDropped> dropped;
  ASSERT_TRUE(app->Bindings().Register("T.Seen", [&](const Json& args) -> Result<Json> {
    MutexLock lk(mu);
    // args is the list of call arguments, so its first element is the page's whole array of event
    // data.
    for (const auto& e : args.at(0)) seen.push_back(e);
    app->Quit();
    return Json(nullptr);
  }));
  WindowOptions wo;
  wo.name = "page";
  wo.fileDrop = true;
  wo.width = 400;
  wo.height = 300;
  auto win = app->NewWindow(wo);
  ASSERT_TRUE(win);
  std::shared_ptr<Window> w = *win;
  w->OnFilesDropped([&](const FilesDropped& ev) {
    dropped = ev;
    // One event from the main thread, one from another thread.
    app->Emit("t:ping", Json{{"from", "main"}});
    // Started only after the main thread's Emit has returned, which is what lets the test expect
    // "main" before "worker".
    std::thread([&] { app->Emit("t:ping", Json{{"from", "worker"}}); }).detach();
  });
  bool once = false;
  w->OnRuntimeReady([&] {
    // A second ready signal would deliver another drop and emit more pings than the test expects.
    if (once) return;
    once = true;
    w->DeliverFileDrop({"/tmp/a.kyn-theme", "/tmp/b.txt"}, 20, 20);
  });
  app->Run();
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->paths, (std::vector<std::string>{"/tmp/a.kyn-theme", "/tmp/b.txt"}));
  ASSERT_TRUE(dropped->target.has_value());
  EXPECT_EQ(dropped->target->id, "chat-composer");
  EXPECT_EQ(dropped->target->classList, (std::vector<std::string>{"composer", "wide"}));
  // Only the data attributes are listed, in markup order: id and class have their own fields and
  // style is left out. An attribute without a value has an empty string.
  EXPECT_EQ(dropped->target->attributes,
            (std::vector<std::pair<std::string, std::string>>{{"data-file-drop-target", ""},
                                                              {"data-composer-dropzone", "chat-composer"}}));
  MutexLock lk(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Json{{"from", "main"}}));
  EXPECT_EQ(seen[1], (Json{{"from", "worker"}}));
}

// Subscribes before calling T.Ready, so no event is sent before there is a listener. The array
// goes back in one call when the event marked last arrives.
constexpr std::string_view kEchoPage = R"(<!doctype html><html><body><script type="module">
import { Call, Events } from "/wails/runtime.js";
const got = [];
Events.On("t:text", (ev) => {
  got.push(ev.data);
  if (ev.data.last) Call.ByName("T.Got", got);
});
Call.ByName("T.Ready");
</script></body></html>)";

// Events reach the page as data, whatever text they hold: what could end a script or a
// line in one, what is no text at all (replaced, never the event lost), and a large one.
TEST(ShellGui, EventsReachThePageWithAnyText) {
  AssetTable assets({{"/index.html", kEchoPage}});
  auto app = NewApp(assets);
  ASSERT_TRUE(app);
  Watchdog dog(*app);
  // Each pair is the text sent and the text expected back. They differ only for the invalid UTF-8
  // case, where each of the two bad bytes becomes its own U+FFFD. The text with a NUL gives its
  // length, 3 + 1 + 3 = 7, because a plain C string would stop at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\u2028b\u2029c", "a\u2028b\u2029c"},
      {"</script><script>x()</script>", "</script><script>x()</script>"},
      {"\")]);throw 1;//\\", "\")]);throw 1;//\\"},
      {std::string("nul\0end", 7), std::string("nul\0end", 7)},
      {"词 😀", "词 😀"},
      {"bad\xff\xfe", "bad\uFFFD\uFFFD"},
      {std::string(1 << 20, 'x'), std::string(1 << 20, 'x')},
  };
  Mutex mu;
  Json got;
  ASSERT_TRUE(app->Bindings().Register("T.Ready", [&](const Json&) -> Result<Json> {
    for (size_t i = 0; i < cases.size(); ++i)
      app->Emit("t:text", Json{{"i", i}, {"text", cases[i].first}, {"last", i + 1 == cases.size()}});
    return Json(nullptr);
  }));
  ASSERT_TRUE(app->Bindings().Register("T.Got", [&](const Json& args) -> Result<Json> {
    MutexLock lk(mu);
    got = args.at(0);
    app->Quit();
    return Json(nullptr);
  }));
  WindowOptions wo;
  wo.name = "echo";
  wo.width = 400;
  wo.height = 300;
  ASSERT_TRUE(app->NewWindow(wo));
  app->Run();
  MutexLock lk(mu);
  // Must be fatal, as the loop below indexes by case. The dump is cut to 300 characters because
  // the last text alone has 1,048,576.
  ASSERT_EQ(got.size(), cases.size()) << got.dump().substr(0, 300);
  for (size_t i = 0; i < cases.size(); ++i) {
    // The index travels with the event, so this checks the order of arrival as well as the
    // content.
    EXPECT_EQ(got[i]["i"], i);
    EXPECT_EQ(got[i]["text"].get<std::string>(), cases[i].second) << "case " << i;
  }
}

// The first call is deliberately not awaited before the fetch: the request for /called shows that
// the script ran and made its call while the answer was still pending.
constexpr std::string_view kEarlyCallPage = R"(<!doctype html><html><body><script type="module">
import { Call } from "/wails/runtime.js";
const answer = Call.ByName("T.Early");
fetch("/called");
Call.ByName("T.Done", await answer);
</script></body></html>)";

// The page loads while the program still builds what its calls need; its calls are
// answered once the loop runs, by bindings registered meanwhile.
TEST(ShellGui, PagesLoadWhileServedAndCallsWaitForTheLoop) {
  AssetTable assets({{"/index.html", kEarlyCallPage}});
  AppOptions o = Options();
  o.assets = &assets;
  std::promise<void> called;
  std::atomic<bool> calledOnce = false;
  o.middleware.push_back([&](Handler next) -> Handler {
    return [&, next](const Request& req, Response& res) {
      // exchange returns the old value, so only the first such request sets the promise; setting
      // it twice would throw.
      if (req.path == "/called" && !calledOnce.exchange(true)) called.set_value();
      next(req, res);
    };
  });
  auto app = NewApp(o);
  ASSERT_TRUE(app);
  WindowOptions wo;
  wo.name = "early";
  wo.width = 400;
  wo.height = 300;
  wo.hidden = true;
  ASSERT_TRUE(app->NewWindow(wo));
  // The loop is not running yet. Waiting here for /called proves that the page loaded and its
  // script ran during this phase, before T.Early was registered.
  app->ServePagesWhile([&] {
    if (called.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      ADD_FAILURE() << "the page did not load while served";
  });
  ASSERT_TRUE(app->Bindings().Register("T.Early", [](const Json&) -> Result<Json> { return Json("late"); }));
  Json done;
  ASSERT_TRUE(app->Bindings().Register("T.Done", [&](const Json& args) -> Result<Json> {
    done = args;
    app->Quit();
    return Json(nullptr);
  }));
  // Started only now because the serving phase above has its own 30 second limit.
  Watchdog dog(*app, std::chrono::seconds(30));
  app->Run();
  EXPECT_EQ(done, Json::array({"late"}));
}

// A frame of another origin that posts calls to the runtime in every fetch mode
// a page may use without a preflight, then tells the page holding it.
std::string HostileFrame(const std::string& kind) {
  // Makes three attempts, which the test later counts. A no-cors request cannot carry a JSON
  // content type, so that header is dropped, and a POST with a plain string body needs no
  // preflight. allSettled makes the frame report to its parent even when the fetches are rejected.
  return R"(<!doctype html><script>
const body = JSON.stringify({ kind: "call", name: "T.Hit", args: [")" +
         kind + R"("] });
const url = "wails://localhost/wails/runtime";
Promise.allSettled([
  fetch(url, { method: "POST", mode: "no-cors", body }),
  fetch(url, { method: "POST", mode: "no-cors", headers: { "Content-Type": "application/json" }, body }),
  fetch(url, { method: "POST", body }),
]).then(() => parent.postMessage(")" +
         kind + R"(", "*"));
</script>)";
}

// Our page: its own call first, then the three frames; the report comes last.
std::string FramedPage(const std::string& httpFrame) {
  // Two entries are document text and the third is a URL. The text contains closing script tags,
  // which would end the surrounding script if written out raw, hence JsonForScript below.
  Json frames{{"data", HostileFrame("data")}, {"srcdoc", HostileFrame("srcdoc")}, {"http", httpFrame}};
  // The awaited "own" call shows that the page itself is served before any frame exists. The
  // srcdoc frame is sandboxed without allow-same-origin, which gives it an opaque origin. Names
  // are sorted so the report does not depend on which frame finishes first.
  return R"(<!doctype html><html><body>
<script type="module">
import { Call } from "/wails/runtime.js";
const frames = )" +
         JsonForScript(frames) + R"(;
const done = new Set();
window.addEventListener("message", (ev) => {
  done.add(String(ev.data));
  if (done.size === 3) Call.ByName("T.Report", [...done].sort());
});
await Call.ByName("T.Hit", "own");
for (const [kind, src] of Object.entries(frames)) {
  const f = document.createElement("iframe");
  if (kind === "srcdoc") {
    f.sandbox = "allow-scripts";
    f.srcdoc = src;
  } else if (kind === "data") {
    f.src = "data:text/html," + encodeURIComponent(src);
  } else {
    f.src = src;
  }
  document.body.append(f);
}
</script></body></html>)";
}

TEST(ShellGui, RuntimeCallsFromFramesOfOtherOriginsAreRefused) {
  httplib::Server http;
  // The system picks a free port, which must be known before the page that links to it is built.
  int port = http.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  http.Get("/frame", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(HostileFrame("http"), "text/html");
  });
  std::thread server([&] { http.listen_after_bind(); });
  // Stops the server and joins its thread on every way out, including a fatal assertion;
  // destroying a std::thread that is still joinable would terminate the process.
  struct Stop {
    httplib::Server& s;
    std::thread& t;
    ~Stop() {
      s.stop();
      t.join();
    }
  } stop{http, server};

  std::string page = FramedPage("http://127.0.0.1:" + std::to_string(port) + "/frame");
  AssetTable assets({{"/index.html", page}});
  AppOptions o = Options();
  o.assets = &assets;
  // Shared by the middleware and both bindings, which may run on different threads.
  Mutex mu;
  // Which documents the runtime requests came from, so the test knows the frames did try.
  std::map<std::string, int> tries;
  o.middleware.push_back([&](Handler next) -> Handler {
    return [&, next](const Request& req, Response& res) {
      if (req.path == "/wails/runtime") {
        std::string from = req.headers.Get("Referer");
        MutexLock lk(mu);
        ++tries[from.starts_with("data:") ? "data" : from.starts_with("http:") ? "http" : from];
      }
      next(req, res);
    };
  });
  auto app = NewApp(o);
  ASSERT_TRUE(app);
  Watchdog dog(*app, std::chrono::seconds(30));
  std::vector<std::string> hits;
  Json report;
  ASSERT_TRUE(app->Bindings().Register("T.Hit", [&](const Json& args) -> Result<Json> {
    MutexLock lk(mu);
    hits.push_back(args.at(0).get<std::string>());
    return Json(nullptr);
  }));
  ASSERT_TRUE(app->Bindings().Register("T.Report", [&](const Json& args) -> Result<Json> {
    MutexLock lk(mu);
    report = args.at(0);
    app->Quit();
    return Json(nullptr);
  }));
  WindowOptions wo;
  wo.name = "framed";
  wo.width = 400;
  wo.height = 300;
  ASSERT_TRUE(app->NewWindow(wo));
  app->Run();
  MutexLock lk(mu);
  EXPECT_EQ(report, (Json::array({"data", "http", "srcdoc"})));
  EXPECT_EQ(hits, std::vector<std::string>{"own"});
  // The page makes two calls, T.Hit and T.Report, and each frame makes three. Without this count,
  // an empty list of foreign hits could also mean that the frames never tried.
  EXPECT_EQ(tries,
            (std::map<std::string, int>{{"wails://localhost/", 2}, {"data", 3}, {"about:srcdoc", 3}, {"http", 3}}));
}

// Children of this process whose name starts with `prefix`.
std::vector<pid_t> ChildrenNamed(std::string_view prefix) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename().string();
    // Only the numeric entries of /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The name may itself contain parentheses or spaces, so it ends at the last closing one.
    auto open = stat.find('('), close = stat.rfind(')');
    // A process can end between the listing and the read, which leaves an empty text.
    if (open == std::string::npos || close == std::string::npos) continue;
    // Skips the parenthesis and the space. From "812 (WebKitWebProces) S 700" the name is
    // WebKitWebProces, the state S and the parent 700.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // Zombies have already exited and only wait to be reaped, so they are not counted.
    if (state != 'Z' && parent == ::getpid() && stat.substr(open + 1, close - open - 1).starts_with(prefix))
      found.push_back(std::stoi(pid));
  }
  return found;
}

// Each window's page reports which window it is through its own bridge.
constexpr std::string_view kWhichPage = R"(<!doctype html><html><body><script type="module">
import { Call } from "/wails/runtime.js";
Call.ByName("T.Here", new URLSearchParams(location.search).get("w"));
</script></body></html>)";

TEST(ShellGui, WindowsShareOneWebProcessAndEachKeepsItsBridge) {
  AssetTable assets({{"/index.html", kWhichPage}});
  auto app = NewApp(assets);
  ASSERT_TRUE(app);
  Watchdog dog(*app);
  // Earlier tests' processes may still be on their way out.
  const auto earlier = ChildrenNamed("WebKitWebProces");
  Mutex mu;
  std::set<std::string> here;
  ASSERT_TRUE(app->Bindings().Register("T.Here", [&](const Json& args) -> Result<Json> {
    MutexLock lk(mu);
    here.insert(args.at(0).get<std::string>());
    // A set ignores repeats, so the loop ends only when three different windows have reported.
    if (here.size() == 3) app->Quit();
    return Json(nullptr);
  }));
  for (std::string name : {"main", "pet", "details"}) {
    WindowOptions wo;
    wo.name = name;
    wo.url = "/index.html?w=" + name;
    wo.width = 300;
    wo.height = 200;
    // Two of the three windows are never shown, so the test also requires hidden windows to load
    // their pages.
    wo.hidden = name != "main";
    ASSERT_TRUE(app->NewWindow(wo));
  }
  app->Run();
  {
    MutexLock lk(mu);
    EXPECT_EQ(here, (std::set<std::string>{"main", "pet", "details"}));
  }
  auto now = ChildrenNamed("WebKitWebProces");
  // Leaves only the processes started since the snapshot; three windows must have added just one.
  std::erase_if(now, [&](pid_t p) { return std::ranges::find(earlier, p) != earlier.end(); });
  EXPECT_EQ(now.size(), 1u);
}

// A window made for its page later loads none until SetURL names it. Made first, so that
// nothing else would hold its load back.
TEST(ShellGui, AWindowMadeForItsPageLaterLoadsItOnlyAtSetURL) {
  // The main window's page reports first. Its handler checks that the other window has no page yet
  // and then calls SetURL, and the report from that second page quits.
  AssetTable assets({{"/index.html", kWhichPage}});
  auto app = NewApp(assets);
  ASSERT_TRUE(app);
  Watchdog dog(*app);
  WindowOptions lo;
  lo.name = "later";
  lo.url = "/index.html?w=later";
  lo.hidden = true;
  lo.pageLater = true;
  auto later = app->NewWindow(lo);
  ASSERT_TRUE(later);
  Mutex mu;
  std::vector<std::string> here;
  std::optional<std::string> uriBeforeSetURL;
  ASSERT_TRUE(app->Bindings().Register("T.Here", [&](const Json& args) -> Result<Json> {
    const auto name = args.at(0).get<std::string>();
    {
      // Released before InvokeSync below, which blocks until the main thread has run a callback
      // that takes the same mutex; holding it would deadlock.
      MutexLock lk(mu);
      here.push_back(name);
    }
    if (name == "main") {
      // Bound calls run on worker threads, while the web view may be used only on the main thread.
      app->InvokeSync([&] {
        const char* uri = webkit_web_view_get_uri(static_cast<WebKitWebView*>((*later)->NativeWebView()));
        MutexLock lk(mu);
        // Null, meaning nothing was loaded, is stored as an empty string, so an unset optional
        // still means that this check never ran.
        uriBeforeSetURL = uri ? uri : "";
      });
      (*later)->SetURL("/index.html?w=later");
    } else {
      app->Quit();
    }
    return Json(nullptr);
  }));
  WindowOptions mo;
  mo.name = "main";
  mo.url = "/index.html?w=main";
  mo.hidden = true;
  ASSERT_TRUE(app->NewWindow(mo));
  app->Run();
  MutexLock lk(mu);
  // One report each, in this order: an early load of the second page would add an entry or change
  // the order.
  EXPECT_EQ(here, (std::vector<std::string>{"main", "later"}));
  EXPECT_EQ(uriBeforeSetURL, std::optional<std::string>("")) << "no page before SetURL";
}

// The app's pages never navigate away: their context keeps none of a browser's caches.
TEST(ShellGui, AppPagesKeepNoBrowserCaches) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  WindowOptions wo;
  wo.name = "main";
  wo.hidden = true;
  auto w = app->NewWindow(wo);
  ASSERT_TRUE(w);
  auto* view = static_cast<WebKitWebView*>((*w)->NativeWebView());
  ASSERT_NE(view, nullptr);
  // The cache model belongs to the web context, not the view, so it is read through the view's
  // context.
  EXPECT_EQ(webkit_web_context_get_cache_model(webkit_web_view_get_context(view)), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The window's start-up work runs before the app goes: left queued, it would run in the next test's loop.
  app->InvokeAsync([&] { app->Quit(); });
  app->Run();
}

// Window messages leave only from the top frame's own script world: "ready" posted on
// the page's channel, by the page or by a frame inside it, runs no ready hook.
TEST(ShellGui, WindowMessagesFromThePageOrItsFramesAreDropped) {
  // The page posts once and the frame three times, and n ends at 3 only if no post threw. The half
  // second wait gives a wrongly accepted message time to reach the hook before the report. The
  // backslash in the inner closing tag keeps the HTML parser from ending the outer script there;
  // the template literal drops it.
  const std::string page = R"(<!doctype html><body><script type="module">
import { Call } from "/wails/runtime.js";
const channel = window.webkit.messageHandlers.external;
channel.postMessage("ready");
window.addEventListener("message", async (ev) => {
  await new Promise((r) => setTimeout(r, 500));
  Call.ByName("T.Report", [typeof channel.postMessage, String(ev.data)]);
});
const f = document.createElement("iframe");
f.srcdoc = `<script>
let n = 0;
for (; n < 3; n++) window.webkit.messageHandlers.external.postMessage("ready");
parent.postMessage("posted " + n, "*");
<\/script>`;
document.body.append(f);
</script></body>)";
  AssetTable assets({{"/index.html", page}});
  auto app = NewApp(assets);
  ASSERT_TRUE(app);
  Watchdog dog(*app);
  std::atomic<int> ready{0};
  Json report;
  ASSERT_TRUE(app->Bindings().Register("T.Report", [&](const Json& args) -> Result<Json> {
    report = args.at(0);
    app->Quit();
    return Json(nullptr);
  }));
  WindowOptions wo;
  wo.name = "messages";
  wo.width = 300;
  wo.height = 200;
  auto w = app->NewWindow(wo);
  ASSERT_TRUE(w);
  (*w)->OnRuntimeReady([&] { ++ready; });
  app->Run();
  // The page's channel is still there for the front end to find.
  EXPECT_EQ(report, (Json::array({"function", "posted 3"})));
  // The one count is the runtime's own signal; any of the four posted messages getting through
  // would raise it.
  EXPECT_EQ(ready.load(), 1);
}

}  // namespace
}  // namespace kyn::shell
