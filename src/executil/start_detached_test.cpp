#include "executil/start_detached.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/log.h"

namespace kyn::executil {
namespace {

using namespace std::chrono_literals;

class CaptureSink : public log::Sink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lk(mu);
    lines.push_back(Json::parse(line));
  }
  std::vector<Json> matching(std::string_view msg) {
    std::lock_guard lk(mu);
    std::vector<Json> out;
    for (auto& l : lines)
      if (l.value("msg", "") == msg) out.push_back(l);
    return out;
  }
  std::mutex mu;
  std::vector<Json> lines;
};

class StartDetachedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<CaptureSink>();
    log::SetSink(sink);
    log::SetLevel(log::Level::Debug);
    char tmpl[] = "/tmp/kyn-detached-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    log::SetSink(nullptr);
    (void)!std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::shared_ptr<CaptureSink> sink;
  std::string dir;
};

TEST_F(StartDetachedTest, MissingProgramReturnsStartError) {
  auto st = StartDetached({.argv = {"/nonexistent/kyn-no-such-program"}});
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Message().find("/nonexistent/kyn-no-such-program"), std::string::npos);
  EXPECT_TRUE(sink->matching("host.launcher_exited").empty());
}

TEST_F(StartDetachedTest, OnlyBadExitsAreLogged) {
  // The clean one runs first and finishes before the failing one is started.
  ASSERT_TRUE(StartDetached({.argv = {"/bin/sh", "-c", "touch ok"}, .cwd = dir}).has_value());
  for (int i = 0; i < 500 && !PathExists(dir + "/ok"); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(StartDetached({.argv = {"/bin/sh", "-c", "exit 1"}}).has_value());
  for (int i = 0; i < 500 && sink->matching("host.launcher_exited").empty(); ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  auto logged = sink->matching("host.launcher_exited");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], "DEBUG");
  EXPECT_EQ(logged[0]["error"], "exit status 1");
}

TEST_F(StartDetachedTest, ReturnsWithoutWaitingAndKeepsCallerSettings) {
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(StartDetached({.argv = {"/bin/sh", "-c", "sleep 0.3; echo \"$KYN_X\" > out"},
                             .env = std::vector<std::string>{"KYN_X=hello", "PATH=/usr/bin:/bin"},
                             .cwd = dir})
                  .has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms);
  for (int i = 0; i < 400 && !PathExists(dir + "/out"); ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(*ReadFile(dir + "/out"), "hello\n");
}

}  // namespace
}  // namespace kyn::executil
