#include "app/recording/recording_endpoint.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "app/recording/recording_service.h"
#include "base/json.h"

namespace kyn::app::recording {

namespace {

constexpr size_t kMaxBody = 8192;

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

bool tokenMatches(const std::string& header, const std::string& expected) {
  return header.size() == expected.size() && CRYPTO_memcmp(header.data(), expected.data(), header.size()) == 0;
}

}  // namespace

std::optional<EndpointRequest> decodeEndpointRequest(const std::string& body) {
  if (body.empty() || body.size() > kMaxBody) return std::nullopt;
  Json j;
  try {
    std::istringstream in(body);
    in >> j;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  EndpointRequest r;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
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
    return Json{{"result", *s ? Json(**s) : Json(nullptr)}};
  }
  return Json{{"error", "recording.invalid_request"}};
}

}  // namespace

Result<Endpoint> Serve(Service& service) {
  auto server = std::make_shared<httplib::Server>();
  int port = server->bind_to_any_port("127.0.0.1");
  if (port < 0) return Fail("recording endpoint: cannot listen on 127.0.0.1");
  auto token = makeToken();
  if (!token) {
    server->stop();
    return Fail(token.error());
  }
  const std::string expected = "Bearer " + *token;

  server->set_read_timeout(10, 0);
  server->set_write_timeout(120, 0);
  server->set_keep_alive_timeout(10);
  server->set_payload_max_length(4 * kMaxBody);
  auto handle = [&service, expected](const httplib::Request& req, httplib::Response& res) {
    auto forbidden = [&res] {
      res.status = 403;
      res.set_content("forbidden\n", "text/plain; charset=utf-8");
    };
    if (req.method != "POST" || !req.get_header_value("Origin").empty()) return forbidden();
    if (!tokenMatches(req.get_header_value("Authorization"), expected)) return forbidden();
    auto body = decodeEndpointRequest(req.body);
    if (!body) {
      res.status = 400;
      res.set_content(R"({"error":"recording.invalid_request"})"
                      "\n",
                      "application/json");
      return;
    }
    res.status = 200;
    res.set_content(DumpJson(answer(service, *body)) + "\n", "application/json");
  };
  const std::string any = R"(.*)";
  server->Get(any, handle);
  server->Post(any, handle);
  server->Put(any, handle);
  server->Patch(any, handle);
  server->Delete(any, handle);
  server->Options(any, handle);
  // Refusals the library makes itself (too large a body) carry our answer as well.
  server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413 || res.status == 400) {
      res.status = 400;
      res.set_content(R"({"error":"recording.invalid_request"})"
                      "\n",
                      "application/json");
    }
  });

  auto stopping = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto loop = std::make_shared<std::jthread>([server, stopping, ended, &service] {
    if (!server->listen_after_bind() && !stopping->load()) service.setPersistenceError("recording.transport_failed");
    ended->store(true);
  });
  while (!server->is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  Endpoint ep;
  ep.address = "http://127.0.0.1:" + std::to_string(port) + "/" + *token;
  ep.close = [server, stopping, loop]() -> Status {
    if (!stopping->exchange(true)) {
      server->stop();
      if (loop->joinable()) loop->join();
    }
    return Ok();
  };
  return ep;
}

}  // namespace kyn::app::recording
