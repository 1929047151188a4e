/*
 * Drives the downloader end to end against a loopback HTTP server that plays both the catalogue
 * and the file host. Each test builds a harness, may change its public fields, and then calls
 * Start; the server handlers read those fields when a request arrives, so a change made before
 * Start shapes the reply. Emitted states land in a list under a mutex, and waitFor blocks until
 * the last of them has the wanted stage. Hold flags park server threads, which lets tests overlap
 * two starts or cancel in the middle of a transfer.
 */
#include "update/downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"
#include "update/download.h"
#include "update/test_support.h"

namespace kyn::update {
namespace {

using testing::LoopbackServer;
namespace fs = std::filesystem;

// A catalogue offering one archive, the archive itself, and a downloader over them that
// records every state it emits.
struct Harness {
  LoopbackServer srv;
  // 716800 bytes leave in pieces of 65536, so a full transfer takes eleven pieces, the last one
  // 61440 bytes long.
  std::string data = std::string(700 * 1024, 'k');
  // Copied into the catalogue reply at each request, so overwriting it after construction makes
  // the catalogue disagree with the file served.
  std::string digest;
  std::string assetName = "kyn-agent_1.2.0_linux-amd64.tar.gz";
  std::atomic<int> catalogueHits = 0, fileHits = 0;
  std::atomic<int> fileStatus = 200;
  // While set, the catalogue answers nothing: a download stays in its first step.
  std::atomic<bool> holdCatalogue = false;
  // Holds the file's transfer after its first piece until cleared, so a cancel always lands mid-transfer.
  std::atomic<bool> holdFile = false;
  std::atomic<bool> firstPieceSent = false;
  kyn::testing::TempDir tmp;
  fs::path dir = tmp / "cache/updates";
  ManualClock clock;
  std::unique_ptr<UpdateChecker> checker;
  std::unique_ptr<UpdateDownloader> downloader;
  Mutex mu;
  std::condition_variable cv;
  std::vector<UpdateDownloadState> events;
  std::vector<int64_t> hits;

  Harness() {
    // Only the parent folder is made here. The download folder stays absent, so the mode 0700
    // checked in the first test comes from the code under test.
    fs::create_directories(dir.parent_path());
    (void)WriteFileAtomic((dir.parent_path() / "probe").string(), data);
    digest = fileSHA256((dir.parent_path() / "probe").string()).value();
    srv.srv().Get("/api/v1/download/packages", [this](const httplib::Request&, httplib::Response& res) {
      ++catalogueHits;
      while (holdCatalogue) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      res.set_content(R"({"data":{"packages":[{"appKey":"kyn-app","platform":"linux-amd64","productVersion":"1.2.0",)"
                      R"("versionId":9,"fileSize":)" +
                          std::to_string(data.size()) + R"(,"sha256Hash":")" + digest + R"(","fileUrl":"/files/)" +
                          assetName + R"("}]}})",
                      "application/json");
    });
    srv.srv().Get("/files/.*", [this](const httplib::Request&, httplib::Response& res) {
      ++fileHits;
      res.status = fileStatus;
      if (fileStatus != 200) return;
      res.set_content_provider(data.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The sleep runs on a server thread, so the client sees nothing
                                 // but silence on an open connection.
                                 while (offset > 0 && holdFile)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                 sink.write(data.data() + offset, std::min<size_t>(64 * 1024, data.size() - offset));
                                 firstPieceSent = true;
                                 return true;
                               });
    });
    srv.Start();
    checker = std::make_unique<UpdateChecker>(UpdateChecker::Deps{
        .transport = [] { return Result<Transport>(Transport{}); },
        .sources = [this] { return sources(); },
        .clock = &clock,
    });
    downloader = std::make_unique<UpdateDownloader>(UpdateDownloader::Deps{
        .checker = checker.get(),
        .transport = [] { return Result<Transport>(Transport{}); },
        .sources = [this] { return sources(); },
        .downloadDir = [this] { return dir.string(); },
        .emit =
            [this](const UpdateDownloadState& s) {
              MutexLock lock(mu);
              events.push_back(s);
              cv.notify_all();
            },
        .reportHit =
            [this](int64_t id, const Transport&) {
              MutexLock lock(mu);
              hits.push_back(id);
              cv.notify_all();
            },
        .wait = [](const Context& c, std::chrono::milliseconds) { return !c.Done(); },
        .clock = &clock,
    });
  }
  // The flags are cleared first because a server thread parked on one would otherwise stay in its
  // loop. The downloader is then destroyed by hand: the mutex, condition variable and event list
  // are declared after it, so default member order would destroy them while its threads could
  // still call emit.
  ~Harness() {
    holdFile = false;
    holdCatalogue = false;
    downloader.reset();
  }
  UpdateSources sources() const {
    return UpdateSources{.version = "1.0.0", .channel = "beta-less", .productionOrigin = srv.origin()};
  }
  // Looks only at the last event, so a stage that is quickly followed by another can be missed;
  // the tests wait for the final ones, ready and failed. On a timeout it returns the last state
  // seen, which lets the caller's check show where the run got stuck.
  UpdateDownloadState waitFor(const std::string& stage) {
    MutexLock lock(mu);
    lock.WaitFor(cv, TestLimit(std::chrono::seconds(10)),
                 [&]() KYN_REQUIRES(mu) { return !events.empty() && events.back().Stage == stage; });
    return events.empty() ? UpdateDownloadState{} : events.back();
  }
};

TEST(UpdateDownload, FetchesVerifiesAndReportsTheArchive) {
  Harness h;
  auto started = h.downloader->Start();
  EXPECT_EQ(started.Stage, "downloading");
  EXPECT_EQ(started.Version, "1.2.0");
  EXPECT_EQ(started.TotalBytes, static_cast<int64_t>(h.data.size()));
  auto ready = h.waitFor("ready");
  ASSERT_EQ(ready.Stage, "ready") << ready.Error;
  EXPECT_EQ(ready.Percent, 100);
  EXPECT_EQ(ready.LocalPath, (h.dir / h.assetName).string());
  EXPECT_EQ(ReadFile(ready.LocalPath).value_or(""), h.data);
  struct stat st {};
  ASSERT_EQ(::stat(h.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  ASSERT_EQ(::stat(ready.LocalPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  {
    // The scope releases the mutex before the Start and waitFor calls below, which need it again,
    // through the emit callback and directly.
    MutexLock lock(h.mu);
    // The hit is reported on its own thread, alongside the download.
    lock.WaitFor(h.cv, TestLimit(std::chrono::seconds(10)), [&]() KYN_REQUIRES(h.mu) { return !h.hits.empty(); });
    // The clock never moves: after the first progress report the rest are held back.
    std::vector<std::string> stages;
    for (const auto& e : h.events) stages.push_back(e.Stage);
    EXPECT_EQ(stages, (std::vector<std::string>{"downloading", "downloading", "verifying", "ready"}));
    // A report made during the transfer stops at 99; 100 is expected only of the ready state.
    EXPECT_LE(h.events[1].Percent, 99);
    EXPECT_EQ(h.hits, (std::vector<int64_t>{9}));
  }
  // Ready with its file present: nothing is fetched again; with it gone, it is.
  EXPECT_EQ(h.downloader->Start().Stage, "ready");
  EXPECT_EQ(h.fileHits, 1);
  fs::remove(ready.LocalPath);
  EXPECT_EQ(h.downloader->Start().Stage, "downloading");
  // The wait compares the last event, so it counts for the second run only once that run's own
  // event has replaced the earlier ready. The hit count of 2 below shows that the file was fetched
  // again.
  EXPECT_EQ(h.waitFor("ready").Stage, "ready");
  EXPECT_EQ(h.fileHits, 2);
}

TEST(UpdateDownload, TwoStartsAtOnceRunOneDownload) {
  Harness h;
  h.holdCatalogue = true;
  UpdateDownloadState a, b;
  {
    std::jthread first([&] { a = h.downloader->Start(); });
    // The second start comes while the first is surely under way: its catalogue request is held.
    ASSERT_TRUE(WaitUntil([&] { return h.catalogueHits.load() == 1; }));
    std::jthread second([&] { b = h.downloader->Start(); });
    // Joining while the catalogue is still held shows that the second start returns without
    // waiting for the first one's request.
    second.join();
    h.holdCatalogue = false;
  }
  // The end of the scope has joined the first thread, so both results can be read without a lock.
  EXPECT_EQ(h.waitFor("ready").Stage, "ready");
  EXPECT_EQ(h.catalogueHits, 1);
  EXPECT_EQ(h.fileHits, 1);
  EXPECT_EQ(a.Stage, "downloading");
  EXPECT_NE(b.Stage, "downloading");
}

TEST(UpdateDownload, FailuresSayWhy) {
  struct Case {
    std::string name;
    std::function<void(Harness&)> setup;
    std::string error;
  } cases[] = {
      {"missing file", [](Harness& h) { h.fileStatus = 404; }, "下载失败：after 1 attempts: unexpected status 404"},
      {"wrong kind", [](Harness& h) { h.assetName = "kyn.dmg"; }, "Release 未提供当前平台的安装包"},
      {"wrong digest", [](Harness& h) { h.digest = std::string(64, 'a'); },
       "完整性校验失败，已丢弃下载文件：sha256 不匹配"},
  };
  for (const auto& c : cases) {
    Harness h;
    // Runs after the server has started but before any request, which is early enough because the
    // handlers read the fields per request.
    c.setup(h);
    auto s = h.downloader->Start();
    // Some failures are known before a transfer begins and come back from Start itself; the others
    // arrive later as an event.
    if (s.Stage == "downloading") s = h.waitFor("failed");
    EXPECT_EQ(s.Stage, "failed") << c.name;
    EXPECT_TRUE(s.Error.starts_with(c.error)) << c.name << ": " << s.Error;
    EXPECT_EQ(s.Percent, 0);
    EXPECT_EQ(s.LocalPath, "");
    // Either the folder was not created or nothing partial remains in it.
    EXPECT_TRUE(!fs::exists(h.dir) || fs::is_empty(h.dir)) << c.name;
  }
}

TEST(UpdateDownload, NoNewerVersionIsNoDownload) {
  Harness h;
  h.data = "x";
  auto checker = UpdateChecker(UpdateChecker::Deps{
      .transport = [] { return Result<Transport>(Transport{}); },
      .sources =
          [&] {
            auto s = h.sources();
            // The installation claims 9.0.0 while the catalogue offers 1.2.0, so the offer is
            // older.
            s.version = "9.0.0";
            return s;
          },
      .clock = &h.clock,
  });
  // No emit callback is set, so the outcome is read from the value Start returns, not through
  // waitFor.
  UpdateDownloader d({.checker = &checker,
                      .transport = [] { return Result<Transport>(Transport{}); },
                      .sources = [&] { return h.sources(); },
                      .downloadDir = [&] { return h.dir.string(); }});
  auto s = d.Start();
  EXPECT_EQ(s.Stage, "failed");
  EXPECT_EQ(s.Error, "已是最新版本，无需下载");
  EXPECT_EQ(h.fileHits, 0);
}

TEST(UpdateDownload, CancelStopsTheTransferAndDropsTheFile) {
  Harness h;
  h.holdFile = true;
  ASSERT_EQ(h.downloader->Start().Stage, "downloading");
  ASSERT_TRUE(WaitUntil([&] { return h.firstPieceSent.load(); }));
  h.downloader->Cancel();
  // With the server silent, the cancel is noticed by libcurl's periodic progress callback, about a
  // second later at worst, well within the wait. The text "after 1 attempts" shows that a
  // cancelled transfer is not retried.
  auto s = h.waitFor("failed");
  EXPECT_EQ(s.Error, "下载失败：after 1 attempts: context canceled");
  EXPECT_FALSE(fs::exists(h.dir / h.assetName));
  // A failed download may be started again.
  h.holdFile = false;
  EXPECT_EQ(h.downloader->Start().Stage, "downloading");
  EXPECT_EQ(h.waitFor("ready").Stage, "ready");
}

}  // namespace
}  // namespace kyn::update
