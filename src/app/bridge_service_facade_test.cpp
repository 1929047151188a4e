/*
 * Checks what crosses the border between the page or window and the service: dropped files, bound
 * calls, the bootstrap snapshot and errors turned into text for the page. The BridgeTest cases
 * script kyn-core's start first, then build the service with make(), and attach the fake desktop
 * where emitted events or the window matter. Results are read from three places: the returned
 * value, the events the desktop collected and the captured log records. The two plain TEST suites
 * need no service, as they hand errors straight to EncodeBoundError.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/bindings.h"
#include "app/bridge_service_test_support.h"
#include "i18n/i18n.h"
#include "jsonrpc/message.h"

namespace kyn::app {
namespace {

using testing::BridgeTest;

// Matches through the first field alone, the element's id. The cases below also reach the composer
// through the second field ("composer", "composer--docked") and through a data attribute. A mere
// prefix is not enough: "composer-x" is ignored.
DropTarget composerById() {
  return {"chat-composer", {}, {}};
}

// The table fixes the precedence: a browser panel takes the whole drop, then skins are picked out,
// then the composer gets what is left to attach. A .zip or a folder is a skin on an empty area but
// an attachment on the composer, while a .kyn-theme file is installed even there.
TEST_F(BridgeTest, DropRouterSendsEachDropToItsTarget) {
  std::filesystem::create_directories(path("skin-folder"));
  writeFile(path("notes.txt"), "x");
  const std::string folder = path("skin-folder"), text = path("notes.txt");

  struct Case {
    std::string name;
    std::optional<WindowDropContext> context;
    std::vector<std::string> browser;   // paths handed to the browser
    std::vector<std::string> skins;     // paths handed to skin installation
    std::vector<std::string> composer;  // paths announced to the composer
  };
  // Paths are trimmed, blanks dropped and repeats removed before routing. In the second case "
  // a.KYN-THEME " and "a.KYN-THEME" become one path, matched regardless of letter case, and the
  // text file beside it is not attached.
  const std::vector<Case> cases = {
      {"folder on an empty area installs it", WindowDropContext{{folder}, std::nullopt}, {}, {folder}, {}},
      {"skin and text on the composer: only the skin",
       WindowDropContext{{" a.KYN-THEME ", text, "a.KYN-THEME"}, composerById()},
       {},
       {"a.KYN-THEME"},
       {}},
      {"zip on the composer is attached",
       WindowDropContext{{"pack.zip", " pack.zip", ""}, DropTarget{"", {"composer"}, {}}},
       {},
       {},
       {"pack.zip"}},
      {"folder on the composer is attached",
       WindowDropContext{{folder}, DropTarget{"", {"composer--docked"}, {}}},
       {},
       {},
       {folder}},
      {"browser panel wins over skins",
       WindowDropContext{{"x.kyn-theme", text}, DropTarget{"", {}, {{"data-browser-dropzone", "browser-panel"}}}},
       {"x.kyn-theme", text},
       {},
       {}},
      {"browser panel gets even an empty list",
       WindowDropContext{{"  "}, DropTarget{"", {}, {{"data-browser-dropzone", "browser-panel"}}}},
       {},
       {},
       {}},
      {"composer by data attribute",
       WindowDropContext{{text}, DropTarget{"x", {"other"}, {{"data-composer-dropzone", "chat-composer"}}}},
       {},
       {},
       {text}},
      {"no target and no skin: ignored", WindowDropContext{{text}, std::nullopt}, {}, {}, {}},
      {"other target: ignored", WindowDropContext{{text}, DropTarget{"sidebar", {"composer-x"}, {}}}, {}, {}, {}},
      {"no context: ignored", std::nullopt, {}, {}, {}},
  };
  startSucceeds();
  auto b = make();
  // Composer drops are announced as desktop events, which reach the desktop only once it is
  // attached.
  b->Attach(&desktop);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> browserCalls, skinCalls;
    // Set anew for each case, because the handlers write into vectors that live for one pass of
    // the loop.
    b->shell().setDropHandlers({[&](const std::vector<std::string>& p) { browserCalls.push_back(p); },
                                [&](const std::vector<std::string>& p) {
                                  skinCalls.push_back(p);
                                  return Ok();
                                }});
    // The desktop keeps the events of earlier cases, so each case counts only what it added.
    size_t before = desktop.EventsNamed(kEventComposerFilesDropped).size();
    WindowDropEvent ev{c.context};
    b->shell().HandleComposerFilesDropped(&ev);
    // Asks the target instead of testing whether c.browser is empty: the "  " drop on the browser
    // panel still makes one call, with an empty list.
    bool toBrowser = c.context && isBrowserDropTarget(*c.context);
    EXPECT_EQ(browserCalls.size(), toBrowser ? 1u : 0u);
    if (toBrowser) {
      EXPECT_EQ(browserCalls[0], c.browser);
    }
    // All skins of a drop go to the handler in a single call, not one call per path.
    EXPECT_EQ(skinCalls.size(), c.skins.empty() ? 0u : 1u);
    if (!c.skins.empty()) {
      EXPECT_EQ(skinCalls[0], c.skins);
    }
    auto dropped = desktop.EventsNamed(kEventComposerFilesDropped);
    ASSERT_EQ(dropped.size() - before, c.composer.empty() ? 0u : 1u);
    if (!c.composer.empty()) {
      EXPECT_EQ(dropped.back().data, (Json{{"paths", c.composer}}));
    }
  }
  // A null event must be tolerated and still leave a record, the newest one, with hasEvent false.
  b->shell().HandleComposerFilesDropped(nullptr);
  auto received = logs->Records("bridge.drop.received");
  EXPECT_EQ(received.back()["hasEvent"], false);
}

TEST_F(BridgeTest, DropLogsFilesAndFailedSkinImports) {
  startSucceeds();
  auto b = make();
  // The browser handler may stay empty here, since the drop has no target. The skin handler fails,
  // and its error text has to turn up in the log.
  b->shell().setDropHandlers({nullptr, [](const std::vector<std::string>&) { return Status(Fail("皮肤包损坏")); }});
  WindowDropEvent ev{WindowDropContext{{" a.zip ", "b.kyn-theme", "a.zip"}, std::nullopt}};
  b->shell().HandleComposerFilesDropped(&ev);
  auto files = logs->Records("bridge.drop.files");
  ASSERT_EQ(files.size(), 1u);
  // Three paths come in, but " a.zip " and "a.zip" are the same after trimming, so two are logged,
  // in the order first seen.
  EXPECT_EQ(files[0]["count"], 2);
  EXPECT_EQ(files[0]["paths"], "a.zip | b.kyn-theme");
  EXPECT_EQ(logs->Records("bridge.drop.theme_skin_hit")[0]["count"], 2);
  EXPECT_EQ(logs->Records("bridge.drop.theme_skin_import_failed")[0]["error"], "皮肤包损坏");
}

TEST_F(BridgeTest, ThemeSkinPathTest) {
  // A folder with a file's extension shows that being an existing directory is enough, whatever
  // the name.
  std::filesystem::create_directories(path("dir.txt"));
  struct Case {
    std::string path;
    bool want;
  };
  // Only the extension of the last path component counts, so "/x.zip/readme" is no skin. The two
  // .Kyn-Theme and .ZIP paths pass on their names alone, while path("missing") has neither a skin
  // extension nor a directory behind it.
  for (const auto& c : std::vector<Case>{{"/x/a.Kyn-Theme", true},
                                         {"/x/a.ZIP", true},
                                         {"/x.zip/readme", false},
                                         {path("dir.txt"), true},
                                         {path("missing"), false},
                                         {"/x/a.tar", false}})
    EXPECT_EQ(isThemeSkinDropPath(c.path), c.want) << c.path;
}

TEST_F(BridgeTest, ABoundChangeAnswersWithTheSnapshotStampedToTheSecond) {
  startSucceeds();
  auto b = make();
  auto s = testing::callBound(b, "ToggleFastMode");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)["appVersion"], "v1.2.3");
  const std::string updatedAt = (*s)["updatedAt"];
  // A fraction of a second would need a '.', and the parse that follows proves the rest is still a
  // full timestamp.
  EXPECT_EQ(updatedAt.find('.'), std::string::npos);
  EXPECT_TRUE(ParseRFC3339(updatedAt).has_value());
  EXPECT_EQ((*s)["reasoningLevel"], "off");
}

TEST_F(BridgeTest, LoadBootstrapFillsWhatTheServiceKnows) {
  startSucceeds();
  gateway->SetConfigPath("/home/u/.kyn.json");
  auto b = make();
  {
    b->state().Write([&](StateWriteLock& lk) {
      lk->activeWorkspace = "/ws";
      lk->currentSessionID = "s9";
      // The selection keeps a current session only when the store holds it.
      auto record = std::make_shared<conv::sessionState>();
      // The ID repeats the map key and currentSessionID, and the workspace is the active one, so
      // the selection "s9" survives the load.
      record->ID = "s9";
      record->WorkspacePath = "/ws";
      lk->sessions["s9"] = record;
    });
  }
  desktop.SetMainWindow(WindowSnapshot{800, 600, 1, 2, true, false, false, true});
  b->Attach(&desktop);
  BootstrapState s = b->snapshots().LoadBootstrap();
  EXPECT_EQ(s.activeWorkspace, "/ws");
  EXPECT_EQ(s.currentSessionId, "s9");
  EXPECT_EQ(s.bridgeMode, "rust-stdio");
  EXPECT_EQ(s.appVersion, "v1.2.3");
  EXPECT_EQ(s.window.width, 800);
  EXPECT_TRUE(s.window.maximised);
  EXPECT_TRUE(ParseRFC3339(s.updatedAt).has_value());
  // Stops the test here if the list is short, since entries 2 and 8 are indexed below.
  ASSERT_GE(s.resourceChecks.size(), 9u);
  EXPECT_EQ(s.resourceChecks[2].status, "ready");  // kyn-core's readiness
  EXPECT_EQ(s.resourceChecks[8].detail, "当前窗口 800x600，最大化=true。");
  // The start-up load runs on its own thread since Attach and may log after this one.
  Json rec;
  // Start-up loads carry another source than "rpc", so their order does not matter. Without a
  // match rec stays null, which the assertion after the loop reports.
  for (const auto& r : logs->Records("bridge.load_bootstrap"))
    if (r["load_source"] == "rpc") rec = r;
  ASSERT_FALSE(rec.is_null()) << "the call's load was not logged";
  EXPECT_EQ(rec["include_deferred"], true);
  EXPECT_EQ(rec["config_path"], "/home/u/.kyn.json");
  EXPECT_EQ(rec["current_session_id"], "s9");
  EXPECT_EQ(rec["user_home"], home());
}

TEST_F(BridgeTest, BoundMethodsDecodeArgumentsAndEncodeResults) {
  startSucceeds();
  auto b = make();
  auto methods = BridgeServiceBindings(b);
  std::map<std::string, BoundMethod> byName(methods.begin(), methods.end());
  // The names are checked first because operator[] below would silently add an empty entry for a
  // missing one.
  ASSERT_TRUE(byName.contains("BridgeService.LoadBootstrap"));
  ASSERT_TRUE(byName.contains("BridgeService.SetTheme"));
  ASSERT_TRUE(byName.contains("BridgeService.ToggleFastMode"));

  auto loaded = byName["BridgeService.LoadBootstrap"](Json::array());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ((*loaded)["bridgeMode"], "rust-stdio");
  // Only the default workspace, which cannot be removed.
  ASSERT_EQ((*loaded)["workspaces"].size(), 1u);
  EXPECT_EQ((*loaded)["workspaces"][0]["path"], home() + "/.kyn/workspace");
  EXPECT_EQ((*loaded)["workspaces"][0]["removable"], false);
  // Null in place of the argument array counts as no arguments, whereas an object is refused
  // below.
  EXPECT_TRUE(byName["BridgeService.LoadBootstrap"](nullptr).has_value());

  struct Bad {
    std::string method;
    Json args;
    std::string text;
  };
  // Each kind of bad call has its own wording: too many, too few, wrong type, not an array. Only
  // the start of the message is compared, so the decoder's own detail after "argument 1: " is left
  // free.
  for (const auto& c : std::vector<Bad>{
           {"BridgeService.LoadBootstrap", Json::array({1}),
            "BridgeService.LoadBootstrap expects 0 arguments, received 1"},
           {"BridgeService.SetTheme", Json::array(), "BridgeService.SetTheme expects 1 argument, received 0"},
           {"BridgeService.SetTheme", Json::array({42}), "BridgeService.SetTheme: argument 1: "},
           {"BridgeService.SetTheme", Json::object(), "BridgeService.SetTheme: arguments must be an array"},
       }) {
    auto r = byName[c.method](c.args);
    ASSERT_FALSE(r.has_value()) << c.args.dump();
    EXPECT_TRUE(r.error().Message().starts_with(c.text)) << r.error().Message();
    EXPECT_EQ(r.error().Code(), "app.invalid_argument");
  }
  // Undefined arguments count as empty values.
  EXPECT_TRUE(byName["BridgeService.SetTheme"](Json::array({nullptr})).has_value());
}

TEST(BoundErrors, CarryTheCoreErrorsCategoryAndReason) {
  jsonrpc::RPCError rpc;
  rpc.Code = -32602;
  rpc.Message = "invalid params";
  rpc.ErrorCategory = "invalid_params";
  rpc.Reason = "title is required";
  // The raw JSON repeats the category and reason of the fields above; the page can read the reason
  // both from f.reason and from f.data.
  rpc.Data.bytes = R"({"error_category":"invalid_params","reason":"title is required"})";
  auto f = EncodeBoundError(rpc.ToError().Wrap("rename session"));
  // The page gets a general sentence: neither kyn-core's "invalid params" nor the "rename session"
  // wrap shows in it, and the useful detail travels in the reason.
  EXPECT_EQ(f.message, "请求失败");
  EXPECT_EQ(f.category, "invalid_params");
  EXPECT_EQ(f.reason, "title is required");
  EXPECT_EQ(f.data["reason"], "title is required");

  // An operation this kyn-core lacks, however deep the wrap.
  jsonrpc::RPCError missing;
  // JSON-RPC's code for an unknown method. No category is set on this error, so "unsupported" has
  // to be derived while encoding, through both wraps.
  missing.Code = -32601;
  missing.Message = "method not found: browser/control/takeover";
  auto m = EncodeBoundError(missing.ToError().Wrap("browser takeover").Wrap("bridge"));
  EXPECT_EQ(m.message, "当前内核不支持此操作");
  EXPECT_EQ(m.category, "unsupported");
  EXPECT_EQ(m.message.find("jsonrpc"), std::string::npos);

  // An error that did not come from kyn-core keeps its own text and has no category or data.
  auto plain = EncodeBoundError(Error("bridge service is not available"));
  EXPECT_EQ(plain.message, "bridge service is not available");
  EXPECT_EQ(plain.category, "");
  EXPECT_TRUE(plain.data.is_null());
}

TEST(EncodeBoundError, StorageFailuresAreWordedInThePageLanguageWithTheFile) {
  const std::string path = "/home/u/.kyn/automation.json";
  // Builds the error in layers as a failed save would: the errno at the core, a wrap naming the
  // file, and the path attached. The loop adds one more wrap, so both errno and path must survive
  // wrapping done after they were set.
  auto failed = [&](int err) {
    return SysError("create temp file in", "/home/u/.kyn", err).Wrap("write " + path).WithPath(path);
  };
  struct Case {
    int err;
    std::string language;
    std::string want;
  };
  const Case cases[] = {
      {ENOSPC, "zh", "无法写入 " + path + "：磁盘空间已满。"},
      {ENOSPC, "en", "Could not write " + path + ": the disk is full."},
      {EROFS, "zh", "无法写入 " + path + "：所在的磁盘或文件夹是只读的。"},
      {EROFS, "en", "Could not write " + path + ": its disk or folder is read-only."},
      {EACCES, "zh", "无法使用 " + path + "：没有权限。"},
  };
  for (const auto& c : cases) {
    auto f = EncodeBoundError(failed(c.err).Wrap("save automation"), c.language);
    // The sentence may go on after the cause, so only its beginning is fixed.
    EXPECT_TRUE(f.message.starts_with(c.want)) << f.message;
    // The system's English never reaches the page.
    EXPECT_EQ(f.message.find(std::strerror(c.err)), std::string::npos) << f.message;
    EXPECT_EQ(f.data["path"], path);
  }
  // A handler that threw: the library's text stays in the log.
  auto thrown = EncodeBoundError(
      Error("SaveSettings: [json.exception.type_error.316] invalid UTF-8 byte", "shell.handler_failed"), "en");
  // The message must equal the translated internal-error text, so nothing of the exception, not
  // even the "SaveSettings" prefix, is left in it.
  EXPECT_EQ(thrown.message.find("json.exception"), std::string::npos) << thrown.message;
  EXPECT_EQ(thrown.message, i18n::T("error.internal", "en"));
}

}  // namespace
}  // namespace kyn::app
