/*
 * Runs a small HTTP endpoint on the loopback address through which the holder of a random token
 * can drive the recording service. Serve makes the token, opens the listener, starts the loop
 * thread and returns the address with a close function. The loop collects bytes per connection,
 * checks the head once, and moves the socket with its complete body to a worker thread, which
 * calls the service and writes the reply. The two sides share the worker list under mu_. The
 * listener and the wake descriptor must exist before the loop starts, and closing joins the loop
 * before the workers.
 */
#include "app/recording/recording_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/recording/recording_service.h"
#include "base/files.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/text.h"

namespace kyn::app::recording {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Counts body bytes without chunk framing. With framing and head, one request may take 8192 + 4 *
// 8192 = 40960 bytes.
constexpr size_t kMaxBody = 8192;
constexpr size_t kMaxHead = 8192;
// Chunked framing around at most kMaxBody bytes of body.
constexpr size_t kMaxRequest = kMaxHead + 4 * kMaxBody;

const std::string kInvalid = R"({"error":"recording.invalid_request"})"
                             "\n";

// 32 random bytes become 64 hex digits, high half first: 0xa7 gives "a" and then "7". RAND_bytes
// returns 1 only on success, so no token is made from a buffer it did not fill.
Result<std::string> makeToken() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return Fail("random source unavailable");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, and reads the same length from both
// sides, so the sizes must be compared first.
bool tokenMatches(const std::string& header, const std::string& expected) {
  return header.size() == expected.size() && CRYPTO_memcmp(header.data(), expected.data(), header.size()) == 0;
}

}  // namespace

// Gives nullopt for an empty or oversized body, anything but an object, an unknown key or a member
// of the wrong type. A missing action is let through and refused later by answer().
std::optional<EndpointRequest> decodeEndpointRequest(const std::string& body) {
  if (body.empty() || body.size() > kMaxBody) return std::nullopt;
  Json j;
  try {
    // Reading from a stream takes the first JSON value and leaves what follows it unread, whereas
    // Json::parse would refuse trailing text.
    std::istringstream in(body);
    in >> j;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  EndpointRequest r;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    // Tested before the null check, so an unknown key is refused even when its value is null.
    if (key != "action" && key != "id" && key != "config") return std::nullopt;
    if (it->is_null()) continue;
    if (key == "config") {
      auto c = decodeConfigStrict(*it);
      if (!c) return std::nullopt;
      r.config = *c;
      continue;
    }
    if (!it->is_string()) return std::nullopt;
    (key == "action" ? r.action : r.id) = it->get<std::string>();
  }
  return r;
}

namespace {

// Failures of the service come back as an "error" member and are still sent with status 200;
// status 400 is left for requests that cannot be read.
Json answer(Service& svc, const EndpointRequest& r) {
  auto fail = [](const Error& e) { return Json{{"error", e.Message()}}; };
  if (r.action == "capabilities") {
    auto c = svc.Capabilities();
    return c ? Json{{"result", *c}} : fail(c.error());
  }
  if (r.action == "sources") {
    auto s = svc.Sources();
    if (!s) return fail(s.error());
    Json list = Json::array();
    for (auto src : *s) {
      // The loop variable is a copy, so dropping the picture shrinks the reply and leaves the
      // service's list alone.
      src.thumbnail.clear();
      list.push_back(src);
    }
    return Json{{"result", list}};
  }
  if (r.action == "start") {
    auto s = svc.Start(r.config.value_or(Config{}), StartOrigin::Endpoint);
    return s ? Json{{"result", *s}} : fail(s.error());
  }
  if (r.action == "status" || r.action == "stop") {
    auto s = r.action == "status" ? svc.Status(r.id) : svc.Stop(r.id);
    if (!s) return fail(s.error());
    // Success without a value becomes "result": null, which a client can tell from an error.
    return Json{{"result", *s ? Json(**s) : Json(nullptr)}};
  }
  return Json{{"error", "recording.invalid_request"}};
}

// Any status other than 200 and 400 gets the reason "Forbidden", so a new status needs its own
// reason here. Each connection carries one request, hence Connection: close.
std::string response(int status, const std::string& contentType, const std::string& body) {
  const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Forbidden";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
std::string forbidden() {
  return response(403, "text/plain; charset=utf-8", "forbidden\n");
}
std::string invalid() {
  return response(400, "application/json", kInvalid);
}

// The request line and headers; names in lower case. Nullopt when malformed.
struct Head {
  std::string method;
  std::multimap<std::string, std::string> headers;
  size_t size = 0;  // bytes of the head, its blank line included

  // A repeated header looks the same as a missing one here; a caller that must tell them apart
  // also asks headers.count.
  std::optional<std::string> one(const std::string& name) const {
    if (headers.count(name) != 1) return std::nullopt;
    return headers.find(name)->second;
  }
};

std::optional<Head> parseHead(const std::string& buf, size_t end) {
  Head h;
  // end is where the blank line's four bytes begin. For "POST / HTTP/1.1", "A: b" and the blank
  // line, end is 21 and the body starts at 25.
  h.size = end + 4;
  std::string_view text(buf.data(), end);
  size_t eol = text.find("\r\n");
  std::string_view line = text.substr(0, eol);
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos || sp == 0) return std::nullopt;
  h.method = std::string(line.substr(0, sp));
  // The target between method and version is not examined; the token counts only in the
  // Authorization header.
  if (!line.ends_with(" HTTP/1.1") && !line.ends_with(" HTTP/1.0")) return std::nullopt;
  while (eol != std::string_view::npos) {
    size_t start = eol + 2;
    // The last field has no line end inside text, so npos both takes the rest of the text and ends
    // the loop.
    eol = text.find("\r\n", start);
    std::string_view field = text.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    auto colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    h.headers.emplace(AsciiLower(field.substr(0, colon)), std::string(TrimSpace(field.substr(colon + 1))));
  }
  return h;
}

// The body once all of it is in `raw` (bytes after the head); nullopt while more is to
// come; an error for framing that is wrong or a body over the limit.
Result<std::optional<std::string>> chunkedBody(std::string_view raw) {
  // Parsing starts again at the first chunk on each call, so no state is kept between reads. For
  // "4", "abcd", "0" and a blank line, pos goes 0, 3, 9, 12 and the body is "abcd".
  std::string body;
  size_t pos = 0;
  while (true) {
    size_t eol = raw.find("\r\n", pos);
    if (eol == std::string_view::npos) return std::optional<std::string>();
    std::string_view sizeText = raw.substr(pos, eol - pos);
    // A chunk extension is cut off: "a;x=1" leaves "a".
    sizeText = sizeText.substr(0, sizeText.find(';'));
    size_t size = 0;
    // Eight hex digits keep the size within 32 bits, so the sums below cannot overflow a 64-bit
    // size_t.
    if (sizeText.empty() || sizeText.size() > 8) return Fail("bad chunk");
    for (char c : sizeText) {
      int v = IsAsciiDigit(c)          ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (v < 0) return Fail("bad chunk");
      // "1a" gives 1, then 1 * 16 + 10 = 26.
      size = size * 16 + size_t(v);
    }
    pos = eol + 2;
    if (size == 0) {
      // Trailers, up to the blank line.
      while (true) {
        size_t end = raw.find("\r\n", pos);
        if (end == std::string_view::npos) return std::optional<std::string>();
        if (end == pos) return std::optional<std::string>(std::move(body));
        pos = end + 2;
      }
    }
    // Checked before the chunk's data is waited for, so the size line alone is enough to refuse
    // it.
    if (body.size() + size > kMaxBody) return Fail("body too large");
    if (raw.size() < pos + size + 2) return std::optional<std::string>();
    if (raw.substr(pos + size, 2) != "\r\n") return Fail("bad chunk");
    body.append(raw.substr(pos, size));
    pos += size + 2;
  }
}

// The server: one thread that accepts and reads every connection without blocking, so
// connections that never finish their request hold nothing but a descriptor and are
// cut at their deadline; a request is checked as soon as its head is in, and only a
// complete, authorised one is handed to a thread of its own to run.
class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(Service& service, std::string expected, EndpointLimits limits)
      : service_(service), expected_(std::move(expected)), limits_(limits) {}

  // The port is left at 0, so the system picks a free one and getsockname reads it back for the
  // address.
  Result<int> listen() {
    listen_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listen_) return Fail(std::string("recording endpoint: socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_.Get(), 64) != 0 || ::getsockname(listen_.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return Fail(std::string("recording endpoint: cannot listen on 127.0.0.1: ") + std::strerror(errno));
    wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) return Fail(std::string("recording endpoint: eventfd: ") + std::strerror(errno));
    return int(ntohs(addr.sin_port));
  }

  void start() {
    // The thread holds a reference of its own, so the server stays alive while the loop runs. The
    // server must already be owned by a shared_ptr.
    auto self = shared_from_this();
    loop_ = std::jthread([self] { self->run(); });
  }

  void stop() {
    if (stopping_.exchange(true)) return;
    uint64_t one = 1;
    (void)!::write(wake_.Get(), &one, sizeof one);
    // Only the loop thread adds workers, so once it is joined the list can no longer grow.
    if (loop_.joinable()) loop_.join();
    listen_.Reset();  // new connections are refused from here on
    // The workers are moved out and joined after the lock is released: a finishing worker needs
    // mu_ to close its socket, so joining under the lock would deadlock.
    std::list<Worker> workers;
    {
      MutexLock lk(mu_);
      // Requests still being answered lose their connection now.
      for (auto& w : workers_)
        if (!w.done->load()) ::shutdown(w.fd, SHUT_RDWR);
      workers.swap(workers_);
    }
    workers.clear();  // joins
  }

 private:
  struct Conn {
    UniqueFd fd;
    SteadyTime accepted;
    std::string buf;
    std::optional<Head> head;
    bool draining = false;  // answered; reading what is left until the client closes
  };
  struct Worker {
    // A copy of the number for shutdown only; the thread's closure owns the descriptor, and the
    // number is valid only while done is false.
    int fd;
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  void run() {
    std::list<Conn> conns;
    while (!stopping_) {
      auto now = std::chrono::steady_clock::now();
      for (auto it = conns.begin(); it != conns.end();) it = now >= deadlineOf(*it) ? conns.erase(it) : std::next(it);
      int timeout = -1;
      for (const auto& c : conns) {
        // The cast rounds down, so 0.4 ms left would become 0 and make the loop spin. Adding one
        // turns it into 1 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadlineOf(c) - now).count() + 1;
        timeout = timeout < 0 ? int(left) : std::min(timeout, int(left));
      }
      // Slots 0 and 1 are the wake descriptor and the listener; connections follow from 2 in list
      // order.
      std::vector<pollfd> fds{{wake_.Get(), POLLIN, 0}, {listen_.Get(), POLLIN, 0}};
      for (const auto& c : conns) fds.push_back({c.fd.Get(), POLLIN, 0});
      int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        service_.setPersistenceError("recording.transport_failed");
        return;
      }
      if (fds[0].revents) break;
      size_t i = 2;
      // i advances for erased entries too, which keeps it in step with fds while the list shrinks.
      for (auto it = conns.begin(); it != conns.end(); ++i) {
        if (fds[i].revents == 0) {
          ++it;
          continue;
        }
        it = readFrom(*it) ? std::next(it) : conns.erase(it);
      }
      // New connections are taken last, because accept() adds and drops list entries and would
      // break the pairing with fds.
      if (fds[1].revents & POLLIN) accept(conns);
    }
  }

  // Time runs from the moment of acceptance, so sending a byte now and then gains nothing. With
  // limits of 2 s for the head and 10 s for the request, a finished head moves the deadline from 2
  // s to 10 s after acceptance.
  SteadyTime deadlineOf(const Conn& c) const {
    if (c.draining || c.head) return c.accepted + limits_.request;
    return c.accepted + std::min(limits_.header, limits_.request);
  }

  void accept(std::list<Conn>& conns) {
    while (true) {
      int fd = ::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        // Out of descriptors: an unfinished connection gives its own up; with none to
        // give, wait a little instead of spinning on a listener that stays readable.
        if (conns.empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return;
        }
        conns.pop_front();
        continue;
      }
      if (fd < 0) return;
      // Full: the oldest unfinished connection makes room, so idle ones cannot lock
      // out a client that sends its request at once.
      if (conns.size() >= limits_.maxConnections) conns.pop_front();
      // Appending at the back keeps the list in order of arrival, which is why the front is the
      // oldest.
      conns.push_back(Conn{UniqueFd(fd), std::chrono::steady_clock::now(), {}, {}, false});
    }
  }

  // False when the connection is done with (closed, refused, or handed on).
  bool readFrom(Conn& c) {
    char buf[4096];
    while (true) {
      ssize_t r = ::read(c.fd.Get(), buf, sizeof buf);
      if (r == 0) return false;
      // Nothing more to read for now keeps the connection; poll reports it again when bytes
      // arrive.
      if (r < 0) return errno == EAGAIN || errno == EINTR ? true : false;
      if (c.draining) continue;
      c.buf.append(buf, size_t(r));
      if (c.buf.size() > kMaxRequest) return refuse(c, invalid());
      if (!c.head) {
        size_t end = c.buf.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (c.buf.size() > kMaxHead) return refuse(c, invalid());
          continue;
        }
        c.head = parseHead(c.buf, end);
        if (!c.head) return refuse(c, invalid());
        // The caller is known from the head alone: nobody else gets to send a body.
        const Head& h = *c.head;
        auto origin = h.headers.find("origin");
        // Browsers send Origin with POST requests made by a page's script, so these are turned
        // away before the token is looked at.
        if (h.method != "POST" || (origin != h.headers.end() && !origin->second.empty())) return refuse(c, forbidden());
        auto auth = h.one("authorization");
        if (!auth || !tokenMatches(*auth, expected_)) return refuse(c, forbidden());
        // Some clients hold the body back until this interim reply arrives. It goes out only after
        // the token has matched.
        if (auto expect = h.one("expect"); expect && AsciiLower(*expect) == "100-continue")
          (void)!::send(c.fd.Get(), "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
      }
      auto body = bodyOf(c);
      if (!body) return refuse(c, invalid());
      if (*body) {
        // The socket moves to the worker, and false makes the loop erase the emptied entry.
        handOn(std::move(c.fd), std::move(**body));
        return false;
      }
    }
  }

  // The complete body, nullopt while more is to come, an error when it cannot be one.
  Result<std::optional<std::string>> bodyOf(const Conn& c) const {
    const Head& h = *c.head;
    std::string_view raw(c.buf);
    raw.remove_prefix(h.size);
    if (auto te = h.one("transfer-encoding")) {
      // Two kinds of framing could disagree about where the body ends, so a request with both is
      // refused.
      if (AsciiLower(*te) != "chunked" || h.headers.count("content-length")) return Fail("unsupported framing");
      return chunkedBody(raw);
    }
    // Reached with a count above zero only when the header is repeated, since one() gives nothing
    // then.
    if (h.headers.count("transfer-encoding")) return Fail("unsupported framing");
    size_t length = 0;
    if (h.headers.count("content-length")) {
      auto text = h.one("content-length");
      // Digits only, and at most nine of them, so stoul can neither throw nor overflow.
      if (!text || text->empty() || text->size() > 9 || text->find_first_not_of("0123456789") != std::string::npos)
        return Fail("bad length");
      length = std::stoul(*text);
    }
    if (length > kMaxBody) return Fail("body too large");
    if (raw.size() < length) return std::optional<std::string>();
    return std::optional<std::string>(std::string(raw.substr(0, length)));
  }

  // Answers at once and then only reads until the client closes or its time is up,
  // so the answer is not lost to a reset over unread bytes.
  bool refuse(Conn& c, const std::string& reply) {
    (void)!::send(c.fd.Get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    ::shutdown(c.fd.Get(), SHUT_WR);
    // From here on readFrom discards what arrives, and the true returned below keeps the
    // connection listed until the client closes or the deadline passes.
    c.draining = true;
    c.buf.clear();
    return true;
  }

  void handOn(UniqueFd fd, std::string body) {
    // Held until the worker is in the list. A thread that finishes early waits for this lock, so
    // it cannot be marked done before it is listed.
    MutexLock lk(mu_);
    // Erasing a finished worker joins its thread. done is set under mu_, so that thread no longer
    // needs the lock held here.
    std::erase_if(workers_, [](const Worker& w) { return w.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    int raw = fd.Get();
    auto self = shared_from_this();
    workers_.push_back(
        Worker{raw, done, std::jthread([self, done, fd = std::move(fd), body = std::move(body)]() mutable {
                 self->respond(fd, body);
                 {
                   // Closed under the lock, so stop never shuts down a reused number.
                   MutexLock lk(self->mu_);
                   fd.Reset();
                   done->store(true);
                 }
               })});
  }

  void respond(const UniqueFd& fd, const std::string& body) {
    // The worker has a thread to itself, so the socket goes back to blocking, and the send timeout
    // bounds each wait.
    int flags = ::fcntl(fd.Get(), F_GETFL);
    (void)::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{};
    // The limit is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    tv.tv_sec = limits_.write.count() / 1000;
    tv.tv_usec = (limits_.write.count() % 1000) * 1000;
    (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto decoded = decodeEndpointRequest(body);
    std::string reply =
        decoded ? response(200, "application/json", DumpJson(answer(service_, *decoded)) + "\n") : invalid();
    std::string_view left(reply);
    // One send may take only part of the reply, so the rest is tried again; a timeout or a lost
    // client ends the attempt.
    while (!left.empty()) {
      ssize_t w = ::send(fd.Get(), left.data(), left.size(), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      left.remove_prefix(size_t(w));
    }
    ::shutdown(fd.Get(), SHUT_WR);
  }

  Service& service_;
  const std::string expected_;
  const EndpointLimits limits_;
  UniqueFd listen_, wake_;
  std::atomic<bool> stopping_{false};
  std::jthread loop_;
  Mutex mu_;
  std::list<Worker> workers_ KYN_GUARDED_BY(mu_);
};

}  // namespace

Result<Endpoint> Serve(Service& service, EndpointLimits limits) {
  auto token = makeToken();
  if (!token) return Fail(token.error());
  // The whole header value is stored, "Bearer " with the token, 7 + 64 = 71 characters, and
  // compared as one string.
  auto server = std::make_shared<Server>(service, "Bearer " + *token, limits);
  int port = KYN_TRY(server->listen());
  server->start();
  Endpoint ep;
  ep.address = "http://127.0.0.1:" + std::to_string(port) + "/" + *token;
  // The closure keeps the server alive as long as the endpoint holds it. A repeated close finds
  // the stop flag set and returns at once.
  ep.close = [server]() -> Status {
    server->stop();
    return Ok();
  };
  return ep;
}

}  // namespace kyn::app::recording
