/*
 * Checks how the core call helpers treat a working gateway, a failing call, a broken link and no
 * gateway at all. The fixture builds a bridge service on the shared test base, and lambdas stand
 * in for core calls, so a test decides the outcome itself. Results are then read from the returned
 * value, the notification list, the degradedNotified keys and the captured log.
 */
#include "app/core/core_calls.h"

#include <thread>

#include "adapter/gateway.h"
#include "app/bridge_service_test_support.h"
#include "jsonrpc/io.h"

namespace kyn::app {
namespace {

using testing::BridgeTest;
using List = std::vector<std::string>;

class CoreCallsTest : public BridgeTest {
 protected:
  // Whatever start-up put in the notification list is dropped under the write lock, so notices()
  // counts from zero.
  std::shared_ptr<BridgeService> ready() {
    startSucceeds();
    auto b = make();
    return b->state().Write([&](StateWriteLock& lk) {
      lk->notifications.clear();
      return b;
    });
  }
  size_t notices(BridgeService& b) {
    return b.state().Read([&](const StateReadLock& lk) { return lk->notifications.size(); });
  }
  // A read of a feature that fails or answers `value`.
  List read(BridgeService& b, const std::string& key, bool fail, List value = {"x"}) {
    // The result tells the branch taken: "fallback" comes back from a failed call, `value` from a
    // successful one.
    return coreValueOrNotify<List>(
        &b.core(), key, "技能清单加载失败", "无法读取",
        [&](adapter::bridgeRuntimeGateway&) -> Result<List> {
          if (fail) return Fail("core busy");
          return value;
        },
        List{"fallback"});
  }
};

TEST_F(CoreCallsTest, DegradedNoticeOncePerFeatureUntilItRecovers) {
  auto b = ready();
  // The first failure adds the key to degradedNotified; the other nine find it there and stay
  // silent.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(read(*b, "skills", true), List{"fallback"});
  ASSERT_EQ(notices(*b), 1u);
  {
    b->state().Read([&](const StateReadLock& lk) {
      EXPECT_EQ(lk->notifications.front().tone, "warning");
      EXPECT_EQ(lk->notifications.front().title, "技能清单加载失败");
      EXPECT_EQ(lk->notifications.front().message, "无法读取");
    });
  }
  // Surrounding blanks name the same key; another feature has its own.
  read(*b, " skills ", true);
  EXPECT_EQ(notices(*b), 1u);
  read(*b, "plugins", true);
  EXPECT_EQ(notices(*b), 2u);
  // An empty answer is a success: it is returned as is and clears the key.
  EXPECT_EQ(read(*b, "skills", false, {}), List{});
  // The success above erased the key, so this failure is told again: two for skills and one for
  // plugins make 3.
  read(*b, "skills", true);
  EXPECT_EQ(notices(*b), 3u);
  // A blank key never shows a notice.
  read(*b, "  ", true);
  EXPECT_EQ(notices(*b), 3u);
  // coreValueOrNotify leaves this log record to coreOnlyValue, so a degraded feature is told by
  // notice alone.
  EXPECT_TRUE(logs->Records("bridge.core_rpc.read_failed").empty());
}

TEST_F(CoreCallsTest, ConcurrentFailuresShowOneNotice) {
  auto b = ready();
  std::vector<std::thread> readers;
  // 400 failing reads race for one key; adding the key and pushing the notice share one state
  // write, so one thread wins.
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      for (int j = 0; j < 50; ++j) read(*b, "usage-summary", true);
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(notices(*b), 1u);
}

TEST_F(CoreCallsTest, NoNoticeWhileTheCoreStartFailed) {
  auto b = ready();
  // The gateway stays in place, so the call still runs and fails; it is coreReady() that holds the
  // notice back.
  b->core().setStartErrorForTest("spawn failed");
  read(*b, "mcp-servers", true);
  EXPECT_EQ(notices(*b), 0u);
  {
    // Had the suppressed failure left its key behind, the later real failure would stay silent.
    b->state().Read([&](const StateReadLock& lk) { EXPECT_FALSE(lk->degradedNotified.contains("mcp-servers")); });
  }
  // A start error of blanks counts as none, so coreReady() is true again.
  b->core().setStartErrorForTest("  ");
  read(*b, "mcp-servers", true);
  EXPECT_EQ(notices(*b), 1u);
}

TEST_F(CoreCallsTest, NoNoticeWhenTheLinkItselfIsDown) {
  auto b = ready();
  auto readFailing = [&](const std::string& key, Error err) {
    return coreValueOrNotify<List>(
        &b->core(), key, "t", "m", [&](adapter::bridgeRuntimeGateway&) -> Result<List> { return Fail(err); },
        List{"fallback"});
  };
  // The title bar tells these: kyn-core gone, paused after failed starts, or not answering.
  readFailing("a", jsonrpc::ErrEOF);
  // The code has to be found through the wrapping, not only on the outermost error.
  readFailing("b", Error("paused", adapter::kCoreRelaunchPausedCode).Wrap("skills"));
  readFailing("c", Error("kyn-core is not responding", adapter::kCoreNotRespondingCode));
  EXPECT_EQ(notices(*b), 0u);
  // "core busy" carries no link code, so this case rests on the link status alone.
  gateway->SetCoreLinkState({adapter::kCoreLinkFailed, "kyn-core exited: exit status 3", {}, 0});
  readFailing("d", Error("core busy"));
  EXPECT_EQ(notices(*b), 0u);
  // With the link up, a feature's own failure is still told.
  gateway->SetCoreLinkState({});
  readFailing("d", Error("core busy"));
  EXPECT_EQ(notices(*b), 1u);
}

TEST_F(CoreCallsTest, WithoutGatewayReadsFallBackAndRequiredCallsFail) {
  startFails("no kyn-core");
  auto b = make();
  {
    b->state().Write([&](StateWriteLock& lk) {
      lk->notifications.clear();
      // Planted by hand to show that a read without a gateway does not clear a key.
      lk->degradedNotified.insert("skills");
    });
  }
  // Has to stay 0: without a gateway no helper may run its call.
  int calls = 0;
  auto count = [&](adapter::bridgeRuntimeGateway&) -> Result<List> {
    ++calls;
    return List{"core"};
  };
  EXPECT_EQ(coreValueOrNotify<List>(&b->core(), "skills", "t", "m", count, List{"fb"}), List{"fb"});
  EXPECT_EQ(coreValueOrNil<List>(&b->core(), List{"fb"}, count), List{"fb"});
  auto required = coreValueOrRequire<List>(&b->core(), count);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().Message(), "runtime core unavailable");
  auto err = coreErrOrRequire(&b->core(), [&](adapter::bridgeRuntimeGateway&) -> Status {
    ++calls;
    return Ok();
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), "runtime core unavailable");
  EXPECT_EQ(coreValueOrNil<List>(nullptr, List{"fb"}, count), List{"fb"});
  EXPECT_FALSE(requireRuntimeGateway(nullptr));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(notices(*b), 0u);
  b->state().Read([&](const StateReadLock& lk) {
    EXPECT_TRUE(lk->degradedNotified.contains("skills"));  // neither raised nor cleared
    EXPECT_TRUE(logs->Records("bridge.core_rpc.read_failed").empty());
  });
}

TEST_F(CoreCallsTest, LoggedFallbackAndRequiredPassThrough) {
  auto b = ready();
  auto failing = [](adapter::bridgeRuntimeGateway&) -> Result<List> { return Fail("jsonrpc error -32000: boom"); };
  EXPECT_EQ(coreValueOrNil<List>(&b->core(), List{}, failing), List{});
  auto recs = logs->Records("bridge.core_rpc.read_failed");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["error"], "jsonrpc error -32000: boom");
  EXPECT_EQ(recs[0]["level"], "WARN");

  // The call's own error comes back unchanged; "runtime core unavailable" is kept for a missing
  // gateway.
  auto r = coreValueOrRequire<List>(&b->core(), failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "jsonrpc error -32000: boom");
  auto ok = coreValueOrRequire<List>(&b->core(), [](adapter::bridgeRuntimeGateway&) -> Result<List> { return List{}; });
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->empty());
  EXPECT_EQ(notices(*b), 0u);
}

}  // namespace
}  // namespace kyn::app
