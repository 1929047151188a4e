/*
 * Drives the download, digest, mirror and cache-folder functions with real sockets and files:
 * LoopbackServer answers from within the process and TempDir holds what arrives. Handlers count
 * requests and shape their replies, so a test can cut, stall or refuse a chosen attempt and then
 * compare the count with the retry rules. Waits records pauses and ManualClock moves the stall
 * limit, which spares the tests the real delays. Handlers run on the server's threads, hence the
 * atomics and locks around what they share with the test body.
 */
#include "update/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "base/wait_until.h"
#include "update/test_support.h"

namespace kyn::update {
namespace {

using kyn::testing::TempDir;
using testing::LoopbackServer;
namespace fs = std::filesystem;

// Bytes run 7, 138, 18 and so on, repeating every 251. That period divides neither 150 KiB nor 70
// KiB, the points where transfers are cut below, so a part written at the wrong place shows up in
// the comparison.
std::string blob(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

// Records the waits between attempts instead of sleeping.
struct Waits {
  Mutex mu;
  std::vector<int64_t> seconds;
  // The function keeps a pointer to this object, so a Waits must outlive the download that uses
  // it.
  WaitFn fn() {
    return [this](const Context& ctx, std::chrono::milliseconds d) {
      MutexLock lock(mu);
      // Durations arrive in milliseconds: 2000 is recorded as 2.
      seconds.push_back(d.count() / 1000);
      // True means go on with the next attempt; an ended context gives false, as an interrupted
      // sleep would.
      return !ctx.Done();
    };
  }
};

TEST(ResumableDownload, ResumesWithARangeAfterAConnectionDrop) {
  const std::string data = blob(300 * 1024);
  LoopbackServer srv;
  std::atomic<int> requests = 0;
  std::string range;
  srv.srv().Get("/k.tar.gz", [&](const httplib::Request& req, httplib::Response& res) {
    if (++requests == 1) {
      // Half the file, then the connection goes.
      res.set_content_provider(data.size(), "application/octet-stream",
                               [&](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The first call, at offset 0, sends 153600 of the 307200
                                 // announced bytes. The next one comes at offset 153600 and
                                 // returns false, which ends the reply short of its stated length.
                                 if (offset >= data.size() / 2) return false;
                                 sink.write(data.data() + offset, data.size() / 2);
                                 return true;
                               });
      return;
    }
    range = req.get_header_value("Range");
    res.set_content(data, "application/octet-stream");  // answers the range with 206
  });
  srv.Start();
  TempDir dir;
  Waits waits;
  int64_t lastReceived = 0, lastTotal = 0;
  // The expected total is 0, so the total checked below can only come from the server's lengths.
  auto st = downloadHTTPToFile(
      Context::Background(), Transport{}, srv.url("/k.tar.gz"), dir / "k.tar.gz", 0,
      [&](int64_t r, int64_t t) { lastReceived = r, lastTotal = t; }, waits.fn());
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(requests, 2);
  // The resume point must be the number of bytes on disk, 153600, not zero or the full length.
  EXPECT_EQ(range, "bytes=" + std::to_string(data.size() / 2) + "-");
  EXPECT_EQ(ReadFile(dir / "k.tar.gz").value_or(""), data);
  // Progress counts the whole file: 153600 bytes resumed from plus 153600 received in the second
  // attempt.
  EXPECT_EQ(lastReceived, static_cast<int64_t>(data.size()));
  EXPECT_EQ(lastTotal, static_cast<int64_t>(data.size()));
  // A single failure means one pause, and the first pause is one second.
  EXPECT_EQ(waits.seconds, (std::vector<int64_t>{1}));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "k.tar.gz").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST(ResumableDownload, AServerIgnoringTheRangeStartsTheFileOver) {
  const std::string data = blob(200 * 1024);
  LoopbackServer srv;
  std::atomic<int> requests = 0;
  srv.srv().Get("/k.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    int n = ++requests;
    res.set_content_provider(data.size(), "application/octet-stream",
                             [&, n](size_t offset, size_t, httplib::DataSink& sink) {
                               // Only the first request is cut: it delivers bytes 0 to 71679, and
                               // the provider gives up at offset 71680.
                               if (n == 1 && offset >= 70 * 1024) return false;
                               // The last piece is shorter: at offset 143360 only 61440 of the
                               // 204800 bytes remain.
                               size_t len = std::min<size_t>(70 * 1024, data.size() - offset);
                               sink.write(data.data() + offset, len);
                               return true;
                             });
    // No Accept-Ranges handling: always the whole file with 200.
  });
  srv.Start();
  TempDir dir;
  Waits waits;
  auto st =
      downloadHTTPToFile(Context::Background(), Transport{}, srv.url("/k.tar.gz"), dir / "k", 0, nullptr, waits.fn());
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(requests, 2);
  // Comparing the whole content catches a first part that was kept twice as well as one that was
  // lost.
  EXPECT_EQ(ReadFile(dir / "k").value_or(""), data);
}

TEST(ResumableDownload, RetriesOnlyWhatARetryCanMend) {
  struct Case {
    int status;
    int attempts;
    std::vector<int64_t> waits;
  } cases[] = {
      {404, 1, {}}, {403, 1, {}}, {503, 4, {1, 2, 3}}, {429, 4, {1, 2, 3}}, {408, 4, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    // Each case gets its own server, counter and folder, so no count or file carries over to the
    // next.
    LoopbackServer srv;
    std::atomic<int> requests = 0;
    srv.srv().Get("/k.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = c.status;
    });
    srv.Start();
    TempDir dir;
    Waits waits;
    auto st =
        downloadHTTPToFile(Context::Background(), Transport{}, srv.url("/k.tar.gz"), dir / "k", 0, nullptr, waits.fn());
    ASSERT_FALSE(st);
    // For 503 this reads "after 4 attempts: unexpected status 503"; the count is of attempts made,
    // not of retries.
    EXPECT_EQ(st.error().Message(),
              "after " + std::to_string(c.attempts) + " attempts: unexpected status " + std::to_string(c.status));
    EXPECT_EQ(requests, c.attempts) << c.status;
    EXPECT_EQ(waits.seconds, c.waits) << c.status;
    // A refused status fails before the destination is opened, so there is no empty file either.
    EXPECT_FALSE(PathExists(dir / "k"));
  }
}

TEST(ResumableDownload, CancelDuringTheWaitLeavesNoFile) {
  LoopbackServer srv;
  srv.srv().Get("/k", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  srv.Start();
  TempDir dir;
  Context ctx = Context::Background().WithCancel();
  auto st = downloadHTTPToFile(ctx, Transport{}, srv.url("/k"), dir / "k", 0, nullptr,
                               [&](const Context& c, std::chrono::milliseconds) {
                                 ctx.Cancel();
                                 return !c.Done();
                               });
  ASSERT_FALSE(st);
  // The text is the context's own, without "after 1 attempts" in front, so callers can tell a
  // cancellation from a failed download.
  EXPECT_EQ(st.error().Message(), "context canceled");
  EXPECT_FALSE(PathExists(dir / "k"));
}

TEST(ResumableDownload, TotalComesFromTheServerElseFromTheCatalogue) {
  const std::string data = blob(1000);
  LoopbackServer srv;
  srv.srv().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(data, "application/octet-stream");
  });
  srv.srv().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    // A chunked reply states no length. The provider is called again until it calls done, so the
    // data goes out at offset 0 and the next call ends the stream.
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0)
        sink.write(data.data(), data.size());
      else
        sink.done();
      return true;
    });
  });
  srv.Start();
  TempDir dir;
  // The server's 1000 wins over an expected 2000; without a stated length the expected 1000 is
  // reported; with neither, the total is 0. All three use the same path, which works because a
  // first attempt removes the file before it.
  for (auto [path, expected, total] :
       {std::tuple{"/sized", 2000, 1000}, std::tuple{"/chunked", 1000, 1000}, std::tuple{"/chunked", 0, 0}}) {
    // Starts at -1 so that a progress function that was never called is not mistaken for a
    // reported total of 0.
    int64_t seen = -1;
    auto st = downloadHTTPToFile(
        Context::Background(), Transport{}, srv.url(path), dir / "k", expected, [&](int64_t, int64_t t) { seen = t; },
        nullptr);
    ASSERT_TRUE(st);
    EXPECT_EQ(seen, total) << path << " " << expected;
  }
}

// A release that declared its size gets no more than that, whether the server states a
// larger length or streams without one; no retry follows and no file is left.
TEST(ResumableDownload, StopsAtTheDeclaredSize) {
  // 4 MiB against a declared 340 bytes: the excess is plain from the stated length in one case and
  // from the early chunks in the other.
  const std::string data = blob(4 << 20);
  LoopbackServer srv;
  std::atomic<int> requests = 0;
  srv.srv().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(data, "application/octet-stream");
  });
  srv.srv().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset < data.size())
        sink.write(data.data() + offset, std::min<size_t>(64 * 1024, data.size() - offset));
      else
        sink.done();
      return true;
    });
  });
  srv.Start();
  TempDir dir;
  for (const char* path : {"/sized", "/chunked"}) {
    requests = 0;
    int64_t received = 0;
    // A single attempt is called directly to see the bare error code and the byte count, which the
    // retry loop does not return.
    auto once = downloadHTTPOnce(
        Context::Background(), Transport{}, srv.url(path), dir / "k", 340, [&](int64_t r, int64_t) { received = r; },
        0);
    ASSERT_FALSE(once.status) << path;
    EXPECT_EQ(once.status.error().Code(), kCodeTooLarge) << path;
    // A chunk that would pass 340 is refused whole and before it is written, so neither the count
    // nor the progress goes beyond the limit.
    EXPECT_LE(once.written, 340) << path;
    EXPECT_LE(received, 340) << path;

    Waits waits;
    auto st =
        downloadHTTPToFile(Context::Background(), Transport{}, srv.url(path), dir / "k", 340, nullptr, waits.fn());
    ASSERT_FALSE(st) << path;
    EXPECT_EQ(st.error().Message(), "after 1 attempts: larger than the declared 340 bytes") << path;
    // One request from the single attempt above and one from the download: a retry would make it
    // more than two.
    EXPECT_EQ(requests, 2) << path;
    EXPECT_FALSE(PathExists(dir / "k")) << path;
  }
}

// A server that goes quiet mid-file: the attempt fails once the stall limit passes
// without a byte, on the clock it is given, and is retried from where it stopped.
TEST(ResumableDownload, AStalledTransferFails) {
  const std::string data = blob(64 * 1024);
  LoopbackServer srv;
  Mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> requests = 0;
  srv.srv().Get("/k", [&](const httplib::Request&, httplib::Response& res) {
    int n = ++requests;
    // Announces 128 KiB but has only 64 KiB to give, so the client still expects data when the
    // server falls silent.
    res.set_content_provider(data.size() * 2, "application/octet-stream",
                             [&, n](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(data.data(), data.size());
                               // Then nothing until the test ends.
                               MutexLock lk(mu);
                               lk.Wait(cv, [&]() KYN_REQUIRES(mu) { return release; });
                               // The request number starts at 1, so this is false and ends the
                               // reply once the test lets go.
                               return n < 0;
                             });
  });
  srv.Start();
  TempDir dir;
  ManualClock clock;
  std::atomic<int64_t> received = 0;
  // The attempt blocks until it fails, so it runs on another thread while this one moves the
  // clock.
  auto once = std::async(std::launch::async, [&] {
    return downloadHTTPOnce(
        Context::Background(), Transport{}, srv.url("/k"), dir / "k", 0, [&](int64_t r, int64_t) { received = r; }, 0,
        StallLimit{std::chrono::seconds(60), &clock});
  });
  // The clock must not move before the last byte has been counted, or part of the 60 seconds could
  // pass ahead of the silence under test.
  ASSERT_TRUE(WaitUntil([&] { return received.load() == int64_t(data.size()); }));
  // Two steps, 59 seconds and then 1, add up to the limit exactly.
  clock.Advance(std::chrono::seconds(59));
  clock.Advance(std::chrono::seconds(1));
  auto out = once.get();
  {
    // Set only after the result is in, so the failure comes from the clock and not from the server
    // ending its reply. It also lets the handler's thread leave its wait.
    MutexLock lk(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().Code(), kCodeStalled) << out.status.error().Message();
  // A count above zero, together with an error that is not permanent, is what lets
  // downloadHTTPToFile resume after a stall.
  EXPECT_EQ(out.written, int64_t(data.size()));
  EXPECT_FALSE(isPermanentDownloadErr(out.status.error()));
}

// A server that sends its headers and then nothing: the download fails once the stall
// limit passes, without asking that server again, and leaves no file.
TEST(ResumableDownload, HeadersThenNothingFailsWithoutRetrying) {
  LoopbackServer srv;
  Mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> requests = 0;
  srv.srv().Get("/k", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    // Announces 1024 bytes and sends none: the headers arrive, then the provider sits in its wait.
    res.set_content_provider(1024, "application/octet-stream", [&](size_t, size_t, httplib::DataSink&) {
      MutexLock lk(mu);
      lk.Wait(cv, [&]() KYN_REQUIRES(mu) { return release; });
      return false;
    });
  });
  srv.Start();
  TempDir dir;
  ManualClock clock;
  Waits waits;
  auto download = std::async(std::launch::async, [&] {
    return downloadHTTPToFile(Context::Background(), Transport{}, srv.url("/k"), dir / "k", 1024, nullptr, waits.fn(),
                              StallLimit{std::chrono::seconds(60), &clock});
  });
  // The test cannot see when the transfer begins to time the server, and an advance made too early
  // may not count. The clock is therefore moved by a full limit every 20 milliseconds until the
  // download ends.
  while (download.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    clock.Advance(std::chrono::seconds(60));
  auto st = download.get();
  {
    MutexLock lk(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(st);
  // The stall error is wrapped with the attempt count by now, so its code is looked up in the
  // chain.
  EXPECT_TRUE(errors::FindCode(st.error(), kCodeStalled)) << st.error().Message();
  // A single request and no recorded pause: a stall with nothing received leaves the loop before
  // the wait.
  EXPECT_EQ(requests.load(), 1);
  EXPECT_TRUE(waits.seconds.empty());
  EXPECT_FALSE(PathExists(dir / "k"));
}

TEST(DigestProof, AcceptsPrefixAndCaseAndRefusesMalformedOrWrong) {
  TempDir dir;
  std::string path = dir / "f";
  ASSERT_TRUE(WriteFileAtomic(path, "abc"));
  // The SHA-256 of the three bytes "abc" written above.
  const std::string sum = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = sum;
  upper = AsciiUpper(upper);
  EXPECT_TRUE(verifyFileDigest(path, sum));
  // Blanks, prefix and upper case together: the blanks must go first, or the prefix would not be
  // at the start.
  EXPECT_TRUE(verifyFileDigest(path, " sha256:" + upper + " "));
  // Dropping one digit leaves 63, refused for its length before the file is read.
  auto shortOne = verifyFileDigest(path, sum.substr(1));
  ASSERT_FALSE(shortOne);
  EXPECT_EQ(shortOne.error().Message(), "digest 格式非法: \"" + sum.substr(1) + "\"");
  std::string other = sum;
  // Changing the first digit from b to c keeps the length at 64, so this one reaches the
  // comparison. The message names the expected digest before the actual one.
  other[0] = 'c';
  auto wrong = verifyFileDigest(path, other);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "sha256 不匹配（期望 " + other + "，实际 " + sum + "）");
}

TEST(MirrorRace, PrimaryWinsTiesAndFailures) {
  // Equal rates test the tie, and the default probe with its empty URL stands for a failed one.
  MirrorProbe p{"p", 100}, a{"a", 100}, fast{"a", 500}, none{};
  EXPECT_EQ(chooseMirror(p, a, "p").url, "p");
  EXPECT_EQ(chooseMirror(p, fast, "p").url, "a");
  EXPECT_EQ(chooseMirror(none, a, "p").url, "a");
  EXPECT_EQ(chooseMirror(p, none, "p").url, "p");
  auto both = chooseMirror(none, none, "p");
  EXPECT_EQ(both.url, "p");
  // With no measurement to report, the rate is 0 although a URL is returned.
  EXPECT_EQ(both.bps, 0);
}

TEST(MirrorRace, ProbesReadAtMostHalfAMebibyteAndFailedOnesLose) {
  // 2 MiB, four times what a probe reads, so the range has something to cut.
  const std::string data = blob(2 << 20);
  LoopbackServer srv;
  std::string range;
  srv.srv().Get("/ok", [&](const httplib::Request& req, httplib::Response& res) {
    range = req.get_header_value("Range");
    res.set_content(data, "application/octet-stream");
  });
  srv.srv().Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  srv.Start();
  auto probe = probeMirrorSpeed(Context::Background(), Transport{}, srv.url("/ok"));
  EXPECT_EQ(probe.URL, srv.url("/ok"));
  EXPECT_GT(probe.Bps, 0);
  EXPECT_EQ(range, "bytes=0-524287");
  EXPECT_EQ(probeMirrorSpeed(Context::Background(), Transport{}, srv.url("/gone")).URL, "");
  // A primary that answers 404 loses to a working alternative whatever its speed.
  auto choice = probeFasterMirror(Context::Background(), Transport{}, srv.url("/gone"), srv.url("/ok"));
  EXPECT_EQ(choice.url, srv.url("/ok"));
}

TEST(MirrorRace, RacesOnlyMirrorDownloadsWithACodeHostCopy) {
  UpdateCheckResult r;
  r.LatestVersion = "1.2.0";
  r.AssetName = "k.tar.gz";
  r.DownloadURL = "https://dl.example/files/k.tar.gz";
  EXPECT_TRUE(shouldRaceDownloadMirror(r, "dl.example", "https://code.example"));
  // The trailing slash of the origin must not be doubled in the result.
  EXPECT_EQ(githubAssetURL(r, "https://code.example/"),
            "https://code.example/velmora/kyn-agent/releases/download/v1.2.0/k.tar.gz");
  EXPECT_FALSE(shouldRaceDownloadMirror(r, "other.example", "https://code.example"));
  r.DownloadURL = "https://code.example/velmora/kyn-agent/releases/download/v1.2.0/k.tar.gz";
  // The download already comes from the code host, so there is no other copy to race against.
  EXPECT_EQ(githubAssetURL(r, "https://code.example"), "");
  r.DownloadURL = "https://dl.example/files/k.tar.gz";
  // Without a version no release address can be built, and the race is off even though the mirror
  // host matches.
  r.LatestVersion = "";
  EXPECT_FALSE(shouldRaceDownloadMirror(r, "dl.example", "https://code.example"));
}

TEST(PrivateCache, IsCreatedPrivateAndRefusesALink) {
  TempDir dir;
  // Neither a nor b exists yet, so the parents have to be created as well.
  std::string cache = dir / "a/b/updates";
  ASSERT_TRUE(preparePrivateDir(cache));
  struct stat st {};
  ASSERT_EQ(::lstat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  ::chmod(cache.c_str(), 0755);
  // The folder was just widened to 0755; a second call must accept it and narrow it again.
  ASSERT_TRUE(preparePrivateDir(cache));
  ::lstat(cache.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  std::string link = dir / "link";
  // The target is a folder that has just passed, so only the link itself can be the reason for the
  // refusal.
  ASSERT_EQ(::symlink(cache.c_str(), link.c_str()), 0);
  EXPECT_FALSE(preparePrivateDir(link));
}

}  // namespace
}  // namespace kyn::update
