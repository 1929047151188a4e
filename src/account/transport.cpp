/*
 * Performs HTTP exchanges with libcurl on one reused handle. RoundTrip sets the handle up afresh
 * for each request, and libcurl calls back into writeBody to collect the body and into progress to
 * notice a finished context. The mutex is held for the whole transfer, so requests through one
 * transport run one after another and CloseIdleConnections waits for the one in progress.
 */
#include "account/transport.h"
#include "base/mutex.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace kyn::account {

namespace {

struct Sink {
  HttpResponse* resp;
  size_t limit;
};

// A return other than len makes libcurl end with a write error, which RoundTrip turns back into
// success when truncated is set. With a limit of 10, 8 bytes held and 5 arriving, 2 are kept and 0
// is returned; a body of exactly 10 is not truncated.
size_t writeBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  size_t room = s->limit - s->resp->body.size();
  if (len > room) {
    s->resp->body.append(data, room);
    s->resp->truncated = true;
    return 0;  // stops the transfer: the rest is never read
  }
  s->resp->body.append(data, len);
  return len;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return aborts the transfer, which is how cancellation reaches a request already
  // under way.
  return static_cast<const Context*>(user)->Done() ? 1 : 0;
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(std::string proxy) : proxy_(std::move(proxy)) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }
  ~CurlTransport() override { CloseIdleConnections(); }

  Result<HttpResponse> RoundTrip(const Context& ctx, const HttpRequest& req, std::chrono::milliseconds timeout,
                                 size_t maxBody) override {
    KYN_TRY(ctx.Err());
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // The nearer limit wins, but never below 1 ms, because libcurl takes 0 as no limit: 5000
      // with 1200 left gives 1200, and a deadline already past gives 1.
      timeout = std::max(std::chrono::milliseconds(1), std::min(timeout, left));
    }
    MutexLock lk(mu_);
    // One handle kept between requests keeps its connection alive.
    if (!h_) h_ = curl_easy_init();
    if (!h_) return Fail("http: cannot create a request");
    // Clears the last request's options but keeps live connections.
    curl_easy_reset(h_);
    HttpResponse resp;
    Sink sink{&resp, maxBody};
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    curl_easy_setopt(h_, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method != "GET") {
      // libcurl keeps only the pointer, so the body must stay in place until perform returns.
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Always set: an empty proxy also keeps libcurl from reading http_proxy and friends.
    curl_easy_setopt(h_, CURLOPT_PROXY, proxy_.c_str());
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h_, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(h_, CURLOPT_XFERINFODATA, &ctx);
    CURLcode rc = curl_easy_perform(h_);
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // Gives the target libcurl would have followed; a 3xx reply without one passes as an ordinary
    // response.
    curl_easy_getinfo(h_, CURLINFO_REDIRECT_URL, &location);
    bool redirected = location != nullptr && status >= 300 && status < 400;
    curl_slist_free_all(headers);
    if (rc == CURLE_WRITE_ERROR && resp.truncated) rc = CURLE_OK;
    if (rc != CURLE_OK) return Fail(std::string("http: ") + curl_easy_strerror(rc));
    if (redirected) return Fail("ACCOUNT_REDIRECT_REJECTED", "ACCOUNT_REDIRECT_REJECTED");
    resp.status = static_cast<int>(status);
    return resp;
  }

  void CloseIdleConnections() override {
    MutexLock lk(mu_);
    if (h_) curl_easy_cleanup(h_);
    h_ = nullptr;
  }

 private:
  std::string proxy_;
  Mutex mu_;
  CURL* h_ KYN_GUARDED_BY(mu_) = nullptr;
};

}  // namespace

std::shared_ptr<Transport> NewCurlTransport(std::string proxy) {
  return std::make_shared<CurlTransport>(std::move(proxy));
}

}  // namespace kyn::account
