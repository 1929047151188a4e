/*
 * Performs one blocking libcurl transfer per Send call and splits URLs into their parts. Send
 * keeps a small transfer record on its stack and hands it to three callbacks: one gathers headers,
 * one passes on or collects the body, and one watches for cancellation and stalls. A callback can
 * stop libcurl only through its return value, so it leaves the real error in the record, and Send
 * looks there before it considers libcurl's own code.
 */
#include "update/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "base/text.h"

namespace kyn::update {

namespace {

// Borrows everything it points to. The request, response and handle live in Send's frame and
// outlast the transfer.
struct Transfer {
  Request* req;
  Response* resp;
  CURL* h;
  bool headDone = false;
  std::optional<Error> failure;                    // set by a callback that stopped the transfer
  std::chrono::steady_clock::time_point lastData;  // for the stall limit

  const Clock& clock() const { return req->stall.clock ? *req->stall.clock : Clock::Real(); }
  void received() {
    if (req->stall.limit.count() > 0) lastData = clock().Steady();
  }
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->received();
  // The data is not null-terminated, so its length must come from the arguments.
  std::string_view line(data, size * n);
  // A new status line (after an interim 1xx reply) starts the header set again.
  if (line.starts_with("HTTP/")) {
    t->resp->headers.clear();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    // Splits at the first colon, so "X: a:80" keeps "a:80" as its value. A repeated name keeps the
    // last value, and the blank line that ends the headers has no colon and is skipped.
    t->resp->headers[AsciiLower(TrimSpace(line.substr(0, colon)))] = std::string(TrimSpace(line.substr(colon + 1)));
  }
  return size * n;
}

Status runHead(Transfer* t) {
  if (t->headDone) return Ok();
  // Set before the hook runs, so a hook that refuses is not called a second time.
  t->headDone = true;
  curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &t->resp->status);
  curl_off_t len = -1;
  if (curl_easy_getinfo(t->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK) t->resp->contentLength = len;
  if (t->req->onHead) return t->req->onHead(*t->resp);
  return Ok();
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->received();
  if (auto st = runHead(t); !st) {
    // libcurl would report only a generic write error, so the cause is kept here for Send.
    t->failure = st.error();
    return CURL_WRITEFUNC_ERROR;
  }
  std::string_view chunk(data, len);
  if (t->req->onBody) {
    if (auto st = t->req->onBody(chunk); !st) {
      t->failure = st.error();
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  auto& body = t->resp->body;
  // With a cap of 10 and 8 bytes held, a chunk of 5 adds 2. The full length is still returned
  // below, since a smaller count would make libcurl abort the transfer.
  if (body.size() < t->req->maxBody) body.append(chunk.substr(0, t->req->maxBody - body.size()));
  return len;
}

// libcurl calls this often while data flows and about once a second while it does not.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // No failure is recorded here; Send sees the abort code and returns the context's error.
  if (t->req->ctx.Done()) return 1;
  auto limit = t->req->stall.limit;
  if (limit.count() > 0 && t->clock().Steady() - t->lastData >= limit) {
    t->failure = Error("transfer stalled: no data for " + std::to_string(limit.count()) + " ms", kCodeStalled);
    return 1;
  }
  return 0;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string Response::header(std::string_view name) const {
  auto it = headers.find(AsciiLower(name));
  return it == headers.end() ? std::string() : it->second;
}

Result<Response> Send(const Transport& transport, Request req) {
  // The guard comes first, so a refused request reaches neither libcurl nor the network.
  if (transport.guard) KYN_TRY(transport.guard(req.method, req.url));
  KYN_TRY(req.ctx.Err());
  globalInit();
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return Fail("http: cannot create a request");
  Response resp;
  Transfer t{&req, &resp, h.get()};
  // Silence is counted from here, so time spent connecting uses up the stall limit too.
  t.lastData = t.clock().Steady();
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  // Appending returns the head of the list, so ownership is released before the call and taken
  // back after it; a plain reset would free the list just extended. libcurl does not copy the
  // list, so it must live until the transfer ends.
  for (const auto& [k, v] : req.headers) headers.reset(curl_slist_append(headers.release(), (k + ": " + v).c_str()));
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Without an explicit empty body libcurl would ask its read callback for data, which by
    // default reads standard input.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy turns off libcurl's reading of http_proxy and friends.
  curl_easy_setopt(c, CURLOPT_PROXY, transport.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  long timeoutMs = static_cast<long>(req.timeout.count());
  if (auto deadline = req.ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    // The shorter limit wins: a timeout of 30000 with 5000 left gives 5000. A deadline already
    // passed becomes 1, because 0 would mean no limit to libcurl.
    long leftMs = std::max<long>(1, static_cast<long>(left.count()));
    if (timeoutMs == 0 || leftMs < timeoutMs) timeoutMs = leftMs;
  }
  if (timeoutMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  // Bodies reach the sink in reads of up to 64 KiB.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress callbacks are off by default; without this neither cancellation nor stalls would be
  // noticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  CURLcode rc = curl_easy_perform(c);
  if (t.failure) return Fail(*t.failure);
  // A timeout counts as the context's only if the context is done; the request's own timeout falls
  // through to the general error below.
  if (rc == CURLE_ABORTED_BY_CALLBACK || (rc == CURLE_OPERATION_TIMEDOUT && req.ctx.Done())) {
    if (auto err = req.ctx.Err(); !err) return Fail(err.error());
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return Fail(req.method + " " + req.url + ": " + detail);
  }
  // An empty body never reaches the body callback, so the head is handled here, and its hook can
  // still refuse the reply.
  if (auto st = runHead(&t); !st) return Fail(st.error());
  return resp;
}

Result<URLParts> parseURL(std::string_view url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u) return Fail("parse url: out of memory");
  std::string text(url);
  // The flag accepts schemes that libcurl itself cannot fetch, leaving the choice to the caller.
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return Fail("parse url " + Quote(text) + ": " + curl_url_strerror(rc));
  auto part = [&](CURLUPart p) {
    char* v = nullptr;
    std::string out;
    // An absent part becomes an empty string. A port that is not written in the URL stays empty
    // and is not filled in with 80 or 443.
    if (curl_url_get(u.get(), p, &v, 0) == CURLUE_OK && v) out = v;
    curl_free(v);
    return out;
  };
  URLParts parts{part(CURLUPART_SCHEME), part(CURLUPART_USER),  part(CURLUPART_HOST),    part(CURLUPART_PORT),
                 part(CURLUPART_PATH),   part(CURLUPART_QUERY), part(CURLUPART_FRAGMENT)};
  parts.scheme = AsciiLower(parts.scheme);
  parts.host = AsciiLower(parts.host);
  return parts;
}

}  // namespace kyn::update
