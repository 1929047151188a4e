// The session a send or an ensure acts on, on a live BridgeService.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/bridge_service_test_support.h"

namespace kyn::app::testing {
namespace {

// Starts each test with a live bridge that knows one session, "s1" in /work/ws.
class ChatTargetsTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    startSucceeds();
    make();
    auto s = std::make_shared<conv::sessionState>();
    s->ID = "s1";
    s->WorkspacePath = "/work/ws";
    bridge->state().Write([&](StateWriteLock& lk) { lk->sessions["s1"] = s; });
  }

  template <class F>
  void locked(F&& fn) {
    bridge->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { fn.operator()(lk); });
  }
};

// Covers the choice between id and workspace: the id wins when the workspace is blank or the same
// path, a trailing slash aside; otherwise the workspace's own session is taken.
TEST_F(ChatTargetsTest, SendTargets) {
  auto other = std::make_shared<conv::sessionState>();
  other->ID = "s2";
  other->WorkspacePath = "/work/ws2";
  // Has no workspace path, which is what lets it adopt one later.
  auto bare = std::make_shared<conv::sessionState>();
  bare->ID = "s3";
  locked([&](StateWriteLock& lk) {
    lk->sessions["s2"] = other;
    lk->sessions["s3"] = bare;
  });
  struct Case {
    const char* name;
    std::string sessionID, workspace, want;
  };
  std::vector<Case> cases = {
      {"known id, no workspace", " s1 ", "", "s1"},
      {"known id, same workspace", "s1", "/work/ws/", "s1"},
      {"known id, other workspace", "s1", "/work/ws2", "s2"},
      {"unknown id", "nope", "/work/ws2", "s2"},
      {"no id", "", " /work/ws2 ", "s2"},
  };
  for (const auto& c : cases) {
    auto got = bridge->conversation().targets().resolveSendSession(c.sessionID, c.workspace);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    ASSERT_TRUE(*got) << c.name;
    EXPECT_EQ((*got)->ID, c.want) << c.name;
  }
  // A session without a workspace adopts the one the send names.
  auto adopted = bridge->conversation().targets().resolveSendSession("s3", "/work/ws3");
  ASSERT_TRUE(adopted && *adopted);
  EXPECT_EQ((*adopted)->ID, "s3");
  // Read through the test's own pointer: the store shares the object, so the adoption shows here.
  EXPECT_EQ(bare->WorkspacePath, "/work/ws3");
}

// A session reached by id, or by falling back to the workspace, ends up as the current one.
TEST_F(ChatTargetsTest, EnsureWorkspaceSessionMakesItCurrent) {
  auto bare = std::make_shared<conv::sessionState>();
  bare->ID = "s3";
  locked([&](StateWriteLock& lk) { lk->sessions["s3"] = bare; });
  // A blank workspace gives null even though "s1" exists, as it is checked before the id.
  EXPECT_EQ(bridge->conversation().targets().ensureWorkspaceSession(" ", "s1"), nullptr);
  auto got = bridge->conversation().targets().ensureWorkspaceSession(" /work/ws3 ", " s3 ");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ID, "s3");
  EXPECT_EQ(bare->WorkspacePath, "/work/ws3");
  EXPECT_EQ(bridge->sessions().currentSessionValue(), "s3");
  // An id kyn-core does not know either: the workspace's active session.
  auto active = bridge->conversation().targets().ensureWorkspaceSession("/work/ws", "missing");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->ID, "s1");
  EXPECT_EQ(bridge->sessions().currentSessionValue(), "s1");
}

// With neither id, workspace nor active workspace, the send falls through to the default directory
// under home.
TEST_F(ChatTargetsTest, DefaultWorkspaceWhenNothingIsNamed) {
  const std::string def = (std::filesystem::path(home()) / ".kyn" / "workspace").string();
  // Stored beforehand, so the default workspace already has a session to return.
  auto s = std::make_shared<conv::sessionState>();
  s->ID = "s-def";
  s->WorkspacePath = def;
  locked([&](StateWriteLock& lk) {
    // An active workspace would be used before the default one, so it must be empty.
    lk->activeWorkspace.clear();
    lk->sessions["s-def"] = s;
  });
  auto got = bridge->conversation().targets().resolveSendSession("", "");
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->ID, "s-def");
  EXPECT_EQ(bridge->sessions().activeWorkspaceValue(), def);
  EXPECT_TRUE(std::filesystem::is_directory(def));

  // kyn-core refuses the default workspace: the error passes unchanged and the
  // path still becomes the active workspace.
  gateway->FailWith("CoreUseWorkspaceRPC", Error("use refused"));
  // Using and adding the workspace both have to fail for the activation to fail.
  gateway->FailWith("CoreAddWorkspaceRPC", Error("add refused"));
  // The first call made the default path active; left in place, it would be used directly and the
  // refusal would not be reached.
  locked([&](StateWriteLock& lk) { lk->activeWorkspace.clear(); });
  auto failed = bridge->conversation().targets().resolveSendSession("", "");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("激活默认工作区失败")) << failed.error().Message();
  EXPECT_EQ(bridge->sessions().activeWorkspaceValue(), def);
}

}  // namespace
}  // namespace kyn::app::testing
