/*
 * Checks that NewestOnly drops results overtaken by a later number and lets the others out in
 * rising order, first with a fixed order of calls and then with four threads finishing at once.
 */
#include "app/core/newest_only.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kyn::app {
namespace {

TEST(NewestOnly, AResultThatFinishesAfterANewerOneIsDropped) {
  NewestOnly gate;
  std::vector<int> sent;
  uint64_t first = gate.Begin();
  uint64_t second = gate.Begin();
  EXPECT_TRUE(gate.Finish(second, [&] { sent.push_back(2); }));
  EXPECT_FALSE(gate.Finish(first, [&] { sent.push_back(1); }));
  uint64_t third = gate.Begin();
  EXPECT_TRUE(gate.Finish(third, [&] { sent.push_back(3); }));
  EXPECT_EQ(sent, (std::vector<int>{2, 3}));
}

// Finishing a number above the last one sent always passes, so nothing is lost when no result is
// overtaken.
TEST(NewestOnly, InOrderResultsAllGoOut) {
  NewestOnly gate;
  std::vector<int> sent;
  for (int i = 1; i <= 3; ++i) {
    uint64_t n = gate.Begin();
    EXPECT_TRUE(gate.Finish(n, [&] { sent.push_back(i); }));
  }
  EXPECT_EQ(sent, (std::vector<int>{1, 2, 3}));
}

// Whatever the finishing order across threads, what goes out rises and ends with the newest.
TEST(NewestOnly, ParallelFinishersSendRisingNumbersEndingWithTheNewest) {
  NewestOnly gate;
  std::vector<uint64_t> numbers;
  for (int i = 0; i < 64; ++i) numbers.push_back(gate.Begin());
  std::vector<uint64_t> sent;  // written only inside Finish, which serialises
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Thread 0 finishes 64, 60, down to 4, and thread 3 finishes 61, 57, down to 1, so many
      // calls arrive too late.
      for (size_t i = t; i < numbers.size(); i += 4) {
        uint64_t n = numbers[numbers.size() - 1 - i];  // newest first on every thread
        gate.Finish(n, [&] { sent.push_back(n); });
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_FALSE(sent.empty());
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_LT(sent[i - 1], sent[i]);
  // 64 can never be dropped, as no higher number exists.
  EXPECT_EQ(sent.back(), numbers.back());
}

}  // namespace
}  // namespace kyn::app
