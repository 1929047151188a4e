/*
 * Answers account requests inside the test process and records them. FakeService listens on its
 * own thread and looks each request up by method and path, as in "GET /me"; reply and fail are
 * route with a ready-made JSON handler. The test's thread and the server's threads share the maps
 * and the request list, so both sides go through the mutex. MemoryStore holds one text and can be
 * switched to fail.
 */
#pragma once
// Test doubles of the account service: a loopback server with answers set per route,
// and a session store in memory.

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/account.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/wait_until.h"

namespace kyn::account::testing {

// A loopback account service whose answers the test sets per route.
class FakeService {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // The port is bound before the thread starts, so origin() has it as soon as the constructor
  // ends; the wait holds the constructor back for the server to be running.
  FakeService() {
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
      // The handler is copied under the lock but called after its release, so it may call route()
      // or hits() itself, and a slow one does not hold them up.
      Handler h;
      {
        MutexLock lk(mu_);
        hits_[req.method + " " + req.path]++;
        requests_.push_back(req);
        auto it = routes_.find(req.method + " " + req.path);
        if (it != routes_.end()) h = it->second;
      }
      if (h) {
        h(req, res);
      } else {
        res.status = 404;
        res.set_content(R"({"error":{"code":"NOT_FOUND"}})", "application/json");
      }
    };
    server_.Get(".*", dispatch);
    server_.Post(".*", dispatch);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    WaitUntil([this] { return server_.is_running(); });
  }
  ~FakeService() {
    // Makes listen_after_bind return; without it the join would not end.
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void route(const std::string& key, Handler h) {
    MutexLock lk(mu_);
    routes_[key] = std::move(h);
  }
  // Replies {"data": data} with the status.
  void reply(const std::string& key, Json data, int status = 200) {
    route(key, [data, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(DumpJson(Json{{"data", data}}), "application/json");
    });
  }
  void fail(const std::string& key, int status, const std::string& code) {
    route(key, [status, code](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(DumpJson(Json{{"error", {{"code", code}}}}), "application/json");
    });
  }
  int hits(const std::string& key) {
    MutexLock lk(mu_);
    // A key that was never requested gets an entry of 0 here.
    return hits_[key];
  }
  std::vector<httplib::Request> requests() {
    MutexLock lk(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  Mutex mu_;
  std::map<std::string, Handler> routes_ KYN_GUARDED_BY(mu_);
  std::map<std::string, int> hits_ KYN_GUARDED_BY(mu_);
  std::vector<httplib::Request> requests_ KYN_GUARDED_BY(mu_);
};

class MemoryStore : public SecretStore {
 public:
  Result<std::string> Get() override {
    MutexLock lk(mu);
    if (broken) return Fail("disk gone");
    return text;
  }
  kyn::Status Set(const std::string& t) override {
    MutexLock lk(mu);
    if (broken) return Fail("disk gone");
    text = t;
    return Ok();
  }
  kyn::Status Delete() override {
    MutexLock lk(mu);
    // Deleting does not look at broken: it clears the text and counts even while Get and Set fail.
    text.clear();
    deletes++;
    return Ok();
  }
  // The stored text, read under the lock: the maintainer may be writing it.
  std::string Text() {
    MutexLock lk(mu);
    return text;
  }
  Mutex mu;
  std::string text KYN_GUARDED_BY(mu);
  bool broken KYN_GUARDED_BY(mu) = false;
  int deletes KYN_GUARDED_BY(mu) = 0;
};

}  // namespace kyn::account::testing
