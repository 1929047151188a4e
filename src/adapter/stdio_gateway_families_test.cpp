// The operation families of the gateway against kyn-core-fake: for every operation,
// the method and params kyn-core receives, and what the operation makes of a canned
// answer. Then the failure paths: errors pass through, undecodable answers fail,
// acknowledgements with "ok" false are logged, and the team relay's allow-list.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "adapter/mapping_capabilities.h"
#include "adapter/mapping_models.h"
#include "adapter/mapping_plan.h"
#include "adapter/mapping_state.h"
#include "adapter/stdio_gateway.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "coreapi/codec.h"
#include "fake_record.h"
#include "jsonrpc/message.h"

namespace kyn::adapter {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Unwraps a result for a test. A failure is recorded with its message by an EXPECT, so the test
// goes on, and the caller gets T{}. Code that then indexes into a list must therefore check its
// size with an ASSERT first, as the list cases do.
template <class T>
T must(Result<T> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r ? std::move(*r) : T{};
}
// The overload for operations that give back no value. Being no template, it is the one chosen for
// a Status, so a case can write must(...) around either kind of operation.
void must(Status st) {
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Message());
}

// Decodes a canned answer with the coreapi codec, past the gateway. Comparing an operation's value
// with the mapping of this one shows that the gateway applied that mapping and lost nothing on the
// way. It does not test the mapping itself, which is why several cases also check a literal value,
// such as Rounds being 3.
template <class T>
T decoded(const Json& j) {
  return must(coreapi::Decode<T>(j));
}
// The form for answers that are a JSON array at the top level.
template <class T>
std::vector<T> decodedList(const Json& j) {
  return must(coreapi::DecodeList<T>(j));
}

// One operation: what it is called with (in `run`), the request kyn-core must receive,
// the answer kyn-core gives, and (in `run`) the value the operation must make of it.
struct Case {
  // Put into the trace by runCases, so a failed expectation names the case it belongs to.
  std::string name;
  // Has two uses: it is the method kyn-core must receive and the key under which the case's answer
  // is scripted. A wrong name here therefore also leaves the operation without its own answer.
  std::string method;
  // An empty object is a different expectation from none: "{}" demands a "params" member that is
  // present and empty.
  std::optional<std::string> params;  // none: the request has no "params" member
  // The fake sends this as the result, and run gets the same value to compare with, so the two
  // cannot drift apart.
  Json result;
  // Must send exactly one request, because runCases counts the recorded requests before and after
  // it.
  std::function<void(StdioGateway& g, const Context& c, const Json& result)> run;
};
// The head of a lambda, so that a case reads OP{...} with g, c and res at hand. It captures by
// reference, so locals that a case uses, such as the requests built at the top of a test, must
// live until runCases returns. The attributes let a case ignore the context or the answer without
// a warning.
#define OP [&](StdioGateway & g, [[maybe_unused]] const Context& c, [[maybe_unused]] const Json& res)

// Collects log lines in memory so that a test can count and search them. Lines may come from other
// threads than the test's own, so both methods take the mutex.
class LineSink : public log::Sink {
 public:
  void Write(std::string_view line) override {
    MutexLock lk(mu);
    // Stores a copy, since a string_view does not keep its text alive after the call.
    lines.emplace_back(line);
  }
  // Returns a copy made under the lock, so a test can walk through it while other threads go on
  // logging.
  std::vector<std::string> Lines() {
    MutexLock lk(mu);
    return lines;
  }
  Mutex mu;
  std::vector<std::string> lines KYN_GUARDED_BY(mu);
};

// Runs a StdioClient and a gateway against the fake kyn-core. start writes the fake's script,
// launches it and builds the gateway; requests reads back what the fake recorded; runCases puts
// both together for a table of cases. Nothing is launched before one of the two is called, so gw_
// and client_ are null until then.
class GatewayFamiliesTest : public ::testing::Test {
 protected:
  void SetUp() override {}
  void TearDown() override {
    // A test can end before start has made a client, hence the check. Closing here comes ahead of
    // the members' destructors, and so before tmp_ goes, in whose directory the fake's record file
    // lies.
    if (client_) client_->Close();
    gw_.reset();
  }

  // methods maps a method name either to a single step or to a list of steps that are used up in
  // order. A method that is not listed gets defaultStep, which is an empty object as result unless
  // the test passes something else, such as an error.
  void start(Json methods, Json defaultStep = {{"result", Json::object()}}) {
    // The path under "record" is the file that requests() reads, so the two places must name the
    // same file.
    Json script = {{"record", {{"requests", (dir_ / "requests.jsonl").string()}}},
                   {"methods", std::move(methods)},
                   {"default", std::move(defaultStep)}};
    std::string path = (dir_ / "script.json").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // With a named stream the text could still sit in its buffer when the fake is launched and
    // reads the script.
    std::ofstream(path) << script.dump();
    StdioClientOptions opts;
    opts.CorePath = KYN_CORE_FAKE_PATH;
    opts.ExtraArgs = {"--script", path};
    client_ = NewStdioClient(opts);
    ASSERT_TRUE(client_->Start(ctx_));
    gw_ = NewStdioGateway(client_);
  }

  // Reads the whole file again on each call and parses one JSON document per line, in the order
  // recorded. The last element is thus the latest request.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    for (const auto& line : fakecore::RecordedLines((dir_ / "requests.jsonl").string()))
      out.push_back(Json::parse(line));
    return out;
  }

  // Runs the cases in order; the n-th case of a method gets the n-th scripted answer.
  void runCases(const std::vector<Case>& cases) {
    Json methods = Json::object();
    // Indexing a missing key creates a null, and push_back turns that into an array. Cases that
    // share a method thus add to one list: the two "browser/control_takeover" cases give that
    // method two steps, in table order. Reordering cases keeps answers and cases together, as both
    // loops walk the same table.
    for (const auto& c : cases) methods[c.method].push_back({{"result", c.result}});
    start(methods);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // The record grows over the whole table, so each case is measured against the count just
      // before it: with 3 requests recorded so far, there must be 4 afterwards. An operation that
      // sent nothing, or sent a second request, is caught here.
      size_t before = requests().size();
      c.run(*gw_, ctx_, c.result);
      auto all = requests();
      // An ASSERT, because a wrong count would leave the later cases out of step with their
      // scripted answers, and because all.back() needs at least one element.
      ASSERT_EQ(all.size(), before + 1);
      const Json& req = all.back();
      EXPECT_EQ(req["method"], c.method);
      if (c.params) {
        // Indexing a const Json needs a key that exists, so its presence is asserted before the
        // params are read.
        ASSERT_TRUE(req.contains("params")) << req.dump();
        // Parsed on both sides so that member order and number types still count.
        EXPECT_EQ(req["params"].dump(), Json::parse(*c.params).dump());
      } else {
        // Catches a request that carries an empty or null "params" where none is expected.
        EXPECT_FALSE(req.contains("params")) << req.dump();
      }
    }
  }

  // Must stay above dir_, whose initialiser reads it: members are initialised in the order of
  // their declaration.
  kyn::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
  Context ctx_ = Context::Background();
  // Held here besides being given to the gateway, so that TearDown can close it.
  std::shared_ptr<StdioClient> client_;
  std::shared_ptr<StdioGateway> gw_;
};

// Fixes which browser members are left out and which are sent though empty. An unset optional is
// dropped, but one set to 0 goes out, as "timeout_ms":0 and "max_width":0 show. Texts such as the
// reason, the request id and the url keep their spaces; the default profile is trimmed instead, so
// three spaces are sent as an empty text.
TEST_F(GatewayFamiliesTest, BrowserOperations) {
  // Sets the kind and x alone. The expected params still hold y, both deltas, the key code and the
  // modifiers as zeros, but no action, click count or selection. The coordinates must be written
  // as 0.0 in the table, since 0 and 0.0 dump differently.
  coreapi::BrowserInputRequest bare;
  bare.Kind = "mouse";
  bare.X = 1.5;
  coreapi::BrowserInputRequest full = bare;
  full.Action = "down";
  full.ClickCount = 2;
  // Zero but set, so "selection_start":0 must appear in the request. It is the presence of the
  // value that decides, not whether it differs from zero.
  full.SelectionStart = 0;
  full.SelectionEnd = 3;
  full.KeyCode = 13;
  full.Modifiers = 4;
  // The resume case shows that a null answer is accepted. Host registration distinguishes no
  // capabilities, sent as null, from a list, and adds the profile "default" by itself. The host
  // state goes out as it came, with "z" still ahead of "a", which the comparison of dumped text
  // would notice. A profile without "headless" must decode to an unset value, not to false.
  std::vector<Case> cases = {{"takeover without time-out", "browser/control_takeover", R"({"reason":" user "})",
                              Json::object(), OP{must(g.CoreBrowserControlTakeoverRPC(c, {" user ", "", std::nullopt}));
}
}  // namespace
, {"takeover with time-out", "browser/control_takeover", R"({"note":"n","timeout_ms":0})", Json::object(),
   OP{must(g.CoreBrowserControlTakeoverRPC(c, {"", "n", 0}));
}  // namespace kyn::adapter
}
, {"confirm sends an empty object", "browser/control_confirm", "{}", Json::object(),
   OP{must(g.CoreBrowserControlConfirmRPC(c));
}
}
, {"resume sends an empty object", "browser/control_resume", "{}", nullptr, OP{must(g.CoreBrowserControlResumeRPC(c));
}
}
, {"upload", "browser/upload_provide", R"({"request_id":" r1 ","paths":["/a b"]})", Json::object(),
   OP{must(g.CoreBrowserUploadProvideRPC(c, " r1 ", {"/a b"}));
}
}
, {"upload without paths", "browser/upload_provide", R"({"request_id":"r1"})", Json::object(),
   OP{must(g.CoreBrowserUploadProvideRPC(c, "r1", {}));
}
}
, {"focus", "browser/focus", R"({"url":" u "})", Json::object(), OP{must(g.CoreBrowserFocusRPC(c, {" u ", ""}));
}
}
, {"default profile of spaces", "browser/set_default_profile", R"({"profile":""})", Json::object(),
   OP{must(g.CoreBrowserSetDefaultProfileRPC(c, "   "));
}
}
, {"live start", "browser/live_start", R"({"max_width":0,"quality":80})", Json::object(),
   OP{must(g.CoreBrowserLiveStartRPC(c, {0, std::nullopt, 80}));
}
}
, {"live stop", "browser/live_stop", std::nullopt, Json::object(), OP{must(g.CoreBrowserLiveStopRPC(c));
}
}
, {"input bare", "browser/input",
   R"({"kind":"mouse","x":1.5,"y":0.0,"delta_x":0.0,"delta_y":0.0,"key_code":0,"modifiers":0})", Json::object(),
   OP{must(g.CoreBrowserInputRPC(c, bare));
}
}
, {"input full", "browser/input",
   R"({"kind":"mouse","action":"down","x":1.5,"y":0.0,"click_count":2,"delta_x":0.0,"delta_y":0.0,
           "key_code":13,"modifiers":4,"selection_start":0,"selection_end":3})",
   Json::object(), OP{must(g.CoreBrowserInputRPC(c, full));
}
}
, {"host register without capabilities", "browser/host_register",
   R"({"backend":"webkit","capabilities":null,"profile":"default"})", Json::object(),
   OP{must(g.CoreBrowserHostRegisterRPC(c, "webkit", std::nullopt));
}
}
, {"host register", "browser/host_register", R"({"backend":" w ","capabilities":["tabs"],"profile":"default"})",
   Json::object(), OP{must(g.CoreBrowserHostRegisterRPC(c, " w ", std::vector<std::string>{"tabs"}));
}
}
, {"host respond without result", "browser/host_respond", R"({"error":"","ok":true,"request_id":" r ","result":null})",
   Json::object(), OP{must(g.CoreBrowserHostRespondRPC(c, " r ", true, Json(), ""));
}
}
, {"host respond", "browser/host_respond", R"({"error":"gone","ok":false,"request_id":"r","result":{"a":1}})",
   Json::object(), OP{must(g.CoreBrowserHostRespondRPC(c, "r", false, Json{{"a", 1}}, "gone"));
}
}
, {"host state unchanged", "browser/host_state", R"({"z":1,"a":" x "})", Json::object(),
   OP{must(g.CoreBrowserHostStateRPC(c, Json{{"z", 1}, {"a", " x "}}));
}
}
, {"pick start", "browser/pick_start", std::nullopt, Json::object(), OP{must(g.CoreBrowserPickStartRPC(c));
}
}
, {"pick stop", "browser/pick_stop", std::nullopt, Json::object(), OP{must(g.CoreBrowserPickStopRPC(c));
}
}
, {"profiles", "browser/profiles", std::nullopt,
   Json::array({{{"name", "p"}, {"dir", "/d"}, {"created_at", 5}, {"headless", false}}}),
   OP{auto p = must(g.CoreBrowserProfilesRPC(c));
ASSERT_EQ(p.size(), 1u);
EXPECT_EQ(p[0], (coreapi::BrowserProfileRecord{"p", "/d", 5, "", false}));
}
}
, {"credentials import", "browser/credentials_import", R"({"domains":["a.com"],"dry_run":true})",
   {{"imported", 1}, {"skipped", 2}, {"total", 3}, {"source", "chrome"}, {"dry_run", true}},
   OP{EXPECT_EQ(must(g.CoreBrowserCredentialsImportRPC(c, {"", "", {"a.com"}, true})),
                (coreapi::BrowserCredentialsImportResult{1, 2, 3, "chrome", true}));
}
}
, {"profile upsert", "browser/profile_upsert", R"({"name":" p ","headless":true})",
   Json::array({{{"name", "p"}, {"dir", "/d"}}}),
   OP{auto p = must(g.CoreBrowserProfileUpsertRPC(c, Json{{"name", " p "}, {"headless", true}}));
ASSERT_EQ(p.size(), 1u);
EXPECT_EQ(p[0].Dir, "/d");
EXPECT_FALSE(p[0].Headless.has_value());
}
}
,
}
;
// All the objects that the cases captured by reference are still alive here.
runCases(cases);
}

// In contrast to the browser operations, these trim their texts before sending: " r " goes out as
// "r". Several operations are run a second time through the twin that takes no context, which must
// send the same request.
TEST_F(GatewayFamiliesTest, ModelRemoteWorktreeAndPredictionOperations) {
  Json models = Json::array({{{"name", " m "}, {"active", true}, {"reasoning_levels", {"low"}}}});
  Json catalog = {{"providers", Json::array({{{"id", "p"}, {"name", "P"}}})}, {"allow_custom_model", true}};
  // Serves as the answer of both open cases and as the first entry of the remote list, where a
  // second entry with nothing but an id shows that missing members do not fail the decoding.
  Json remote = {{"id", "r1"}, {"local_path", "/l"}, {"active", true}};
  ModelSaveRequest save;
  save.OriginalName = " old ";
  save.Mode = " preset ";
  // Two spaces are empty once trimmed, so the expected params hold no provider id at all. The
  // other texts come out without their outer spaces, " old " as "old".
  save.ProviderID = "  ";
  save.Name = " n ";
  save.APIKey = " k ";
  // Set to false rather than left unset. The save case expects "supports_vision":false, so a
  // refusal of the capability must reach kyn-core and not be taken for "no choice".
  save.SupportsVision = false;
  // Differs from save in its capabilities and its model: with the vision choice reset,
  // "supports_vision" must vanish from the params, while "supports_tools" and the trimmed model
  // name appear.
  ModelSaveRequest verify = save;
  verify.SupportsVision.reset();
  verify.SupportsTools = true;
  verify.Model = " gpt ";
  // In an upsert a key of nothing but spaces is left out, whereas an empty api_base or model is
  // sent as an empty text. Answers are treated unevenly too: the model context comes back trimmed,
  // a new worktree keeps the spaces in " wt ". For the current remote repo "ok" decides: when it
  // is false there is no repo, even though the answer carries a state.
  std::vector<Case> cases = {{"list", "model/list", std::nullopt, models, OP{auto got = must(g.CoreListModelsRPC(c));
  EXPECT_EQ(got, modelConfigsFromCoreAPI(decodedList<coreapi::ModelConfig>(res)));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Active);
}
}
, {"catalog", "model/catalog", std::nullopt, catalog, OP{auto got = must(g.CoreModelCatalogRPC(c));
EXPECT_EQ(got, modelCatalogFromCoreAPI(decoded<coreapi::ModelCatalogState>(res)));
EXPECT_TRUE(got.AllowCustomModel);
}
}
, {"context", "model/context", R"({"workspace_root":"/w"})",
   {{"workspace_root", " /w "}, {"resolved_model_name", " m "}, {"resolved_scope", "workspace "}},
   OP{EXPECT_EQ(must(g.CoreModelContextRPC(c, {" /w ", "  "})),
                (ModelContextSnapshot{"/w", "", "", "", "", "m", "workspace"}));
}
}
,
    // These read no answer, so even a text answer is no failure.
    {"workspace model with empty workspace", "model/workspace/set", R"({"workspace_root":"","model_name":"m"})",
     "whatever", OP{must(g.CoreSetWorkspaceModelRPC(c, "", " m "));
}
}
, {"session model", "model/session/set", R"({"session_id":"s","model_name":"m"})", "whatever",
   OP{must(g.CoreSetSessionModelRPC(c, " s ", "m"));
}
}
, {"upsert with blank key", "model/upsert", R"({"name":"n","api_base":"","model":"m"})", 7,
   OP{must(g.CoreUpsertModelRPC(c, " n ", "", "   ", " m"));
}
}
, {"upsert with key", "model/upsert", R"({"name":"n","api_base":"b","api_key":"k","model":""})", nullptr,
   OP{must(g.CoreUpsertModelRPC(c, "n", " b", "k ", ""));
}
}
, {"save forwards a capability choice", "model/save",
   R"({"original_name":"old","mode":"preset","name":"n","api_key":"k","supports_vision":false})", nullptr,
   OP{must(g.CoreSaveModelRPC(c, save));
}
}
, {"save blank", "model/save", R"({"mode":"","name":""})", nullptr, OP{must(g.CoreSaveModelRPC(c, ModelSaveRequest{}));
}
}
, {"verify", "model/verify",
   R"({"original_name":"old","mode":"preset","name":"n","api_key":"k","model":"gpt","supports_tools":true})",
   {{"ok", true}, {"latency_ms", 12}, {"message", "hi"}},
   OP{EXPECT_EQ(must(g.CoreVerifyModelRPC(c, verify)), (coreapi::ModelVerifyResponse{true, 12, "hi"}));
}
}
, {"activate", "model/activate", R"({"name":"n"})", nullptr, OP{must(g.CoreActivateModelRPC(c, " n "));
}
}
, {"delete", "model/delete", R"({"name":"n"})", nullptr, OP{must(g.CoreDeleteModelRPC(c, "n "));
}
}
, {"open remote", "remote_workspace/open", R"({"id_or_path":"r"})", remote,
   OP{EXPECT_EQ(must(g.CoreOpenRemoteWorkspaceRPC(c, " r ")),
                remoteWorkspaceFromCoreAPI(decoded<coreapi::RemoteWorkspace>(res)));
}
}
, {"open remote without context", "remote_workspace/open", R"({"id_or_path":"/p"})", remote,
   OP{EXPECT_EQ(must(g.OpenRemoteWorkspace("/p ")).LocalPath, "/l");
}
}
, {"forget remote", "remote_workspace/forget", R"({"id_or_path":"r"})", Json::object(),
   OP{must(g.CoreForgetRemoteWorkspaceRPC(c, " r"));
}
}
, {"forget remote without context", "remote_workspace/forget", R"({"id_or_path":"r"})", Json::object(),
   OP{must(g.ForgetRemoteWorkspace("r"));
}
}
, {"clear remote cache", "remote_workspace/clear_cache", R"({"id_or_path":"r"})", Json::object(),
   OP{must(g.CoreClearRemoteWorkspaceCacheRPC(c, "r"));
}
}
, {"clear remote cache without context", "remote_workspace/clear_cache", R"({"id_or_path":"r"})", Json::object(),
   OP{must(g.ClearRemoteWorkspaceCache(" r "));
}
}
, {"list remote", "remote_workspace/list", std::nullopt, Json::array({remote, {{"id", "r2"}}}),
   OP{auto got = must(g.CoreListRemoteWorkspacesRPC(c));
EXPECT_EQ(got, remoteWorkspacesFromCoreAPI(decodedList<coreapi::RemoteWorkspace>(res)));
ASSERT_EQ(got.size(), 2u);
EXPECT_EQ(got[1].ID, "r2");
}
}
, {"current remote repo", "remote_repo/current", std::nullopt,
   {{"ok", true}, {"state", {{"repo", "kyn"}, {"owner", "o"}}}}, OP{auto got = must(g.CoreCurrentRemoteRepoRPC(c));
ASSERT_TRUE(got.has_value());
EXPECT_EQ(*got, remoteRepoStateFromCoreAPI(decoded<coreapi::RemoteRepoState>(res["state"])));
EXPECT_EQ(got->Repo, "kyn");
}
}
, {"no current remote repo", "remote_repo/current", std::nullopt, {{"ok", false}, {"state", {{"repo", "kyn"}}}},
   OP{EXPECT_FALSE(must(g.CoreCurrentRemoteRepoRPC(c)).has_value());
}
}
, {"create worktree keeps kyn-core's spaces", "workspace/worktree/create", R"({"name":"wt"})",
   {{"name", " wt "}, {"path", "/p "}, {"branch", "b"}, {"head", "h"}, {"active", true}, {"removable", true}},
   OP{EXPECT_EQ(must(g.CoreCreateWorktreeRPC(c, " wt ")), (Worktree{" wt ", "/p ", "b", "h", true, true}));
}
}
, {"remove worktree without force", "workspace/worktree/remove", R"({"path":"/p","force":false})", {{"ok", true}},
   OP{must(g.CoreRemoveWorktreeRPC(c, " /p ", false));
}
}
, {"predict", "insight/predict_next_user_message", R"({"draft":"  hi "})", {{"message", " next "}},
   OP{EXPECT_EQ(must(g.CorePredictNextUserMessageRPC(c, "  hi ")), "next");
}
}
, {"predict empty draft", "insight/predict_next_user_message", "{}", Json::object(),
   OP{EXPECT_EQ(must(g.CorePredictNextUserMessageRPC(c, "")), "");
}
}
,
}
;
runCases(cases);
}

// Covers the operations that change or list capabilities, versions and settings. For an MCP server
// an empty type or target is left out while "enabled" is sent even when false, and the JSON to
// import is passed on with its outer spaces. Names and ids are trimmed, so " v1 " becomes "v1".
TEST_F(GatewayFamiliesTest, CapabilityVersionAndSettingsOperations) {
  Json mcp = Json::array({{{"name", "s"},
                           {"type", "stdio"},
                           {"command", "x"},
                           {"enabled", true},
                           {"auth", {{"type", "bearer"}, {"token", "secret"}}}}});
  Json lsp = Json::array({{{"language", "go"}, {"status", "running"}}});
  Json skills = Json::array({{{"name", "k"}, {"enabled", true}, {"allowed_tools", {"bash"}}}});
  Json plugins = Json::array({{{"name", "p"}, {"command", "run"}}});
  // The cost and the remaining members are compared through the mapping; the rounds are checked as
  // a literal 3 as well.
  Json usage = {{"rounds", 3}, {"input_tokens", 10}, {"cost_usd", 0.5}};
  Json costs = Json::array({{{"time", "2026-01-02T03:04:05Z"}, {"model", "m"}, {"usage_known", true}}});
  Json versions = Json::array({{{"id", "v1"}, {"file", "a.go"}, {"created_at", "2026-01-02T03:04:05Z"}}});
  // The 0 is a value that was set: the full settings case expects an optional that holds 0, not an
  // empty one. Both settings cases get this same answer, once mapped for the GUI and once as
  // kyn-core's own type.
  Json settings = {{"language", "zh"}, {"theme", "dark"}, {"mid_risk_confirm", true}, {"prompt_timeout_secs", 0}};
  coreapi::Settings toSave;
  toSave.Theme = "light";
  // Three members of toSave are set, and the expected params hold just these three. False must be
  // sent here, because leaving it out would mean that nothing was chosen.
  toSave.AutoContext = false;
  toSave.PromptTimeoutSecs = 30;
  // Empty input shows up as an empty params object: both the refinement of an empty draft and the
  // detection without a language expect "{}". An LSP answer without a message gives an empty text
  // and still counts as success.
  std::vector<Case> cases = {{"refine", "insight/refine_input", R"({"draft":"  d "})", {{"text", " t "}},
                              OP{EXPECT_EQ(must(g.CoreRefineInputRPC(c, "  d ")), "t");
}
}
, {"refine empty", "insight/refine_input", "{}", Json::object(), OP{EXPECT_EQ(must(g.CoreRefineInputRPC(c, "")), "");
}
}
, {"list mcp", "mcp/list", std::nullopt, mcp, OP{auto got = must(g.CoreListMCPRPC(c));
EXPECT_EQ(got, mcpServersFromCoreAPI(decodedList<coreapi::MCPServer>(res)));
ASSERT_EQ(got.size(), 1u);
EXPECT_EQ(got[0].Type, "stdio");
}
}
, {"upsert mcp without target", "mcp/upsert", R"({"name":"s","type":"http","enabled":true})", nullptr,
   OP{must(g.CoreUpsertMCPRPC(c, "  s ", "http", "", true));
}
}
, {"upsert mcp disabled", "mcp/upsert", R"({"name":"s","target":"t","enabled":false})", nullptr,
   OP{must(g.CoreUpsertMCPRPC(c, "s", " ", " t ", false));
}
}
, {"import mcp untrimmed", "mcp/import_json", R"({"raw":" {\"a\":1} "})", nullptr,
   OP{must(g.CoreImportMCPJSONRPC(c, R"( {"a":1} )"));
}
}
, {"delete mcp", "mcp/delete", R"({"name":"s"})", nullptr, OP{must(g.CoreDeleteMCPRPC(c, " s "));
}
}
, {"disable mcp", "mcp/set_enabled", R"({"name":"s","enabled":false})", nullptr,
   OP{must(g.CoreSetMCPEnabledRPC(c, "s ", false));
}
}
, {"list lsp", "lsp/list", std::nullopt, lsp,
   OP{EXPECT_EQ(must(g.CoreListLSPRPC(c)), lspServersFromCoreAPI(decodedList<coreapi::LSPServer>(res)));
}
}
, {"detect lsp without language", "lsp/detect", "{}", {{"message", " found "}},
   OP{EXPECT_EQ(must(g.CoreDetectLSPRPC(c, "")), "found");
}
}
, {"start lsp", "lsp/start", R"({"language":"go"})", {{"message", "started"}},
   OP{EXPECT_EQ(must(g.CoreStartLSPRPC(c, " go ")), "started");
}
}
, {"install lsp", "lsp/install", R"({"language":"rust"})", Json::object(),
   OP{EXPECT_EQ(must(g.CoreInstallLSPRPC(c, "rust")), "");
}
}
, {"list skills", "extensions/skills/list", std::nullopt, skills,
   OP{EXPECT_EQ(must(g.CoreListSkillsRPC(c)), skillInfosFromCoreAPI(decodedList<coreapi::SkillInfo>(res)));
}
}
, {"reload skills", "extensions/skills/reload", std::nullopt, nullptr, OP{must(g.CoreReloadSkillsRPC(c));
}
}
, {"disable skill", "extensions/skill/set_enabled", R"({"name":"k","enabled":false})", nullptr,
   OP{must(g.CoreSetSkillEnabledRPC(c, " k", false));
}
}
, {"list plugins", "extensions/plugins/list", std::nullopt, plugins,
   OP{EXPECT_EQ(must(g.CoreListPluginsRPC(c)), pluginInfosFromCoreAPI(decodedList<coreapi::PluginInfo>(res)));
}
}
, {"enable plugin", "extensions/plugin/set_enabled", R"({"name":"p","enabled":true})", nullptr,
   OP{must(g.CoreSetPluginEnabledRPC(c, "p", true));
}
}
, {"list worktrees", "workspace/worktree/list", std::nullopt, Json::array({{{"name", "a"}, {"path", "/a"}}}),
   OP{EXPECT_EQ(must(g.CoreListWorktreesRPC(c)), worktreesFromCoreAPI(decodedList<coreapi::Worktree>(res)));
}
}
, {"usage", "usage/summary", std::nullopt, usage, OP{auto got = must(g.CoreUsageSummaryRPC(c));
EXPECT_EQ(got, usageSummaryFromCoreAPI(decoded<coreapi::UsageSummary>(res)));
EXPECT_EQ(got.Rounds, 3);
}
}
, {"cost items", "usage/cost_items", std::nullopt, costs,
   OP{EXPECT_EQ(must(g.CoreCostItemsRPC(c)), costItemsFromCoreAPI(decodedList<coreapi::CostItem>(res)));
}
}
, {"list versions", "versions/list", std::nullopt, versions,
   OP{EXPECT_EQ(must(g.CoreListVersionsRPC(c)), versionItemsFromCoreAPI(decodedList<coreapi::VersionItem>(res)));
}
}
, {"rollback version", "versions/rollback", R"({"id":"v1"})", nullptr, OP{must(g.CoreRollbackVersionRPC(c, " v1 "));
}
}
, {"delete version", "versions/delete", R"({"id":"v1"})", nullptr, OP{must(g.CoreDeleteVersionRPC(c, "v1"));
}
}
, {"clear versions", "versions/clear", std::nullopt, {{"count", 4}}, OP{EXPECT_EQ(must(g.CoreClearVersionsRPC(c)), 4);
}
}
, {"settings", "config/settings/get", std::nullopt, settings, OP{auto got = must(g.CoreGetSettingsRPC(c));
EXPECT_EQ(got, guiSettingsFromCoreAPI(decoded<coreapi::Settings>(res)));
EXPECT_EQ(got.Theme, "dark");
}
}
, {"full settings", "config/settings/get", std::nullopt, settings, OP{auto got = must(g.CoreGetFullSettingsRPC(c));
EXPECT_EQ(got, decoded<coreapi::Settings>(res));
EXPECT_EQ(got.PromptTimeoutSecs, std::optional<int64_t>(0));
}
}
, {"save settings keeps tri-states", "config/settings/save",
   R"({"auto_context":false,"theme":"light","prompt_timeout_secs":30})", Json::object(),
   OP{must(g.CoreSaveSettingsRPC(c, toSave));
}
}
,
}
;
runCases(cases);
}

// Shows how finely the trimming is drawn. Ids of an approval filter that are empty after trimming
// are dropped, so three empty ones give "{}". In a response the approval id is trimmed, but the
// decision and the reason are not: " approve " goes out as it is. With an empty reason the request
// has no "reason" member, just like the form that takes none.
TEST_F(GatewayFamiliesTest, ApprovalPlanMemoryCaptureAndContextOperations) {
  coreapi::TurnRollback rb;
  rb.UserMessageID = "u1";
  rb.Unsupported = true;
  // The rollback is encoded with the coreapi codec, so this case checks what surrounds it, namely
  // the member names and the trimmed workspace, and not how a rollback itself is encoded.
  std::string rollbackParams = R"({"workspaceRoot":"/w","rollbacks":[)" + coreapi::Encode(rb).dump() + "]}";
  Json approvals = {
      {"approvals", Json::array({{{"approval_id", "a"}, {"tool_name", "bash"}, {"metadata", {{"k", 1}}}}})}};
  // The mapped snapshot is compared as a whole, and allow_all is checked once more as a literal
  // true.
  Json permission = {{"execution_mode", "auto"}, {"sandbox_mode", "read-only"}, {"allow_all", true}};
  Json plan = {{"has_plan", true}, {"content", "step"}, {"updated_at", "2026-01-02T03:04:05Z"}};
  Json memory = {{"documents", Json::array({{{"scope", "user"}, {"exists", true}, {"content", " c "}}})}};
  // "yesterday" is no date, yet the entry must decode: CreatedAt is plain text here and comes back
  // as sent. The updated_at of the plan above is written as a full RFC 3339 time.
  Json capture = {{"id", "c1"}, {"title", " t "}, {"created_at", "yesterday"}};
  // The content is left empty, and the request must still carry it as "content":"". The title
  // keeps its spaces both on the way out and in the entry that comes back.
  coreapi::CaptureSaveRequest saveCapture;
  saveCapture.Title = " t ";
  saveCapture.WorkspacePath = "/w";
  // The pending review trims its texts but leaves the flag alone: a diff of two spaces becomes
  // empty while has_diff stays true. A null answer to the context preview gives an empty list, not
  // a failure. Diagnostics keep their spaces, the cost summary does not: " $1 " becomes "$1".
  std::vector<Case> cases = {
      {"approvals of a session", "approval/list", R"({"session_id":"s"})", approvals,
       OP{EXPECT_EQ(must(g.CoreApprovalListRPC(c, {" s ", "  ", ""})), decoded<coreapi::PendingApprovalList>(res));
}
}
, {"all approvals", "approval/list", "{}", approvals,
   OP{EXPECT_EQ(must(g.CoreApprovalListRPC(c, {"", "", ""})).Approvals.size(), 1u);
}
}
, {"respond", "approval/respond", R"({"approval_id":"a","decision":" approve "})", {{"ok", true}},
   OP{must(g.CoreRespondApprovalRPC(c, " a ", " approve "));
}
}
, {"respond with empty reason", "approval/respond", R"({"approval_id":"a","decision":"deny"})", {{"ok", true}},
   OP{must(g.CoreRespondApprovalWithReasonRPC(c, "a", "deny", ""));
}
}
, {"respond with reason", "approval/respond", R"({"approval_id":"a","decision":"deny","reason":" why "})",
   {{"ok", true}}, OP{must(g.CoreRespondApprovalWithReasonRPC(c, "a", "deny", " why "));
}
}
, {"rollback apply", "workspace/rollback/apply", rollbackParams, {{"ok", true}},
   OP{must(g.CoreWorkspaceRollbackApplyRPC(c, " /w ", {rb}));
}
}
, {"permission", "permission/snapshot", std::nullopt, permission, OP{auto got = must(g.CorePermissionSnapshotRPC(c));
EXPECT_EQ(got, permissionSnapshotFromCoreAPI(decoded<coreapi::PermissionSnapshot>(res)));
EXPECT_TRUE(got.AllowAll);
}
}
, {"plan", "insight/plan_snapshot", std::nullopt, plan,
   OP{EXPECT_EQ(must(g.CorePlanSnapshotRPC(c)), planSnapshotFromCoreAPI(decoded<coreapi::PlanSnapshot>(res)));
}
}
, {"memory", "memory/snapshot", std::nullopt, memory,
   OP{EXPECT_EQ(must(g.CoreMemorySnapshotRPC(c)), memorySnapshotFromCoreAPI(decoded<coreapi::MemorySnapshot>(res)));
}
}
, {"memory save untrimmed", "memory/save", R"({"scope":" project ","content":" c "})", nullptr,
   OP{must(g.CoreMemorySaveRPC(c, " project ", " c "));
}
}
, {"memory save without scope", "memory/save", R"({"content":""})", nullptr, OP{must(g.CoreMemorySaveRPC(c, "", ""));
}
}
, {"pending review", "permission/pending_review", std::nullopt, {{"path", " /p "}, {"diff", "  "}, {"has_diff", true}},
   OP{EXPECT_EQ(must(g.CorePendingReviewRPC(c)), (PendingReview{"/p", "", true}));
}
}
, {"captures", "captures/list", std::nullopt, Json::array({capture}),
   OP{EXPECT_EQ(must(g.CoreCapturesListRPC(c)), decodedList<coreapi::CaptureEntry>(res));
}
}
, {"capture save", "captures/save", R"({"title":" t ","content":"","workspace_path":"/w"})", capture,
   OP{auto got = must(g.CoreCapturesSaveRPC(c, saveCapture));
EXPECT_EQ(got.Title, " t ");
EXPECT_EQ(got.CreatedAt, "yesterday");
}
}
, {"capture delete untrimmed", "captures/delete", R"({"id":" c1 "})", nullptr,
   OP{must(g.CoreCapturesDeleteRPC(c, " c1 "));
}
}
, {"lsp diagnostics", "lsp/diagnostics", std::nullopt, Json::array({"a", " b "}),
   OP{EXPECT_EQ(must(g.CoreLSPDiagnosticsRPC(c)), (std::vector<std::string>{"a", " b "}));
}
}
, {"context preview of nothing", "context/preview", std::nullopt, nullptr,
   OP{EXPECT_TRUE(must(g.CoreContextPreviewRPC(c)).empty());
}
}
, {"context stats", "context/stats", std::nullopt, {{"message_count", 3}, {"estimated", 900}},
   OP{EXPECT_EQ(must(g.CoreContextStatsRPC(c)), (ContextStats{3, 900}));
}
}
, {"cost summary", "usage/cost_summary", std::nullopt, {{"text", " $1 "}},
   OP{EXPECT_EQ(must(g.CoreCostSummaryRPC(c)), "$1");
}
}
, {"cost summary without text", "usage/cost_summary", std::nullopt, Json::object(),
   OP{EXPECT_EQ(must(g.CoreCostSummaryRPC(c)), "");
}
}
,
}
;
runCases(cases);
}

// The workspace is trimmed, and left out if nothing remains, so two spaces give "{}". Paths and
// commit messages belong to the user's data and go unchanged: " a " and " fix\n" keep their spaces
// and the line break.
TEST_F(GatewayFamiliesTest, GitOperations) {
  // Used twice: as the whole answer of git/summary and nested in the one repo of git/repos, where
  // it must decode to the same value.
  Json summary = {{"branch", "main"},
                  {"ahead", 1},
                  {"behind", 2},
                  {"changes", Json::array({{{"path", "a"}, {"state", "M"}, {"staged", true}}})}};
  // For staging, "all" and "unstage" are sent even when false, while an empty path list is left
  // out. The push case shows that a rejected push is a successful call: its status and the
  // conflicting paths come back as a value, and the caller has to look at the status.
  std::vector<Case> cases = {
      {"branches", "git/branches", R"({"workspace_root":"/w"})", {{"current", "main"}, {"branches", {"main", "dev"}}},
       OP{EXPECT_EQ(must(g.CoreGitBranchesRPC(c, " /w ")), (coreapi::GitBranchesResult{"main", {"main", "dev"}}));
}
}
, {"summary without workspace", "git/summary", "{}", summary, OP{auto got = must(g.CoreGitSummaryRPC(c, "  "));
EXPECT_EQ(got.Ahead, 1u);
EXPECT_EQ(got.Behind, 2u);
EXPECT_EQ(got.Changes, (std::vector<coreapi::GitChange>{{"a", "M", true}}));
}
}
, {"repos", "git/repos", R"({"workspace_root":"/w"})",
   {{"repos", Json::array({{{"root", "/w"}, {"primary", true}, {"summary", summary}}})}},
   OP{auto got = must(g.CoreGitReposRPC(c, "/w"));
ASSERT_EQ(got.Repos.size(), 1u);
EXPECT_TRUE(got.Repos[0].Primary);
EXPECT_EQ(got.Repos[0].Summary, decoded<coreapi::GitSummaryResult>(summary));
}
}
, {"stage all", "git/stage", R"({"workspace_root":"/w","all":true,"unstage":false})", nullptr,
   OP{must(g.CoreGitStageRPC(c, "/w ", {}, true, false));
}
}
, {"unstage paths", "git/stage", R"({"workspace_root":"/w","paths":[" a "],"all":false,"unstage":true})", nullptr,
   OP{must(g.CoreGitStageRPC(c, "/w", {" a "}, false, true));
}
}
, {"commit untrimmed message", "git/commit", R"({"workspace_root":"/w","message":" fix\n"})",
   {{"hash", "abc"}, {"branch", "main"}},
   OP{EXPECT_EQ(must(g.CoreGitCommitRPC(c, " /w", " fix\n")), (coreapi::GitCommitResult{"abc", "main"}));
}
}
, {"push", "git/push", R"({"workspace_root":"/w"})", {{"status", "rejected"}, {"conflicts", {"a"}}},
   OP{EXPECT_EQ(must(g.CoreGitPushRPC(c, "/w")), (coreapi::GitPushResult{"rejected", "", {"a"}}));
}
}
, {"merge abort", "git/merge_abort", R"({"workspace_root":"/w"})", nullptr, OP{must(g.CoreGitMergeAbortRPC(c, "/w"));
}
}
, {"suggest message", "git/suggest_message", R"({"workspace_root":"/w"})", {{"message", "m"}},
   OP{EXPECT_EQ(must(g.CoreGitSuggestMessageRPC(c, "/w")).Message, "m");
}
}
,
}
;
runCases(cases);
}

// Brings together operations with differing conventions. Tool and team calls take params as raw
// text, where an empty text means a request without params. Goals use camel-case names and send
// the session id untrimmed. Sandbox operations trim their ids and modes before sending.
TEST_F(GatewayFamiliesTest, RawToolNetworkTaskSandboxGoalAndTeamOperations) {
  // Has no token budget, so the decoded goal must show it as unset. The times are plain numbers
  // here, not date texts.
  Json goal = {{"threadId", "t"}, {"goalId", "g"},        {"objective", "o"}, {"status", "active"},
               {"tokensUsed", 5}, {"timeUsedSeconds", 6}, {"createdAt", 7},   {"updatedAt", 8}};
  // The headers are pairs in nested arrays, which must decode to arrays of two texts. The record
  // has no stream blocks, so that member must stay unset and not turn into an empty list.
  Json network = {{"enabled", true},
                  {"records", Json::array({{{"id", 7},
                                            {"method", "GET"},
                                            {"url", "u"},
                                            {"status", 200},
                                            {"request_headers", Json::array({Json::array({"A", "b"})})}}})}};
  Json tasks = Json::array({{{"id", "t1"}, {"status", "running"}}});
  // A network limit of 0 or below is not sent, and the request then has no params; 50 is sent as
  // it is. Entering full access with a blank session does send params, an empty object. A goal
  // budget of 0 counts as set and is sent, unlike a missing one. StartupDiagnostics takes no
  // context and returns its value without a Result.
  std::vector<Case> cases = {
      {"tool execute keeps the params and the answer's bytes", "tool/execute", R"({"tool":"screenshot","a":[2]})",
       {{"path", "/s.png"}, {"a", "b"}},
       OP{auto raw = must(g.CoreToolExecuteRPC(c, jsonrpc::RawMessage{R"({"tool":"screenshot","a":[2]})"}));
  EXPECT_EQ(Json::parse(raw.bytes).dump(), res.dump());
}
}
, {"tool execute without params", "tool/execute", std::nullopt, Json::array({1, 2}),
   OP{EXPECT_EQ(Json::parse(must(g.CoreToolExecuteRPC(c, {})).bytes), res);
}
}
, {"network list all", "network/list", std::nullopt, network, OP{auto got = must(g.CoreNetworkListRPC(c, 0));
EXPECT_TRUE(got.Enabled);
ASSERT_EQ(got.Records.size(), 1u);
EXPECT_EQ(got.Records[0].Status, std::optional<uint16_t>(200));
EXPECT_FALSE(got.Records[0].StreamBlocks.has_value());
EXPECT_EQ(got.Records[0].RequestHeaders, (std::vector<std::array<std::string, 2>>{{"A", "b"}}));
}
}
, {"network list negative limit", "network/list", std::nullopt, network, OP{must(g.CoreNetworkListRPC(c, -1));
}
}
, {"network list limit", "network/list", R"({"limit":50})", network, OP{must(g.CoreNetworkListRPC(c, 50));
}
}
, {"network clear", "network/clear", std::nullopt, {{"removed", 5}}, OP{EXPECT_EQ(must(g.CoreNetworkClearRPC(c)), 5);
}
}
, {"kill task", "task/kill", R"({"task_id":"t"})", nullptr, OP{must(g.CoreKillTaskRPC(c, " t "));
}
}
, {"task list", "task/list", std::nullopt, tasks,
   OP{EXPECT_EQ(must(g.CoreTaskListRPC(c)), decodedList<coreapi::TaskSnapshot>(res));
}
}
, {"todos", "task/todos", std::nullopt,
   Json::array({{{"id", "1"}, {"priority", "high"}, {"updated_at", "2026-01-02T03:04:05Z"}}}),
   OP{auto got = must(g.CoreTaskTodosRPC(c));
ASSERT_EQ(got.size(), 1u);
EXPECT_EQ(got[0].Priority, Json("high"));
EXPECT_EQ(FormatRFC3339Nano(got[0].UpdatedAt), "2026-01-02T03:04:05Z");
}
}
, {"cleanup tasks", "task/cleanup", std::nullopt, {{"count", 2}}, OP{EXPECT_EQ(must(g.CoreCleanupTasksRPC(c)), 2);
}
}
, {"policy without session", "sandbox/set_policy", R"({"policy":{"mode":"read-only"}})", nullptr,
   OP{must(g.CoreSetSandboxPolicyRPC(c, "  ", {"read-only", "", {}, false}));
}
}
, {"policy of a session", "sandbox/set_policy",
   R"({"session_id":"s","policy":{"mode":"workspace-write","workspace_root":"/w","writable_roots":["/t"],
           "allow_network":true}})",
   nullptr, OP{must(g.CoreSetSandboxPolicyRPC(c, " s ", {"workspace-write", "/w", {"/t"}, true}));
}
}
, {"derive policy", "sandbox/derive_policy", R"({"mode":"read-only","workspace_root":"/w"})",
   {{"mode", "read-only"}, {"workspace_root", "/w"}},
   OP{EXPECT_EQ(must(g.CoreDeriveSandboxPolicyRPC(c, " read-only ", " /w ")),
                (sandbox::Policy{"read-only", "/w", {}, false}));
}
}
, {"full access", "permission/enter_full_access", "{}", {{"mode", "danger-full-access"}, {"allow_network", true}},
   OP{EXPECT_EQ(must(g.CoreEnterFullAccessRPC(c, " ")), (sandbox::Policy{"danger-full-access", "", {}, true}));
}
}
, {"startup diagnostics", "diagnostics/startup", std::nullopt,
   {{"binary_path", "/b"}, {"os", "linux"}, {"arch", "amd64"}}, OP{auto got = g.StartupDiagnostics();
EXPECT_EQ(got.BinaryPath, "/b");
EXPECT_EQ(got.Arch, "amd64");
}
}
, {"goal set without budget", "goal/set", R"({"sessionId":" s ","objective":"o"})", goal,
   OP{auto got = must(g.CoreGoalSetRPC(c, {" s ", "o", std::nullopt}));
EXPECT_EQ(got, decoded<coreapi::ThreadGoal>(res));
EXPECT_EQ(got.TimeUsedSeconds, 6);
EXPECT_FALSE(got.TokenBudget.has_value());
}
}
, {"goal set with budget 0", "goal/set", R"({"sessionId":"s","objective":"o","tokenBudget":0})", goal,
   OP{must(g.CoreGoalSetRPC(c, {"s", "o", 0}));
}
}
, {"goal get without goal", "goal/get", R"({"sessionId":"s"})", Json::object(),
   OP{EXPECT_FALSE(must(g.CoreGoalGetRPC(c, "s")).Goal.has_value());
}
}
, {"goal get", "goal/get", R"({"sessionId":"s"})", {{"goal", goal}},
   OP{EXPECT_EQ(must(g.CoreGoalGetRPC(c, "s")).Goal, decoded<coreapi::ThreadGoal>(goal));
}
}
, {"goal pause", "goal/pause", R"({"sessionId":"s"})", goal, OP{EXPECT_EQ(must(g.CoreGoalPauseRPC(c, "s")).GoalID, "g");
}
}
, {"goal resume", "goal/resume", R"({"sessionId":"s"})", goal,
   OP{EXPECT_EQ(must(g.CoreGoalResumeRPC(c, "s")).Status, "active");
}
}
, {"goal clear", "goal/clear", R"({"sessionId":"s"})", Json::object(), OP{must(g.CoreGoalClearRPC(c, "s"));
}
}
, {"team run", "agent/run", R"({"task":"t"})", {{"run_id", "r"}},
   OP{EXPECT_EQ(Json::parse(must(g.CoreTeamRPC(c, "agent/run", {R"({"task":"t"})"})).bytes), res);
}
}
, {"team input", "agent/input", R"({"text":"x"})", Json::object(),
   OP{must(g.CoreTeamRPC(c, "agent/input", {R"({"text":"x"})"}));
}
}
, {"team control without params", "agent/control", std::nullopt, Json::object(),
   OP{must(g.CoreTeamRPC(c, "agent/control", {}));
}
}
,
}
;
runCases(cases);
}

// These operations hand kyn-core's answer back as JSON, without a type of their own. One table of
// calls is therefore enough: each row is turned into a Case with a generated answer, and the check
// is the same for all of them.
TEST_F(GatewayFamiliesTest, PluginMarketDesktopHostAndInputBudgetOperations) {
  using Call = std::function<Result<Json>(StdioGateway&, const Context&)>;
  // Like Case, but without an answer and a check, which the loop at the end adds.
  struct Row {
    std::string name, method;
    std::optional<std::string> params;
    Call call;
  };
  // The access part is expected in full, seven empty texts and the flag, followed by the data as
  // given. An access member that was dropped because it is empty would make the comparison fail.
  // The order of the members counts too.
  const std::string envelope =
      R"({"access":{"origin":"","subjectId":"","accountToken":"","marketToken":"","applicationId":"",)"
      R"("environmentId":"","hostVersion":"","localOnly":true},"data":{"installationId":"i1"}})";
  // Sets just localOnly and the data; the other access members keep their defaults and must still
  // appear in the envelope above.
  const coreapi::PluginMarketRequest env{.Access = {.localOnly = true}, .Data = {{"installationId", "i1"}}};
  // Designated initialisers must follow the order in which the struct declares its members, so a
  // new member has to be put in its proper place.
  const coreapi::DesktopHostRegisterRequest registration{.Capabilities = {"snapshot", "press"},
                                                         .ChatSessionID = "c1",
                                                         .DesktopSessionID = "d1",
                                                         .Epoch = "e1",
                                                         .HostID = "h1",
                                                         .Mode = "manual"};
  // Builds a row from the last part of the method name and a pointer to the member function:
  // "host" gives "plugin/market/host". The inner lambda takes env by reference, as it lives until
  // the end of the test, but call by value, since that is a parameter and gone once this lambda
  // returns.
  auto market = [&](std::string op,
                    Result<Json> (StdioGateway::*call)(const Context&, const coreapi::PluginMarketRequest&)) {
    return Row{op, "plugin/market/" + op, envelope, [&env, call](auto& g, auto& c) { return (g.*call)(c, env); }};
  };
  // Note how empty values differ. plugin/search sends its empty query, and the input budget sends
  // both texts even when empty, but plugin/install sends confirm_permissions only when it is true.
  // A desktop response leaves out the member that does not apply: the error on success, the result
  // on failure.
  std::vector<Row> rows = {
      // Nothing is trimmed: the source goes as the user typed it.
      {"install", "plugin/install", R"({"source":" gh:acme/lint "})",
       [](auto& g, auto& c) { return g.CorePluginInstallRPC(c, " gh:acme/lint ", false); }},
      {"install confirmed", "plugin/install", R"({"source":"gh:acme/lint","confirm_permissions":true})",
       [](auto& g, auto& c) { return g.CorePluginInstallRPC(c, "gh:acme/lint", true); }},
      {"remove", "plugin/remove", R"({"name":"lint"})",
       [](auto& g, auto& c) { return g.CorePluginRemoveRPC(c, "lint"); }},
      {"list", "plugin/list", std::nullopt, [](auto& g, auto& c) { return g.CorePluginListRPC(c); }},
      {"search", "plugin/search", R"({"query":""})", [](auto& g, auto& c) { return g.CorePluginSearchRPC(c, ""); }},
      {"market sign-out", "plugin/market/signout", std::nullopt,
       [](auto& g, auto& c) { return g.CorePluginMarketSignoutRPC(c); }},
      {"market access denied", "plugin/market/access-denied", std::nullopt,
       [](auto& g, auto& c) { return g.CorePluginMarketAccessDeniedRPC(c); }},
      {"market identity", "plugin/market/identity", R"({"subjectId":"u-1"})",
       [](auto& g, auto& c) { return g.CorePluginMarketIdentityRPC(c, "u-1"); }},
      market("host", &StdioGateway::CorePluginMarketHostRPC),
      market("search", &StdioGateway::CorePluginMarketSearchRPC),
      market("list", &StdioGateway::CorePluginMarketListRPC),
      market("view", &StdioGateway::CorePluginMarketViewRPC),
      market("ui-call", &StdioGateway::CorePluginMarketUiCallRPC),
      market("diagnose", &StdioGateway::CorePluginMarketDiagnoseRPC),
      market("remove", &StdioGateway::CorePluginMarketRemoveRPC),
      market("set-enabled", &StdioGateway::CorePluginMarketSetEnabledRPC),
      market("sync", &StdioGateway::CorePluginMarketSyncRPC),
      market("install", &StdioGateway::CorePluginMarketInstallRPC),
      market("prepare", &StdioGateway::CorePluginMarketPrepareRPC),
      // Every member of the desktop host's requests goes, even when empty.
      {"desktop register", "desktop/host/register",
       R"({"capabilities":["snapshot","press"],"chat_session_id":"c1","desktop_session_id":"d1","epoch":"e1",)"
       R"("host_id":"h1","mode":"manual"})",
       [&registration](auto& g, auto& c) { return g.CoreDesktopHostRegisterRPC(c, registration); }},
      {"desktop register of nothing", "desktop/host/register",
       R"({"capabilities":[],"chat_session_id":"","desktop_session_id":"","epoch":"","host_id":"","mode":""})",
       [](auto& g, auto& c) { return g.CoreDesktopHostRegisterRPC(c, {}); }},
      {"desktop unregister", "desktop/host/unregister", R"({"epoch":"e1","host_id":"h1"})",
       [](auto& g, auto& c) { return g.CoreDesktopHostUnregisterRPC(c, {.Epoch = "e1", .HostID = "h1"}); }},
      {"desktop respond", "desktop/host/respond",
       R"({"host_id":"h1","request_id":"r1","chat_session_id":"c1","turn_id":"t1","desktop_session_id":"d1",)"
       R"("epoch":"e1","ok":true,"result":{"windows":[]}})",
       [](auto& g, auto& c) {
         // The result holds an empty list, which must be sent as such and not be dropped.
         return g.CoreDesktopHostRespondRPC(c, {.HostID = "h1",
                                                .RequestID = "r1",
                                                .ChatSessionID = "c1",
                                                .TurnID = "t1",
                                                .DesktopSessionID = "d1",
                                                .Epoch = "e1",
                                                .OK = true,
                                                .Result = {{"windows", Json::array()}}});
       }},
      // A failure: no result, the error's text.
      {"desktop respond with an error", "desktop/host/respond",
       R"({"host_id":"","request_id":"","chat_session_id":"","turn_id":"","desktop_session_id":"","epoch":"",)"
       R"("ok":false,"error":"gone"})",
       [](auto& g, auto& c) { return g.CoreDesktopHostRespondRPC(c, {.Error = "gone"}); }},
      {"desktop status", "desktop/host/status",
       R"({"chat_session_id":"","desktop_session_id":"d1","epoch":"e1","host_id":"h1"})",
       [](auto& g, auto& c) {
         return g.CoreDesktopHostStatusRPC(c, {.DesktopSessionID = "d1", .Epoch = "e1", .HostID = "h1"});
       }},
      // Both members go, even when empty.
      {"input budget", "model/input_budget", R"({"model_name":"","text":""})",
       [](auto& g, auto& c) { return g.CoreModelInputBudgetRPC(c, "", ""); }},
      {"input budget of a model", "model/input_budget", R"({"model_name":" m1 ","text":"hi"})",
       [](auto& g, auto& c) { return g.CoreModelInputBudgetRPC(c, " m1 ", "hi"); }},
  };
  std::vector<Case> cases;
  // Counts from 1, as it is raised before use. Each fifth answer is null: row 5, the search, gets
  // null and must return it, while row 6 gets {"ok":true,"n":6,"list":[6,"x"]}. Two neighbouring
  // rows thus never share an answer.
  int n = 0;
  for (const auto& r : rows) {
    // Each answer differs, so that each operation is seen to give back its own, as kyn-core sent it.
    Json answer = ++n % 5 == 0 ? Json(nullptr) : Json{{"ok", true}, {"n", n}, {"list", Json::array({n, "x"})}};
    cases.push_back(
        {r.name, r.method, r.params, answer,
         [call = r.call](StdioGateway& g, const Context& c, const Json& res) { EXPECT_EQ(must(call(g, c)), res); }});
  }
  runCases(cases);
}

// Checks the list both directly, through teamMethodAllowed, and through the relay that uses it.
// Names are compared whole, with case and spaces: a trailing space, a capital letter or the bare
// prefix "agent/" is enough for a refusal.
TEST_F(GatewayFamiliesTest, TeamAllowListAcceptsExactlyItsThreeMethods) {
  // Scripts no method, so any request that got through would be answered with the default empty
  // object and would show up in the record.
  start(Json::object());
  struct Name {
    const char* method;
    bool allowed;
  };
  for (auto [method, allowed] : std::vector<Name>{{"agent/run", true},
                                                  {"agent/input", true},
                                                  {"agent/control", true},
                                                  {"agent/run ", false},
                                                  {" agent/run", false},
                                                  {"Agent/Run", false},
                                                  {"agent/", false},
                                                  {"agent/list", false},
                                                  {"session/list", false},
                                                  {"", false}}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(teamMethodAllowed(method), allowed);
    // Allowed names are not sent from this loop, because the test ends by counting a single
    // request.
    if (allowed) continue;
    // The params are valid JSON, so the refusal can come from the name alone; the message below
    // confirms it.
    auto r = gw_->CoreTeamRPC(ctx_, method, {R"({"a":1})"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "method outside team allowlist");
  }
  // Raw params that are not JSON are refused before anything is written.
  auto bad = gw_->CoreTeamRPC(ctx_, "agent/run", {"{not json"});
  // agent/run is on the list, so this time the text itself is the cause. The tool call on the next
  // line has no list to pass and must refuse the same text.
  ASSERT_FALSE(bad);
  EXPECT_FALSE(gw_->CoreToolExecuteRPC(ctx_, {"{not json"}));
  // The refusals sent nothing: the call after them, answered in order on the same pipe, is
  // the one request kyn-core got.
  must(gw_->CoreTeamRPC(ctx_, "agent/run", {}));
  // Had one of the refused calls reached kyn-core, it would stand ahead of agent/run in the
  // record, and the count would be above one.
  auto got = requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["method"], "agent/run");
}

// Takes operations from several families, with and without a value, and checks that the error of
// each is still the one kyn-core sent.
TEST_F(GatewayFamiliesTest, KynCoreErrorsPassThroughUnchanged) {
  // With no method scripted, the default step answers whatever is asked, so all operations meet
  // the same error with its code, message and data.
  start(Json::object(), {{"error", {{"code", -32001}, {"message", "nope"}, {"data", {{"reason", "busy"}}}}}});
  auto& g = *gw_;
  const Context& c = ctx_;
  // Taking error() brings operations with different result types to one shape. It presumes that
  // the call failed, since a result with a value has no error to read.
  std::vector<std::pair<const char*, std::function<Error()>>> ops = {
      {"browser credentials", [&] { return g.CoreBrowserCredentialsImportRPC(c, {}).error(); }},
      {"browser confirm", [&] { return g.CoreBrowserControlConfirmRPC(c).error(); }},
      {"models", [&] { return g.CoreListModelsRPC(c).error(); }},
      {"model save", [&] { return g.CoreSaveModelRPC(c, {}).error(); }},
      {"remote repo", [&] { return g.CoreCurrentRemoteRepoRPC(c).error(); }},
      {"mcp upsert", [&] { return g.CoreUpsertMCPRPC(c, "s", "", "", true).error(); }},
      {"clear versions", [&] { return g.CoreClearVersionsRPC(c).error(); }},
      {"respond", [&] { return g.CoreRespondApprovalRPC(c, "a", "approve").error(); }},
      {"review", [&] { return g.CorePendingReviewRPC(c).error(); }},
      {"git commit", [&] { return g.CoreGitCommitRPC(c, "/w", "m").error(); }},
      {"tool execute", [&] { return g.CoreToolExecuteRPC(c, {}).error(); }},
      {"team", [&] { return g.CoreTeamRPC(c, "agent/run", {}).error(); }},
      {"goal", [&] { return g.CoreGoalGetRPC(c, "s").error(); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    Error err = op();
    // Looks for the RPC error inside the general one. If the gateway had turned it into mere text,
    // nothing would be found, and callers could no longer tell errors apart by their code.
    auto rpc = jsonrpc::AsRPCError(err);
    ASSERT_TRUE(rpc.has_value()) << err.Message();
    EXPECT_EQ(rpc->Code, -32001);
    EXPECT_EQ(rpc->Message, "nope");
    // Equal texts show that nothing, such as a prefix with the method's name, was added on the
    // way.
    EXPECT_EQ(err.Message(), rpc->Error());
  }
  // Start-up diagnostics swallow the failure and answer all empty.
  EXPECT_EQ(g.StartupDiagnostics(), StartupDiagnosticsResult{});
}

// Gives operations an answer of the wrong JSON kind. Those that read it must fail; those that
// ignore it must succeed, even when it is a number or a text where kyn-core would normally send
// something else.
TEST_F(GatewayFamiliesTest, AnswersThatDoNotDecodeFailUnlessNotRead) {
  // Each method has a single step here instead of a list. The methods are named one by one because
  // each needs a wrong answer that suits what it expects, such as an object where a list is due.
  start({{"browser/credentials_import", {{"result", "tab"}}},
         {"browser/focus", {{"result", 5}}},
         {"lsp/diagnostics", {{"result", Json::array({"a", 1})}}},
         {"context/preview", {{"result", {{"a", 1}}}}},
         {"model/list", {{"result", {{"name", "m"}}}}},
         {"model/save", {{"result", 5}}},
         {"git/stage", {{"result", "x"}}}});
  auto& g = *gw_;
  const Context& c = ctx_;
  struct Row {
    const char* name;
    std::function<Status()> op;
    bool ok;
  };
  // Drops the value, so that operations with different result types fit into one table. The second
  // branch names Status explicitly, because both branches of the conditional must come to one
  // type.
  auto status = [](const auto& r) -> Status { return r ? Ok() : Status(Fail(r.error())); };
  std::vector<Row> rows = {
      {"text for a record", [&] { return status(g.CoreBrowserCredentialsImportRPC(c, {})); }, false},
      {"number for an object", [&] { return g.CoreBrowserFocusRPC(c, {}); }, false},
      {"number in a list of texts", [&] { return status(g.CoreLSPDiagnosticsRPC(c)); }, false},
      {"object for a list of texts", [&] { return status(g.CoreContextPreviewRPC(c)); }, false},
      {"object for a list", [&] { return status(g.CoreListModelsRPC(c)); }, false},
      {"answer not read: save", [&] { return g.CoreSaveModelRPC(c, {}); }, true},
      {"answer not read: stage", [&] { return g.CoreGitStageRPC(c, "/w", {}, true, false); }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto st = row.op();
    EXPECT_EQ(st.has_value(), row.ok) << (st ? "" : st.error().Message());
    // Looks at the message just when there is an error to read. If an operation that should fail
    // succeeded, the expectation above has already reported it.
    if (!row.ok && !st) {
      // The text tells a decoding failure from another one, say a call that never reached
      // kyn-core.
      EXPECT_NE(st.error().Message().find("decode result"), std::string::npos);
    }
  }
}

// Covers the cases where the caller sees success, or sees nothing, and the log is the one trace of
// what went wrong.
TEST_F(GatewayFamiliesTest, RefusedAcknowledgementsAndLostConfirmationsAreLogged) {
  auto sink = std::make_shared<LineSink>();
  // The sink is shared by the whole process, so the old one is kept to be put back at the end;
  // otherwise later tests would log into this one's list.
  auto previous = log::CurrentSink();
  log::SetSink(sink);
  // The four answers to approval/respond are used up in order: an explicit refusal, an acceptance,
  // an answer without "ok", and an error. The calls below must keep to that order. The rollback
  // has a refusal of its own.
  start({{"approval/respond", Json::array({{{"result", {{"ok", false}}}},
                                           {{"result", {{"ok", true}}}},
                                           {{"result", Json::object()}},
                                           {{"error", {{"code", -32000}, {"message", "gone"}}}}})},
         {"workspace/rollback/apply", {{"result", {{"ok", false}}}}}});
  // Counts the lines that contain the key. The key may be an event's name or a method's, since
  // both are part of the logged line.
  auto warnings = [&](std::string_view key) {
    size_t n = 0;
    for (const auto& l : sink->Lines())
      if (l.find(key) != std::string::npos) ++n;
    return n;
  };
  // "ok" false still counts as success, but leaves one warning naming the method.
  must(gw_->CoreRespondApprovalRPC(ctx_, "a", "approve"));
  EXPECT_EQ(warnings("stdio_gateway.ack_not_ok"), 1u);
  // These two calls use up the second and third answers, "ok" true and "ok" missing, and neither
  // may add a warning.
  must(gw_->CoreRespondApprovalRPC(ctx_, "a", "approve"));
  must(gw_->CoreRespondApprovalRPC(ctx_, "a", "approve"));
  EXPECT_EQ(warnings("stdio_gateway.ack_not_ok"), 1u) << "only an explicit false is a refusal";
  must(gw_->CoreWorkspaceRollbackApplyRPC(ctx_, "/w", {}));
  // Searched by method name, because the count for the event's name now takes in the refused
  // approval as well.
  EXPECT_EQ(warnings("workspace/rollback/apply"), 1u);
  // The fourth answer is an error: ResolveConfirmation returns nothing, but logs it.
  gw_->ResolveConfirmation(" a ", "approve");
  EXPECT_EQ(warnings("stdio_gateway.resolve_confirmation_failed"), 1u);
  // Put back ahead of the ASSERT below, which could leave the test early. The checks further up
  // are EXPECTs, so the test always gets as far as this line after one of them fails. The lines
  // collected so far stay readable through sink.
  log::SetSink(previous);
  // The closing quote is part of the search: it is how the decision would look inside logged JSON
  // params.
  for (const auto& l : sink->Lines()) EXPECT_EQ(l.find("approve\""), std::string::npos) << "params logged: " << l;
  auto reqs = requests();
  ASSERT_FALSE(reqs.empty());
  // The last request is the one from ResolveConfirmation, and it shows that the id was trimmed
  // there too: " a " went out as "a".
  EXPECT_EQ(reqs.back()["params"].dump(), R"({"approval_id":"a","decision":"approve"})");
}

}  // namespace
}  // namespace kyn::adapter
