/*
 * Drives the native callback directly and reads the queue it feeds. The first test covers which
 * inputs get through and in what form, the second what happens when the queue has no room.
 */
#include "gui/pet_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/wait_until.h"

namespace kyn::gui {
namespace {

TEST(PetInputCallback, RoutesKnownKindsOfRegisteredTokensOnly) {
  auto q = std::make_shared<PetInputQueue>(kPetInputCapacity);
  Context stop = Context::Background().WithCancel();
  uint64_t token = RegisterPetInputSink(q, stop);
  uint64_t next = RegisterPetInputSink(q, stop);
  EXPECT_EQ(next, token + 1);
  UnregisterPetInputSink(next);

  struct Case {
    int32_t kind;
    const char* action;
  } cases[] = {{1, "toggle"}, {2, "pet"}, {3, "drag_begin"}, {4, "drag_end"}, {5, "dismiss"}};
  for (const auto& c : cases) {
    // These values tell truncation from the alternatives: rounding would give 11 and -4, and
    // flooring -3.7 would also give -4.
    kynPetInputCallback(token, c.kind, 10.9, -3.7);
    auto got = q->TryRecv();
    ASSERT_TRUE(got) << c.kind;
    EXPECT_EQ(got->action, c.action);
    EXPECT_EQ(got->position, (PetPoint{10, -3})) << "truncated toward zero";
  }
  // 0 and 6 lie just outside the accepted kinds on either side.
  kynPetInputCallback(token, 0, 0, 0);
  kynPetInputCallback(token, 6, 0, 0);
  kynPetInputCallback(next, 1, 0, 0);  // unregistered
  kynPetInputCallback(0, 1, 0, 0);
  EXPECT_EQ(q->Size(), 0u);

  // The token is still registered here, so it is the ended context alone that turns the input
  // away.
  stop.Cancel();
  kynPetInputCallback(token, 1, 0, 0);
  EXPECT_EQ(q->Size(), 0u) << "a stopped service takes no input";
  UnregisterPetInputSink(token);
}

TEST(PetInputCallback, AFullQueueDropsInsteadOfWaiting) {
  auto q = std::make_shared<PetInputQueue>(kPetInputCapacity);
  uint64_t token = RegisterPetInputSink(q, Context::Background().WithCancel());
  for (size_t i = 0; i < kPetInputCapacity; ++i) kynPetInputCallback(token, kPetInputToggle, 0, 0);
  ASSERT_EQ(q->Size(), kPetInputCapacity);
  // Run where a wait would hang: the test fails on the deadline instead of blocking.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Captures by value, so the thread holds its own references to the queue and the flag.
  std::thread t([=] {
    // A different kind from the 256 toggles filling the queue, so the loop at the end would notice
    // if it had displaced one.
    kynPetInputCallback(token, kPetInputPet, 0, 0);
    *done = true;
  });
  bool returned = WaitUntil([&] { return done->load(); }, std::chrono::seconds(2));
  if (!returned) (void)q->TryRecv();  // let the thread go before failing
  t.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(q->Size(), kPetInputCapacity);
  // The oldest inputs are kept; the one that found no room is the one lost.
  for (size_t i = 0; i < kPetInputCapacity; ++i) EXPECT_EQ(q->TryRecv()->action, "toggle");
  UnregisterPetInputSink(token);
}

}  // namespace
}  // namespace kyn::gui
