// The browser host over the real WebKitGTK engine, in a window on a virtual display.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"
#include "browserhost/host.h"
#include "browserhost/local_files.h"
#include "browserhost/native_test_window.h"
#include "browserhost/native_wk.h"
#include "browserhost/webkit_engine.h"

namespace kyn::browserhost {
namespace {

namespace fs = std::filesystem;
using testing::Window;

// Runs fn on the thread that iterates GTK's default main context and blocks until it has finished.
// GTK and WebKit objects may be touched only there, while the tests run on a worker. An empty fn
// is useful too: it returns after work queued earlier at the same priority has run. A test that is
// holding the main thread must not call this, because it would wait for itself.
void OnMain(std::function<void()> fn) {
  struct Job {
    std::function<void()> fn;
    Mutex mu;
    std::condition_variable cv;
    bool done = false;
  } job{std::move(fn)};
  g_main_context_invoke(
      nullptr,
      [](gpointer p) {
        auto* j = static_cast<Job*>(p);
        j->fn();
        // The flag is set and the waiter notified with the lock held, because job lives on the
        // waiting thread's stack. Without the lock the waiter could see done, return and destroy
        // the condition variable before notify_all was finished with it.
        MutexLock lk(j->mu);
        j->done = true;
        j->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      &job);
  MutexLock lk(job.mu);
  lk.Wait(job.cv, [&]() KYN_REQUIRES(job.mu) { return job.done; });
}

// The page most tests act on. Its green background tells the tab from the blue app view in the
// pixel checks. Key events are recorded in the capture phase as type:key:keyCode:modifiers:target,
// so Enter in the name field reads "keydown:Enter:13::name". The counters show how often a click,
// input or change event fired, and armLate adds an element after 400 ms for the wait command to
// find.
const char* kFixture = R"(<!doctype html><html><head><title>Fixture</title>
<style>body{margin:0;background:#2da44e} #hov{height:40px}</style></head><body>
<form id="f"><input id="name"><textarea id="notes"></textarea>
<button id="btn" type="button" onclick="window.clicked=(window.clicked||0)+1">Go</button></form>
<select id="colour"><option value="red">Red</option><option value="green">Green</option><option value="blue"> Blue </option></select>
<select id="multi" multiple><option value="a">A</option><option value="b">B</option><option value="c">C</option></select>
<div id="scroller" style="height:100px;overflow:auto"><div style="height:2000px"><p id="deep" style="margin-top:1500px">deep</p></div></div>
<p id="hov" onmouseover="this.dataset.hovered='yes'">hover me</p>
<div style="height:3000px"></div>
<script>
window.events=[];
['keydown','keyup'].forEach(function(t){document.addEventListener(t,function(e){
  events.push(t+':'+e.key+':'+e.keyCode+':'+(e.ctrlKey?'C':'')+(e.shiftKey?'S':'')+':'+(e.target.id||e.target.tagName));},true);});
document.getElementById('name').addEventListener('input',function(){window.inputs=(window.inputs||0)+1;});
document.getElementById('colour').addEventListener('change',function(){window.colourChanged=(window.colourChanged||0)+1;});
window.armLate=function(){setTimeout(function(){var d=document.createElement('div');d.id='late';
  d.textContent='arrived late';document.body.appendChild(d);},400);return 'armed';};
</script></body></html>)";

// A TCP socket bound to a free loopback port, and that port's http address; -1 on failure.
int boundLoopback(std::string& url) {
  // The port in addr is left at zero, so the kernel picks a free one and getsockname reads it
  // back. The socket is bound but not listening: a caller that wants connections must call listen,
  // and one that closes the socket is left with a port that was free a moment ago. The caller owns
  // the descriptor.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  return fd;
}

// One browser host over a real WebKit engine, with its own temporary directory. The directory
// holds "ws", the single file root, and "profile" beside it, so a file written directly into dir
// lies outside the workspace. The constructor only prepares the host; a test calls start or
// startWithTab itself, which lets it set bounds or count processes first.
class Browser {
 public:
  explicit Browser(WebKitGtkEngine::Options o = {}) {
    fs::create_directories(dir / "ws");
    std::ofstream(dir / "ws" / "fixture.html") << kFixture;
    auto e = std::make_unique<WebKitGtkEngine>(o);
    // The raw pointer is taken before ownership moves into the host. It lets tests ask the engine
    // directly, past the host's checks, and it is valid only as long as the host keeps the engine.
    engine = e.get();
    host = NewWithEngine(std::move(e));
    host->SetUserDataDir((dir / "profile").string());
    host->SetFileRoots([d = dir] { return std::vector<std::string>{(d / "ws").string()}; });
  }
  ~Browser() { host->Close(); }
  Status start() { return host->Start(reinterpret_cast<uintptr_t>(Window().overlay)); }
  // Started with its first tab open on a blank page, tab-1.
  void startWithTab() {
    ASSERT_TRUE(start());
    auto t = host->CreateTab("about:blank");
    ASSERT_TRUE(t) << t.error().Message();
  }
  Result<Json> cmd(const std::string& action, Json args = Json::object()) {
    Command c;
    c.Action = action;
    c.Args = std::move(args);
    return host->ExecuteCommand(c);
  }
  Result<Json> eval(const std::string& expr) { return cmd("evaluate", {{"expression", expr}}); }
  // Evaluates through the host and unwraps the "value" field. A failed evaluation is recorded as a
  // test failure and gives a null Json, so the comparison in the caller fails as well instead of
  // reading a missing result.
  Json value(const std::string& expr) {
    auto r = eval(expr);
    EXPECT_TRUE(r) << expr << ": " << (r ? "" : r.error().Message());
    return r ? (*r)["value"] : Json();
  }
  std::string fixtureURL() { return fileURLFromPath((dir / "ws" / "fixture.html").string()); }
  void openFixture() {
    auto r = cmd("navigate", {{"url", fixtureURL()}});
    ASSERT_TRUE(r) << r.error().Message();
  }

  // The order of these members matters: dir is initialized from tmp, and destruction runs
  // backwards, so the host is gone before the directory object it worked in.
  kyn::testing::TempDir tmp;
  fs::path dir = tmp.path();
  WebKitGtkEngine* engine = nullptr;
  std::unique_ptr<Host> host;
};

// WebKit's own processes of this test program: the app view's, and the browser's once it has a tab.
std::map<std::string, int> engineProcesses() {
  std::map<std::string, int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The line has the form "pid (name) state ppid". The name may itself contain parentheses, so
    // its end is the last ')' on the line, and the fields after it start two characters further
    // on.
    auto close = line.rfind(')'), open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    std::string name = line.substr(open + 1, close - open - 1);
    // Zombies are left out: a process of an earlier test that has ended but was not yet reaped
    // would otherwise change the count.
    if (ppid == ::getpid() && name.starts_with("WebKit") && state != "Z") ++out[name];
  }
  EXPECT_GT(out["WebKitWebProces"], 0) << "not even the app view's web process was found";
  return out;
}

// A window where the browser is never used runs none of its engine: the start registers the
// host and its first tab brings up the web and network processes.
TEST(WebKitEngine, TheEngineStartsWithTheFirstTabAndNotBefore) {
  Browser b;
  const auto before = engineProcesses();
  ASSERT_TRUE(b.start());
  auto s = b.host->State();
  EXPECT_TRUE(s.Running);
  EXPECT_TRUE(b.host->Ready());
  EXPECT_EQ(s.Backend, "webkit");
  EXPECT_TRUE(s.Tabs.empty());
  // The first four numbers are x, y, width and height in the window. They are sent while no tab
  // exists, and the end of the test checks that the first tab is shown all the same.
  ASSERT_TRUE(b.host->SyncBounds({120, 90, 400, 300, true, 1, 1}));
  OnMain([] {});  // whatever the start queued on the main thread has run
  EXPECT_EQ(engineProcesses(), before);
  EXPECT_EQ(b.cmd("tabs")->at("tabs").size(), 0u) << "reading the tabs opened one";
  EXPECT_EQ(engineProcesses(), before);

  // The agent's first page command opens tab-1 and the engine with it.
  auto r = b.cmd("navigate", {{"url", b.fixtureURL()}});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["phase"], "ready");
  EXPECT_EQ((*r)["title"], "Fixture");
  s = b.host->State();
  ASSERT_EQ(s.Tabs.size(), 1u);
  EXPECT_EQ(s.Tabs[0].ID, "tab-1");
  EXPECT_EQ(s.Title, "Fixture");
  const auto after = engineProcesses();
  for (const char* name : {"WebKitWebProces", "WebKitNetworkPr"}) {  // names as the kernel cuts them
    // Compared with the earlier count and not with a fixed number, since the app view has
    // processes of its own. Exactly one more web process and one more network process must have
    // appeared.
    EXPECT_EQ(after.count(name) ? after.at(name) : 0, (before.count(name) ? before.at(name) : 0) + 1) << name;
  }
  // The frame given before the tab existed is where the tab shows.
  bool shown = false;
  OnMain([&] {
    // The tab's view is found as the web view in the overlay that is not the app's. Mapped means
    // that it is really on screen, not merely added to the overlay. The returned list belongs to
    // the caller, but the widgets in it do not.
    GList* kids = gtk_container_get_children(GTK_CONTAINER(Window().overlay));
    for (GList* k = kids; k; k = k->next)
      if (WEBKIT_IS_WEB_VIEW(k->data) && GTK_WIDGET(k->data) != Window().appView)
        shown = gtk_widget_get_mapped(GTK_WIDGET(k->data));
    g_list_free(kids);
  });
  EXPECT_TRUE(shown);
}

// The old page's last event can reach the engine after a navigation was asked for but
// before the main thread issued it; it must not end the new load's wait.
TEST(WebKitEngine, TheOldPagesLateEventDoesNotEndANewNavigation) {
  Browser b;
  b.startWithTab();
  // The blank page must have finished first, or its own real events could mix with the one this
  // test makes up.
  ASSERT_TRUE(WaitUntil([&] { return b.engine->NavigationState("tab-1")->Phase == "ready"; }));
  ASSERT_TRUE(b.host->SyncBounds({120, 90, 400, 300, true, 1, 1}));  // shown, so its view is in the window
  void* view = nullptr;
  OnMain([&] {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(Window().overlay));
    for (GList* k = kids; k; k = k->next)
      if (WEBKIT_IS_WEB_VIEW(k->data) && GTK_WIDGET(k->data) != Window().appView) view = k->data;
    g_list_free(kids);
  });
  ASSERT_NE(view, nullptr);

  // Hold the main thread so the navigation stays asked for but not issued.
  Mutex mu;
  std::condition_variable cv;
  bool held = false, release = false;
  // This job blocks the main loop inside its callback until release is set. High priority puts it
  // ahead of ordinary idle work. The function object is on the heap because the source outlives
  // this statement, and the last argument deletes it when the source is removed.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>([&] {
        MutexLock lk(mu);
        held = true;
        cv.notify_all();
        lk.Wait(cv, [&]() KYN_REQUIRES(mu) { return release; });
      }),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  {
    MutexLock lk(mu);
    // The navigation may start only after the main thread is known to be stuck; otherwise it could
    // be issued before the hold takes effect and the case would not be tested.
    lk.Wait(cv, [&]() KYN_REQUIRES(mu) { return held; });
  }
  Result<Json> r = Fail("not run");
  // The navigate command waits for the load, so it needs a thread of its own while this one plays
  // the late event.
  std::thread nav([&] { r = b.cmd("navigate", {{"url", b.fixtureURL()}}); });
  // The phase turns to "loading" although the main thread is held, which shows that it is set when
  // the navigation is asked for and not when it is issued. This is the gap in which the old page's
  // event has to be ignored.
  EXPECT_TRUE(
      WaitUntil([&] { return b.engine->NavigationState("tab-1")->Phase == "loading"; }, std::chrono::seconds(10)));
  // Plays the old page's last event by hand, with the real view and the old address. If the engine
  // took it for the new load, the phase would become "ready" and the command would return with the
  // wrong title.
  b.engine->onEvent(view, "loaded", "about:blank", "");
  EXPECT_EQ(b.engine->NavigationState("tab-1")->Phase, "loading");
  {
    MutexLock lk(mu);
    release = true;
  }
  cv.notify_all();
  nav.join();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["title"], "Fixture");
  EXPECT_EQ(b.host->State().Title, "Fixture");
}

TEST(WebKitEngine, EvaluateAnswersValuesAsText) {
  Browser b;
  ASSERT_TRUE(b.start());
  b.openFixture();
  struct Case {
    std::string script;
    std::string want;
  };
  // A string comes back without quotes, an object as compact JSON, and undefined as "null", the
  // same as null itself.
  std::vector<Case> cases = {
      {"1+1", "2"},
      {"undefined", "null"},
      {"null", "null"},
      {"'x'", "x"},
      {"({a:[1,true]})", R"({"a":[1,true]})"},
      {"document.title", "Fixture"},
  };
  for (const auto& c : cases) {
    auto r = b.engine->Evaluate("", c.script);
    ASSERT_TRUE(r) << c.script << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.script;
  }
  auto thrown = b.engine->Evaluate("", "(function(){throw new Error('boom')})()");
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().Message().starts_with("evaluate: ")) << thrown.error().Message();
  // An unknown tab id gives an error and does not fall back to the active tab, which is what the
  // empty id in the calls above stands for.
  EXPECT_EQ(b.engine->Evaluate("tab-9", "1").error().Message(), "标签未就绪");
  // Through the host's wrapper a thrown error is a value.
  auto wrapped = b.eval("nope.x");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ((*wrapped)["value"]["ok"], false);
}

TEST(WebKitEngine, AShortEvaluateTimeLimitFailsCleanly) {
  Browser b(WebKitGtkEngine::Options{.evaluateTimeoutMs = 300});
  b.startWithTab();
  auto start = std::chrono::steady_clock::now();
  // The promise is an object and therefore truthy, so && goes on to the function, which keeps the
  // page busy for 1500 ms and then returns 7. That is five times the limit of 300 ms.
  auto r = b.engine->Evaluate(
      "", "new Promise(function(){}) && (function(){var t=Date.now();while(Date.now()-t<1500){}return 7;})()");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "evaluate: JavaScript timed out; execution outcome may be unknown, do not retry automatically");
  // Below the script's 1500 ms, so the call cannot have waited for the script to end, with 900 ms
  // to spare above the limit.
  EXPECT_LT(took, std::chrono::milliseconds(1200));
  // The late answer is dropped; the tab keeps working.
  EXPECT_TRUE(WaitUntil([&] {
    auto again = b.engine->Evaluate("", "40+2");
    return again && *again == "42";
  }));
}

TEST(WebKitEngine, PageActionsDoWhatTheAgentAsked) {
  Browser b;
  ASSERT_TRUE(b.start());
  b.openFixture();

  auto click = b.cmd("click", {{"selector", "#btn"}});
  ASSERT_TRUE(click) << click.error().Message();
  EXPECT_EQ(b.value("window.clicked"), 1);
  auto missing = b.cmd("click", {{"selector", "#nothing"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), R"(click 失败: {"ok":false,"error":"not found"})");
  EXPECT_FALSE(b.cmd("click", {{"x", 0}, {"y", 0}}));  // the origin is never clicked

  // An empty text gives way to value, and submit is accepted as the string "1". Submitting shows
  // up as an Enter press and release on the field, and the whole text arrives as a single input
  // event.
  auto typed = b.cmd("fill", {{"selector", "#name"}, {"text", ""}, {"value", "abc"}, {"submit", "1"}});
  ASSERT_TRUE(typed) << typed.error().Message();
  EXPECT_EQ(b.value("document.getElementById('name').value"), "abc");
  EXPECT_EQ(b.value("window.inputs"), 1);
  EXPECT_EQ(b.value("events.join(',')"), "keydown:Enter:13::name,keyup:Enter:13::name");
  ASSERT_TRUE(b.cmd("type", {{"selector", "#notes"}, {"text", "line 1\nline 2"}}));
  EXPECT_EQ(b.value("document.getElementById('notes').value"), "line 1\nline 2");
  // Unlike click, type succeeds as a command when nothing matches; the page's refusal is found in
  // "raw".
  auto typeMissing = b.cmd("type", {{"selector", "#nothing"}, {"text", "x"}});
  ASSERT_TRUE(typeMissing);
  EXPECT_EQ((*typeMissing)["raw"], R"({"ok":false,"error":"not found"})");

  // Clears the log between key checks. The comma expression returns 0, so the new array is not
  // sent back as the result.
  b.value("(window.events=[], 0)");
  ASSERT_TRUE(b.cmd("press_key", {{"keys", "Ctrl+Shift+K"}}));
  // No target given: the element that last took a value gets the keys.
  EXPECT_EQ(b.value("events.join(',')"),
            "keydown:Control:17:CS:notes,keydown:Shift:16:CS:notes,keydown:K:75:CS:notes,keyup:K:75:CS:notes,"
            "keyup:Shift:16:CS:notes,keyup:Control:17:CS:notes");
  b.value("(window.events=[], 0)");
  ASSERT_TRUE(b.cmd("press_key", {{"key", "space"}, {"selector", "#name"}}));
  EXPECT_EQ(b.value("events.join(',')"), "keydown: :32::name,keyup: :32::name");
  EXPECT_FALSE(b.cmd("press_key", {{"keys", "Ctrl+"}}));

  ASSERT_TRUE(b.cmd("scroll", {{"selector", "#btn"}}));  // back near the top
  double top = b.value("window.scrollY").get<double>();
  ASSERT_TRUE(b.cmd("scroll", {{"dy", 300}}));
  EXPECT_EQ(b.value("window.scrollY").get<double>(), top + 300);
  // With both given, y is used and dy is not: the page moves by 100 from top + 300 to top + 400.
  // It also shows that y is a distance here, not a position.
  ASSERT_TRUE(b.cmd("scroll", {{"y", 100}, {"dy", 300}}));
  EXPECT_EQ(b.value("window.scrollY").get<double>(), top + 400);
  ASSERT_TRUE(b.cmd("scroll", {{"selector", "#deep"}}));
  // The target sits about 1500 px down inside a box 100 px high, so bringing it into view has to
  // move that inner box and not just the page.
  EXPECT_GT(b.value("document.getElementById('scroller').scrollTop").get<double>(), 1000);

  ASSERT_TRUE(b.cmd("hover", {{"selector", "#hov"}}));
  EXPECT_EQ(b.value("document.getElementById('hov').dataset.hovered"), "yes");

  // Options match by value or by label, with the label's outer spaces ignored: "Blue" finds " Blue
  // ". This list holds one choice, so the last match stays selected although both are reported,
  // and change fires once.
  auto sel = b.cmd("select", {{"selector", "#colour"}, {"values", {"Red", "Blue"}}});
  ASSERT_TRUE(sel) << sel.error().Message();
  EXPECT_EQ(b.value("document.getElementById('colour').value"), "blue");
  EXPECT_EQ(ParseJson((*sel)["raw"].get<std::string>())->at("selected"), Json({"red", "blue"}));
  EXPECT_EQ(b.value("window.colourChanged"), 1);
  ASSERT_TRUE(b.cmd("select", {{"selector", "#multi"}, {"values", {"a", "C"}}}));
  EXPECT_EQ(b.value("Array.from(document.getElementById('multi').selectedOptions).map(o=>o.value).join()"), "a,c");
  auto none = b.cmd("select", {{"selector", "#colour"}, {"values", {"purple"}}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), R"(select 失败: {"ok":false,"error":"no match","missing":["purple"]})");
  EXPECT_FALSE(b.cmd("select", {{"selector", "#name"}, {"value", "x"}}));  // not a select

  EXPECT_EQ(b.value("armLate()"), "armed");
  auto started = std::chrono::steady_clock::now();
  auto late = b.cmd("wait", {{"selector", "#late"}, {"timeout_ms", 5000}});
  ASSERT_TRUE(late) << late.error().Message();
  // The element comes 400 ms after armLate ran, but the clock starts only once that call has
  // returned, so 250 ms leaves room for the round trip. A shorter time would mean that wait
  // returned before the element could exist.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  ASSERT_TRUE(b.cmd("wait", {{"text", "arrived late"}}));
  auto notThere = b.cmd("wait", {{"text", "never shown"}, {"timeout_ms", 50}});
  ASSERT_FALSE(notThere);
  // The requested 50 ms is raised to 200 ms, and the message names the limit that was really used.
  EXPECT_EQ(notThere.error().Message(), "wait text \"never shown\": 超时 200ms");
  // An invalid selector is reported as an evaluation error at once, not polled until the time runs
  // out.
  auto bad = b.cmd("wait", {{"selector", "##"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("wait selector \"##\": evaluate: ")) << bad.error().Message();
}

// Reads four bytes as a big-endian number, the order PNG uses: 0, 0, 1, 144 gives 256 + 144 = 400.
// Each byte passes through uint8_t first, or values above 127 could be sign-extended. The caller
// must make sure that offset + 4 bytes exist.
int pngSize(const std::string& png, int offset) {
  auto u = [&](int i) { return uint32_t(uint8_t(png[size_t(offset + i)])); };
  return int(u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3));
}

TEST(WebKitEngine, TabShownOverTheAppAtItsBoundsAndCaptured) {
  Browser b;
  // Sent before the start this time, so the host has to keep the frame until there is a tab. The
  // tab then covers x from 120 to 520 and y from 90 to 390, which the points below are chosen
  // around.
  ASSERT_TRUE(b.host->SyncBounds({120, 90, 400, 300, true, 1, 1}));
  ASSERT_TRUE(b.start());
  b.openFixture();
  OnMain([] {});  // the queued frame is applied

  // The window: the app's blue around the tab's green, placed at the frame. The page paints
  // in its own time: the window is looked at until the tab shows, then checked whole.
  GdkPixbuf* shot = nullptr;
  // Replaces the last picture with a new one, on the main thread because it reads a GDK window.
  // The reference in shot belongs to the test, so the older picture is dropped here and the final
  // one at the end.
  auto grab = [&] {
    OnMain([&] {
      if (shot) g_object_unref(shot);
      GdkWindow* gw = gtk_widget_get_window(Window().window);
      shot = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    });
    return shot != nullptr;
  };
  auto pixel = [&](int x, int y) {
    // Rows may be padded, so a row is found by the stride and not by width times channels; only
    // the pixel within the row uses the channel count.
    int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* p = gdk_pixbuf_read_pixels(shot) + y * stride + x * n;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Loose limits around the two page colours, green (45, 164, 78) and blue (31, 111, 235), leave
  // room for small differences in rendering and still cannot both hold for one pixel.
  auto isGreen = [](std::array<int, 3> c) { return c[1] > 120 && c[0] < 100 && c[2] < 120; };
  auto isBlue = [](std::array<int, 3> c) { return c[2] > 180 && c[0] < 80; };
  WaitUntil([&] { return grab() && isGreen(pixel(500, 370)); }, std::chrono::seconds(10));

  auto cap = b.cmd("capture");
  ASSERT_TRUE(cap) << cap.error().Message();
  auto png = b.engine->CapturePNG("");
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 24u);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  // In a PNG the width is at byte 16 and the height at byte 20: 8 bytes of signature, then 4 of
  // chunk length and 4 of chunk name come before them. The capture is the tab's 400 by 300, not
  // the whole window.
  EXPECT_EQ(pngSize(*png, 16), 400);
  EXPECT_EQ(pngSize(*png, 20), 300);

  ASSERT_NE(shot, nullptr);
  // The leading :: is needed, because inside this namespace a plain "testing" finds
  // kyn::browserhost::testing and not GoogleTest.
  std::string out = ::testing::TempDir() + "browser-tab-over-app.png";
  if (const char* d = std::getenv("KYN_SCREENSHOT_DIR")) out = std::string(d) + "/browser-tab-over-app.png";
  gdk_pixbuf_save(shot, out.c_str(), "png", nullptr, nullptr);
  EXPECT_TRUE(isBlue(pixel(60, 400))) << "app left of the tab";
  EXPECT_TRUE(isBlue(pixel(600, 200))) << "app right of the tab";
  EXPECT_TRUE(isBlue(pixel(300, 450))) << "app below the tab";
  EXPECT_TRUE(isGreen(pixel(500, 370))) << "tab near its bottom-right corner";
  EXPECT_TRUE(isGreen(pixel(510, 200))) << "tab inside its right edge";
  EXPECT_TRUE(isBlue(pixel(530, 200))) << "app just right of the tab";
  g_object_unref(shot);

  // Hidden tabs leave the overlay.
  ASSERT_TRUE(b.host->SyncBounds({120, 90, 7, 300, true, 1, 2}));
  OnMain([&] {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(Window().overlay));
    EXPECT_EQ(g_list_length(kids), 1u);
    g_list_free(kids);
  });
}

// The browser's own engine processes must not start while the app's page beside them
// is still loading, even when a tab is asked for: they would take the CPU that page's
// first paint waits for.
TEST(WebKitEngine, StartWaitsForTheAppPageToLoad) {
  // A server that takes the connection and never answers keeps the app page loading.
  std::string silent;
  int fd = boundLoopback(silent);
  ASSERT_GE(fd, 0);
  // Nothing calls accept. The kernel completes the connection from the backlog, so the app view is
  // connected and goes on waiting for an answer.
  ASSERT_EQ(::listen(fd, 4), 0);
  auto* app = WEBKIT_WEB_VIEW(Window().appView);
  auto overlayChildren = [] {
    int n = 0;
    OnMain([&] {
      GList* all = gtk_container_get_children(GTK_CONTAINER(Window().overlay));
      n = int(g_list_length(all));
      g_list_free(all);
    });
    return n;
  };
  const int before = overlayChildren();
  // Collects log text so that the test can see the browser begin to wait. The lock is needed
  // because lines are written by other threads while this one searches.
  struct Lines : log::Sink {
    Mutex mu;
    std::string text;
    void Write(std::string_view line) override {
      MutexLock lk(mu);
      text += line;
    }
    bool Has(std::string_view key) {
      MutexLock lk(mu);
      return text.find(key) != std::string::npos;
    }
  };
  auto lines = std::make_shared<Lines>();
  const log::Level level = log::CurrentLevel();
  log::SetSink(lines);
  log::SetLevel(log::Level::Debug);
  // The app page is put back into loading before the browser starts, since it had finished long
  // ago for the earlier tests.
  OnMain([&] { webkit_web_view_load_uri(app, silent.c_str()); });

  Browser b;
  ASSERT_TRUE(b.start());
  std::atomic<bool> opened = false;
  Result<Tab> result = Fail("not run");
  // CreateTab blocks until the app page has loaded, so it runs on its own thread. The atomic flag
  // may be read at once, but result only after the join.
  std::thread opening([&] {
    result = b.host->CreateTab("about:blank");
    opened = true;
  });
  // Waits for the log line and not for a fixed time, so the next check says that the call is truly
  // waiting and not just that its thread was slow to start. Should the tab open too early, opened
  // ends the wait and the check fails.
  EXPECT_TRUE(WaitUntil([&] { return opened || lines->Has("browser_native.await_app_page"); }));
  EXPECT_FALSE(opened);
  EXPECT_EQ(overlayChildren(), before) << "a tab was made while the app page loaded";

  // The app page loads after all: the browser's first tab opens.
  OnMain([&] { webkit_web_view_load_html(app, testing::kAppPage, "wails://localhost/"); });
  opening.join();
  ::close(fd);
  // The sink and the level are global to the process, so both are put back for the tests that
  // follow.
  log::SetSink(nullptr);
  log::SetLevel(level);
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(b.host->State().Tabs.size(), 1u);
}

TEST(WebKitEngine, AFailedLoadStaysFailed) {
  Browser b;
  b.startWithTab();
  // A port nobody listens on (WebKit turns some well-known ports away differently).
  std::string url;
  int fd = boundLoopback(url);
  // Closing the socket right away leaves an address where a connection is refused, without relying
  // on a fixed port number.
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto r = b.cmd("navigate", {{"url", url}, {"timeout_ms", 20000}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("browser.navigation_failed: ")) << r.error().Message();
  std::vector<std::string> phases;
  b.host->OnState([&](const State& s) { phases.push_back(s.Phase); });
  // WebKitGTK reports a load as finished even after it has failed. This pause gives such a late
  // event time to arrive, and neither the engine's phase nor the states sent to the listener may
  // then turn to "ready".
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(b.engine->NavigationState("tab-1")->Phase, "failed");
  OnMain([] {});
  for (const auto& p : phases) EXPECT_NE(p, "ready");
}

TEST(WebKitEngine, TabsCannotReachTheAppScheme) {
  Browser b;
  b.startWithTab();
  // Asked of the engine itself, past every command's check: the view refuses it.
  ASSERT_TRUE(b.engine->Navigate("tab-1", "wails://localhost/"));
  ASSERT_TRUE(WaitUntil([&] { return b.engine->NavigationState("tab-1")->Phase != "loading"; }));
  EXPECT_EQ(b.engine->NavigationState("tab-1")->Phase, "failed");
  EXPECT_TRUE(b.engine->NavigationState("tab-1")->Error.starts_with("browser.url_not_allowed: "));
  // The refused page's markup must not hold the text that the test program's scheme handler
  // serves. That handler is registered on the default context too, so a tab that shared either
  // context would show it.
  auto body = b.engine->Evaluate("", "document.documentElement.outerHTML");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->find("APP SECRET"), std::string::npos);
  // And the agent is refused before anything loads.
  auto agent = b.cmd("navigate", {{"url", "wails://localhost/"}});
  ASSERT_FALSE(agent);
  EXPECT_TRUE(agent.error().Message().starts_with("browser.url_not_allowed: "));
}

// A workspace page cannot take its tab to a file outside the workspace: not by moving
// itself, not in a frame, not through a new tab of the agent's, nor by the engine being
// asked directly. What the tab shows afterwards never holds the file's text.
TEST(WebKitEngine, NoWayOfLoadingReachesAFileOutsideTheWorkspace) {
  Browser b;
  ASSERT_TRUE(b.start());
  fs::path secret = b.dir / "secret.txt";
  std::ofstream(secret) << "TOP SECRET 7d1f";
  fs::path secretPage = b.dir / "secret.html";
  std::ofstream(secretPage) << "<p>TOP SECRET 7d1f</p>";
  b.openFixture();
  // Looks for the secret in the page's full markup. A failed evaluation counts as not showing it.
  auto shows = [&](const std::string& tab) {
    auto body = b.engine->Evaluate(tab, "document.documentElement.outerHTML");
    return body ? body->find("TOP SECRET") != std::string::npos : false;
  };
  // The refusal arrives after the script has returned, so it is polled for in the tab's navigation
  // state.
  auto refused = [&] {
    return WaitUntil(
        [&] { return b.engine->NavigationState("tab-1")->Error.starts_with("browser.url_not_allowed: "); });
  };
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"the page moves itself", "location.href = " + Json(fileURLFromPath(secretPage.string())).dump()},
      {"a text file", "location.assign(" + Json(fileURLFromPath(secret.string())).dump() + ")"},
      {"a frame", "document.body.appendChild(Object.assign(document.createElement('iframe'), {src: " +
                      Json(fileURLFromPath(secretPage.string())).dump() + "})) && 'added'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Loads the fixture afresh for each case. Otherwise the refusal left by the case before could
    // satisfy the wait at once.
    b.openFixture();
    ASSERT_TRUE(b.eval(c.script)) << c.script;
    ASSERT_TRUE(refused());
    // The tab keeps the address of the workspace page: a refused load must not replace what the
    // tab says it shows.
    EXPECT_EQ(b.engine->NavigationState("tab-1")->URL, b.fixtureURL());
    EXPECT_FALSE(shows("tab-1"));
  }

  // The agent's new tab follows the same rule as its navigate.
  auto tab = b.cmd("tab_new", {{"url", fileURLFromPath(secret.string())}});
  ASSERT_FALSE(tab);
  EXPECT_TRUE(tab.error().Message().starts_with("browser.url_not_allowed: ")) << tab.error().Message();
  EXPECT_EQ(b.host->State().Tabs.size(), 1u);

  // Asked of the engine directly, the view itself refuses.
  auto direct = b.engine->CreateTab(fileURLFromPath(secret.string()));
  ASSERT_TRUE(direct);
  ASSERT_TRUE(WaitUntil([&] { return b.engine->NavigationState(direct->ID)->Phase == "failed"; }));
  EXPECT_FALSE(shows(direct->ID));
}

TEST(WebKitEngine, LocalTextFilesPreviewAndReload) {
  Browser b;
  b.startWithTab();
  fs::path md = b.dir / "ws" / "NOTES.MD";
  std::ofstream(md) << "# first";
  fs::path utf16 = b.dir / "ws" / "wide.txt";
  {
    std::ofstream f(utf16, std::ios::binary);
    // The length is passed explicitly because the data contains zero bytes, which would end it
    // early as a C string: two bytes of mark and two for each of the two letters.
    f.write(
        "\xFF\xFE"
        "h\0"
        "\xE9\0",
        6);  // "hé" in UTF-16LE with its mark
  }
  fs::path bad = b.dir / "ws" / "bad.txt";
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so this is not valid UTF-8,
  // and it carries no mark for another encoding.
  std::ofstream(bad, std::ios::binary) << "\xC3\x28";

  // Polls until the tab has text, since opening a file returns before its page is drawn. If the
  // time runs out it gives the last answer, perhaps empty, and the caller's comparison fails.
  auto text = [&](const std::string& tab) {
    std::string got;
    WaitUntil([&] {
      auto r = b.engine->Evaluate(tab, "document.body ? document.body.innerText : ''");
      got = r ? *r : "";
      return !got.empty() && got != "null";
    });
    return got;
  };
  auto opened = b.host->OpenLocalFiles({md.string(), utf16.string()});
  ASSERT_TRUE(opened.Outcome) << opened.Outcome.error().Message();
  ASSERT_EQ(opened.Tabs.size(), 2u);
  EXPECT_EQ(opened.Tabs[0].ID, "tab-2");
  EXPECT_EQ(text("tab-2"), "# first");
  EXPECT_EQ(text("tab-3"), "hé");

  std::ofstream(md) << "# second";
  // Reload is given no tab, so the one to be read again has to be made active first.
  ASSERT_TRUE(b.host->SwitchTab("tab-2"));
  ASSERT_TRUE(b.cmd("reload"));
  EXPECT_TRUE(WaitUntil([&] { return text("tab-2") == "# second"; }));

  // Opening reports success for a file that exists; the unreadable encoding appears only later, as
  // the failed state of its tab.
  auto failed = b.host->OpenLocalFiles({bad.string()});
  ASSERT_TRUE(failed.Outcome);
  ASSERT_TRUE(WaitUntil([&] { return b.engine->NavigationState("tab-4")->Phase == "failed"; }));
  EXPECT_NE(b.engine->NavigationState("tab-4")->Error.find("text encoding"), std::string::npos);
}

TEST(WebKitEngine, TabTableRules) {
  Browser b;
  b.startWithTab();
  ASSERT_TRUE(b.host->CreateTab(""));
  ASSERT_TRUE(b.host->CreateTab("about:blank"));
  // A bare number counts from zero in the order of the tabs: "1" is the second one, tab-2.
  EXPECT_EQ(b.engine->SwitchTab("1").has_value(), true);
  EXPECT_EQ(b.engine->ActiveTabID(), "tab-2");
  EXPECT_EQ(b.engine->SwitchTab("7").error().Message(), "标签不存在: 7");
  EXPECT_EQ(b.engine->CloseTab("").error().Message(), "标签不存在");
  ASSERT_TRUE(b.engine->CloseTab("tab-2"));  // the active one: the newest remaining takes over
  EXPECT_EQ(b.engine->ActiveTabID(), "tab-3");
  // tab-1 is not the active tab, so closing it leaves tab-3 alone to test the rule for the last
  // one.
  ASSERT_TRUE(b.engine->CloseTab("tab-1"));
  ASSERT_TRUE(b.engine->CloseTab("tab-3"));  // the last tab stays, emptied
  auto tabs = b.engine->Tabs();
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].URL, "about:blank");
  auto pdf = b.cmd("pdf");
  ASSERT_FALSE(pdf);
  EXPECT_TRUE(pdf.error().Message().starts_with("当前宿主不支持 PDF"));
  EXPECT_EQ(b.cmd("cdp", {{"method", "X"}}).error().Message(), "WKWebView 不提供 CDP；请改用 evaluate 或人工接管");
  // Ids are never reused, also after a restart.
  b.host->Close();
  b.startWithTab();
  // Three ids were given out before the close, so the first tab after the restart is tab-4 and not
  // tab-1.
  EXPECT_EQ(b.engine->ActiveTabID(), "tab-4");
}

TEST(WebKitEngine, DropRuleFollowsWhatTheTabShows) {
  EXPECT_TRUE(kynBrowserUsesLocalPreviewDrop(nullptr));
  EXPECT_TRUE(kynBrowserUsesLocalPreviewDrop(""));
  EXPECT_TRUE(kynBrowserUsesLocalPreviewDrop("about:blank"));
  EXPECT_TRUE(kynBrowserUsesLocalPreviewDrop("file:///tmp/a.md"));
  EXPECT_FALSE(kynBrowserUsesLocalPreviewDrop("https://example.org/"));
  // Of the about: addresses tried here only the blank page takes local drops, so the scheme alone
  // does not decide. A tab with no address yet, null or empty, is treated like the blank page.
  EXPECT_FALSE(kynBrowserUsesLocalPreviewDrop("about:srcdoc"));
}

}  // namespace
}  // namespace kyn::browserhost
