/*
 * Checks the JSON adapter against a scripted native side, without a real accessibility engine.
 * Each test sets a reply function, calls nativeEngine, and then looks at the recorded requests or
 * the decoded result. The fixture publishes its Script through a global pointer, which the C-style
 * callbacks read. A nativeEngine must therefore be destroyed while the fixture is still alive,
 * which holds for engines local to a test body.
 */
#include "desktophost/engine_adapter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "desktophost/desktop_abi.h"

namespace kyn::desktophost {
namespace {

// A scripted native side: records requests and answers what the test says.
struct Script {
  std::vector<Json> requests;
  // Gets the parsed request and its token; returning null plays a native side that gives no reply.
  std::function<const char*(const Json&, uintptr_t)> reply;
  int destroyed = 0;
  std::vector<std::string> released;
};
// The entry points are plain function pointers and their lambdas cannot capture, so they reach the
// current test through this global.
Script* script = nullptr;
// Only its address matters: it serves as a non-null handle, without which the adapter would answer
// kClosed.
int handleObject = 0;

NativeAPI scriptedAPI() {
  return NativeAPI{
      [] { return static_cast<void*>(&handleObject); },
      [](void*) { ++script->destroyed; },
      [](void*, const char* id) { script->released.push_back(id); },
      [](void*, const char* request, uintptr_t token) -> char* {
        Json req = Json::parse(request);
        script->requests.push_back(req);
        const char* r = script->reply(req, token);
        // The adapter releases replies with free, so a string literal has to be copied to the heap
        // first.
        return r ? strdup(r) : nullptr;
      },
  };
}

class AdapterTest : public ::testing::Test {
 protected:
  AdapterTest() { script = &s; }
  // Engines in a test body are gone by now, so their destroy callback no longer needs the pointer.
  ~AdapterTest() override { script = nullptr; }
  Script s;
  Context ctx = Context::Background();
  Target target{42, "W-1"};
};

TEST_F(AdapterTest, RequestsCarryTheOperationAndItsMembers) {
  s.reply = [](const Json&, uintptr_t) { return R"({"result":{}})"; };
  nativeEngine e(scriptedAPI());
  ASSERT_TRUE(e.Validate(ctx, target));
  ASSERT_TRUE(e.Perform(ctx, target, ElementAction{"E-1", "set_value", ""}));
  ASSERT_EQ(s.requests.size(), 2u);
  EXPECT_EQ(s.requests[0], Json::parse(R"({"operation":"validate","target":{"pid":42,"window_id":"W-1"}})"));
  // The empty value passed above is left out of the command object, not sent as "".
  EXPECT_EQ(s.requests[1], Json::parse(R"({"operation":"perform","target":{"pid":42,"window_id":"W-1"},
                                          "command":{"element_id":"E-1","action":"set_value"}})"));
}

TEST_F(AdapterTest, RepliesThatCannotBeReadAreAccessibilityFailures) {
  // Pairs of native reply and expected code; an empty code means success. The middle rows are
  // valid JSON whose shape is wrong, and a well-formed error code passes through unchanged.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {nullptr, "desktop_host.ax_failure"},
      {"not json", "desktop_host.ax_failure"},
      {"[1]", "desktop_host.ax_failure"},
      {R"({"error":5})", "desktop_host.ax_failure"},
      {R"({"result":{"elements":"x","truncated":false}})", "desktop_host.ax_failure"},
      {R"({"result":{"elements":[{"id":"a"}],"truncated":false}})", "desktop_host.ax_failure"},
      {R"({"error":"desktop_host.target_minimized"})", "desktop_host.target_minimized"},
      {R"({"result":{"elements":[],"truncated":true}})", ""},
  };
  nativeEngine e(scriptedAPI());
  for (const auto& [reply, c] : cases) {
    // One engine serves all the rows, so this also shows that a bad reply does not spoil the next
    // call.
    s.reply = [r = reply](const Json&, uintptr_t) { return r; };
    EXPECT_EQ(CodeOf(e.Inspect(ctx, target)), c) << (reply ? reply : "null");
  }
}

TEST_F(AdapterTest, DiscoveryReportsAreKeptAndResetByEveryDiscovery) {
  nativeEngine e(scriptedAPI());
  s.reply = [](const Json&, uintptr_t) {
    return R"({"result":{"windows":[{"target":{"pid":7,"window_id":"A"},"title":"T","bundle_id":"app"}],
               "skipped":[{"bundle_id":"slow","reason":"desktop_host.target_unresponsive"}],"truncated":true}})";
  };
  auto w = e.Discover(ctx, {Target{7, "A"}});
  ASSERT_TRUE(w);
  ASSERT_EQ(w->size(), 1u);
  EXPECT_EQ((*w)[0].BundleID, "app");
  // The retained targets go out as a plain array of target objects.
  EXPECT_EQ(s.requests.back()["retained"], Json::parse(R"([{"pid":7,"window_id":"A"}])"));
  ASSERT_EQ(e.DiscoveryIssues().size(), 1u);
  EXPECT_EQ(e.DiscoveryIssues()[0].Reason, "desktop_host.target_unresponsive");
  EXPECT_TRUE(e.DiscoveryTruncated());

  // This discovery fails, yet the skipped entry and the truncated flag from the first one must
  // disappear.
  s.reply = [](const Json&, uintptr_t) { return R"({"error":"desktop_host.cancelled"})"; };
  EXPECT_EQ(CodeOf(e.Discover(ctx, {})), "desktop_host.cancelled");
  EXPECT_TRUE(e.DiscoveryIssues().empty());
  EXPECT_FALSE(e.DiscoveryTruncated());
}

TEST_F(AdapterTest, TheNativeSideSeesTheCallersCancellationThroughItsToken) {
  Context call = Context::Background().WithCancel();
  uintptr_t seen = 0;
  int before = -1, after = -1;
  // Runs inside the native call, the only time the token is registered. Cancelling between the two
  // questions must turn the answer from 0 to 1.
  s.reply = [&](const Json&, uintptr_t token) {
    seen = token;
    before = KYNDesktopIsCancelled(token);
    call.Cancel();
    after = KYNDesktopIsCancelled(token);
    return R"({"error":"desktop_host.cancelled"})";
  };
  nativeEngine e(scriptedAPI());
  // The code comes from the scripted reply, since the context was still live when the call began.
  EXPECT_EQ(CodeOf(e.Validate(call, target)), "desktop_host.cancelled");
  EXPECT_NE(seen, 0u);
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 1);
  // A done context never reaches the native side.
  size_t n = s.requests.size();
  auto r = e.Validate(call, target);
  // The second call returns the context's own error instead of a desktop_host code.
  EXPECT_TRUE(errors::Is(r.error(), Canceled));
  EXPECT_EQ(s.requests.size(), n);
}

TEST_F(AdapterTest, CloseDestroysTheNativeStateOnceAndLaterCallsAnswerClosed) {
  s.reply = [](const Json&, uintptr_t) { return R"({"result":{}})"; };
  nativeEngine e(scriptedAPI());
  e.Release(target);
  // Release passes only the window id and adds nothing to the recorded requests.
  EXPECT_EQ(s.released, std::vector<std::string>{"W-1"});
  ASSERT_TRUE(e.Close());
  // The second Close finds a null handle, so destroyed stays at 1.
  ASSERT_TRUE(e.Close());
  EXPECT_EQ(s.destroyed, 1);
  EXPECT_EQ(CodeOf(e.Validate(ctx, target)), "desktop_host.closed");
  // A closed adapter refuses before it builds a request, so the scripted side sees none.
  EXPECT_TRUE(s.requests.empty());
}

TEST_F(AdapterTest, CapturedPicturesDecodeIntoTheImageRecord) {
  s.reply = [](const Json&, uintptr_t) {
    return R"({"result":{"mime":"image/png","width":3,"height":2,"data_base64":"AAAA"}})";
  };
  nativeEngine e(scriptedAPI());
  auto img = e.Capture(ctx, target);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Width, 3);
  EXPECT_EQ(img->Height, 2);
  // The picture stays Base64 text in Data; the adapter does not decode it.
  EXPECT_EQ(img->Data, "AAAA");
}

}  // namespace
}  // namespace kyn::desktophost
