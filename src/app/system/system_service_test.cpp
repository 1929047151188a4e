/*
 * Drives SystemService through a BridgeService built by the shared fixture, with the gateway's
 * answers and failures scripted and the desktop's requests, windows and events recorded. A test
 * first chooses whether kyn-core starts, then builds the bridge, then attaches the desktop; what a
 * call returns is checked together with what reached the gateway or the desktop. Session and
 * workspace state is put in place through the bridge's write lock. Shell events arrive
 * asynchronously, so tests wait for the expected ones and pause briefly before checking that no
 * further one came. The last two tests follow the core link on a bridge with no desktop attached.
 */
#include "app/system/system_service.h"

#include <sys/stat.h>

#include <filesystem>

#include "adapter/gateway.h"
#include "app/bindings.h"
#include "app/bridge_service_test_support.h"
#include "app/core/event_hub.h"
#include "app/core/zip_test_support.h"
#include "app/diagnostics/diagnostics_state.h"
#include "base/mutex.h"

namespace kyn::app {
namespace {

using namespace std::chrono_literals;
using testing::BridgeTest;

class SystemServiceTest : public testing::BridgeTest {
 protected:
  // A service with kyn-core up and the recording desktop, without background loops.
  std::shared_ptr<BridgeService> attached() {
    // The start outcome has to be chosen before make(), because the bridge takes it up while it is
    // being built.
    startSucceeds();
    auto b = make();
    // Until this pointer is stored the bridge has no desktop: opening a window fails with "bridge
    // service is not available" and reading the clipboard gives an empty string.
    b->events().app.store(&desktop);
    // Dialogs need a main window. Without this snapshot they fail with "current window is not
    // ready", as the dialog test shows by taking it away again.
    desktop.SetMainWindow(WindowSnapshot{1280, 820, 10, 20, false, false, false, true});
    return b;
  }
  static adapter::Event event(const std::string& type, const std::string& message = "") {
    adapter::Event e;
    e.EventType = type;
    e.Message = message;
    return e;
  }
  // An event queue already holding `events` and closed.
  static adapter::EventQueue queueOf(const std::vector<adapter::Event>& events) {
    // The result of TrySend is not looked at, so a list has to fit into the 64 places. The longest
    // one here has ten events.
    auto q = std::make_shared<Channel<adapter::Event>>(64);
    for (const auto& e : events) q->TrySend(e);
    q->Close();
    return q;
  }
};

// Below one second the text uses a single unit (ns, µs or ms). From one second up it starts at the
// largest unit that is not zero and keeps the smaller ones even when they are zero, so 3600s gives
// "1h0m0s". 3723s + 500ms splits into 3600 + 120 + 3.5 and gives "1h2m3.5s". Trailing zeros of a
// fraction are dropped, yet a single nanosecond still shows.
TEST(DurationText, GoLayout) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},    {7ns, "7ns"},      {1500ns, "1.5µs"},           {1500000ns, "1.5ms"},       {2s, "2s"},
      {90s, "1m30s"}, {3600s, "1h0m0s"}, {3723s + 500ms, "1h2m3.5s"}, {1s + 1ns, "1.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(durationText(c.d), c.want) << c.d.count();
}

TEST_F(SystemServiceTest, StatsCountRolesOfEverySession) {
  auto b = attached();
  // Builds a session whose messages carry a role and nothing else, which is all the statistics
  // need.
  auto session = [](std::vector<std::string> roles) {
    auto s = std::make_shared<conv::sessionState>();
    for (auto& r : roles) {
      conv::ChatMessage m;
      m.Role = r;
      s->Messages.push_back(m);
    }
    return s;
  };
  {
    b->state().Write([&](StateWriteLock& lk) {
      // Roles are matched without regard to case or surrounding blanks. The two sessions hold six
      // messages: "USER" and "User" make two from the user, " assistant ", "assistant" and
      // "Assistant" make three, and "tool" counts in the total alone.
      lk->sessions["a"] = session({"USER", " assistant ", "tool"});
      lk->sessions["b"] = session({"User", "assistant", "Assistant"});
    });
  }
  SessionStats s = b->system().GetStats();
  EXPECT_EQ(s.SessionCount, 2);
  EXPECT_EQ(s.TotalMessages, 6);
  EXPECT_EQ(s.TotalUserMessages, 2);
  EXPECT_EQ(s.TotalAssistantMessages, 3);
  // Comparing the dumped text pins the key names and their order, which a comparison of fields
  // would miss.
  EXPECT_EQ(Json(s).dump(), R"({"sessionCount":2,"totalMessages":6,"totalUserMessages":2,"totalAssistantMessages":3})");
}

TEST_F(SystemServiceTest, StatusReportsModeCountsAndUptime) {
  auto b = attached();
  // The clock moves after the bridge exists, so the whole step counts as uptime: 90s + 250ms reads
  // "1m30.25s".
  clock.Advance(90s + 250ms);
  {
    b->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      lk->activeWorkspace = "/ws";
      lk->currentSessionID = "s1";
      // The push takes the write lock that is already held, so it has to happen inside Write.
      b->context().pushNotificationLocked(lk, "t", "m", "info");
    });
  }
  RuntimeStatus s = b->system().GetStatus();
  EXPECT_EQ(s.BridgeMode, "rust-stdio");
  EXPECT_EQ(s.ActiveWorkspace, "/ws");
  EXPECT_EQ(s.CurrentSessionID, "s1");
  EXPECT_EQ(s.Uptime, "1m30.25s");
  EXPECT_EQ(s.NotificationCount, 1);
  // Until the next call relaunches a kyn-core that went away.
  gateway->SetCoreFailure("kyn-core link failed: invalid character in JSON jsonrpc message");
  // The mode is worked out on every call and not remembered from construction: the same bridge
  // turns unavailable and then comes back without being rebuilt.
  EXPECT_EQ(b->system().GetStatus().BridgeMode, "unavailable");
  gateway->SetCoreFailure("");
  EXPECT_EQ(b->system().GetStatus().BridgeMode, "rust-stdio");
}

TEST_F(SystemServiceTest, ProbeKeepsEightEventsAndNeverAnswersApprovals) {
  auto b = attached();
  std::vector<adapter::Event> events;
  // The approval goes in first so that it is surely among the events kept. That makes the first
  // "item.delta" Events[1], with its text trimmed from " part 0" to "part 0".
  adapter::Event approval = event("approval.required", "run rm?");
  approval.RequestID = "ap-1";
  events.push_back(approval);
  for (int i = 0; i < 8; ++i) events.push_back(event("item.delta", " part " + std::to_string(i)));
  events.push_back(event("text.final", "done"));  // the tenth: not kept
  // Ten events are queued: the approval, parts 0 to 7 and "text.final". With kProbeEventLimit at 8
  // the probe keeps the approval and parts 0 to 6, so it never records the final event and
  // Completed stays false.
  gateway->Answer<adapter::EventQueue>("Invoke", queueOf(events));

  // A prompt of blanks counts as none, and the default prompt is used both in the record and in
  // the call to the gateway.
  BridgeProbe p = b->system().ProbeInvoke("   ");
  EXPECT_EQ(p.Source, "runtime");
  EXPECT_EQ(p.Input, kDefaultProbePrompt);
  ASSERT_EQ(p.Events.size(), 8u);
  EXPECT_EQ(p.Events[1].Message, "part 0");
  EXPECT_FALSE(p.Completed);
  EXPECT_TRUE(p.Error.empty());
  EXPECT_EQ(gateway->CallsOf("Invoke").at(0).Args["input"], kDefaultProbePrompt);
  // The probe did meet an approval request, so a count of zero shows that it left the answer to
  // the user.
  EXPECT_EQ(gateway->CallCount("ResolveConfirmation"), 0u);

  // A new scripted answer replaces the earlier one. Here "text.final" comes within the limit, so
  // the probe counts as completed.
  gateway->Answer<adapter::EventQueue>("Invoke", queueOf({event("text.final", "ok")}));
  EXPECT_TRUE(b->system().ProbeInvoke("hi").Completed);

  // A failed invocation is reported in the probe's Error field. ProbeInvoke returns a plain
  // record, so callers have to look there.
  gateway->FailWith("Invoke", Error("not implemented"));
  p = b->system().ProbeInvoke(" hello ");
  EXPECT_EQ(p.Input, "hello");
  EXPECT_EQ(p.Error, "not implemented");
  EXPECT_EQ(Json(p)["error"], "not implemented");
}

TEST_F(SystemServiceTest, ProbeGivesUpOnASilentRuntime) {
  auto b = attached();
  // This queue is empty and, unlike those from queueOf, left open, so no end of stream can finish
  // the probe. Only its own time limit does.
  gateway->Answer<adapter::EventQueue>("Invoke", std::make_shared<Channel<adapter::Event>>(4));
  auto started = std::chrono::steady_clock::now();
  BridgeProbe p = b->system().ProbeInvoke("x");
  EXPECT_TRUE(p.Events.empty());
  // Measured on the real steady clock, not the fixture's. kProbeTimeout is 3s, so the 10s bound
  // leaves room for a slow machine and still catches a probe that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(SystemServiceTest, DialogsAnswerTheirCancelShapes) {
  auto b = attached();
  // With no answer queued, the desktop behaves as if the user had cancelled. The two dialogs then
  // differ in shape, an empty list here and null for the log directory, and the page receives
  // exactly these forms.
  EXPECT_EQ(Json(b->system().OpenWorkspaceDialog().value()).dump(), R"({"paths":[],"cancelled":true})");
  EXPECT_EQ(Json(b->system().ChooseLogDirectory().value()).dump(), R"({"paths":null,"cancelled":true})");
  desktop.QueueOpenAnswer(std::vector<std::string>{"/data/ws"});
  EXPECT_EQ(Json(b->system().ChooseNoProjectWorkspaceDirectory().value()).dump(),
            R"({"paths":["/data/ws"],"cancelled":false})");
  // Cancelled dialogs are recorded too, so the indexes follow the order of the three calls above.
  auto requests = desktop.OpenRequests();
  ASSERT_EQ(requests.size(), 3u);
  // Chinese unless the interface is set to English.
  EXPECT_EQ(requests[0].title, "选择工作区");
  EXPECT_EQ(requests[1].title, "选择日志存储位置");
  EXPECT_EQ(requests[2].message, "在项目外启动的任务将把数据默认存到此目录");
  EXPECT_TRUE(requests[2].chooseDirectories);

  desktop.SetMainWindow(std::nullopt);
  EXPECT_EQ(b->system().OpenWorkspaceDialog().error().Message(), "current window is not ready");
}

TEST_F(SystemServiceTest, ExportsRaiseShellUpdatedOnlyWhenWritten) {
  auto b = attached();
  std::string out = work() + "/notes.txt";
  desktop.QueueSaveAnswer(out);
  auto r = b->system().SaveTextFileDialog("notes.txt", "hello");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Path, out);
  EXPECT_EQ(readFile(out), "hello");
  // The event may arrive after the call has returned, so the test waits for it instead of reading
  // the list at once.
  EXPECT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 1));

  // An error from the dialog itself reaches the caller with its text unchanged.
  desktop.QueueSaveAnswer(Fail("write refused"));
  EXPECT_EQ(b->system().SaveZipFileDialog("x", {{"a.md", "a"}}).error().Message(), "write refused");
  // No answer is queued for this call, so a dialog would have ended as cancelled. Getting an error
  // shows that an empty entry list is refused in its own right.
  EXPECT_EQ(b->system().SaveZipFileDialog("x", {}).error().Message(), "no entries to export");
  // Gives an unwanted event time to show up. The count has to stay at the one raised by the
  // successful text export.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(desktop.EventsNamed(kEventShellUpdated).size(), 1u);
}

TEST_F(SystemServiceTest, PathChecksUseTheWorkspaceAndTranslate) {
  auto b = attached();
  {
    b->state().Write([&](StateWriteLock& lk) {
      lk->activeWorkspace.clear();  // construction may have chosen a default one
    });
  }
  // A blank path is refused for being empty, before the missing workspace matters. The relative
  // path on the next call gets far enough to need one.
  EXPECT_EQ(b->system().RevealInFileManager("  ").error().Message(), "路径不能为空");
  EXPECT_EQ(b->system().OpenInExternalApp("files", "src").error().Message(), "无法解析相对路径：当前没有活动工作区");
  std::filesystem::create_directories(work() + "/ws/src");
  {
    b->state().Write([&](StateWriteLock& lk) { lk->activeWorkspace = work() + "/ws"; });
  }
  // Resolved inside the workspace: the error now comes from the catalogue.
  EXPECT_EQ(b->system().OpenInExternalApp("nope", "src").error().Message(), "unknown external app: nope");
  // The test never creates this directory, so no program can be found through PATH. "iterm" is in
  // the catalogue but not installed, which gives a different error from the unknown name above.
  setEnv("PATH", work() + "/empty-bin");
  EXPECT_EQ(b->system().OpenFileInExternalApp("iterm", "src", 3).error().Message(), "该应用未在本机安装");
}

TEST_F(SystemServiceTest, ClipboardWriteAnswersStateAndRaisesEventOnlyOnSuccess) {
  auto b = attached();
  // Goes through the binding by name with JSON arguments, as the page does, so the returned state
  // is also checked in its JSON form.
  auto s = testing::callBound(b, "WriteClipboardText", Json::array({"copied"}));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ((*s)["bridgeMode"], "rust-stdio");
  EXPECT_EQ(desktop.ReadClipboardText(), "copied");
  EXPECT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 1));
  EXPECT_EQ(b->system().ReadClipboardText(), "copied");

  // With the desktop detached, a read answers empty and a write raises no event. Neither call
  // fails, so the missing event is the only sign that nothing was copied.
  b->events().app.store(nullptr);
  EXPECT_EQ(b->system().ReadClipboardText(), "");
  b->system().WriteClipboardText("lost");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(desktop.EventsNamed(kEventShellUpdated).size(), 1u);
}

// What the user copied reaches the page only when a view asks for it: a snapshot
// carries the flag alone and leaves the clipboard unread.
TEST_F(SystemServiceTest, SnapshotsLeaveTheClipboardUnread) {
  auto b = attached();
  desktop.SetClipboard("hunter2");
  Json full = b->snapshots().LoadBootstrap();
  Json session = b->snapshots().bootstrapForSessionWithSource("", "rpc");
  // Both ways of building a snapshot are held to the same rule. Searching the whole dump also
  // catches the text under any other key.
  for (const Json* j : {&full, &session}) {
    EXPECT_EQ((*j)["clipboard"], (Json{{"supported", true}, {"text", ""}}));
    EXPECT_EQ(j->dump().find("hunter2"), std::string::npos);
  }
  // Counting reads is stricter than looking for the text: a snapshot that read the clipboard and
  // then dropped the result would fail here.
  EXPECT_EQ(desktop.ClipboardReads(), 0);
  EXPECT_EQ(b->system().ReadClipboardText(), "hunter2");
  EXPECT_EQ(desktop.ClipboardReads(), 1);
}

TEST_F(SystemServiceTest, NetworkWindowIsCreatedOnceAndRaised) {
  startSucceeds();
  auto b = make();
  EXPECT_EQ(b->system().OpenNetworkInspectWindow().error().Message(), "bridge service is not available");
  b->events().app.store(&desktop);
  ASSERT_TRUE(b->system().OpenNetworkInspectWindow().value());
  auto w = desktop.Window("network-inspect");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options.title, "运行诊断");
  EXPECT_EQ(w->options.url, "/?diag=network");
  EXPECT_EQ(w->options.width, 980);
  EXPECT_EQ(w->options.minHeight, 420);
  EXPECT_EQ(w->options.blue, 245);
  // Opening the window again has to restore the existing one: still created once, now shown twice,
  // and no longer minimised.
  desktop.SetWindowMinimised("network-inspect", true);
  ASSERT_TRUE(b->system().OpenNetworkInspectWindow().value());
  w = desktop.Window("network-inspect");
  EXPECT_EQ(w->created, 1);
  EXPECT_EQ(w->shown, 2);
  EXPECT_FALSE(w->minimised);
}

TEST_F(SystemServiceTest, NetworkWindowIsTitledInTheInterfaceLanguage) {
  startSucceeds();
  auto b = make();
  // The language answer is in place before the window opens, because the title is chosen at that
  // point. Without it, the test above gets the Chinese title.
  gateway->Answer<adapter::GUISettings>("CoreGetSettingsRPC", adapter::GUISettings{"en", "", false});
  b->events().app.store(&desktop);
  ASSERT_TRUE(b->system().OpenNetworkInspectWindow().value());
  auto w = desktop.Window("network-inspect");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options.title, "Diagnostics");
}

TEST_F(SystemServiceTest, NetworkRecordsPassThroughTheGateway) {
  auto b = attached();
  coreapi::NetworkListResult list;
  list.Enabled = true;
  list.Records.resize(2);
  gateway->Answer<coreapi::NetworkListResult>("CoreNetworkListRPC", list);
  gateway->Answer<int64_t>("CoreNetworkClearRPC", 0);
  // A negative limit is accepted and does not turn into an error.
  EXPECT_EQ(b->system().NetworkInspect(-5).value(), list);
  EXPECT_EQ(b->system().NetworkInspect(50).value().Records.size(), 2u);
  // Index 1 is the second list call, the one with 50. The call with -5 is at index 0.
  EXPECT_EQ(gateway->CallsOf("CoreNetworkListRPC").at(1).Args["limit"], 50);
  EXPECT_EQ(b->system().NetworkClear().value(), 0);
  gateway->FailWith("CoreNetworkClearRPC", Error("jsonrpc error -32000: busy"));
  EXPECT_EQ(b->system().NetworkClear().error().Message(), "jsonrpc error -32000: busy");

  // This affects only bridges made from here on. The second bridge has no core to ask, so it
  // answers with its own message, whereas the first one passed on the gateway's error text.
  startFails("no kyn-core");
  auto without = make();
  EXPECT_EQ(without->system().NetworkInspect(0).error().Message(), "runtime core unavailable");
  EXPECT_EQ(without->system().NetworkClear().error().Message(), "runtime core unavailable");
}

TEST_F(SystemServiceTest, DiagnosticsShowPendingCrashUntilAcknowledged) {
  setEnv("KYN_CONFIG_PATH", work() + "/cfg.json");
  // The log_dir in this file decides where crashFilePath() points and which directory exports
  // start in, so it is written before either is used.
  writeFile(work() + "/cfg.json", Json{{"log_dir", work() + "/logs"}}.dump());
  auto b = attached();
  b->context().logFile = work() + "/logs/kyn-app.log";
  // The log tail drops blank lines and trims the rest, so these three lines come back as "one" and
  // "two".
  writeFile(b->context().logFile, "one\n\n two \n");
  gateway->Answer<std::string>("CoreCostSummaryRPC", "$0.12");
  gateway->Answer<adapter::ContextStats>("CoreContextStatsRPC", adapter::ContextStats{7, 0});
  // The same cleaning applies here, and repeats are removed as well: " a " and "a" become one
  // entry, which leaves "a" and "b".
  gateway->Answer<std::vector<std::string>>("CoreLSPDiagnosticsRPC", {" a ", "", "a", "b"});
  // One failing read must not spoil the rest: the preview stays empty, a single log record keeps
  // the error, and the other fields are filled as usual.
  gateway->FailWith("CoreContextPreviewRPC", Error("down"));
  writeFile(crashFilePath(), R"({"panic":"boom","acknowledged":false})");

  DiagnosticsState d = b->system().loadDiagnostics();
  EXPECT_EQ(crashFilePath(), work() + "/logs/crashes/last_crash.json");
  EXPECT_EQ(d.pendingCrashPath, crashFilePath());
  EXPECT_EQ(d.pendingCrashPanic, "boom");
  EXPECT_EQ(d.logTail, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(d.lspDiagnostics, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(d.contextPreview.empty());
  auto failed = logs->Records("bridge.core_rpc.read_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], "down");
  EXPECT_EQ(d.contextSummary, "$0.12 · 7 条上下文消息");
  EXPECT_EQ(d.exportDirectory, work() + "/logs");
  EXPECT_EQ(Json(d)["pendingCrashPath"], crashFilePath());

  // The whole text is compared, so headings, indentation and blank lines are all pinned. The LSP
  // lines loaded above have no section in it.
  std::string report = b->system().buildDiagnosticsReport();
  EXPECT_EQ(report, "运行时诊断\n  日志文件: " + b->context().logFile +
                        "\n  成本摘要: $0.12\n  上下文概览: $0.12 · 7 条上下文消息\n\n日志尾部\n  one\n  two\n\n"
                        "待确认崩溃报告\n  文件: " +
                        crashFilePath() + "\n  Panic: boom");

  // A crash is pending only while its file says it is not acknowledged. A file that cannot be
  // parsed counts as no pending crash, so a damaged one does not break the diagnostics.
  writeFile(crashFilePath(), R"({"panic":"boom","acknowledged":true})");
  EXPECT_EQ(b->system().loadDiagnostics().pendingCrashPath, "");
  writeFile(crashFilePath(), "not json");
  EXPECT_EQ(b->system().loadDiagnostics().pendingCrashPath, "");
}

TEST_F(SystemServiceTest, DiagnosticsBundleThroughTheDialog) {
  setEnv("KYN_CONFIG_PATH", work() + "/cfg.json");
  writeFile(work() + "/cfg.json", Json{{"log_dir", work() + "/logs"}}.dump());
  auto b = attached();
  b->context().logFile = work() + "/logs/kyn-app.log";
  writeFile(b->context().logFile, "line\n");
  // An acknowledged crash is no longer shown as pending, but the bundle still has to contain its
  // file.
  writeFile(crashFilePath(), R"({"panic":"old","acknowledged":true})");
  adapter::StartupDiagnosticsResult startup;
  startup.ManifestVersion = "3";
  startup.BinaryPath = "/opt/kyn-core";
  gateway->Answer<adapter::StartupDiagnosticsResult>("StartupDiagnostics", startup);

  // The chosen name has no extension and its folder is not created here. The export adds ".zip"
  // and writes to that path all the same.
  desktop.QueueSaveAnswer(work() + "/out/diag");
  auto r = b->system().ExportDiagnosticsBundle();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Path, work() + "/out/diag.zip");
  EXPECT_EQ(desktop.SaveRequests().at(0).defaultName, "kyn-diagnostics.zip");
  EXPECT_EQ(desktop.SaveRequests().at(0).directory, work() + "/logs");
  std::map<std::string, std::string> entries;
  for (auto& e : readZipForTest(r->Path)) entries[e.Name] = e.Content;
  EXPECT_TRUE(entries.contains("core/startup_diagnostics.json"));
  EXPECT_EQ(Json::parse(entries["core/startup_diagnostics.json"])["binary_path"], "/opt/kyn-core");
  EXPECT_TRUE(entries.contains("crash/last_crash.json"));
  EXPECT_TRUE(entries.contains("logs/kyn-app.log"));
  // Looking up a missing entry yields an empty string, in which the heading is not found, so this
  // line also fails when the summary is absent.
  EXPECT_NE(entries["report/summary.txt"].find("运行时诊断"), std::string::npos);
  EXPECT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 1));

  // Cancelled: nothing written, no event.
  auto cancelled = b->system().ExportDiagnosticsBundle();
  ASSERT_TRUE(cancelled);
  // Cancelling is a success with a flag, not an error, so a caller has to check Cancelled before
  // it relies on Path.
  EXPECT_TRUE(cancelled->Cancelled);
}

TEST_F(SystemServiceTest, BoundUnderTheNamesThePageCalls) {
  auto b = attached();
  std::map<std::string, BoundMethod> bound;
  for (auto& [name, method] : BridgeServiceBindings(b))
    EXPECT_TRUE(bound.emplace(name, method).second) << name << " is bound twice";
  // The check runs one way: each name listed has to be bound, while further bound names do not
  // fail the test. A renamed method has to be changed here and in the page together.
  for (const char* name : {"OpenWorkspaceDialog",
                           "ChooseLogDirectory",
                           "ChooseNoProjectWorkspaceDirectory",
                           "SaveZipFileDialog",
                           "SaveTextFileDialog",
                           "ExportDiagnosticsBundle",
                           "OpenLogDirectory",
                           "RevealInFileManager",
                           "OpenInExternalApp",
                           "OpenFileInExternalApp",
                           "ListExternalApps",
                           "OpenExternalURL",
                           "ReadClipboardText",
                           "WriteClipboardText",

                           "GetStatus",
                           "GetStats",
                           "ProbeInvoke",
                           "AppResourceMetrics",
                           "SubmitFeedback",
                           "UploadFeedbackAttachment",
                           "OpenNetworkInspectWindow",
                           "NetworkInspect",
                           "NetworkClear"})
    EXPECT_TRUE(bound.contains(std::string("BridgeService.") + name)) << name;

  gateway->Answer<coreapi::NetworkListResult>("CoreNetworkListRPC", coreapi::NetworkListResult{true, {}});
  auto list = bound["BridgeService.NetworkInspect"](Json::array({50}));
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ((*list)["enabled"], true);
  EXPECT_EQ(gateway->CallsOf("CoreNetworkListRPC").at(0).Args["limit"], 50);
  // The number of arguments is checked by the binding, so a short call gets an error naming the
  // method instead of running with a missing line number.
  EXPECT_EQ(bound["BridgeService.OpenFileInExternalApp"](Json::array({"vscode", "/x"})).error().Message(),
            "BridgeService.OpenFileInExternalApp expects 3 arguments, received 2");
  auto feedback = bound["BridgeService.SubmitFeedback"](Json::array({Json{{"category", "problem"}, {"message", " "}}}));
  // Rejected feedback is an ordinary value with "ok" set to false. The call itself succeeds, so
  // the page has to read that flag.
  EXPECT_EQ(feedback.value(), (Json{{"ok", false}, {"error", "反馈内容不能为空"}}));
}

TEST_F(BridgeTest, PageFollowsTheLinkAndItsRetry) {
  startSucceeds();
  auto b = make();
  // Guards the list against the hook, which may be called from another thread than the test's.
  Mutex seenMu;
  std::vector<Json> seen;
  b->events().setEmitEventHook([&](const std::string& name, const Json& payload) {
    MutexLock lk(seenMu);
    if (name == kEventCoreLink) seen.push_back(payload);
  });
  // The link is already connected when first asked. Reading the status raises no event: the list
  // holds exactly one entry after the failure below.
  EXPECT_EQ(b->system().CoreLinkStatus(),
            (Json{{"state", "connected"},
                  {"failure", ""},
                  {"reason", ""},
                  {"logTail", Json::array()},
                  {"retryInMs", 0}}));

  // The page sees words in place of the adapter's constants, "failed" for the state and "exited"
  // for the reason. The log lines and the 2000 ms until the next retry pass through as they are.
  adapter::CoreLinkStatus failed{
      adapter::kCoreLinkFailed, "kyn-core exited: exit status 3", {"fatal: no model"}, 2000, adapter::kCoreFailureExited};
  gateway->SetCoreLinkState(failed);
  Json want{{"state", "failed"},
            {"failure", "kyn-core exited: exit status 3"},
            {"reason", "exited"},
            {"logTail", {"fatal: no model"}},
            {"retryInMs", 2000}};
  {
    // The inner scope lets go of the lock before RetryCore. The retry reports through the hook,
    // which takes the same mutex and would block if it were still held.
    MutexLock lk(seenMu);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], want);
  }
  EXPECT_EQ(b->system().CoreLinkStatus(), want);

  EXPECT_EQ(b->system().RetryCore()["state"], "connected");
  EXPECT_EQ(gateway->CoreRetries(), 1);
  MutexLock lk(seenMu);
  // Two events in all: the failure and the reconnection. The retry's event has already been
  // delivered when RetryCore returns, so no waiting is needed.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["state"], "connected");
}

TEST_F(BridgeTest, LinkStatusWithoutAGatewayIsTheStartFailure) {
  // With the start failing there is no gateway to ask for a link state, so the status is made from
  // this error text and says "failed".
  startFails("resolve kyn-core sidecar: no manifest found");
  auto b = make();
  Json status = b->system().CoreLinkStatus();
  EXPECT_EQ(status["state"], "failed");
  EXPECT_EQ(status["failure"], "resolve kyn-core sidecar: no manifest found");
  // Nothing to retry: the answer says so again instead of failing the page's call.
  EXPECT_EQ(b->system().RetryCore(), status);
}

}  // namespace
}  // namespace kyn::app
