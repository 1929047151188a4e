/*
 * Checks the plugin service against a scripted gateway: what it asks kyn-core, how answers become
 * records, and how errors read. The main fixture gives all four plugin operations the same answer
 * or the same failure, so a test sets that up first, calls the service and then looks at the
 * result or at the recorded call. A second fixture covers a core that fails to start. Error texts
 * are compared with their prefixes, so changing a text in the service means changing it here.
 */
#include "app/plugins/plugin_service.h"

#include "app/bridge_service_test_support.h"

namespace kyn::app {
namespace {

using plugins::PluginDetail;
using plugins::PluginIndexEntry;
using plugins::PluginInstallResult;
using testing::BridgeTest;

class PluginOps : public BridgeTest {
 protected:
  // The start outcome is chosen before make(), and plugins() is used only after it.
  void SetUp() override {
    BridgeTest::SetUp();
    startSucceeds();
    make();
  }
  PluginService& plugins() { return bridge->plugins(); }
  static constexpr const char* kOps[] = {"CorePluginInstallRPC", "CorePluginRemoveRPC", "CorePluginListRPC",
                                         "CorePluginSearchRPC"};
  // What kyn-core answers every plugin operation; an empty answer is none at all.
  void answer(const std::string& raw) {
    // Scripting all the operations alike saves a test from saying which one it is about to call.
    // The old script is cleared first, because several tests call this more than once.
    for (const char* op : kOps) {
      gateway->ClearScript(op);
      // Json::parse throws on empty text, so the empty case uses a default Json instead.
      gateway->Answer<Json>(op, raw.empty() ? Json() : Json::parse(raw));
    }
  }
  void failWith(const Error& err) {
    for (const char* op : kOps) gateway->FailWith(op, err);
  }
  // The one operation asked of kyn-core: its name and its arguments.
  std::pair<std::string, Json> sent() {
    auto calls = gateway->Calls();
    // Gateway calls that are not plugin operations are dropped, so they cannot upset the count
    // below.
    std::erase_if(calls, [](const auto& c) { return !c.Op.starts_with("CorePlugin"); });
    // An ASSERT macro needs a function returning void, so this one only records the failure and
    // the next line guards the access to calls[0].
    EXPECT_EQ(calls.size(), 1u);
    if (calls.empty()) return {};
    return {calls[0].Op, calls[0].Args};
  }
};

// Arguments are compared as whole JSON values, so an extra or missing one fails the case. The
// spaces around the first source show that it is passed on untrimmed, and the two install cases
// differ in the confirmation flag.
TEST_F(PluginOps, EachOperationAsksItsOperationWithItsArguments) {
  struct Case {
    std::string name, op;
    Json args;
    std::function<bool()> call;
  };
  std::vector<Case> cases{
      {"install",
       "CorePluginInstallRPC",
       {{"source", " gh:acme/lint "}, {"confirmPermissions", false}},
       [&] { return plugins().PluginInstall(" gh:acme/lint ").has_value(); }},
      {"install confirmed",
       "CorePluginInstallRPC",
       {{"source", "gh:acme/lint"}, {"confirmPermissions", true}},
       [&] { return plugins().PluginInstallConfirm("gh:acme/lint").has_value(); }},
      {"remove", "CorePluginRemoveRPC", {{"name", "lint"}}, [&] { return plugins().PluginRemove("lint").has_value(); }},
      {"list", "CorePluginListRPC", Json::object(), [&] { return plugins().PluginList().has_value(); }},
      {"search", "CorePluginSearchRPC", {{"query", ""}}, [&] { return plugins().PluginSearch("").has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the calls of earlier cases would add up and sent() would find more than one.
    gateway->ClearCalls();
    // The list decoder refuses an object and the others need one, except removal, which does not
    // look at its answer.
    answer(c.op == "CorePluginListRPC" ? "[]" : "{}");
    EXPECT_TRUE(c.call());
    auto [op, args] = sent();
    EXPECT_EQ(op, c.op);
    EXPECT_EQ(args, c.args);
  }
}

// The padded name stays padded, and the unknown member "extra" is ignored rather than refused.
TEST_F(PluginOps, AnswersAreDecodedIntoRecordsAsReceived) {
  answer(R"({"name":" lint ","version":"1.2.0","installed":true,"mcp_registered":true,
             "skills_installed":["fmt","check"],"path":"/p/lint","extra":1})");
  auto installed = plugins().PluginInstallConfirm("lint");
  ASSERT_TRUE(installed) << installed.error().Message();
  EXPECT_EQ(*installed, (PluginInstallResult{" lint ", "1.2.0", true, true, {"fmt", "check"}, "/p/lint"}));

  answer(R"([{"name":"lint","description":"d","version":"1","author":"a","permissions":["net"],"enabled":true,
              "source":"gh:acme/lint","path":"/p","mcp_server_name":"lint-mcp","skills":["fmt"]},{"name":"bare"}])");
  auto list = plugins().PluginList();
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0],
            (PluginDetail{"lint", "d", "1", "a", {"net"}, true, "gh:acme/lint", "/p", "lint-mcp", {"fmt"}}));
  // Only the name was sent, so the other members must still hold their defaults, with enabled
  // false.
  EXPECT_EQ((*list)[1], PluginDetail{.name = "bare"});

  answer(R"({"results":[{"name":"lint","permissions":["fs","net"],"tags":["go"],"source":"gh:x"}],
             "total":7,"index_url":"https://idx"})");
  auto found = plugins().PluginSearch("lint");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->total, 7);
  EXPECT_EQ(found->index_url, "https://idx");
  ASSERT_EQ(found->results.size(), 1u);
  EXPECT_EQ(found->results[0],
            (PluginIndexEntry{.name = "lint", .source = "gh:x", .permissions = {"fs", "net"}, .tags = {"go"}}));
  // The page reads the same keys back.
  EXPECT_EQ(Json(*found)["results"][0]["permissions"], Json::array({"fs", "net"}));
}

// None of these answers is an object, so an install given the same ones would fail to decode.
TEST_F(PluginOps, RemoveTakesAnyAnswerAsSuccess) {
  for (const std::string raw : {"null", "[1,2]", R"("gone")", ""}) {
    SCOPED_TRACE(raw);
    answer(raw);
    EXPECT_TRUE(plugins().PluginRemove("lint"));
  }
}

// The operation's text comes first, then a colon and the cause. Both install methods must give the
// same text.
TEST_F(PluginOps, CallErrorsAreWrappedWithTheOperationsText) {
  failWith(Error("plugin source unreachable"));
  EXPECT_EQ(plugins().PluginInstall("x").error().Message(), "插件安装失败: plugin source unreachable");
  EXPECT_EQ(plugins().PluginInstallConfirm("x").error().Message(), "插件安装失败: plugin source unreachable");
  EXPECT_EQ(plugins().PluginRemove("x").error().Message(), "插件卸载失败: plugin source unreachable");
  EXPECT_EQ(plugins().PluginList().error().Message(), "获取插件列表失败: plugin source unreachable");
  EXPECT_EQ(plugins().PluginSearch("x").error().Message(), "搜索插件失败: plugin source unreachable");
}

// Each answer is valid JSON, so the failure comes from the decoders and not from the call. In the
// case with entries {"name":"a"} and "b" the first entry decodes and the second still fails the
// whole list.
TEST_F(PluginOps, AnswersOfTheWrongShapeFailWithTheDecodingText) {
  struct Case {
    std::string name, raw, prefix;
    std::function<Error()> call;
  };
  auto install = [&] { return plugins().PluginInstall("x").error(); };
  auto list = [&] { return plugins().PluginList().error(); };
  auto search = [&] { return plugins().PluginSearch("x").error(); };
  std::vector<Case> cases{
      {"install answer not an object", "[]", "解析安装结果失败: ", install},
      {"install flag as text", R"({"installed":"yes"})", "解析安装结果失败: ", install},
      {"skill names not texts", R"({"skills_installed":[1]})", "解析安装结果失败: ", install},
      {"list not an array", R"({"plugins":[]})", "解析插件列表失败: ", list},
      {"list entry not an object", R"([{"name":"a"},"b"])", "解析插件列表失败: ", list},
      {"permissions not a list", R"([{"permissions":"net"}])", "解析插件列表失败: ", list},
      {"search answer a list", R"([{"name":"a"}])", "解析搜索结果失败: ", search},
      {"search answer null", "null", "解析搜索结果失败: ", search},
      {"results not a list", R"({"results":{"name":"a"}})", "解析搜索结果失败: ", search},
      {"total as text", R"({"results":[],"total":"3"})", "解析搜索结果失败: ", search},
      {"tags not texts", R"({"results":[{"tags":[true]}]})", "解析搜索结果失败: ", search},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.raw);
    std::string message = c.call().Message();
    EXPECT_TRUE(message.starts_with(c.prefix)) << message;
    // A message equal to its prefix would have lost the reason, so it must be longer than the
    // prefix.
    EXPECT_GT(message.size(), c.prefix.size()) << "the decoder's own error follows";
  }
}

TEST_F(PluginOps, EmptyAnswersGiveEmptyRecords) {
  answer("null");
  EXPECT_TRUE(plugins().PluginList().value().empty());
  // Null members are treated like missing ones, so results stays empty and total stays at 0
  // instead of failing as a wrong type.
  answer(R"({"results":null,"total":null})");
  auto found = plugins().PluginSearch("x");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_TRUE(found->results.empty());
  EXPECT_EQ(found->total, 0);
}

// Built on BridgeTest directly, because the SetUp of PluginOps already starts a working core.
class PluginOpsWithoutCore : public BridgeTest {};

TEST_F(PluginOpsWithoutCore, EveryOperationWrapsTheMissingLink) {
  // The reason given here does not show up in the expected texts: each operation reports "runtime
  // core unavailable" behind its own prefix.
  startFails("no kyn-core");
  make();
  auto& p = bridge->plugins();
  EXPECT_EQ(p.PluginInstall("x").error().Message(), "插件安装失败: runtime core unavailable");
  EXPECT_EQ(p.PluginInstallConfirm("x").error().Message(), "插件安装失败: runtime core unavailable");
  EXPECT_EQ(p.PluginRemove("x").error().Message(), "插件卸载失败: runtime core unavailable");
  EXPECT_EQ(p.PluginList().error().Message(), "获取插件列表失败: runtime core unavailable");
  EXPECT_EQ(p.PluginSearch("x").error().Message(), "搜索插件失败: runtime core unavailable");
}

}  // namespace
}  // namespace kyn::app
