/*
 * Tests navigation from the agent's commands down to the address rules, with a FakeEngine in place
 * of a browser and a ManualClock in place of real time. The fixture builds a started host with one
 * blank tab and one file root in a temporary folder. Tests send commands through the host, change
 * the tab's phase on the fake, and count the calls it recorded to show what reached it. The
 * helpers that convert addresses are tested alone, without a host.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"
#include "browserhost/fake_engine.h"
#include "browserhost/host.h"
#include "browserhost/local_files.h"

namespace kyn::browserhost {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngine;

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = std::make_unique<FakeEngine>();
    // Kept before ownership moves to the host, so tests can steer the fake; the pointer is good
    // only while host lives.
    engine = e.get();
    host = NewWithEngine(std::move(e), clock);
    // ws is the single root, so files written elsewhere under root count as outside it.
    fs::create_directories(root / "ws");
    host->SetUserDataDir((root / "profile").string());
    host->SetFileRoots([this] { return std::vector<std::string>{(root / "ws").string()}; });
    engine->addTab("about:blank");
    ASSERT_TRUE(host->Start(1));
  }

  Result<Json> navigate(Json args) {
    Command c;
    c.Action = "navigate";
    c.Args = std::move(args);
    return host->ExecuteCommand(c);
  }
  // Runs a navigate on a thread and moves the injected clock until it returns.
  Result<Json> navigateAdvancing(Json args, std::function<void(int)> eachStep = {}) {
    // The lambda borrows args, which holds because the future is waited for before this function
    // returns, even after the break.
    auto fut = std::async(std::launch::async, [&] { return navigate(args); });
    for (int step = 0; fut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++step) {
      // The clock may move only once the command sleeps on it; moved earlier, the step would pass
      // before the sleep was registered. The second condition covers a command that returns
      // without sleeping.
      if (!WaitUntil([&] {
            return clock.PendingTimers() > 0 || fut.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
          }))
        break;
      if (eachStep) eachStep(step);
      // Matches the 25 ms sleep in waitNavigation, so one step wakes one poll. A phase set in step
      // 3 is read after the fourth advance, at 100 ms.
      clock.Advance(std::chrono::milliseconds(25));
    }
    return fut.get();
  }
  // The temporary stream closes at the end of its statement, so the body is written before the
  // path is returned.
  std::string write(const std::string& rel, const std::string& body = "x") {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << body;
    return p.string();
  }

  // Declared before host and so destroyed after it, since the host is built on this clock.
  ManualClock clock;
  FakeEngine* engine = nullptr;
  std::unique_ptr<Host> host;
  kyn::testing::TempDir tmp;
  // Initialised from tmp, so it must stay below it in the class.
  fs::path root = tmp.path();
};

TEST_F(Navigation, ArgumentsAreCheckedInOrderBeforeAnythingLoads) {
  struct Case {
    Json args;
    std::string error;
  };
  const std::string waitMsg = "，请使用 load、domcontentloaded 或 none";
  const std::string range = "timeout_ms 必须在 1000–120000 之间";
  // The first case is wrong twice and reports the missing url, which pins the order of the checks.
  // The timeouts lie just outside 1000 to 120000, apart from the negative one; 999.9 must not be
  // rounded up to 1000.
  std::vector<Case> cases = {
      {{{"wait", "networkidle"}}, "navigate 缺少 url"},
      {{{"url", ""}}, "navigate 缺少 url"},
      {{{"url", "https://a.example/"}, {"wait", "networkidle"}},
       "browser.wait_unsupported: 原生宿主不支持等待策略 \"networkidle\"" + waitMsg},
      {{{"url", "https://a.example/"}, {"wait", "LOAD"}},
       "browser.wait_unsupported: 原生宿主不支持等待策略 \"LOAD\"" + waitMsg},
      {{{"url", "https://a.example/"}, {"timeout_ms", 999}}, range},
      {{{"url", "https://a.example/"}, {"timeout_ms", 120001}}, range},
      {{{"url", "https://a.example/"}, {"timeout_ms", -5}}, range},
      {{{"url", "https://a.example/"}, {"timeout_ms", 999.9}}, range},
  };
  for (const auto& c : cases) {
    auto r = navigate(c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error().Message(), c.error) << c.args.dump();
  }
  EXPECT_EQ(engine->count("navigate"), 0);
}

TEST_F(Navigation, WaitNoneReturnsAtOnceWithTheRequestedAddress) {
  // 1000 and 120000 are the inclusive ends of the range, zero turns into the default of 30000, and
  // a string is accepted as well. With a wait of none nothing sleeps, so the clock need not be
  // moved.
  for (Json t : {Json(1000), Json(120000), Json(0), Json("x")}) {
    auto r = navigate({{"url", "https://slow.example/a?token=s3cret"}, {"wait", "none"}, {"timeout_ms", t}});
    ASSERT_TRUE(r) << t.dump() << " " << r.error().Message();
    EXPECT_EQ((*r)["requested_url"], "https://slow.example/a?token=s3cret");
    EXPECT_EQ((*r)["navigation_pending"], true);
  }
  // The engine must get the whole address, query included; redaction is for the log line alone.
  EXPECT_EQ(engine->calls().back().arg, "https://slow.example/a?token=s3cret");
}

TEST_F(Navigation, WaitsForTheTabToBecomeReady) {
  // The tab turns ready only in step 3, so the first polls must find it unfinished and go on
  // sleeping.
  auto r = navigateAdvancing({{"url", "https://a.example/"}}, [&](int step) {
    if (step == 3) engine->setPhase("tab-1", "ready", "", "A page");
  });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["title"], "A page");
  EXPECT_EQ((*r)["phase"], "ready");
  EXPECT_EQ((*r)["navigation_pending"], false);
}

TEST_F(Navigation, EndsOnFailureClosedTabOrTimeout) {
  auto failed = navigateAdvancing({{"url", "https://a.example/"}}, [&](int step) {
    if (step == 1) engine->setPhase("tab-1", "failed", "Could not resolve host");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "browser.navigation_failed: Could not resolve host");

  // The expected code is not one of waitNavigation's own: it comes from the per-tab state, whose
  // error returns before the active tab is compared.
  auto closed = navigateAdvancing({{"url", "https://a.example/"}}, [&](int step) {
    if (step == 1) engine->removeTab("tab-1");
  });
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Message(), "browser.navigation_tab_closed: tab-1");

  engine->addTab("about:blank");  // tab-2
  auto start = clock.Steady();
  auto late = navigateAdvancing({{"url", "https://a.example/"}, {"timeout_ms", 1000}});
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Message().starts_with("browser.navigation_timeout: ")) << late.error().Message();
  auto waited = clock.Steady() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  // No phase is set in this run, so only the deadline can end it. Forty sleeps of 25 ms reach 1000
  // ms, and the bound leaves two steps to spare.
  EXPECT_LE(waited, std::chrono::milliseconds(1050));
}

TEST_F(Navigation, TheAgentMayOpenWebAddressesAndFilesInsideTheRoots) {
  std::string inside = write("ws/docs/read me.md");
  std::string outside = write("secret.txt");
  // The link's own path is inside ws but its target is not, so comparing the spelling of the path
  // with the root would wrongly admit it.
  fs::create_symlink(outside, root / "ws" / "link.txt");
  struct Case {
    std::string url;
    bool byHost;  // the agent's and the user's commands
    bool byPage;  // what a page does itself
  };
  // Parent steps, plain or percent-encoded, must be resolved before the comparison with the root:
  // ws/../secret.txt is secret.txt, which lies outside. Upper-case schemes stand in both a
  // permitted and a refused row, so case alone decides nothing.
  std::vector<Case> cases = {
      {"https://a.example/", true, true},
      {"HTTP://a.example/", true, true},
      {"about:blank", true, true},
      {"example.org/path", true, true},  // loads over https
      {fileURLFromPath(inside), true, true},
      {"file://localhost" + (root / "ws/docs/read%20me.md").string(), true, true},
      {fileURLFromPath(outside), false, false},
      {fileURLFromPath((root / "ws/link.txt").string()), false, false},  // a link out of the root
      {"file://" + (root / "ws/../secret.txt").string(), false, false},
      {"file://" + (root / "ws/%2e%2e/secret.txt").string(), false, false},
      {"FILE:///etc/passwd", false, false},
      {"file://otherhost/etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"data:text/html,<b>x</b>", false, true},  // what a page made itself
      {"blob:https://a.example/5e0c", false, true},
      {"wails://localhost/", false, false},
      {"localhost:3000", false, false},  // a scheme, and not one of ours
      {"http:no-host", false, false},
  };
  auto roots = [&] { return std::vector<std::string>{(root / "ws").string()}; };
  for (const auto& c : cases) {
    for (auto [source, allowed] :
         {std::pair{NavigationSource::Host, c.byHost}, std::pair{NavigationSource::Page, c.byPage}}) {
      // The set of user files is empty here, so a local file can pass only through the roots.
      auto st = checkTabAddress(c.url, roots, {}, source);
      EXPECT_EQ(st.has_value(), allowed) << c.url << (st ? "" : " " + st.error().Message());
      if (!st) {
        EXPECT_TRUE(st.error().Message().starts_with("browser.url_not_allowed: ")) << st.error().Message();
      }
    }
  }
  // The reason after the code is the user's to read.
  for (auto [url, reason] : std::initializer_list<std::pair<std::string, std::string>>{
           {"file://otherhost/etc/passwd", "本地文件地址无效"},
           {"file:relative", "本地文件地址无效"},
           {"FILE:///etc/passwd", "本地文件不在工作区预览目录内，不能打开"},
           {"javascript:alert(1)", "只能打开 http、https、about: 地址或工作区内的本地文件（收到 \"javascript:\"）"},
       }) {
    auto st = checkTabAddress(url, roots, {}, NavigationSource::Page);
    ASSERT_FALSE(st) << url;
    EXPECT_EQ(st.error().Message(), "browser.url_not_allowed: " + reason) << url;
  }
  // Through the commands: refused before the engine sees it, whatever the wait, and a
  // new tab obeys the same rule as a navigation.
  auto r = navigate({{"url", "file:///etc/passwd"}, {"wait", "none"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(engine->count("navigate"), 0);
  Command tab;
  tab.Action = "tab_new";
  // A page may load a data: address but a command may not, so its refusal shows that tab_new is
  // checked as the host's own request.
  for (std::string url :
       {fileURLFromPath(outside), std::string("file:///etc/passwd"), std::string("data:text/html,x")}) {
    tab.Args = {{"url", url}};
    auto created = host->ExecuteCommand(tab);
    ASSERT_FALSE(created) << url;
    EXPECT_TRUE(created.error().Message().starts_with("browser.url_not_allowed: ")) << created.error().Message();
  }
  // Counted before the permitted tab below is created, which would raise the number.
  EXPECT_EQ(engine->count("create_tab"), 0);
  tab.Args = {{"url", fileURLFromPath(inside)}};
  ASSERT_TRUE(host->ExecuteCommand(tab));
  // Without roots no local file may be opened.
  host->SetFileRoots(nullptr);
  // This same file was accepted a moment ago; its refusal shows that the roots are read at every
  // check and that the agent's opening of a file grants nothing lasting.
  EXPECT_FALSE(navigate({{"url", fileURLFromPath(inside)}, {"wait", "none"}}));
  EXPECT_EQ(engine->count("navigate"), 0);
}

// A file the user opened themselves may be shown by every tab; any other outside the
// roots stays out, for the user's address bar as for the rest.
TEST_F(Navigation, FilesTheUserOpenedArePermittedAndNothingElse) {
  // Both files lie in a sibling of ws, so the root admits neither of them.
  std::string chosen = write("elsewhere/chosen.html");
  std::string other = write("elsewhere/other.txt");
  auto policy = host->navigationPolicy();
  // Refused first, so the later success can come only from the user's opening of the file.
  EXPECT_FALSE(policy->Check(fileURLFromPath(chosen), NavigationSource::Page));
  auto opened = host->OpenLocalFiles({chosen});
  ASSERT_TRUE(opened.Outcome) << opened.Outcome.error().Message();
  EXPECT_TRUE(policy->Check(fileURLFromPath(chosen), NavigationSource::Page));
  EXPECT_TRUE(navigate({{"url", fileURLFromPath(chosen)}, {"wait", "none"}}));
  // Permission covers the one resolved path, not its folder: other.txt lies beside chosen.html and
  // stays refused.
  EXPECT_FALSE(policy->Check(fileURLFromPath(other), NavigationSource::Page));
  EXPECT_FALSE(navigate({{"url", fileURLFromPath(other)}, {"wait", "none"}}));

  // Unlike the agent's command, this entry point counts as the user's act, so the file refused
  // just above is permitted from here on.
  ASSERT_TRUE(host->Navigate(fileURLFromPath(other)));  // typed by the user
  EXPECT_TRUE(policy->Check(fileURLFromPath(other), NavigationSource::Page));
  auto typed = host->Navigate("wails://localhost/");
  ASSERT_FALSE(typed);
  EXPECT_TRUE(typed.error().Message().starts_with("browser.url_not_allowed: "));

  // Once the host closed nothing is permitted any more.
  host->Close();
  // A web address needs neither root nor user file, so only the closed policy can refuse it.
  EXPECT_FALSE(policy->Check("https://a.example/", NavigationSource::Page));
}

TEST(LocalFiles, AddressesArePercentEncodedPaths) {
  EXPECT_EQ(fileURLFromPath("/Users/a/read me.md"), "file:///Users/a/read%20me.md");
  // Characters that would change how the address is read (%, # and ?) are encoded, while others
  // such as & and = stay. 文 is three bytes in UTF-8, hence %E6%96%87.
  EXPECT_EQ(fileURLFromPath("/a/b-c_d.e~f$&+,:;=@/%#?文"), "file:///a/b-c_d.e~f$&+,:;=@/%25%23%3F%E6%96%87");
  auto back = pathFromFileURL(fileURLFromPath("/a/b c/%#?文"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "/a/b c/%#?文");
  // Decoding fails as a whole on a bad escape: zz is not hexadecimal, %4 is cut short, and %00
  // would put a zero byte in the path, where C file calls stop reading.
  EXPECT_FALSE(pathFromFileURL("file:///a/%zz"));
  EXPECT_FALSE(pathFromFileURL("file:///a/%00b"));
  EXPECT_FALSE(pathFromFileURL("file:///a/%4"));
  // Scheme, host and port survive; the user, password, path and query, which may hold secrets, are
  // dropped.
  EXPECT_EQ(redactedURL("https://user:pw@host.example:8080/p?token=1"), "https://host.example:8080");
  EXPECT_EQ(redactedURL("about:blank"), "about:");
  // Surrounding blanks go first, then https is added where no scheme is found. In localhost:3000
  // the part before the colon reads as a scheme, so it stays unchanged.
  EXPECT_EQ(normalizeBrowserURL("  example.org/x \n"), "https://example.org/x");
  EXPECT_EQ(normalizeBrowserURL(" about:blank\n"), "about:blank");
  EXPECT_EQ(normalizeBrowserURL("localhost:3000"), "localhost:3000");
  EXPECT_EQ(normalizeBrowserURL(" \t\n"), "");
}

TEST_F(Navigation, OpeningLocalFilesIsAllOrNothingAndSkipsRepeats) {
  std::string a = write("ws/a.md");
  std::string b = write("ws/b.txt");
  fs::create_directories(root / "dir");

  // The second path is the first one spelled with ./ inside, so repeats must be found on the
  // cleaned path. Three paths give two tabs, in the order given.
  auto dup = host->OpenLocalFiles({a, (root / "ws/./a.md").string(), b});
  ASSERT_TRUE(dup.Outcome) << dup.Outcome.error().Message();
  ASSERT_EQ(dup.Tabs.size(), 2u);
  EXPECT_EQ(dup.Tabs[0].URL, fileURLFromPath(a));
  EXPECT_EQ(dup.Tabs[1].URL, fileURLFromPath(b));

  // Drops the two tab creations above, so that the count of zero below speaks for the failing
  // calls alone.
  engine->clearCalls();
  auto withDir = host->OpenLocalFiles({a, (root / "dir").string()});
  ASSERT_FALSE(withDir.Outcome);
  EXPECT_EQ(withDir.Outcome.error().Message(), "open " + (root / "dir").string() + ": invalid argument");
  EXPECT_TRUE(withDir.Tabs.empty());
  // As with the folder, the good file comes first, so a count of zero proves that all paths are
  // checked before any tab is made.
  auto missing = host->OpenLocalFiles({a, (root / "nope.md").string()});
  ASSERT_FALSE(missing.Outcome);
  EXPECT_NE(missing.Outcome.error().Message().find("nope.md"), std::string::npos);
  EXPECT_EQ(engine->count("create_tab"), 0);

  // A tab that fails to open stops the rest; the ones before it stay.
  std::string c = write("ws/c.log");
  int made = 0;
  // Takes over tab creation for the rest of the test and fails on the second call, which is the
  // one for b.
  engine->onCreateTab = [&](const std::string& url) -> Result<Tab> {
    if (++made == 2) return Fail("WKWebView 标签创建失败");
    return engine->addTab(url);
  };
  auto partial = host->OpenLocalFiles({a, b, c});
  ASSERT_FALSE(partial.Outcome);
  EXPECT_EQ(partial.Outcome.error().Message(), "WKWebView 标签创建失败");
  ASSERT_EQ(partial.Tabs.size(), 1u);
  EXPECT_EQ(partial.Tabs[0].URL, fileURLFromPath(a));
  // Two attempts for three files: c was never tried.
  EXPECT_EQ(made, 2);
}

}  // namespace
}  // namespace kyn::browserhost
