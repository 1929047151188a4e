/*
 * Runs UpdateService against a local HTTP server and a fake installation in a temporary folder.
 * UpdateHarness packs a small release, serves its listing and its bytes, and records the events,
 * relaunches, spawned tasks and quits that the service causes. The tests then go through check,
 * download and install in that order and look at both the recordings and the installed binary. One
 * test installs without a quit function, another without a usable package.
 */
#include "app/update/update_service.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"
#include "update/download.h"

namespace kyn::app {
namespace {

namespace fs = std::filesystem;

// Writes a gzipped tar with the two files the tests need under one versioned top folder: the
// install marker and a GUI binary whose text is `gui`. The tests recognise the installed build by
// that text.
void writeRelease(const std::string& path, const std::string& gui) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.c_str());
  for (auto [name, body] : {std::pair<std::string, std::string>{"kyn_1.3.0_linux-amd64/.kyn-install", "1.3.0\n"},
                            {"kyn_1.3.0_linux-amd64/bin/kyn-gui", gui}}) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    // The size goes into the entry's header, so it must be set before archive_write_header.
    archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
    archive_write_header(a, e);
    archive_write_data(a, body.data(), body.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A dev build installed under <tmp>/opt/kyn, a test service offering 1.3.0, and the
// service over both with its events, quit and relaunch recorded.
struct UpdateHarness {
  kyn::testing::TempDir scratch;
  // Initialised from `scratch`, so it has to be declared after it.
  fs::path tmp = scratch.path();
  httplib::Server srv;
  std::thread thread;
  int port = 0;
  std::string release;
  std::string digest;
  // Guards `events`, which the emit callback appends to while the test thread waits in waitFor.
  Mutex mu;
  std::condition_variable cv;
  std::vector<update::UpdateDownloadState> events;
  std::atomic<int> quits = 0;
  std::vector<std::vector<std::string>> relaunched;
  std::vector<std::function<void()>> spawned;
  std::unique_ptr<UpdateService> service;

  explicit UpdateHarness(bool withQuit = true) {
    // The installation to be replaced: a marker with 1.2.0 and a binary reading "gui 1.2.0". A
    // test can tell from the binary's text whether an install took place.
    fs::create_directories(tmp / "opt/kyn/bin");
    (void)WriteFileAtomic((tmp / "opt/kyn/.kyn-install").string(), "1.2.0\n");
    (void)WriteFileAtomic((tmp / "opt/kyn/bin/kyn-gui").string(), "gui 1.2.0", 0755);
    writeRelease((tmp / "release.tar.gz").string(), "gui 1.3.0");
    release = ReadFile((tmp / "release.tar.gz").string()).value();
    // Hashed from the very file that is served, so the listing's digest and size match the
    // downloaded bytes.
    digest = update::fileSHA256((tmp / "release.tar.gz").string()).value();
    // The handler calls origin() when a request arrives, not here, so it sees the port that is
    // bound further down.
    srv.Get("/api/v1/download/channels/dev/packages", [this](const httplib::Request&, httplib::Response& res) {
      std::string file = origin() + "/api/v1/download/versions/5/file/kyn-agent_1.3.0-dev.1_linux-amd64.tar.gz";
      res.set_content(R"({"data":{"packages":[{"appKey":"kyn-app-dev","platform":"linux-amd64","channel":"dev",)"
                      R"("environment":"sandbox","bundleId":"com.velmora.kyn-app.dev","buildId":"b1",)"
                      R"("productVersion":"1.3.0-dev.1","versionId":5,"fileSize":)" +
                          std::to_string(release.size()) + R"(,"sha256Hash":")" + digest + R"(","fileUrl":")" + file +
                          R"(","releaseNotes":["Faster start"]}]}})",
                      "application/json");
    });
    srv.Get("/api/v1/download/versions/5/file/.*",
            [this](const httplib::Request&, httplib::Response& res) { res.set_content(release, "application/gzip"); });
    // Binding comes before the thread starts, so the port is known to origin() without waiting for
    // the server loop.
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    UpdateServiceDeps d;
    d.transport = [] { return Result<update::Transport>(update::Transport{}); };
    // The channel is "dev" and publicKey stays empty, the one combination that installs without a
    // key. Version 1.2.0-dev.3 is older than the offered 1.3.0-dev.1, so the check finds an
    // update.
    d.sources = [this] {
      return update::UpdateSources{.version = "1.2.0-dev.3", .channel = "dev", .testOrigin = origin()};
    };
    d.downloadDir = [this] { return (tmp / "cache").string(); };
    d.emit = [this](const update::UpdateDownloadState& s) {
      MutexLock lock(mu);
      events.push_back(s);
      cv.notify_all();
    };
    // Tasks are only queued, so a test decides when, and whether, the delayed quit runs.
    d.spawn = [this](std::function<void()> fn) { spawned.push_back(std::move(fn)); };
    // Points the installer at the temporary tree instead of the running test binary.
    d.exePath = [this] { return (tmp / "opt/kyn/bin/kyn-gui").string(); };
    // Records the command line and reports success, so no second process is started.
    d.install.relaunch = [this](const std::vector<std::string>& argv) {
      relaunched.push_back(argv);
      return Ok();
    };
    d.install.openFolder = [](const std::string&) { return Ok(); };
    d.quitDelay = std::chrono::milliseconds(0);
    service = std::make_unique<UpdateService>(std::move(d));
    if (withQuit) service->setQuit([this] { ++quits; });
  }
  ~UpdateHarness() {
    // The service goes first, while the server and the recordings it may still use exist. Stopping
    // the server then ends the listening loop, without which join would not return.
    service.reset();
    srv.stop();
    thread.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  // Matches the newest event only. The returned stage can be another one when the time limit
  // passes first, so callers check it.
  update::UpdateDownloadState waitFor(const std::string& stage) {
    MutexLock lock(mu);
    lock.WaitFor(cv, TestLimit(std::chrono::seconds(10)),
                 [&]() KYN_REQUIRES(mu) { return !events.empty() && events.back().Stage == stage; });
    return events.back();
  }
};

TEST(UpdateService, ChecksDownloadsAndInstallsADevRelease) {
  UpdateHarness h;
  auto check = h.service->CheckForUpdates();
  EXPECT_EQ(check.Error, "");
  EXPECT_TRUE(check.HasUpdate);
  EXPECT_EQ(check.ReleaseNotes, "Faster start");
  Json j = check;
  EXPECT_EQ(j["latestVersion"], "1.3.0-dev.1");

  // The call returns while the download is still under way; its end is seen through the events.
  EXPECT_EQ(h.service->StartUpdateDownload().Stage, "downloading");
  auto ready = h.waitFor("ready");
  ASSERT_EQ(ready.Stage, "ready") << ready.Error;
  EXPECT_EQ(Json(ready)["percent"], 100);

  ASSERT_TRUE(h.service->InstallUpdate());
  EXPECT_EQ(ReadFile((h.tmp / "opt/kyn/bin/kyn-gui").string()).value_or(""), "gui 1.3.0");
  ASSERT_EQ(h.relaunched.size(), 1u);
  EXPECT_EQ(h.relaunched[0][0], (h.tmp / "opt/kyn/bin/kyn-gui").string());
  ASSERT_EQ(h.spawned.size(), 1u);
  EXPECT_EQ(h.quits, 0);  // not before the delay has run
  // Running the queued task by hand stands for the background thread; with a delay of zero it
  // quits at once.
  h.spawned[0]();
  EXPECT_EQ(h.quits, 1);
}

// Only the app's own quit may end the run (it saves and stops kyn-core first): an install with
// none set leaves the process running, and the new build starts at the next launch.
TEST(UpdateService, InstallWithoutAQuitLeavesTheProcessRunning) {
  // The harness starts threads, and the "threadsafe" style runs the death test in a freshly
  // executed process instead of a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells the outcome: 1 means no ready download or a failed install, 2 an unchanged
  // binary, 7 that the process was still running at the end. Spawned tasks are run as well, so one
  // that ended the process would show up as a different code.
  EXPECT_EXIT(
      {
        UpdateHarness h(false);
        h.service->StartUpdateDownload();
        if (h.waitFor("ready").Stage != "ready" || !h.service->InstallUpdate()) std::_Exit(1);
        if (ReadFile((h.tmp / "opt/kyn/bin/kyn-gui").string()).value_or("") != "gui 1.3.0") std::_Exit(2);
        for (auto& fn : h.spawned) fn();
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

// Covers both refusals: first with no download at all, then with a finished download whose file
// has been deleted. Neither may touch the installed binary or schedule a quit.
TEST(UpdateService, InstallNeedsAReadyFileStillOnDisk) {
  UpdateHarness h;
  auto early = h.service->InstallUpdate();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Message(), "更新包尚未就绪，请先完成下载");
  h.service->StartUpdateDownload();
  auto ready = h.waitFor("ready");
  fs::remove(ready.LocalPath);
  auto gone = h.service->InstallUpdate();
  ASSERT_FALSE(gone);
  // Only the beginning is compared, because the system's own error text follows it.
  EXPECT_TRUE(gone.error().Message().starts_with("更新包文件已不存在（可能被清理），请重新下载: "));
  EXPECT_EQ(ReadFile((h.tmp / "opt/kyn/bin/kyn-gui").string()).value_or(""), "gui 1.2.0");
  EXPECT_TRUE(h.spawned.empty());
}

}  // namespace
}  // namespace kyn::app
