// Update feeds as the servers answer them, served from a loopback server: the download
// catalogue, the development catalogue, and the release repository's redirect and
// checksum list. A check answers with an error or a result it can stand behind.

#include <httplib.h>

#include <mutex>
#include <thread>

#include "base/mutex.h"
#include "tests/fuzz/fuzz.h"
#include "update/check.h"
#include "update/version.h"

using namespace kyn;
using namespace kyn::update;

namespace {

struct Feed {
  Mutex mu;
  std::string body, location, sums;
  httplib::Server server;
  std::thread thread;
  std::string origin;

  Feed() {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      MutexLock lk(mu);
      if (req.path.ends_with("/releases/latest")) {
        res.status = 302;
        res.set_header("Location", location);
      } else if (req.path.ends_with("/SHA256SUMS.txt")) {
        res.set_content(sums, "text/plain");
      } else {
        res.set_content(body, "application/json");
      }
    };
    server.Get(".*", serve);
    int port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    origin = "http://127.0.0.1:" + std::to_string(port);
  }
};

Feed& feed() {
  // Never destroyed: the server thread runs until the process ends.
  static Feed* f = new Feed;
  return *f;
}

}  // namespace

KYN_FUZZ_TARGET(update_feed) {
  if (size == 0) return 0;
  Feed& f = feed();
  auto parts = fuzz::Split(fuzz::Bytes(data + 1, size - 1), "--");
  {
    MutexLock lk(f.mu);
    f.body = std::string(parts[0]);
    f.location = std::string(parts[0].substr(0, 512));
    f.sums = parts.size() > 1 ? std::string(parts[1]) : std::string();
  }
  UpdateSources s;
  s.version = "v1.0.0";
  s.channel = (data[0] & 4) ? "beta" : "stable";
  s.productionOrigin = s.testOrigin = s.codeHostOrigin = f.origin;
  static ManualClock clock;
  Transport t;
  Result<UpdateCheckResult> r = Fail("");
  switch (data[0] % 3) {
    case 0:
      r = checkAdminLatest(t, s, clock);
      break;
    case 1:
      s.version = "v1.0.0-dev.1";
      s.channel = "dev";
      r = checkDevelopmentLatest(t, s, clock);
      break;
    default:
      r = checkGitHubLatest(t, s, clock, [](const Context&, std::chrono::milliseconds) { return false; });
      break;
  }
  if (!r) return 0;
  FUZZ_CHECK(r->HasUpdate == isNewerVersion(s.version, r->LatestVersion), "an update that is not newer");
  if (r->HasUpdate && !r->DownloadURL.empty() && !r->AssetDigest.empty()) {
    FUZZ_CHECK(r->AssetDigest.size() == 64 && r->AssetDigest.find_first_not_of("0123456789abcdef") == std::string::npos,
               "an update offered with a digest that is no SHA-256: " + r->AssetDigest);
  }
  (void)DumpJson(Json(*r));  // as the page gets it
  return 0;
}
