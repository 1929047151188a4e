// FakeGateway's side of the operation families: calls are recorded with their
// arguments, scripted answers come back typed, and the team relay refuses as the
// real one does.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapter/fake_gateway.h"

namespace kyn::adapter {
namespace {

TEST(FakeGatewayFamiliesTest, RecordsArgumentsAndAnswersFromTheScript) {
  FakeGateway g;
  Context c = Context::Background();
  // Unscripted: the empty value and no error.
  auto none = g.CoreCurrentRemoteRepoRPC(c);
  // Two layers: the call succeeded, and the optional inside it holds nothing.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // The one-time answer is used up by the first commit; the standing failure behind it meets the
  // second.
  g.AnswerOnce<coreapi::GitCommitResult>("CoreGitCommitRPC", {"abc", "main"});
  g.FailWith("CoreGitCommitRPC", Error("refused"));
  auto first = g.CoreGitCommitRPC(c, " /w ", " msg ");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Hash, "abc");
  auto second = g.CoreGitCommitRPC(c, "/w", "m");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "refused");
  auto calls = g.CallsOf("CoreGitCommitRPC");
  ASSERT_EQ(calls.size(), 2u);
  // The spaces around " /w " and " msg " are still there: the record holds what the caller passed,
  // untrimmed.
  EXPECT_EQ(calls[0].Args, (Json{{"workspace", " /w "}, {"message", " msg "}}));

  // SupportsTools is set to false and SupportsVision left unset, so the record must show false for
  // one and null for the other.
  ModelSaveRequest save;
  save.Name = "n";
  save.SupportsTools = false;
  ASSERT_TRUE(g.CoreSaveModelRPC(c, save));
  auto saved = g.CallsOf("CoreSaveModelRPC").at(0).Args["req"];
  EXPECT_EQ(saved["Name"], "n");
  EXPECT_EQ(saved["SupportsTools"], false);
  EXPECT_TRUE(saved["SupportsVision"].is_null());

  // This operation returns the struct itself and not a Result, so OS, the seventh value, is read
  // without a success check.
  g.Answer<StartupDiagnosticsResult>("StartupDiagnostics", {"/b", "", "", "", "", "", "linux", "amd64"});
  EXPECT_EQ(g.StartupDiagnostics().OS, "linux");
  // A script of the wrong type is reported, not mistaken for an answer.
  g.Answer<std::string>("CoreGitPushRPC", "oops");
  // The mismatch shows up when the operation is called; Answer itself took the string without
  // complaint.
  auto push = g.CoreGitPushRPC(c, "/w");
  ASSERT_FALSE(push);
  EXPECT_NE(push.error().Message().find("wrong type"), std::string::npos);
}

TEST(FakeGatewayFamiliesTest, RecordsEachArgumentUnderItsParameterName) {
  FakeGateway g;
  Context c = Context::Background();
  struct Case {
    std::string op;
    std::function<void()> call;
    Json args;
  };
  // The rows cover no arguments, a list beside two flags, and operations without a context. All
  // run against one gateway, so an operation may appear in one row only, or the check for a single
  // call below fails.
  std::vector<Case> cases = {
      {"CoreListMCPRPC", [&] { (void)g.CoreListMCPRPC(c); }, Json::object()},
      {"CoreGitStageRPC",
       [&] {
         (void)g.CoreGitStageRPC(c, "/w", {"a", "b"}, false, true);
       },
       Json{{"workspace", "/w"}, {"paths", {"a", "b"}}, {"all", false}, {"unstage", true}}},
      {"ResolveSessionWorkspace", [&] { (void)g.ResolveSessionWorkspace("s1"); }, Json{{"sessionID", "s1"}}},
      {"ResolveConfirmation", [&] { g.ResolveConfirmation("a1", "allow"); },
       Json{{"approvalID", "a1"}, {"decision", "allow"}}},
  };
  for (const auto& tc : cases) {
    tc.call();
    auto calls = g.CallsOf(tc.op);
    ASSERT_EQ(calls.size(), 1u) << tc.op;
    EXPECT_EQ(calls[0].Args, tc.args) << tc.op;
  }
}

TEST(FakeGatewayFamiliesTest, TeamRelayRefusesOtherMethodsWithoutRecordingThem) {
  FakeGateway g;
  Context c = Context::Background();
  // The trailing space is part of the name passed in, and the relay is expected to refuse it
  // rather than trim it.
  auto refused = g.CoreTeamRPC(c, "agent/run ", {R"({})"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "method outside team allowlist");
  EXPECT_EQ(g.CallCount("CoreTeamRPC"), 0u);
  g.Answer<jsonrpc::RawMessage>("CoreTeamRPC", {R"({"ok":true})"});
  auto ok = g.CoreTeamRPC(c, "agent/control", {R"({"stop":true})"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->bytes, R"({"ok":true})");
  // params is compared as a string, because the raw message is recorded as text and not parsed.
  EXPECT_EQ(g.CallsOf("CoreTeamRPC").at(0).Args, (Json{{"method", "agent/control"}, {"params", R"({"stop":true})"}}));
  // Reached as the narrow interface the relay looks for.
  bridgeRuntimeGateway& asGateway = g;
  // The static type is only the broad interface, so the casts depend on what FakeGateway itself
  // derives from.
  EXPECT_NE(dynamic_cast<teamCoreGateway*>(&asGateway), nullptr);
  EXPECT_NE(dynamic_cast<bridgeRuntimeGatewayModelContextReader*>(&asGateway), nullptr);
  EXPECT_NE(dynamic_cast<bridgeRuntimeGatewayModelContextWriter*>(&asGateway), nullptr);
}

}  // namespace
}  // namespace kyn::adapter
