// Update download against curl in the same run: a 200 MB archive from a loopback
// server that drops the first transfer at 60 %, so each side resumes once with a range.
// Our side also proves the SHA-256 digest; curl's figure is for the transfer alone, and
// sha256sum is timed beside it.
//   update_download_bench [megabytes]

#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/testing/run.h"
#include "base/testing/temp_dir.h"
#include "update/download.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// curl's exit is not looked at: its first run is cut on purpose.
void run(std::vector<std::string> argv) {
  // Waits for the command to end, for at most ten minutes, so the caller's clock covers the whole
  // process, its start included.
  kyn::ProcessOptions opts;
  opts.argv = std::move(argv);
  (void)kyn::testing::Run(std::move(opts), std::chrono::minutes(10));
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  std::string data(mb << 20, '\0');
  // Marks the start of each 4096-byte block with its number modulo 256: offset 8192 holds 2. The
  // pattern repeats every 1 MiB.
  for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(i / 4096);

  // Atomic because the server's threads count while main reads and resets it.
  std::atomic<int> requests = 0;
  httplib::Server srv;
  srv.Get("/k.tar.gz", [&](const httplib::Request& req, httplib::Response& res) {
    // Only the first request after a reset to 0 is cut, so each side's timing must begin with a
    // reset.
    bool drop = ++requests == 1;
    if (drop) {
      size_t cut = data.size() * 6 / 10;
      // The full size is announced, but the provider fails at the cut, so the client sees a broken
      // transfer and not a short file. For 200 MB the cut is at 125,829,120 bytes. It is captured
      // by value because the provider runs after this handler has returned.
      res.set_content_provider(data.size(), "application/octet-stream",
                               [&, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= cut) return false;
                                 // Writes at most 1 MiB a call and never past the cut.
                                 sink.write(data.data() + offset, std::min<size_t>(1 << 20, cut - offset));
                                 return true;
                               });
      return;
    }
    (void)req;
    res.set_content(data, "application/octet-stream");  // ranges answered with 206
  });
  // Binding comes first so that the port is known for the URL; listening blocks, hence the thread.
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/k.tar.gz";
  kyn::testing::TempDir dir;
  std::string ours = dir / "ours.tar.gz", theirs = dir / "curl.tar.gz";

  // The digest the catalogue would carry.
  std::string ref = dir / "ref";
  {
    FILE* f = std::fopen(ref.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  // Hashed from a file because fileSHA256 takes a path; fclose above has flushed the data by then.
  std::string digest = kyn::update::fileSHA256(ref).value();
  std::filesystem::remove(ref);

  requests = 0;
  auto start = Clock::now();
  // The last argument returns true at once, whatever delay it is passed, so it adds no waiting to
  // the time.
  auto st = kyn::update::downloadHTTPToFile(kyn::Context::Background(), kyn::update::Transport{}, url, ours,
                                            static_cast<int64_t>(data.size()), nullptr,
                                            [](const kyn::Context&, std::chrono::milliseconds) { return true; });
  double transfer = seconds(start);
  if (!st) {
    std::fprintf(stderr, "download failed: %s\n", st.error().Message().c_str());
    return 1;
  }
  auto verifyStart = Clock::now();
  if (auto v = kyn::update::verifyFileDigest(ours, digest); !v) {
    std::fprintf(stderr, "digest: %s\n", v.error().Message().c_str());
    return 1;
  }
  double verify = seconds(verifyStart);
  // Saved before the counter is reset for curl.
  int ourRequests = requests;

  requests = 0;
  start = Clock::now();
  run({"curl", "-s", "-o", theirs, url});  // cut at 60 %
  // "-C -" makes curl take the resume offset from the size of the partial file, so both runs must
  // write to the same path.
  run({"curl", "-s", "-C", "-", "-o", theirs, url});
  double curlTransfer = seconds(start);
  int curlRequests = requests;
  auto sumStart = Clock::now();
  run({"sha256sum", theirs});
  double curlSum = seconds(sumStart);
  // Compares the size only; curl's contents are not checked against the digest.
  bool same = std::filesystem::file_size(theirs) == data.size();

  // In units of 2^20 bytes, as the argument is, so 200 gives 200.0 and the rates use the same
  // unit.
  double size = static_cast<double>(data.size()) / (1 << 20);
  std::printf("%-28s %10s %10s %10s %9s\n", "", "transfer s", "MB/s", "sha256 s", "requests");
  std::printf("%-28s %10.3f %10.1f %10.3f %9d\n", "kyn downloadHTTPToFile", transfer, size / transfer, verify,
              ourRequests);
  std::printf("%-28s %10.3f %10.1f %10.3f %9d%s\n", "curl + curl -C - (resume)", curlTransfer, size / curlTransfer,
              curlSum, curlRequests, same ? "" : "  (size differs!)");
  // stop() makes listen_after_bind return; without it the join would wait forever.
  srv.stop();
  t.join();
  return 0;
}
