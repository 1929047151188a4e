/*
 * Drives the limiter with a clock moved by hand and a sink that keeps lines in memory, so the
 * intervals are exact and the written records can be counted.
 */
#include "base/rate_limited_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"

namespace kyn {
namespace {

class Lines : public log::Sink {
 public:
  void Write(std::string_view line) override {
    MutexLock lk(mu);
    lines.emplace_back(line);
  }
  std::vector<Json> Records(std::string_view key) {
    MutexLock lk(mu);
    std::vector<Json> out;
    for (const auto& l : lines)
      if (auto j = ParseJson(l); j && j->value("msg", "") == key) out.push_back(*j);
    return out;
  }
  Mutex mu;
  std::vector<std::string> lines;
};

TEST(RateLimitedLog, AFloodWritesOneLinePerIntervalWithItsCount) {
  auto sink = std::make_shared<Lines>();
  log::SetSink(sink);
  std::chrono::steady_clock::time_point now{};
  RateLimitedLog limited("t.dropped", std::chrono::seconds(1), [&] { return now; });
  EXPECT_TRUE(limited.Note()) << "the first occurrence is written at once";
  for (int i = 0; i < 10000; ++i) {
    now += std::chrono::microseconds(40);  // 10,000 in 0.4 s
    limited.Note();
  }
  // Now 0.4 s + 0.7 s = 1.1 s after the first line, so the next call writes: 10,000 held back plus
  // its own 5.
  now += std::chrono::milliseconds(700);
  EXPECT_TRUE(limited.Note(5));
  // Only 10 ms after the second line, so these 2 are held back and appear in neither record.
  now += std::chrono::milliseconds(10);
  EXPECT_FALSE(limited.Note(2));
  log::SetSink(nullptr);

  auto recs = sink->Records("t.dropped");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["count"], 1);
  EXPECT_EQ(recs[1]["count"], 10005) << "the second line stands for all that were held back";
  EXPECT_EQ(recs[1]["total"], 10006);
}

}  // namespace
}  // namespace kyn
