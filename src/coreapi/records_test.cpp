/*
 * Fixes the JSON text of the records exchanged with kyn-core: key names, member order, which empty
 * members are left out, and what a reader makes of odd input. Two tables drive most of it. Golden
 * cases decode a text and encode it again, while written cases encode a filled request and a zero
 * one. The remaining tests cover optional members, message metadata shared between messages,
 * moving instead of copying, deep nesting and times. Comparisons are mostly made on dumped text,
 * because comparing parsed values could hide a change of order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "coreapi/approvals.h"
#include "coreapi/attachment.h"
#include "coreapi/browser.h"
#include "coreapi/capabilities.h"
#include "coreapi/capability_requests.h"
#include "coreapi/codec.h"
#include "coreapi/git.h"
#include "coreapi/model_requests.h"
#include "coreapi/models.h"
#include "coreapi/plan_memory.h"
#include "coreapi/receipts.h"
#include "coreapi/remote.h"
#include "coreapi/session.h"
#include "coreapi/session_message.h"
#include "coreapi/session_requests.h"
#include "coreapi/settings.h"
#include "coreapi/state.h"
#include "coreapi/tools.h"
#include "coreapi/turn.h"
#include "coreapi/usage.h"

namespace kyn::coreapi {
namespace {

// Decodes the golden text as T and encodes it again.
template <class T>
std::string roundTrip(const std::string& golden) {
  // The failures here use EXPECT and an early return, since GoogleTest's ASSERT macros need a
  // function returning void. The caller then compares an empty string with the golden text and
  // fails as well, so a broken parse shows up twice.
  auto j = ParseJson(golden);
  EXPECT_TRUE(j.has_value()) << golden;
  if (!j) return {};
  auto rec = Decode<T>(*j);
  EXPECT_TRUE(rec.has_value());
  if (!rec) return {};
  // Returns text and not a Json value, so that member order, spacing and number format take part
  // in the comparison.
  return DumpJson(Encode(*rec));
}

// Encodes a value-initialised record. The result depends on the default member values as well as
// on the omit rules: a bool whose default became true would change the text just as a lost omit
// mark would.
template <class T>
std::string encodeZero() {
  return DumpJson(Encode(T{}));
}

struct GoldenCase {
  const char* name;
  // Holds roundTrip<T> with its type erased, so that records of unrelated types can stand in one
  // table and go through the same test body.
  std::function<std::string(const std::string&)> roundTrip;
  // Called inside the test, not while the table is built, so a fault in encoding is reported under
  // the name of its record.
  std::function<std::string()> zero;
  // Every member set, in wire order: survives decode and encode byte for byte.
  std::string full;
  // The zero record: omitted members gone, the others at zero, times at year 1.
  std::string zeroJSON;
};

// Builds a table entry by binding both helpers to T. The name is also used as the test's name. An
// entry given no full text takes part in the zero test alone; see withFullForm.
template <class T>
GoldenCase golden(const char* name, std::string full, std::string zero) {
  return {name, roundTrip<T>, encodeZero<T>, std::move(full), std::move(zero)};
}

// How a zero kyn::Time is written. Times are not omitted when zero, so this text turns up in many
// zero forms below.
constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";

// Fills in the zero time, so that the long texts stay readable: {"time":"$Z"} becomes
// {"time":"0001-01-01T00:00:00Z"}. Texts without the mark don't need the call, and one that has
// the mark but misses the call would fail, as "$Z" is not what a time is written as.
std::string z(std::string s) {
  // Searches from the start again after each replacement. This ends because the inserted time
  // doesn't contain "$Z" itself.
  for (size_t p; (p = s.find("$Z")) != std::string::npos;) s.replace(p, 2, kZeroTime);
  return s;
}

// GoogleTest finds this by argument lookup when it prints the parameter of a failed test. It keeps
// the output to the record's name, since a std::function has nothing readable to show.
void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.name;
}

// Two fixtures are needed because they are instantiated over different sets: this one over the
// entries with a full text, the next over the whole table.
class FullGoldenTest : public ::testing::TestWithParam<GoldenCase> {};
class ZeroGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(FullGoldenTest, RoundTripsInMemberOrder) {
  const auto& c = GetParam();
  // The golden text is both input and expected output. A key that the reader doesn't know is
  // dropped on the way, and one written in another place changes the text, so both sides of a
  // record are checked at once. A key misspelt the same way in reader and writer is caught too,
  // because the text has the right one.
  EXPECT_EQ(c.roundTrip(c.full), c.full);
}

TEST_P(ZeroGoldenTest, OmitsOptionalMembers) {
  const auto& c = GetParam();
  // Tests the writer on its own, starting from a default record. The round trip that follows
  // starts from text and so adds the reader: a member that is absent there must come back at its
  // default, or it would appear in the second output.
  EXPECT_EQ(c.zero(), c.zeroJSON);
  // Decoding the zero form gives the zero record back.
  EXPECT_EQ(c.roundTrip(c.zeroJSON), c.zeroJSON);
}

// The same kind of member may follow different rules, so the zero form has to be worked out per
// record. ModelConfig writes an empty "reasoning_levels":[] while ModelPresetOption drops it.
// UsageSummary keeps "input_tokens":0 in its full form yet has no such member in its zero form: a
// count that was given as 0 is different from one never given. When adding a record, list its
// members in wire order and give omittable ones a non-empty value, or they vanish in the round
// trip.
const GoldenCase kCases[] = {
    golden<Attachment>("Attachment", R"({"name":"a.png","path":"iVBORw==","mime":"image/png","kind":"image"})",
                       R"({"path":""})"),
    golden<SessionMessage>(
        "SessionMessage",
        R"({"role":"assistant","type":"text","content":"hi","time":"2026-01-02T03:04:05.5+08:00",)"
        R"("image_paths":["/a.png"],"metadata":{"turn_id":"t1","nested":{"k":[1,2]}},)"
        R"("changeSet":{"id":"c1","workspacePath":"/w","createdAt":"2026-01-02","summary":"s","additions":3,)"
        R"("deletions":1,"truncated":true,"files":[{"path":"a.go","status":"M","additions":3,"deletions":1,)"
        R"("diff":"@@","truncated":false}]},)"
        R"("rollback":{"userMessageId":"u","assistantMessageId":"a","workspacePath":"/w","createdAt":"x",)"
        R"("unsupported":true,"unsupportedReason":"r","files":[{"path":"a.go","existedBefore":true,)"
        R"("contentBase64":"YQ==","contentHash":"h1","postHash":"h2","unsupportedReason":"big"}]}})",
        z(R"({"role":"","time":"$Z"})")),
    golden<ChangedFile>("ChangedFile",
                        R"({"path":"p","status":"A","additions":1,"deletions":2,"diff":"d","truncated":true})",
                        R"({"path":"","additions":0,"deletions":0,"diff":"","truncated":false})"),
    golden<MessageChangeSet>("MessageChangeSet", R"({"id":"c","additions":0,"deletions":0,"truncated":false})",
                             R"({"additions":0,"deletions":0,"truncated":false})"),
    golden<TurnRollback>("TurnRollback", R"({"unsupported":false,"files":[{"path":"f","existedBefore":false}]})",
                         R"({"unsupported":false})"),
    golden<SaveSessionMessagesRequest>(
        "SaveSessionMessagesRequest",
        z(R"({"session_id":"s","workspace_root":"/w","messages":[{"role":"user","time":"$Z"}]})"), "{}"),
    golden<LoadSessionMessagesRequest>("LoadSessionMessagesRequest", R"({"session_id":"s","workspace_root":"/w"})",
                                       R"({"session_id":""})"),
    golden<StateSnapshot>(
        "StateSnapshot",
        z(R"({"foreground_workspace":"/w",)"
          R"("workspaces":[{"path":"/w","name":"w","trusted":true,"active":true,"session_count":2,"current_session_id":"s1"}],)"
          R"("sessions":[{"id":"s1","workspace_path":"/w","title":"T","preview":"P","source":"gui","archived":true,)"
          R"("updated_at":"2026-03-04T05:06:07Z","running":true,"needs_attention":true,"message_count":4,)"
          R"("pending_prompts":1,"active":true}],)"
          R"("current_session":{"id":"s1","updated_at":"$Z","running":false,"needs_attention":false,)"
          R"("message_count":0,"pending_prompts":0,"active":false},)"
          R"("messages":[{"role":"user","content":"q","time":"$Z"}],)"
          R"("tasks":[{"id":"t","kind":"bash","status":"running","started_at":"2026-03-04T05:06:07.123456789Z",)"
          R"("updated_at":"$Z","ended_at":"$Z","label":"L","summary":"S","can_kill":true,"can_resume":true,)"
          R"("can_close":true,"workspace":"/w","metadata":{"pid":7}}],)"
          R"("agents":[{"id":"a","parent_agent_id":"p","role_id":"r","task":"do","status":"idle",)"
          R"("created_at":"$Z","updated_at":"$Z"}]})"),
        "{}"),
    golden<WorkspaceSnapshot>("WorkspaceSnapshot", "",
                              R"({"path":"","trusted":false,"active":false,"session_count":0})"),
    golden<SessionSnapshot>("SessionSnapshot", "",
                            z(R"({"id":"","updated_at":"$Z","running":false,"needs_attention":false,)"
                              R"("message_count":0,"pending_prompts":0,"active":false})")),
    golden<TaskSnapshot>(
        "TaskSnapshot", "",
        z(R"({"id":"","status":"","started_at":"$Z","updated_at":"$Z","ended_at":"$Z","can_kill":false})")),
    golden<Agent>("Agent", "", z(R"({"id":"","role_id":"","status":"","created_at":"$Z","updated_at":"$Z"})")),
    golden<Session>("Session",
                    R"({"id":"s","workspace_root":"/w","metadata":{"title":"T","rounds":3},)"
                    R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00-05:00"})",
                    z(R"({"id":"","created_at":"$Z","updated_at":"$Z"})")),
    golden<ModeSnapshot>("ModeSnapshot",
                         R"({"execution_mode":"plan","sandbox_mode":"read-only","reasoning_level":"high"})", "{}"),
    golden<ModelConfig>(
        "ModelConfig",
        R"({"label":"L","name":"n","api_base":"https://x","api_key_masked":"sk-***","model":"m","source":"user",)"
        R"("active":true,"supports_reasoning_effort":true,"reasoning_levels":["low","high"],"supports_vision":true,)"
        R"("supports_tools":true,"provider_id":"p","format":"openai","preset_id":"ps","context_window":128000,)"
        R"("edit_kind":"custom","can_edit":true,"can_delete":true})",
        R"({"name":"","active":false,"supports_reasoning_effort":false,"reasoning_levels":[],"supports_vision":false,)"
        R"("supports_tools":false,"can_edit":false,"can_delete":false})"),
    golden<ModelCatalogState>(
        "ModelCatalogState",
        R"({"providers":[{"id":"p","name":"P","website":"https://p","api_key_env":"P_KEY",)"
        R"("endpoints":[{"plan":"std","format":"openai","api_base":"https://api"}],"default_models":["m1"]}],)"
        R"("presets":[{"id":"x","name":"X","provider_id":"p","model_name":"m","plan":"std","format":"openai",)"
        R"("context_window":8192,"tags":["fast"],"description":"d","supports_reasoning_effort":true,)"
        R"("reasoning_levels":["low"],"supports_vision":true,"supports_image_generation":true,)"
        R"("supports_video_generation":true,"supports_speech_synthesis":true,"supports_tools":true,)"
        R"("plan_models":[{"model_id":"pm","label":"PM","context_window":4096,"supports_reasoning_effort":false,)"
        R"("supports_vision":true,"reasoning_levels":["x"]}]}],"allow_custom_provider":true,"allow_custom_model":true})",
        R"({"allow_custom_provider":false,"allow_custom_model":false})"),
    golden<ModelPresetOption>("ModelPresetOption", "",
                              R"({"id":"","supports_reasoning_effort":false,"supports_vision":false,)"
                              R"("supports_image_generation":false,"supports_video_generation":false,)"
                              R"("supports_speech_synthesis":false,"supports_tools":false})"),
    golden<PlanModel>("PlanModel", R"({"model_id":"m","supports_tools":false})", R"({"model_id":""})"),
    golden<ModelProviderOption>("ModelProviderOption", "", R"({"id":""})"),
    golden<ProviderEndpoint>("ProviderEndpoint", "", "{}"),
    golden<RemoteWorkspace>(
        "RemoteWorkspace",
        R"({"id":"r","kind":"git","platform":"github","repo_url":"https://g/o/r","owner":"o","repo":"r",)"
        R"("default_branch":"main","branch":"dev","account":"me","local_path":"/c","active":true,"exists":true,)"
        R"("last_used_at":"2026-05-06T07:08:09Z"})",
        z(R"({"id":"","active":false,"exists":false,"last_used_at":"$Z"})")),
    golden<RemoteRepoState>(
        "RemoteRepoState",
        R"({"mode":"remote","platform":"github","repo_url":"u","owner":"o","repo":"r","default_branch":"main",)"
        R"("working_branch":"w","local_path":"/c","account_login":"l","account_name":"n","updated_at":"2026-05-06T07:08:09Z"})",
        z(R"({"updated_at":"$Z"})")),
    golden<MCPServer>(
        "MCPServer",
        R"({"name":"fs","type":"stdio","target":"t","command":"mcp-fs","args":["--root","/"],"envs":{"A":"1","B":"2"},)"
        R"("base_url":"https://m","enabled":true,"auth":{"type":"bearer","token":"tok","headers":{"X":"y"},)"
        R"("headers_env":{"Y":"ENV"}},"approval_mode":"ask","tool_approval_override":{"read":"auto"}})",
        R"({"name":"","type":"","enabled":false})"),
    golden<MCPAuth>("MCPAuth", R"({"type":"none"})", R"({"type":""})"),
    golden<LSPServer>("LSPServer", R"({"language":"go","status":"running","command":"gopls"})",
                      R"({"language":"","status":""})"),
    golden<SkillInfo>(
        "SkillInfo",
        R"({"name":"s","description":"d","source":"user","argument_hint":"<x>","location":"l","base_dir":"/b",)"
        R"("allowed_tools":["read"],"allowed_tools_defined":true,"enabled":true,"active":true,)"
        R"("disable_model_invocation":true,"user_invocable":true,"user_invocable_defined":true})",
        R"({"name":"","allowed_tools_defined":false,"enabled":false,"active":false,"disable_model_invocation":false,)"
        R"("user_invocable":false,"user_invocable_defined":false})"),
    golden<PluginInfo>("PluginInfo", R"({"name":"p","description":"d","source":"s","command":"c","enabled":true})",
                       R"({"name":"","enabled":false})"),
    golden<Worktree>("Worktree", R"({"name":"n","path":"/p","branch":"b","head":"abc","active":true,"removable":true})",
                     R"({"name":"","path":"","active":false,"removable":false})"),
    golden<UsageSummary>(
        "UsageSummary",
        R"({"rounds":3,"input_tokens":0,"reply_tokens":20,"cached_input_tokens":5,"total_tokens":25,"cost_usd":0.125,)"
        R"("unknown_usage_rounds":1,"unknown_cost_rounds":2})",
        R"({"rounds":0,"unknown_usage_rounds":0,"unknown_cost_rounds":0})"),
    golden<CostItem>(
        "CostItem",
        R"({"time":"2026-01-01T00:00:00.000000001Z","model":"m","input_tokens":1,"reply_tokens":2,)"
        R"("cached_input_tokens":0,"total_tokens":3,"context_input_tokens":4,"cost_usd":0.5,"usage_known":true,)"
        R"("cost_known":true})",
        z(R"({"time":"$Z","usage_known":false,"cost_known":false})")),
    golden<VersionItem>("VersionItem", R"({"id":"v","file":"f","created_at":"2026-01-01T00:00:00Z","summary":"s"})",
                        z(R"({"id":"","created_at":"$Z"})")),
    golden<VersionIDRequest>("VersionIDRequest", R"({"id":"v"})", R"({"id":""})"),
    golden<Settings>(
        "Settings",
        R"({"plan_prompt_style":"brief","plan_bubble":"blue","auto_context":false,"desktop_notifications":true,)"
        R"("git_commit_reminder":false,"max_inject_kb":64,"watch_mode":"poll","watch_debounce_ms":250,)"
        R"("poll_interval_sec":5,"language":"zh","theme":"dark","trusted":false,"max_turn_tokens":1000,)"
        R"("max_session_tokens":9000,"mid_risk_confirm":true,"prompt_timeout_secs":0})",
        "{}"),
    golden<PermissionSnapshot>(
        "PermissionSnapshot",
        R"({"execution_mode":"auto","access_mode":"a","approval_mode":"ask","sandbox_mode":"read-only","allow_all":true,)"
        R"("allowed_categories":["fs"],"has_pending_diff":true,"pending_diff_path":"/d","last_authorization":"x",)"
        R"("last_authorization_at":"t","last_authorization_kind":"k","last_authorization_note":"n",)"
        R"("last_authorization_target":"g"})",
        R"({"allow_all":false,"has_pending_diff":false})"),
    golden<PlanSnapshot>(
        "PlanSnapshot",
        R"({"has_plan":true,"content":"c","workspace_current":"w","user_latest":"u","user_snapshot":"s",)"
        R"("updated_at":"2026-01-01T00:00:00Z"})",
        z(R"({"has_plan":false,"updated_at":"$Z"})")),
    golden<MemorySnapshot>(
        "MemorySnapshot",
        z(R"({"documents":[{"scope":"user","path":"/m","exists":true,"content":"  c  ","summary":"s",)"
          R"("updated_at":"2026-01-01T00:00:00Z"}],"projects":[{"key":"k","root":"/r","name":"n","documents":[]}]})"),
        "{}"),
    golden<ProjectMemorySummary>("ProjectMemorySummary", "", R"({"documents":[]})"),
    golden<MemoryDocument>("MemoryDocument", "", z(R"({"exists":false,"updated_at":"$Z"})")),
    golden<RollbackFileSnapshot>(
        "RollbackFileSnapshot",
        R"({"path":"path","existedBefore":true,"contentBase64":"contentBase64","contentHash":"contentHash","postHash":"postHash","unsupportedReason":"unsupportedReason"})",
        R"({"path":"","existedBefore":false})"),
    golden<PendingApprovalItem>(
        "PendingApprovalItem",
        R"({"approval_id":"approval_id","session_id":"session_id","turn_id":"turn_id","tool_name":"tool_name","reason":"reason","metadata":{"k":1}})",
        R"({"approval_id":"","session_id":"","turn_id":"","tool_name":"","reason":""})"),
    golden<PendingApprovalList>(
        "PendingApprovalList",
        R"({"approvals":[{"approval_id":"approval_id","session_id":"session_id","turn_id":"turn_id","tool_name":"tool_name","reason":"reason","metadata":{"k":1}}]})",
        R"({"approvals":[]})"),
    golden<CaptureEntry>(
        "CaptureEntry",
        R"({"id":"id","title":"title","content":"content","source_session_id":"source_session_id","source_message_id":"source_message_id","source_session_title":"source_session_title","workspace_path":"workspace_path","created_at":"created_at","updated_at":"updated_at"})",
        R"({})"),
    golden<PendingReview>("PendingReview", R"({"path":"path","diff":"diff","has_diff":true})", R"({"has_diff":false})"),
    golden<ContextStats>("ContextStats", R"({"message_count":2,"estimated":2})",
                         R"({"message_count":0,"estimated":0})"),
    golden<BrowserProfileRecord>("BrowserProfileRecord",
                                 R"({"name":"name","dir":"dir","created_at":2,"note":"note","headless":true})",
                                 R"({"name":"","dir":"","created_at":0})"),
    golden<BrowserCredentialsImportResult>("BrowserCredentialsImportResult",
                                           R"({"imported":2,"skipped":2,"total":2,"source":"source","dry_run":true})",
                                           R"({"imported":0,"skipped":0,"total":0,"source":"","dry_run":false})"),
    golden<TextResult>("TextResult", R"({"text":"text"})", R"({"text":""})"),
    golden<MessageResult>("MessageResult", R"({"message":"message"})", R"({"message":""})"),
    golden<CountResult>("CountResult", R"({"count":2})", R"({"count":0})"),
    golden<GitBranchesResult>("GitBranchesResult", R"({"current":"current","branches":["branches"]})", R"({})"),
    golden<GitChange>("GitChange", R"({"path":"path","state":"state","staged":true})",
                      R"({"path":"","state":"","staged":false})"),
    golden<GitSummaryResult>(
        "GitSummaryResult",
        R"({"branch":"branch","upstream":"upstream","ahead":2,"behind":2,"changes":[{"path":"path","state":"state","staged":true}]})",
        R"({"ahead":0,"behind":0})"),
    golden<GitRepoSummary>(
        "GitRepoSummary",
        R"({"root":"root","name":"name","primary":true,"summary":{"branch":"branch","upstream":"upstream","ahead":2,"behind":2,"changes":[{"path":"path","state":"state","staged":true}]}})",
        R"({"root":"","primary":false,"summary":{"ahead":0,"behind":0}})"),
    golden<GitReposResult>(
        "GitReposResult",
        R"({"repos":[{"root":"root","name":"name","primary":true,"summary":{"branch":"branch","upstream":"upstream","ahead":2,"behind":2,"changes":[{"path":"path","state":"state","staged":true}]}}]})",
        R"({})"),
    golden<GitCommitResult>("GitCommitResult", R"({"hash":"hash","branch":"branch"})", R"({})"),
    golden<GitPushResult>("GitPushResult", R"({"status":"status","branch":"branch","conflicts":["conflicts"]})",
                          R"({})"),
    golden<GitSuggestMessageResult>("GitSuggestMessageResult", R"({"message":"message"})", R"({})"),
    golden<ModelContextSnapshot>(
        "ModelContextSnapshot",
        R"({"workspace_root":"workspace_root","session_id":"session_id","global_default_name":"global_default_name","workspace_model_name":"workspace_model_name","session_model_name":"session_model_name","resolved_model_name":"resolved_model_name","resolved_scope":"resolved_scope"})",
        R"({})"),
    golden<ModelVerifyResponse>("ModelVerifyResponse", R"({"ok":true,"latency_ms":2,"message":"message"})",
                                R"({"ok":false,"latency_ms":0})"),
    golden<CurrentRemoteRepoResult>(
        "CurrentRemoteRepoResult",
        R"({"ok":true,"state":{"mode":"mode","platform":"platform","repo_url":"repo_url","owner":"owner","repo":"repo","default_branch":"default_branch","working_branch":"working_branch","local_path":"local_path","account_login":"account_login","account_name":"account_name","updated_at":"2026-01-02T03:04:05Z"}})",
        z(R"({"ok":false,"state":{"updated_at":"$Z"}})")),
    golden<PredictNextUserMessageResult>("PredictNextUserMessageResult", R"({"message":"message"})",
                                         R"({"message":""})"),
    golden<NetworkRecord>(
        "NetworkRecord",
        R"({"id":2,"started_at":"started_at","duration_ms":2,"method":"method","url":"url","streaming":true,"status":2,"error":"error","request_headers":[["a","b"]],"request_body":"request_body","response_body":"response_body","stream_blocks":2})",
        R"({"id":0,"started_at":"","duration_ms":0,"method":"","url":"","streaming":false,"request_headers":[],"request_body":"","response_body":""})"),
    golden<NetworkListResult>(
        "NetworkListResult",
        R"({"enabled":true,"records":[{"id":2,"started_at":"started_at","duration_ms":2,"method":"method","url":"url","streaming":true,"status":2,"error":"error","request_headers":[["a","b"]],"request_body":"request_body","response_body":"response_body","stream_blocks":2}]})",
        R"({"enabled":false,"records":[]})"),
    golden<NetworkClearResult>("NetworkClearResult", R"({"removed":2})", R"({"removed":0})"),
    golden<TodoItem>(
        "TodoItem",
        R"({"id":"id","content":"content","status":"status","priority":{"k":1},"updated_at":"2026-01-02T03:04:05Z"})",
        z(R"({"updated_at":"$Z"})")),
    golden<ThreadGoal>(
        "ThreadGoal",
        R"({"threadId":"threadId","goalId":"goalId","objective":"objective","status":"status","tokenBudget":2,"tokensUsed":2,"timeUsedSeconds":2,"createdAt":2,"updatedAt":2})",
        R"({"threadId":"","goalId":"","objective":"","status":"","tokensUsed":0,"timeUsedSeconds":0,"createdAt":0,"updatedAt":0})"),
    golden<GoalGetResponse>(
        "GoalGetResponse",
        R"({"goal":{"threadId":"threadId","goalId":"goalId","objective":"objective","status":"status","tokenBudget":2,"tokensUsed":2,"timeUsedSeconds":2,"createdAt":2,"updatedAt":2}})",
        R"({})"),
    golden<EventSubscribeRequest>(
        "EventSubscribeRequest",
        R"({"event_types":["event_types"],"session_id":"session_id","turn_id":"turn_id","agent_id":"agent_id","filter":{"k":1}})",
        R"({})"),
    golden<EventSubscribeResult>("EventSubscribeResult", R"({"id":"id","subscription_id":"subscription_id"})",
                                 R"({"id":"","subscription_id":""})"),
    golden<EventUnsubscribeRequest>("EventUnsubscribeRequest", R"({"id":"id"})", R"({"id":""})"),
    golden<CollaborationModeSettings>(
        "CollaborationModeSettings",
        R"({"model":"model","reasoning_effort":"reasoning_effort","developer_instructions":"developer_instructions"})",
        R"({})"),
    golden<CollaborationMode>(
        "CollaborationMode",
        R"({"mode":"mode","settings":{"model":"model","reasoning_effort":"reasoning_effort","developer_instructions":"developer_instructions"}})",
        R"({"mode":"","settings":{}})"),
    golden<StartTurnRequest>(
        "StartTurnRequest",
        R"({"session_id":"session_id","turn_id":"turn_id","input":"input","image_paths":["image_paths"],"attachments":[{"name":"name","path":"path","mime":"mime","kind":"kind"}],"options":{"k":1},"collaboration_mode":{"mode":"mode","settings":{"model":"model","reasoning_effort":"reasoning_effort","developer_instructions":"developer_instructions"}},"use_memory":true})",
        R"({"session_id":"","input":""})"),
    golden<Turn>(
        "Turn",
        R"({"id":"id","session_id":"session_id","status":"status","started_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"})",
        z(R"({"id":"","session_id":"","status":"","started_at":"$Z","updated_at":"$Z"})")),
    golden<TurnRef>("TurnRef", R"({"session_id":"session_id","turn_id":"turn_id"})",
                    R"({"session_id":"","turn_id":""})"),
    golden<StateSnapshotRequest>("StateSnapshotRequest", R"({"source":"source","include_archived":true})", R"({})"),
    golden<ListSessionsRequest>("ListSessionsRequest",
                                R"({"workspace_root":"workspace_root","source":"source","include_archived":true})",
                                R"({})"),
    golden<CreateSessionRequest>(
        "CreateSessionRequest",
        R"({"workspace_root":"workspace_root","title":"title","messages":[{"role":"","time":"0001-01-01T00:00:00Z"}],"metadata":{"k":1}})",
        R"({})"),
    golden<SessionRefRequest>("SessionRefRequest", R"({"session_id":"session_id","workspace_root":"workspace_root"})",
                              R"({"session_id":""})"),
    golden<RenameSessionRequest>("RenameSessionRequest",
                                 R"({"session_id":"session_id","workspace_root":"workspace_root","title":"title"})",
                                 R"({"session_id":"","title":""})"),
    golden<CurrentSessionRequest>("CurrentSessionRequest", R"({"workspace_root":"workspace_root"})", R"({})"),
    golden<ResolveForegroundWorkspaceRequest>("ResolveForegroundWorkspaceRequest", R"({"preferred":"preferred"})",
                                              R"({})"),
    golden<WorkspaceListRequest>("WorkspaceListRequest", R"({"source":"source"})", R"({})"),
    golden<WorkspacePathRequest>("WorkspacePathRequest", R"({"path":"path"})", R"({"path":""})"),
    golden<RememberWorkspaceRequest>("RememberWorkspaceRequest", R"({"path":"path","foreground":true})",
                                     R"({"path":""})"),
    golden<SetModeRequest>("SetModeRequest", R"({"mode":"mode"})", R"({"mode":""})"),
    golden<Ack>("Ack", R"({"ok":true})", R"({"ok":false})"),
};

// Records nested in a family's full form have only a zero form of their own.
std::vector<GoldenCase> withFullForm() {
  std::vector<GoldenCase> out;
  // Leaves out entries without a full text, which would otherwise have nothing to decode and fail
  // the round trip. Those records are still covered in full where they appear inside a larger one,
  // such as WorkspaceSnapshot within StateSnapshot.
  for (const auto& c : kCases)
    if (!c.full.empty()) out.push_back(c);
  return out;
}

// Turns the record's name into the last part of the test name, as in
// Records/FullGoldenTest.RoundTripsInMemberOrder/Attachment. GoogleTest requires these names to be
// unique within a suite and free of spaces and punctuation, so a record can have one entry in
// kCases.
auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Records, FullGoldenTest, ::testing::ValuesIn(withFullForm()), caseName);
// Takes the whole table, including the entries that have no full text.
INSTANTIATE_TEST_SUITE_P(Records, ZeroGoldenTest, ::testing::ValuesIn(kCases), caseName);

// Requests kyn-core only reads: every member set, then the zero request.
struct WrittenCase {
  const char* name;
  // What the encoder produced, followed by what it should have produced; zero and zeroJSON pair up
  // in the same way.
  std::string full;
  std::string fullJSON;
  std::string zero;
  std::string zeroJSON;
};

// Encodes both forms at once and keeps the results as text, so the struct needs no type parameter.
// Nothing is decoded: T has to be writable and default constructible, but needs no reader.
template <class T>
WrittenCase written(const char* name, const T& full, std::string fullJSON, std::string zeroJSON) {
  return {name, DumpJson(Encode(full)), std::move(fullJSON), DumpJson(Encode(T{})), std::move(zeroJSON)};
}

TEST(RecordsTest, RequestsAreWrittenInMemberOrderByTheirOmitRules) {
  // C++ makes designated initialisers follow the order of declaration, so a case can't set members
  // in another order than the struct has them; the text then shows whether the wire order is
  // right. The zero texts show which members are always sent. UpsertModelRequest keeps an empty
  // name, api_base and model but drops an empty api_key, and ApplyRollbackRequest sends
  // "rollbacks":[] where GitStageRequest leaves its empty paths out. Keys differ in style too: the
  // goal requests use sessionId, others session_id.
  const WrittenCase cases[] = {
      written("PendingApprovalListRequest",
              PendingApprovalListRequest{.SessionID = "session_id", .TurnID = "turn_id", .AgentID = "agent_id"},
              R"({"session_id":"session_id","turn_id":"turn_id","agent_id":"agent_id"})", R"({})"),
      written("ApprovalResponse",
              ApprovalResponse{
                  .ApprovalID = "approval_id", .Decision = "decision", .Reason = "reason", .Metadata = Json{{"k", 1}}},
              R"({"approval_id":"approval_id","decision":"decision","reason":"reason","metadata":{"k":1}})",
              R"({"approval_id":"","decision":""})"),
      written(
          "ApplyRollbackRequest",
          ApplyRollbackRequest{
              .WorkspaceRoot = "workspaceRoot",
              .Rollbacks = {TurnRollback{.UserMessageID = "userMessageId",
                                         .AssistantMessageID = "assistantMessageId",
                                         .WorkspacePath = "workspacePath",
                                         .CreatedAt = "createdAt",
                                         .Unsupported = true,
                                         .UnsupportedReason = "unsupportedReason",
                                         .Files = {RollbackFileSnapshot{.Path = "path",
                                                                        .ExistedBefore = true,
                                                                        .ContentBase64 = "contentBase64",
                                                                        .ContentHash = "contentHash",
                                                                        .PostHash = "postHash",
                                                                        .UnsupportedReason = "unsupportedReason"}}}}},
          R"({"workspaceRoot":"workspaceRoot","rollbacks":[{"userMessageId":"userMessageId","assistantMessageId":"assistantMessageId","workspacePath":"workspacePath","createdAt":"createdAt","unsupported":true,"unsupportedReason":"unsupportedReason","files":[{"path":"path","existedBefore":true,"contentBase64":"contentBase64","contentHash":"contentHash","postHash":"postHash","unsupportedReason":"unsupportedReason"}]}]})",
          R"({"rollbacks":[]})"),
      written("SaveMemoryRequest", SaveMemoryRequest{.Scope = "scope", .Content = "content"},
              R"({"scope":"scope","content":"content"})", R"({"content":""})"),
      written(
          "CaptureSaveRequest",
          CaptureSaveRequest{.ID = "id",
                             .Title = "title",
                             .Content = "content",
                             .SourceSessionID = "source_session_id",
                             .SourceMessageID = "source_message_id",
                             .SourceSessionTitle = "source_session_title",
                             .WorkspacePath = "workspace_path"},
          R"({"id":"id","title":"title","content":"content","source_session_id":"source_session_id","source_message_id":"source_message_id","source_session_title":"source_session_title","workspace_path":"workspace_path"})",
          R"({"title":"","content":""})"),
      written("CaptureDeleteRequest", CaptureDeleteRequest{.ID = "id"}, R"({"id":"id"})", R"({"id":""})"),
      written("BrowserControlTakeoverRequest",
              BrowserControlTakeoverRequest{.Reason = "reason", .Note = "note", .TimeoutMS = 2},
              R"({"reason":"reason","note":"note","timeout_ms":2})", R"({})"),
      written("BrowserControlResumeRequest", BrowserControlResumeRequest{.Result = "result"}, R"({"result":"result"})",
              R"({})"),
      written("BrowserUploadProvideRequest", BrowserUploadProvideRequest{.RequestID = "request_id", .Paths = {"paths"}},
              R"({"request_id":"request_id","paths":["paths"]})", R"({"request_id":""})"),
      written("BrowserFocusRequest", BrowserFocusRequest{.URL = "url", .Profile = "profile"},
              R"({"url":"url","profile":"profile"})", R"({})"),
      written("BrowserSetDefaultProfileRequest", BrowserSetDefaultProfileRequest{.Profile = "profile"},
              R"({"profile":"profile"})", R"({"profile":""})"),
      written("BrowserLiveStartRequest", BrowserLiveStartRequest{.MaxWidth = 2, .MaxHeight = 2, .Quality = 2},
              R"({"max_width":2,"max_height":2,"quality":2})", R"({})"),
      written(
          "BrowserInputRequest",
          BrowserInputRequest{.Kind = "kind",
                              .Action = "action",
                              .X = 0.5,
                              .Y = 0.5,
                              .Button = "button",
                              .ClickCount = 2,
                              .DeltaX = 0.5,
                              .DeltaY = 0.5,
                              .Key = "key",
                              .Code = "code",
                              .KeyCode = 2,
                              .Text = "text",
                              .Modifiers = 2,
                              .Value = "value",
                              .SelectionStart = 2,
                              .SelectionEnd = 2},
          R"({"kind":"kind","action":"action","x":0.5,"y":0.5,"button":"button","click_count":2,"delta_x":0.5,"delta_y":0.5,"key":"key","code":"code","key_code":2,"text":"text","modifiers":2,"value":"value","selection_start":2,"selection_end":2})",
          R"({"kind":"","x":0.0,"y":0.0,"delta_x":0.0,"delta_y":0.0,"key_code":0,"modifiers":0})"),
      written("BrowserCredentialsImportRequest",
              BrowserCredentialsImportRequest{
                  .Endpoint = "endpoint", .Profile = "profile", .Domains = {"domains"}, .DryRun = true},
              R"({"endpoint":"endpoint","profile":"profile","domains":["domains"],"dry_run":true})", R"({})"),
      written("RefineInputRequest", RefineInputRequest{.Draft = "draft"}, R"({"draft":"draft"})", R"({})"),
      written("UpsertMCPRequest", UpsertMCPRequest{.Name = "name", .Type = "type", .Target = "target", .Enabled = true},
              R"({"name":"name","type":"type","target":"target","enabled":true})", R"({"name":"","enabled":false})"),
      written("ImportMCPJSONRequest", ImportMCPJSONRequest{.Raw = "raw"}, R"({"raw":"raw"})", R"({"raw":""})"),
      written("MCPNameRequest", MCPNameRequest{.Name = "name"}, R"({"name":"name"})", R"({"name":""})"),
      written("SetMCPEnabledRequest", SetMCPEnabledRequest{.Name = "name", .Enabled = true},
              R"({"name":"name","enabled":true})", R"({"name":"","enabled":false})"),
      written("LSPLanguageRequest", LSPLanguageRequest{.Language = "language"}, R"({"language":"language"})", R"({})"),
      written("GitWorkspaceRequest", GitWorkspaceRequest{.WorkspaceRoot = "workspace_root"},
              R"({"workspace_root":"workspace_root"})", R"({})"),
      written("GitStageRequest",
              GitStageRequest{.WorkspaceRoot = "workspace_root", .Paths = {"paths"}, .All = true, .Unstage = true},
              R"({"workspace_root":"workspace_root","paths":["paths"],"all":true,"unstage":true})",
              R"({"all":false,"unstage":false})"),
      written("GitCommitRequest", GitCommitRequest{.WorkspaceRoot = "workspace_root", .Message = "message"},
              R"({"workspace_root":"workspace_root","message":"message"})", R"({})"),
      written("ModelContextRequest", ModelContextRequest{.WorkspaceRoot = "workspace_root", .SessionID = "session_id"},
              R"({"workspace_root":"workspace_root","session_id":"session_id"})", R"({})"),
      written("SetWorkspaceModelRequest",
              SetWorkspaceModelRequest{.WorkspaceRoot = "workspace_root", .ModelName = "model_name"},
              R"({"workspace_root":"workspace_root","model_name":"model_name"})",
              R"({"workspace_root":"","model_name":""})"),
      written("SetSessionModelRequest", SetSessionModelRequest{.SessionID = "session_id", .ModelName = "model_name"},
              R"({"session_id":"session_id","model_name":"model_name"})", R"({"session_id":"","model_name":""})"),
      written("UpsertModelRequest",
              UpsertModelRequest{.Name = "name", .APIBase = "api_base", .APIKey = "api_key", .Model = "model"},
              R"({"name":"name","api_base":"api_base","api_key":"api_key","model":"model"})",
              R"({"name":"","api_base":"","model":""})"),
      written(
          "ModelSaveRequest",
          ModelSaveRequest{.OriginalName = "original_name",
                           .Mode = "mode",
                           .ProviderID = "provider_id",
                           .PresetID = "preset_id",
                           .Name = "name",
                           .APIKey = "api_key",
                           .APIBase = "api_base",
                           .Model = "model",
                           .SupportsReasoningEffort = true,
                           .SupportsVision = true,
                           .SupportsTools = true},
          R"({"original_name":"original_name","mode":"mode","provider_id":"provider_id","preset_id":"preset_id","name":"name","api_key":"api_key","api_base":"api_base","model":"model","supports_reasoning_effort":true,"supports_vision":true,"supports_tools":true})",
          R"({"mode":"","name":""})"),
      written("ModelNameRequest", ModelNameRequest{.Name = "name"}, R"({"name":"name"})", R"({"name":""})"),
      written("RemoteWorkspaceRef", RemoteWorkspaceRef{.IDOrPath = "id_or_path"}, R"({"id_or_path":"id_or_path"})",
              R"({"id_or_path":""})"),
      written("PredictNextUserMessageRequest", PredictNextUserMessageRequest{.Draft = "draft"}, R"({"draft":"draft"})",
              R"({})"),
      written("NetworkListRequest", NetworkListRequest{.Limit = 2}, R"({"limit":2})", R"({"limit":0})"),
      written("TaskIDRequest", TaskIDRequest{.TaskID = "task_id"}, R"({"task_id":"task_id"})", R"({"task_id":""})"),
      written("SetSandboxPolicyRequest",
              SetSandboxPolicyRequest{.SessionID = "session_id", .Policy = sandbox::Policy{.Mode = "read-only"}},
              R"({"session_id":"session_id","policy":{"mode":"read-only"}})", R"({"policy":{"mode":""}})"),
      written("DeriveSandboxPolicyRequest",
              DeriveSandboxPolicyRequest{.Mode = "mode", .WorkspaceRoot = "workspace_root"},
              R"({"mode":"mode","workspace_root":"workspace_root"})", R"({"mode":""})"),
      written("EnterFullAccessRequest", EnterFullAccessRequest{.WorkspaceRoot = "workspace_root"},
              R"({"workspace_root":"workspace_root"})", R"({})"),
      written("GoalSetRequest", GoalSetRequest{.SessionID = "sessionId", .Objective = "objective", .TokenBudget = 2},
              R"({"sessionId":"sessionId","objective":"objective","tokenBudget":2})",
              R"({"sessionId":"","objective":""})"),
      written("GoalRefRequest", GoalRefRequest{.SessionID = "sessionId"}, R"({"sessionId":"sessionId"})",
              R"({"sessionId":""})"),
  };
  for (const auto& c : cases) {
    // Adds the record's name to a failure message. With EXPECT the loop goes on after a mismatch,
    // so one run lists each request that changed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.full, c.fullJSON);
    EXPECT_EQ(c.zero, c.zeroJSON);
  }
}

TEST(RecordsTest, StateSnapshotWithoutCurrentSessionHasNone) {
  // Both sessions have the id "a" and both must remain: the reader keeps list entries as they come
  // and doesn't merge them by id.
  auto s = Decode<StateSnapshot>(*ParseJson(R"({"sessions":[{"id":"a"},{"id":"a"}]})"));
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->CurrentSession.has_value());
  ASSERT_EQ(s->Sessions.size(), 2u);
  // An empty object is enough to make the optional member present, holding a session at its zero
  // values. Absence and an empty session are therefore two different states, and a caller has to
  // test has_value() rather than look for an empty id.
  auto withCurrent = Decode<StateSnapshot>(*ParseJson(R"({"current_session":{}})"));
  ASSERT_TRUE(withCurrent.has_value());
  EXPECT_TRUE(withCurrent->CurrentSession.has_value());
}

// These settings have three states: unset, false and true. A reader that filled in false for a
// missing member would turn "not chosen" into "switched off", and the next save would write that
// down.
TEST(RecordsTest, SettingsTriStateAbsentIsUnsetNotFalse) {
  auto s = Decode<Settings>(*ParseJson(R"({"trusted":false,"language":"en"})"));
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->AutoContext.has_value());
  EXPECT_FALSE(s->DesktopNotifications.has_value());
  EXPECT_FALSE(s->GitCommitReminder.has_value());
  EXPECT_FALSE(s->PromptTimeoutSecs.has_value());
  // The false given in the text must arrive as a set value. has_value() is asserted first because
  // reading an empty optional is undefined behaviour.
  ASSERT_TRUE(s->Trusted.has_value());
  EXPECT_FALSE(*s->Trusted);
  // null counts as unset too
  auto n = Decode<Settings>(*ParseJson(R"({"auto_context":null})"));
  ASSERT_TRUE(n.has_value());
  // So null can't be used to send false; a member has to hold a real boolean to count as set.
  EXPECT_FALSE(n->AutoContext.has_value());
}

TEST(RecordsTest, MCPServerWithoutAuthHasNoCredentials) {
  auto s = Decode<MCPServer>(*ParseJson(R"({"name":"x","type":"http","enabled":true})"));
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->Auth.has_value());
  // Encoding must not invent the member either: a default auth record would show up as
  // "auth":{"type":""}, as the zero form of MCPAuth in the table shows.
  EXPECT_EQ(DumpJson(Encode(*s)), R"({"name":"x","type":"http","enabled":true})");
}

TEST(RecordsTest, SessionMessageWithoutChangeSetOrRollbackWritesNeither) {
  SessionMessage m;
  m.Role = "user";
  m.Metadata = Json::object();  // empty object counts as absent
  auto j = Encode(m);
  EXPECT_FALSE(j.contains("changeSet"));
  EXPECT_FALSE(j.contains("rollback"));
  EXPECT_FALSE(j.contains("metadata"));
  // Unlike the members above, the time has no absent form: a message that was never given one is
  // still written with the year 1 text.
  EXPECT_EQ(j["time"], kZeroTime);
}

TEST(RecordsTest, SaveRequestMovedIntoJSONIsTheSameAsCopied) {
  // The texts range from an empty request to one that uses each kind of nested member. The last
  // has metadata in three shapes: filled, an empty object, which is left out when written, and one
  // whose members are empty, which is kept. Moving and copying have to agree on all of them.
  const std::vector<std::string> requests = {
      "{}",
      z(R"({"session_id":"s","messages":[{"role":"user","time":"$Z"}]})"),
      z(R"({"workspace_root":"/w","messages":[)"
        R"({"role":"assistant","type":"text","content":"你好","time":"2026-01-02T03:04:05.5+08:00",)"
        R"("image_paths":["/a.png"],"metadata":{"turn_id":"t1","kyn_gui":{"id":"m","runtimeEvents":[{"id":"e"}]}},)"
        R"("changeSet":{"id":"c1","additions":3,"deletions":1,"truncated":false},)"
        R"("rollback":{"userMessageId":"u","unsupported":false}},)"
        R"({"role":"tool","content":"out","time":"$Z","metadata":{}},)"
        R"({"role":"user","time":"$Z","metadata":{"empty":{},"list":[]}}]})"),
  };
  for (const auto& text : requests) {
    auto parsed = ParseJson(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    auto request = Decode<SaveSessionMessagesRequest>(*parsed);
    ASSERT_TRUE(request.has_value()) << text;
    // The copying encoder must run first. EncodeConsuming takes the request as an rvalue and moves
    // texts and metadata out of it, so the request has no dependable content afterwards.
    std::string copied = DumpJson(Encode(*request));
    EXPECT_EQ(DumpJson(EncodeConsuming(std::move(*request))), copied) << text;
  }
}

// A chat message's items carry its "kyn_gui" by reference: written in its place, as if
// each had its own copy.
SaveSessionMessagesRequest sharingRequest() {
  // The extra pair of braces makes runtimeEvents a list with one object in it, written as
  // "runtimeEvents":[{"id":"e"}]. The value is const since several messages point at it, so none
  // of them may change it.
  auto gui = std::make_shared<const Json>(Json{{"kyn_gui", {{"id", "m"}, {"runtimeEvents", {{{"id", "e"}}}}}}});
  // Shared by the three assistant messages as well, and written out in full for each of them.
  auto cs = std::make_shared<MessageChangeSet>(MessageChangeSet{.ID = "c1", .Additions = 3});
  // Makes a message with metadata of its own plus the shared part. In own, a null "kyn_gui" is a
  // placeholder: it marks the position at which the shared value is written. The quote and the
  // line break in the content need escaping, and the other characters are not ASCII, so text
  // handling is tested along the way.
  auto item = [&](Json own) {
    SessionMessage m;
    m.Role = m.Type = "assistant";
    m.Content = "内容 \"q\"\n";
    m.Metadata = std::move(own);
    m.SharedMetadata = gui;
    m.ChangeSet = cs;
    return m;
  };
  SaveSessionMessagesRequest r{.SessionID = "s", .WorkspaceRoot = "/w"};
  // The placeholder stands between two other members, so appending the shared value at the end
  // would give the wrong order.
  r.Messages.push_back(item({{"item_id", "a"}, {"kyn_gui", nullptr}, {"kind", "reasoning"}}));
  // Here the placeholder comes last, and the same shared value is needed a second time. If the
  // first message had moved it away, this one would be written without it.
  r.Messages.push_back(item({{"item_id", "b"}, {"turn_id", "t"}, {"kyn_gui", nullptr}}));
  // A null member the shared values do not name stays null; a member with a value of its
  // own keeps it.
  r.Messages.push_back(item({{"item_id", "c"}, {"absent", nullptr}, {"kyn_gui", "own"}}));
  SessionMessage plain;
  plain.Role = "user";
  plain.Content = "x";
  // No shared part at all, next to messages that have one. The empty object and list inside the
  // metadata must be written, even though metadata that is itself empty is dropped.
  plain.Metadata = {{"empty", Json::object()}, {"list", Json::array()}};
  r.Messages.push_back(plain);
  return r;
}

TEST(RecordsTest, SharedMetadataIsWrittenInPlaceCopiedOrMoved) {
  // The expected text holds the shared value twice, for items a and b. Item c shows the two
  // exceptions: "absent" stays null because the shared object has no such key, and "kyn_gui" keeps
  // "own" because a value that is not null wins over the shared one.
  const std::string want =
      z(R"({"session_id":"s","workspace_root":"/w","messages":[)"
        R"({"role":"assistant","type":"assistant","content":"内容 \"q\"\n","time":"$Z",)"
        R"("metadata":{"item_id":"a","kyn_gui":{"id":"m","runtimeEvents":[{"id":"e"}]},"kind":"reasoning"},)"
        R"("changeSet":{"id":"c1","additions":3,"deletions":0,"truncated":false}},)"
        R"({"role":"assistant","type":"assistant","content":"内容 \"q\"\n","time":"$Z",)"
        R"("metadata":{"item_id":"b","turn_id":"t","kyn_gui":{"id":"m","runtimeEvents":[{"id":"e"}]}},)"
        R"("changeSet":{"id":"c1","additions":3,"deletions":0,"truncated":false}},)"
        R"({"role":"assistant","type":"assistant","content":"内容 \"q\"\n","time":"$Z",)"
        R"("metadata":{"item_id":"c","absent":null,"kyn_gui":"own"},)"
        R"("changeSet":{"id":"c1","additions":3,"deletions":0,"truncated":false}},)"
        R"({"role":"user","content":"x","time":"$Z","metadata":{"empty":{},"list":[]}}]})");
  EXPECT_EQ(DumpJson(Encode(sharingRequest())), want);
  // A new request is built for each encoder, as this one uses up what it is given.
  EXPECT_EQ(DumpJson(EncodeConsuming(sharingRequest())), want);

  // The shared value itself is never written into.
  auto r = sharingRequest();
  // An extra reference that keeps the shared value alive after the request has been moved from, so
  // that it can still be read below.
  auto gui = r.Messages[0].SharedMetadata;
  // A deep copy, not a second pointer. Comparing the value with itself would succeed even if it
  // had been emptied.
  const Json before = *gui;
  (void)EncodeConsuming(std::move(r));
  EXPECT_EQ(*gui, before);
}

TEST(RecordsTest, SharedAndInlineMetadataCompareAsWritten) {
  auto shared = std::make_shared<const Json>(Json{{"kyn_gui", {{"id", "m"}}}});
  // This message holds item_id itself and has a null placeholder for the shared kyn_gui. The one
  // after it has the same value directly in its metadata. Both are written as the same text, which
  // is why they must compare equal although their members differ.
  SessionMessage viaShared;
  viaShared.Role = "assistant";
  viaShared.Metadata = {{"item_id", "a"}, {"kyn_gui", nullptr}};
  viaShared.SharedMetadata = shared;
  SessionMessage inlined;
  inlined.Role = "assistant";
  inlined.Metadata = {{"item_id", "a"}, {"kyn_gui", {{"id", "m"}}}};
  EXPECT_EQ(viaShared, inlined);
  // Finds the shared value through the placeholder. A name found in neither part gives null and
  // not an error, as the next line shows.
  EXPECT_EQ(MetadataMember(viaShared.Metadata, viaShared.SharedMetadata, "kyn_gui"), (Json{{"id", "m"}}));
  EXPECT_TRUE(MetadataMember(viaShared.Metadata, viaShared.SharedMetadata, "other").is_null());
  // Gives the metadata with the placeholder replaced, which is the form that the other message
  // holds directly.
  EXPECT_EQ(ResolvedMetadata(viaShared.Metadata, viaShared.SharedMetadata), inlined.Metadata);

  SessionMessage other = inlined;
  // Changes a value two levels down. If equality stopped at the keys, or at whether a shared part
  // exists, this difference would be missed.
  other.Metadata["kyn_gui"]["id"] = "n";
  EXPECT_NE(viaShared, other);
  SessionMessage reordered;
  reordered.Role = "assistant";
  // The same members in the other order. The written text would differ, so equality has to see it.
  reordered.Metadata = {{"kyn_gui", {{"id", "m"}}}, {"item_id", "a"}};
  EXPECT_NE(viaShared, reordered) << "the order is written too";
  SessionMessage nullOwn = viaShared;
  // Without the shared part, the null is an ordinary null that would be written as such. The own
  // metadata of the two messages is identical here, so comparing that part alone would wrongly
  // find them equal.
  nullOwn.SharedMetadata = nullptr;
  EXPECT_NE(viaShared, nullOwn);
}

// A message frees its metadata itself: what it holds must survive copies and moves of the
// message, trees of any depth must free, and shared values are never freed by a holder.
TEST(RecordsTest, MessagesKeepTheirMetadataThroughCopiesAndFreeAnyDepth) {
  // When a std::vector grows, it moves its elements only if the move constructor can't throw, and
  // copies them if it might and they can be copied. Losing noexcept would compile without this
  // check and turn each regrowth into a copy of the transcript.
  static_assert(std::is_nothrow_move_constructible_v<SessionMessage>, "vectors of messages must move them");
  Json nested = {{"k", "v"}, {"n", -1}};
  // Wraps the value forty times, in an array when i is even and in an object when it is odd. For i
  // = 0 this gives [{"k":"v","n":-1},1], for i = 1 {"o":[...],"s":"x"}. Each level has a second
  // element, so freeing the tree has to deal with siblings as well as depth.
  for (int i = 0; i < 40; ++i) nested = i % 2 ? Json{{"o", std::move(nested)}, {"s", "x"}} : Json::array({nested, 1});
  auto shared = std::make_shared<const Json>(Json{{"kyn_gui", {{"id", "m"}}}});
  SessionMessage m;
  m.Role = "assistant";
  m.Metadata = {{"nested", nested}, {"kyn_gui", nullptr}, {"list", {"a", {{"b", {}}}}}};
  m.SharedMetadata = shared;
  // Taken before any copy or move, as the reference for the copies checked below.
  const std::string written = DumpJson(Encode(m));

  SessionMessage copy = m;
  std::vector<SessionMessage> list;
  for (int i = 0; i < 9; ++i) list.push_back(m);  // regrowth moves the earlier ones
  SessionMessage assigned;
  // Copy assignment to an existing message, a different path from the copy constructor used for
  // copy above.
  assigned = list.back();
  { SessionMessage moved = std::move(m); }
  // Removing five of the nine moves the last four forward by assignment, onto messages that
  // already own metadata. The old trees have to be released and the new ones taken over without
  // either being freed twice.
  list.erase(list.begin(), list.begin() + 5);
  // Looks at a copy of m made before it was moved from and destroyed, at an assigned one, and at
  // both ends of the shortened list. A copy that shared its tree with m, instead of having its
  // own, would now be reading freed memory.
  for (const auto* kept : {&copy, &assigned, &list.front(), &list.back()}) EXPECT_EQ(DumpJson(Encode(*kept)), written);
  list.clear();
  // Four list entries have just been destroyed, along with the moved message, and each had a
  // reference to this value. It must be intact, as shared still owns it.
  EXPECT_EQ(*shared, (Json{{"kyn_gui", {{"id", "m"}}}}));

  // Far deeper than a call stack could free by recursion.
  SessionMessage deep;
  deep.Metadata = Json::object();
  // Indexing with a new key inserts a null member, and at points to it. From here on, at is the
  // innermost value, which the loop fills in.
  Json* at = &deep.Metadata["d"];
  // Adds 200000 levels by turning the innermost null into an array or an object and stepping into
  // its new child. Earlier levels get no further elements, so the pointer stays valid. Nothing is
  // asserted afterwards: the check is that deep can be destroyed at the end of the test without
  // exhausting the stack.
  for (int i = 0; i < 200000; ++i) {
    *at = i % 2 ? Json::object() : Json::array();
    at = i % 2 ? &(*at)["k"] : &at->emplace_back();
  }
}

// Draws the line between what a reader forgives and what it refuses. Inside a record, a bad member
// costs that member alone. The outermost value must have the right shape, or the caller gets an
// error instead of a record full of zero values.
TEST(RecordsTest, DecodingIsLenientAboutMembersButNotAboutTheResultShape) {
  // Unknown members ignored; null and mistyped members leave zero values.
  auto w = Decode<WorkspaceSnapshot>(
      *ParseJson(R"({"path":"/w","extra":1,"name":null,"session_count":"7","trusted":true,"updated":"x"})"));
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->Path, "/w");
  EXPECT_EQ(w->Name, "");
  // The text "7" is not converted to a number; a member of the wrong type is left at its default.
  EXPECT_EQ(w->SessionCount, 0);
  // Comes after the bad members in the text and must still be read, so one mistyped member doesn't
  // stop the rest.
  EXPECT_TRUE(w->Trusted);
  // A time that is not RFC 3339 stays zero rather than failing the record.
  auto a = Decode<Agent>(*ParseJson(R"({"id":"a","created_at":"yesterday"})"));
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->CreatedAt.IsZero());

  // An array can't stand for a record. Null can, as the next line shows: it gives a record with
  // its default values.
  EXPECT_FALSE(Decode<Agent>(*ParseJson(R"([1,2])")).has_value());
  EXPECT_TRUE(Decode<Agent>(Json()).has_value());
  auto list = DecodeList<Agent>(*ParseJson(R"([{"id":"a"},{"id":"b"}])"));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].ID, "b");
  EXPECT_FALSE(DecodeList<Agent>(*ParseJson(R"({"id":"a"})")).has_value());
  // In a top-level list, an element that is not an object fails the whole list. A list nested in a
  // record is treated differently: there 7 and null become zero records, as a case of the next
  // test shows.
  EXPECT_FALSE(DecodeList<Agent>(*ParseJson(R"(["a"])")).has_value());
}

// Nested records, free-form objects, lists and times of the wrong type are skipped, not
// read as empty ones: the record reads back as if they were absent.
TEST(RecordsTest, MistypedNestedMembersAreSkipped) {
  struct Case {
    const char* name;
    // Reuses roundTrip, so what the reader kept is seen through what the writer puts out. A
    // mistyped member that left a trace would appear in the result.
    std::function<std::string(const std::string&)> roundTrip;
    const char* json;
    std::string want;
  };
  // The wanted text depends on how the member is declared. An optional record such as auth
  // disappears, while the summary of GitRepoSummary is always there and falls back to its zero
  // form. A list of the wrong type reads as empty, so records gives [] where it is always written.
  // In "sessions":[7,null] the list itself is fine, so its length is kept and both elements become
  // zero sessions.
  const Case cases[] = {
      {"optional record", roundTrip<MCPServer>, R"({"name":"fs","auth":"token"})",
       R"({"name":"fs","type":"","enabled":false})"},
      {"optional record in a list", roundTrip<StateSnapshot>, R"({"current_session":[],"sessions":[7,null]})",
       z(R"({"sessions":[{"id":"","updated_at":"$Z","running":false,"needs_attention":false,"message_count":0,)"
         R"("pending_prompts":0,"active":false},{"id":"","updated_at":"$Z","running":false,"needs_attention":false,)"
         R"("message_count":0,"pending_prompts":0,"active":false}]})")},
      {"record", roundTrip<GitRepoSummary>, R"({"root":"r","summary":"main"})",
       R"({"root":"r","primary":false,"summary":{"ahead":0,"behind":0}})"},
      {"list", roundTrip<NetworkListResult>, R"({"enabled":true,"records":{}})", R"({"enabled":true,"records":[]})"},
      {"record with a time", roundTrip<CurrentRemoteRepoResult>, R"({"ok":true,"state":1})",
       z(R"({"ok":true,"state":{"updated_at":"$Z"}})")},
      {"free-form object", roundTrip<Session>, R"({"id":"s","metadata":["x"],"created_at":5})",
       z(R"({"id":"s","created_at":"$Z","updated_at":"$Z"})")},
      {"empty free-form object", roundTrip<TaskSnapshot>, R"({"id":"t","metadata":{}})",
       z(R"({"id":"t","status":"","started_at":"$Z","updated_at":"$Z","ended_at":"$Z","can_kill":false})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.roundTrip(c.json), c.want);
  }
}

TEST(RecordsTest, TimesKeepTheirOffsetAndFraction) {
  auto v = Decode<VersionItem>(*ParseJson(R"({"id":"v","created_at":"2026-01-02T03:04:05.25+02:00"})"));
  ASSERT_TRUE(v.has_value());
  // 03:04:05 at +02:00 is 01:04:05 UTC on 2 January 2026. Midnight UTC that day is 1767312000, and
  // 1 h 4 min 5 s adds 3845. The quarter second is not part of whole Unix seconds.
  EXPECT_EQ(v->CreatedAt.Unix(), 1767315845);
  // Reading must not convert the time to UTC. That would be the same instant but another text,
  // 01:04:05.25Z, and a record that was loaded and saved would change without being edited.
  EXPECT_EQ(Encode(*v)["created_at"], "2026-01-02T03:04:05.25+02:00");
}

}  // namespace
}  // namespace kyn::coreapi
