// The demo kyn-core answers every method kyn-gui calls in kyn-core's own shapes: each
// answer is read with kyn-gui's record decoders and written back by the record's encoder,
// and every member the encoder writes (the always-present ones, and the others the
// answer set) must be in the answer with the same JSON type. A fake that answered
// otherwise would let tests pass that a real kyn-core fails.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "adapter/records_diagnostics.h"
#include "adapter/stdio_client.h"
#include "base/json.h"
#include "base/testing/run.h"
#include "base/testing/temp_dir.h"
#include "coreapi/approvals.h"
#include "coreapi/browser.h"
#include "coreapi/capabilities.h"
#include "coreapi/capability_requests.h"
#include "coreapi/codec.h"
#include "coreapi/git.h"
#include "coreapi/model_requests.h"
#include "coreapi/models.h"
#include "coreapi/plan_memory.h"
#include "coreapi/remote.h"
#include "coreapi/session.h"
#include "coreapi/session_message.h"
#include "coreapi/session_requests.h"
#include "coreapi/settings.h"
#include "coreapi/state.h"
#include "coreapi/tools.h"
#include "coreapi/turn.h"
#include "coreapi/usage.h"
#include "jsonrpc/message.h"
#include "sandbox/policy.h"

namespace kyn::adapter {
namespace {

namespace fs = std::filesystem;

// Integers, unsigned integers and floats all count as "number", so an answer of 1 matches a record
// that writes 1.0. Null stays a kind of its own and does not match a string or an object.
std::string kindOf(const Json& j) {
  if (j.is_number()) return "number";
  return j.type_name();
}

// Every member of `encoded` is in `answer` with the same JSON type, all the way down.
void expectShape(const std::string& where, const Json& answer, const Json& encoded) {
  if (kindOf(answer) != kindOf(encoded)) {
    ADD_FAILURE() << where << ": " << kindOf(answer) << " where the record has " << kindOf(encoded) << " ("
                  << answer.dump().substr(0, 200) << ")";
    // Stops the walk below a mismatch. Past this point both sides have the same kind, which is
    // what lets the branches below look up members and index elements in both.
    return;
  }
  // The walk goes one way: it follows the encoder's members, so a member that only the answer has
  // is not reported.
  if (encoded.is_object()) {
    for (auto it = encoded.begin(); it != encoded.end(); ++it) {
      auto got = answer.find(it.key());
      if (got == answer.end()) {
        ADD_FAILURE() << where << "." << it.key() << " is missing (" << answer.dump().substr(0, 200) << ")";
        // Goes on to the next member, so one run lists every missing member of the object instead
        // of only the first.
        continue;
      }
      // The path grows with the depth: element 0 of session/list arrives as "session/list[0]", and
      // its member "id" is then reported as "session/list[0].id".
      expectShape(where + "." + it.key(), *got, it.value());
    }
  } else if (encoded.is_array()) {
    // Compares only the elements both arrays have. With three in the answer and two in the record,
    // indexes 0 and 1 are checked and the difference in length is not a failure; an empty array
    // passes without a look at its element type.
    for (size_t i = 0; i < std::min(answer.size(), encoded.size()); ++i)
      expectShape(where + "[" + std::to_string(i) + "]", answer[i], encoded[i]);
  }
}

using Check = std::function<void(const std::string& method, const Json& result)>;

// A record, read and written back by kyn-gui's own functions.
template <class T>
Check record(bool nullable = false) {
  // The record type is fixed in the lambda and hidden behind Check, which lets rows with different
  // records share one table. `nullable` is captured by value because the check runs long after
  // record() has returned.
  return [nullable](const std::string& method, const Json& result) {
    // Null passes only where the row asks for it. In the table that is session/current, since a
    // workspace may have no current session.
    if (nullable && result.is_null()) return;
    // A failed ASSERT returns from this lambda only, so the table loop still goes on to its next
    // row.
    ASSERT_TRUE(result.is_object()) << method << ": " << result.dump().substr(0, 200);
    auto decoded = coreapi::Decode<T>(result);
    ASSERT_TRUE(decoded.has_value()) << method << ": " << decoded.error().Message();
    // Encoding the decoded value brings out gaps: if the decoder accepts an answer without a
    // member and the encoder writes that member anyway, the walk finds it missing from `result`.
    expectShape(method, result, coreapi::Encode(*decoded));
  };
}

// Decodes the whole array at once, then compares element by element. An empty array passes, so a
// row proves the element's shape only when the core has something to list.
template <class T>
Check list() {
  return [](const std::string& method, const Json& result) {
    ASSERT_TRUE(result.is_array()) << method << ": " << result.dump().substr(0, 200);
    auto decoded = coreapi::DecodeList<T>(result);
    ASSERT_TRUE(decoded.has_value()) << method << ": " << decoded.error().Message();
    // Pairs decoded entry i with answer element i, which relies on DecodeList giving one entry per
    // element in the same order.
    for (size_t i = 0; i < decoded->size(); ++i)
      expectShape(method + "[" + std::to_string(i) + "]", result[i], coreapi::Encode((*decoded)[i]));
  };
}

// Checks the kind alone; an empty string passes too.
Check text() {
  return [](const std::string& method, const Json& result) {
    EXPECT_TRUE(result.is_string()) << method << ": " << result.dump().substr(0, 200);
  };
}

// For answers checked no further than being an object: `{}` passes, and no member is looked at.
Check anyObject() {
  return [](const std::string& method, const Json& result) {
    EXPECT_TRUE(result.is_object()) << method << ": " << result.dump().substr(0, 200);
  };
}

// Each element that is not a string is reported on its own. An empty array passes.
Check stringList() {
  return [](const std::string& method, const Json& result) {
    ASSERT_TRUE(result.is_array()) << method << ": " << result.dump().substr(0, 200);
    for (const auto& e : result) EXPECT_TRUE(e.is_string()) << method << ": " << e.dump();
  };
}

// Methods whose answer kyn-gui does not read.
Check unread() {
  // Nothing is checked here, but the call must still succeed: the table loop reports an error
  // before it gets to the check.
  return [](const std::string&, const Json&) {};
}

// One row of the table. Rows are brace-initialized by position, so the order of these fields is
// part of how the table is written.
struct AnswerCase {
  std::string method;
  Json params;  // null: no params
  Check check;
};

// Each test gets a fresh fixture, and with it a temporary directory, two workspaces and a demo
// core of its own. Sessions and settings made by one test are therefore not there for the next.
class FakeCoreAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ + "/a");
    fs::create_directories(dir_ + "/b");
    StdioClientOptions o;
    o.CorePath = KYN_CORE_FAKE_PATH;
    o.ExtraArgs = {"--demo"};
    // Only workspace a is given to the core at the start. Tests that need b as a known workspace
    // add it with workspace/add.
    o.Env["KYN_WORKSPACE_ROOT"] = a();
    // Keeps the store under the test's own directory, apart from any store of the user who runs
    // the tests.
    o.Env["KYN_CORE_STORE_DIR"] = dir_ + "/store";
    client_ = NewStdioClient(o);
    // When the start fails, the ASSERT makes gtest skip the test body, so the tests can use
    // client_ without checking it. TearDown still runs.
    ASSERT_TRUE(client_->Start(Context::Background()));
  }
  void TearDown() override {
    // The pointer is null if SetUp ended before the client was made. TearDown runs before the
    // fixture's members are destroyed, so the client is closed while tmp_ still exists.
    if (client_) (void)client_->Close();
  }

  std::string a() const { return dir_ + "/a"; }
  std::string b() const { return dir_ + "/b"; }

  // Sends one request and parses the raw answer. A failed call and an answer that is not valid
  // JSON both come back as an error, so callers need only one check.
  Result<Json> call(const std::string& method, const Json& params) {
    jsonrpc::RawMessage raw;
    // A null `params` sends a request without params, while `Json::object()` sends an empty
    // object. The table uses both, so the two are not interchangeable in a row.
    jsonrpc::Params p = params.is_null() ? jsonrpc::Params{} : jsonrpc::Params(params);
    KYN_TRY(client_->Call(Context::Background(), method, p, &raw));
    return ParseJson(raw.bytes);
  }
  // A failed call is recorded as a test failure, but the test goes on with a null value; reading
  // ["id"] from it then gives null and not an id.
  Json must(const std::string& method, const Json& params) {
    auto r = call(method, params);
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Message());
    return r.value_or(Json());
  }

  kyn::testing::TempDir tmp_;
  // Initialized from tmp_, so it has to be declared after it: members are initialized in order of
  // declaration.
  std::string dir_ = tmp_.path();
  std::shared_ptr<StdioClient> client_;
};

TEST_F(FakeCoreAnswers, EveryMethodAnswersWithItsResultRecord) {
  // The git operations need a repository with a change staged.
  std::ofstream(a() + "/notes.txt") << "x\n";
  // The file is staged but not committed, so the setup needs no git user name or email.
  auto git =
      kyn::testing::Run({.argv = {"/bin/sh", "-c", "git -C " + a() + " init -q && git -C " + a() + " add notes.txt"}});
  ASSERT_TRUE(git && git->status.Success()) << (git ? git->err : git.error().Message());
  // The rows below copy these ids when the table is built, so both sessions have to exist before
  // it.
  std::string sa = must("session/create", {{"workspace_root", a()}, {"title", "A"}})["id"];
  // Used by the session/delete row alone. Deleting this one leaves session A usable for all the
  // other rows.
  std::string sb = must("session/create", {{"workspace_root", b()}, {"title", "B"}})["id"];
  ASSERT_FALSE(sa.empty());
  ASSERT_FALSE(sb.empty());
  const Json session = {{"session_id", sa}, {"workspace_root", a()}};
  const Json message = {{"role", "user"}, {"content", "hi"}, {"time", "2026-01-02T03:04:05Z"}};

  // The rows run from top to bottom against one core, and later ones build on earlier ones. A
  // message is saved before session/messages/load, goal/set comes before the other goal rows, and
  // turn/start opens "t1" before turn/interrupt names it. Deleting session B and removing
  // workspace b stay at the end. A new row has to be placed with that in mind.
  const std::vector<AnswerCase> cases = {
      // Core state, sessions, workspaces and modes.
      {"state/snapshot", {{"source", "gui"}}, record<coreapi::StateSnapshot>()},
      {"runtime/modes/get", nullptr, record<coreapi::ModeSnapshot>()},
      {"runtime/sandbox_mode/set", {{"mode", "workspace-write"}}, record<coreapi::Ack>()},
      {"permission/approval_mode/set", {{"mode", "on-request"}}, record<coreapi::Ack>()},
      {"runtime/reasoning_level/set", {{"mode", "high"}}, record<coreapi::Ack>()},
      {"session/list", {{"source", "gui"}}, list<coreapi::Session>()},
      {"session/list", {{"source", "gui"}, {"include_archived", true}}, list<coreapi::Session>()},
      {"session/create",
       {{"workspace_root", a()}, {"title", "t"}, {"messages", Json::array({message})}},
       record<coreapi::Session>()},
      {"session/rename",
       {{"session_id", sa}, {"workspace_root", a()}, {"title", "renamed"}},
       record<coreapi::Session>()},
      {"session/set_meta",
       {{"session_id", sa}, {"key", "sandbox_mode"}, {"value", "read-only"}},
       record<coreapi::Session>()},
      {"session/messages/save",
       {{"session_id", sa}, {"workspace_root", a()}, {"messages", Json::array({message})}},
       record<coreapi::Session>()},
      {"session/messages/load", session, list<coreapi::SessionMessage>()},
      {"session/current", {{"workspace_root", a()}}, record<coreapi::Session>(true)},
      {"session/resume", session, record<coreapi::Session>()},
      {"session/set_current", session, record<coreapi::Ack>()},
      {"workspace/resolve_foreground", {{"preferred", a()}}, text()},
      {"workspace/default", nullptr, text()},
      {"workspace/last", nullptr, text()},
      {"workspace/add", {{"path", b()}}, record<coreapi::Ack>()},
      {"workspace/trust", {{"path", b()}}, record<coreapi::Ack>()},
      {"workspace/use", {{"path", a()}}, record<coreapi::Ack>()},
      {"workspace/remember", {{"path", a()}, {"foreground", true}}, record<coreapi::Ack>()},
      // Browser: every browser/ method is one kyn-gui calls; kyn-core's own calls to the
      // browser host come as events. Page and tab requests go to the registered host.
      {"browser/host_register",
       {{"backend", "w"}, {"capabilities", Json::array({"tabs"})}, {"profile", "default"}},
       anyObject()},
      {"browser/host_state",
       {{"profile", "default"},
        {"running", true},
        {"url", "https://a.invalid/"},
        {"tabs", Json::array({{{"index", 0}, {"url", "https://a.invalid/"}, {"title", "A"}, {"active", true}}})}},
       anyObject()},
      {"browser/host_respond", {{"request_id", "r"}, {"ok", true}, {"result", nullptr}, {"error", ""}}, anyObject()},
      {"browser/control_takeover", {{"reason", "r"}, {"timeout_ms", 1000}}, anyObject()},
      {"browser/control_confirm", Json::object(), anyObject()},
      {"browser/control_resume", Json::object(), anyObject()},
      {"browser/upload_provide", {{"request_id", "r1"}, {"paths", Json::array({"/a"})}}, anyObject()},
      {"browser/focus", {{"url", "https://example.invalid"}}, anyObject()},
      {"browser/set_default_profile", {{"profile", "default"}}, anyObject()},
      {"browser/live_start", {{"max_width", 0}, {"quality", 80}}, anyObject()},
      {"browser/live_stop", nullptr, anyObject()},
      {"browser/input",
       {{"kind", "mouse"},
        {"action", "click"},
        {"x", 1},
        {"y", 1},
        {"delta_x", 0},
        {"delta_y", 0},
        {"key_code", 0},
        {"modifiers", 0}},
       anyObject()},
      {"browser/pick_start", nullptr, anyObject()},
      {"browser/pick_stop", nullptr, anyObject()},
      {"browser/profiles", nullptr, list<coreapi::BrowserProfileRecord>()},
      {"browser/profile_upsert", {{"name", "p"}, {"headless", true}}, list<coreapi::BrowserProfileRecord>()},
      {"browser/credentials_import",
       {{"domains", Json::array({"a.invalid"})}, {"dry_run", true}},
       record<coreapi::BrowserCredentialsImportResult>()},
      // Models, remote workspaces, worktrees and insight.
      {"model/list", nullptr, list<coreapi::ModelConfig>()},
      {"model/catalog", nullptr, record<coreapi::ModelCatalogState>()},
      {"model/context", {{"workspace_root", a()}, {"session_id", sa}}, record<coreapi::ModelContextSnapshot>()},
      {"model/verify", {{"name", "demo"}}, record<coreapi::ModelVerifyResponse>()},
      {"remote_workspace/list", nullptr, list<coreapi::RemoteWorkspace>()},
      {"remote_repo/current", nullptr, record<coreapi::CurrentRemoteRepoResult>()},
      {"workspace/worktree/list", nullptr, list<coreapi::Worktree>()},
      {"insight/predict_next_user_message", {{"draft", "hi"}}, record<coreapi::PredictNextUserMessageResult>()},
      {"insight/refine_input", {{"draft", "hi"}}, record<coreapi::TextResult>()},
      // Capabilities, versions and settings.
      {"mcp/list", nullptr, list<coreapi::MCPServer>()},
      {"lsp/list", nullptr, list<coreapi::LSPServer>()},
      {"lsp/detect", {{"language", "typescript"}}, record<coreapi::MessageResult>()},
      {"lsp/start", {{"language", "typescript"}}, record<coreapi::MessageResult>()},
      {"lsp/install", {{"language", "python"}}, record<coreapi::MessageResult>()},
      {"extensions/skills/list", nullptr, list<coreapi::SkillInfo>()},
      {"extensions/plugins/list", nullptr, list<coreapi::PluginInfo>()},
      {"usage/summary", nullptr, record<coreapi::UsageSummary>()},
      {"usage/cost_items", nullptr, list<coreapi::CostItem>()},
      {"usage/cost_summary", nullptr, record<coreapi::TextResult>()},
      {"versions/list", nullptr, list<coreapi::VersionItem>()},
      {"versions/clear", nullptr, record<coreapi::CountResult>()},
      {"config/settings/get", nullptr, record<coreapi::Settings>()},
      // Approvals, permission, git, plan, memory, captures and context.
      {"approval/list", {{"session_id", sa}}, record<coreapi::PendingApprovalList>()},
      {"permission/snapshot", nullptr, record<coreapi::PermissionSnapshot>()},
      {"permission/pending_review", nullptr, record<coreapi::PendingReview>()},
      {"insight/plan_snapshot", nullptr, record<coreapi::PlanSnapshot>()},
      {"memory/snapshot", nullptr, record<coreapi::MemorySnapshot>()},
      {"captures/list", nullptr, list<coreapi::CaptureEntry>()},
      {"captures/save", {{"title", "t"}, {"content", "c"}, {"workspace_path", a()}}, record<coreapi::CaptureEntry>()},
      {"context/preview", nullptr, stringList()},
      {"context/stats", nullptr, record<coreapi::ContextStats>()},
      {"git/branches", {{"workspace_root", a()}}, record<coreapi::GitBranchesResult>()},
      {"git/summary", {{"workspace_root", a()}}, record<coreapi::GitSummaryResult>()},
      {"git/repos", {{"workspace_root", a()}}, record<coreapi::GitReposResult>()},
      {"git/suggest_message", {{"workspace_root", a()}}, record<coreapi::GitSuggestMessageResult>()},
      // Tools, network, tasks, sandbox, goals.
      {"network/list", {{"limit", 50}}, record<coreapi::NetworkListResult>()},
      {"network/clear", nullptr, record<coreapi::NetworkClearResult>()},
      {"task/list", nullptr, list<coreapi::TaskSnapshot>()},
      {"task/todos", nullptr, list<coreapi::TodoItem>()},
      {"task/cleanup", nullptr, record<coreapi::CountResult>()},
      {"sandbox/derive_policy", {{"mode", "read-only"}, {"workspace_root", a()}}, record<sandbox::Policy>()},
      {"diagnostics/startup", nullptr, record<StartupDiagnosticsResult>()},
      {"goal/set", {{"sessionId", sa}, {"objective", "o"}}, record<coreapi::ThreadGoal>()},
      {"goal/get", {{"sessionId", sa}}, record<coreapi::GoalGetResponse>()},
      {"goal/pause", {{"sessionId", sa}}, record<coreapi::ThreadGoal>()},
      {"goal/resume", {{"sessionId", sa}}, record<coreapi::ThreadGoal>()},
      {"goal/clear", {{"sessionId", sa}}, anyObject()},
      // Event subscriptions and turns.
      {"event/subscribe", {{"session_id", sa}}, record<coreapi::EventSubscribeResult>()},
      {"turn/start", {{"session_id", sa}, {"turn_id", "t1"}, {"input", "hi"}}, record<coreapi::Turn>()},
      {"turn/interrupt", {{"session_id", sa}, {"turn_id", "t1"}}, unread()},
      {"session/delete", {{"session_id", sb}, {"workspace_root", b()}}, record<coreapi::Ack>()},
      {"workspace/remove", {{"path", b()}}, record<coreapi::Ack>()},
  };
  for (const AnswerCase& c : cases) {
    // The checks fail inside shared helpers; the trace adds the method of the current row to each
    // such failure.
    SCOPED_TRACE(c.method);
    auto result = call(c.method, c.params);
    if (!result) {
      ADD_FAILURE() << c.method << " " << c.params.dump() << ": " << result.error().Message();
      // One failed call does not end the run, so all broken methods show up together. A row that
      // depends on the failed one may then fail as well.
      continue;
    }
    c.check(c.method, *result);
  }
}

// The current session is the asked workspace's, not the last one made anywhere.
TEST_F(FakeCoreAnswers, CurrentSessionIsTheWorkspaces) {
  // The core was started with a only, so b is made known before a session is created in it.
  ASSERT_TRUE(call("workspace/add", {{"path", b()}}));
  std::string sa = must("session/create", {{"workspace_root", a()}, {"title", "A"}})["id"];
  // B is created last on purpose: a core that kept one newest session for all workspaces would
  // answer sb to the first question below.
  std::string sb = must("session/create", {{"workspace_root", b()}, {"title", "B"}})["id"];
  EXPECT_EQ(must("session/current", {{"workspace_root", a()}})["id"], sa);
  EXPECT_EQ(must("session/current", {{"workspace_root", b()}})["id"], sb);
  // Choosing a session in a must not move b's current one. The next line asks for b again and
  // still expects sb.
  ASSERT_TRUE(call("session/set_current", {{"session_id", sa}, {"workspace_root", a()}}));
  EXPECT_EQ(must("session/current", {{"workspace_root", b()}})["id"], sb);
  // A workspace without sessions has no current one.
  fs::create_directories(dir_ + "/c");
  // The directory exists on disk but was never added and has no session. The call has to succeed
  // with null, not with an error or with another workspace's session.
  EXPECT_TRUE(must("session/current", {{"workspace_root", dir_ + "/c"}}).is_null());
  // The renamed and saved session comes back with its id.
  EXPECT_EQ(must("session/rename", {{"session_id", sb}, {"workspace_root", b()}, {"title", "nb"}})["id"], sb);
  // An empty message list is a valid save, and its answer still names the session.
  EXPECT_EQ(
      must("session/messages/save", {{"session_id", sb}, {"workspace_root", b()}, {"messages", Json::array()}})["id"],
      sb);
}

}  // namespace
}  // namespace kyn::adapter
