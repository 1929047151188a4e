/*
 * Answers the fake core's requests from state held in memory and plays each turn on a thread of
 * its own. A request enters through Handle, which holds mu_ while handleLocked, and after it the
 * features, look for an answer, and which then saves the state if the method changed it. A turn
 * start goes through beginTurnLocked to streamTurn, which sends its progress through event and
 * closes by writing the reply into the session. The request side and the turn threads meet in
 * approvals_, interrupted_ and stopping_: a change to one of these under mu_ must be followed by a
 * notify on cv_, or a waiting turn sleeps on. Methods ending in Locked expect the caller to hold
 * mu_.
 */
#include "tests/fakecore/fake_demo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

#include "base/files.h"
#include "base/mutex.h"
#include "base/utf8.h"

namespace kyn::fakecore {
namespace {

Json ok(Json result) {
  return Json{{"result", std::move(result)}};
}
// The data object is added only when a reason is given, so a plain parameter error carries just
// its code and message.
Json fail(int code, const std::string& message, const std::string& reason = "") {
  Json e = {{"code", code}, {"message", message}};
  if (!reason.empty()) e["data"] = {{"error_category", "not_found"}, {"reason", reason}};
  return Json{{"error", e}};
}

// Builds a UTC time with milliseconds: strftime writes the part down to the seconds, and the
// fraction is appended at the offset it returned. The division cuts rather than rounds, so 5999999
// ns becomes ".005Z".
std::string systemNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  gmtime_r(&ts.tv_sec, &t);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &t);
  snprintf(buf + n, sizeof buf - n, ".%03ldZ", ts.tv_nsec / 1000000);
  return buf;
}

// An environment variable that is set but empty counts as unset. When the current folder can't be
// read either, the root folder is used, so the result is not empty.
std::string defaultWorkspace() {
  if (const char* w = std::getenv("KYN_WORKSPACE_ROOT"); w && *w) return w;
  char buf[4096];
  if (::getcwd(buf, sizeof buf)) return buf;
  return "/";
}

// What kyn-core tells about itself at start-up, for the diagnostics bundle.
Json startupDiagnostics() {
  char self[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. A failure
  // gives -1 and leaves the path empty.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string binary = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  const char* store = std::getenv("KYN_CORE_STORE_DIR");
  utsname u{};
  std::string arch = ::uname(&u) == 0 ? u.machine : "";
  // uname's machine names are mapped to the other common spelling of the same architecture; other
  // names pass through unchanged.
  if (arch == "x86_64") arch = "amd64";
  if (arch == "aarch64") arch = "arm64";
  return {{"binary_path", binary},
          {"manifest_version", "0.0.0-demo"},
          {"protocol_version", "1"},
          {"store_dir", store ? store : ""},
          {"sandbox_backend", "none"},
          {"migration_marker", ""},
          {"os", "linux"},
          {"arch", arch}};
}

// An empty result means there is nowhere to save; loadState and saveStateLocked then return at
// once and the state lives in memory only.
std::string defaultStateFile() {
  const char* store = std::getenv("KYN_CORE_STORE_DIR");
  return store && *store ? std::string(store) + "/fake-demo.json" : std::string();
}

// Methods whose success changes what a restart must find.
bool changesState(const std::string& method) {
  // Handle saves after these methods when their answer holds a result. A turn is saved a second
  // time by streamTurn when it ends, because its reply comes long after the answer to the request.
  static const std::set<std::string> methods = {"session/create", "session/set_current", "session/rename",
                                                "session/delete", "session/set_meta",    "session/messages/save",
                                                "turn/start",     "turn/resume",         "workspace/add",
                                                "workspace/use",  "workspace/remember",  "workspace/remove"};
  return methods.contains(method);
}

// Rough figures of what every request carries besides the messages; a token is
// about four bytes.
constexpr int64_t kSystemPromptTokens = 900;
constexpr int64_t kToolTokens = 300;
// Rounds up, so text that isn't empty costs at least one token: 0 bytes give 0, 1 byte gives
// (1+3)/4 = 1, 5 bytes give 2. It counts bytes, so a Chinese character of three bytes weighs more
// than a Latin letter.
int64_t tokensOf(const std::string& text) {
  return static_cast<int64_t>(text.size() + 3) / 4;
}

// Splits at runs of whitespace and drops them, so an echo joined with single spaces turns "a  b"
// into "a b". Text made of whitespace alone gives no words.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

// The order matters: the workspace and the clock must be settled before the welcome session uses
// them, and the state file before loadState reads it. No turn thread exists yet, so the guarded
// members are filled without taking mu_.
DemoRuntime::DemoRuntime(Sender send, DemoOptions options) : send_(std::move(send)), opts_(std::move(options)) {
  if (opts_.workspace.empty()) opts_.workspace = defaultWorkspace();
  if (!opts_.now) opts_.now = systemNow;
  if (opts_.stateFile.empty()) opts_.stateFile = defaultStateFile();
  // The variable can only switch recording on; a value other than "1" leaves the option as the
  // caller set it.
  if (const char* inspect = std::getenv("KYN_NETWORK_INSPECT"); inspect && std::string(inspect) == "1")
    opts_.recordTraffic = true;
  if (const char* pace = std::getenv("KYN_CORE_FAKE_PACE_FILE"); opts_.paceFile.empty() && pace) opts_.paceFile = pace;
  Session welcome;
  welcome.id = "demo-session-1";
  welcome.workspace = opts_.workspace;
  welcome.title = "欢迎使用 KYN Agent";
  welcome.createdAt = welcome.updatedAt = now();
  welcome.messages.push_back({{"role", "assistant"},
                              {"content", "这是演示模式：kyn-core-fake 会把你的话逐词回显。"},
                              {"time", welcome.createdAt}});
  sessions_[welcome.id] = welcome;
  order_.push_back(welcome.id);
  current_ = welcome.id;
  // Matches the number in the welcome session's id, so the next id drawn from the counter is 2.
  nextID_ = 1;
  workspaces_ = {opts_.workspace};
  // Replaces the welcome session when a usable state file exists; otherwise the welcome session
  // stays.
  loadState();
  // Runs after loadState so that the default workspace is in the foreground at start, whatever
  // workspaces the file brought in.
  useWorkspaceLocked(opts_.workspace);
  // Features run under mu_, so their events take the next id without locking again.
  featureCtx_.now = [this] { return now(); };
  featureCtx_.nextID = [this]() KYN_REQUIRES(mu_) { return ++nextID_; };
  // Sends while mu_ is held, because features are called from Handle. The member function event
  // takes mu_ itself and so can't be used here.
  featureCtx_.event = [this](const std::string& type, const std::string& sessionID, Json payload) KYN_REQUIRES(mu_) {
    send_(Json{{"method", "event"},
               {"params",
                {{"version", "1"},
                 {"event_id", "demo-ev-" + std::to_string(++nextID_)},
                 {"event_type", type},
                 {"session_id", sessionID},
                 {"turn_id", ""},
                 {"timestamp", now()},
                 {"source", "kyn-core-fake"},
                 {"payload", std::move(payload)}}}});
  };
}

void DemoRuntime::loadState() {
  if (opts_.stateFile.empty()) return;
  auto bytes = ReadFile(opts_.stateFile);
  if (!bytes) return;  // first run
  // Parsing without exceptions gives a discarded value for broken text. That isn't an object, so
  // the check below returns before anything is cleared and a damaged file leaves the starting
  // state as it was.
  Json state = Json::parse(*bytes, nullptr, false);
  if (!state.is_object() || !state["sessions"].is_array()) return;
  sessions_.clear();
  order_.clear();
  for (const auto& j : state["sessions"]) {
    // The running flag is not read, so a restored session is idle: the thread that played its turn
    // ended with the earlier process.
    Session s;
    s.id = j.value("id", "");
    if (s.id.empty()) continue;
    s.workspace = j.value("workspace", opts_.workspace);
    s.title = j.value("title", "");
    s.createdAt = j.value("created_at", "");
    s.updatedAt = j.value("updated_at", "");
    s.archived = j.value("archived", false);
    if (j.contains("messages") && j["messages"].is_array()) s.messages = j["messages"];
    order_.push_back(s.id);
    sessions_[s.id] = std::move(s);
  }
  // Files without a current session fall back to the first in order_, which is the newest, or to
  // none when the list is empty.
  current_ = state.value("current", order_.empty() ? "" : order_.front());
  // Carrying the counter on keeps a newly created session from getting the id of a loaded one.
  nextID_ = state.value("next_id", 1);
  if (state.contains("workspaces") && state["workspaces"].is_array())
    for (const auto& w : state["workspaces"])
      if (w.is_string()) rememberWorkspaceLocked(w.get<std::string>());
}

// Keeps the list free of duplicates and in the order of first use; using a workspace again doesn't
// move it.
void DemoRuntime::rememberWorkspaceLocked(const std::string& path) {
  if (!path.empty() && std::find(workspaces_.begin(), workspaces_.end(), path) == workspaces_.end())
    workspaces_.push_back(path);
}

// Sets foreground_ and the features' workspace together. Change the foreground only through here,
// or features would go on working in the previous folder.
void DemoRuntime::useWorkspaceLocked(const std::string& path) {
  rememberWorkspaceLocked(path);
  foreground_ = path;
  featureCtx_.workspace = path;
}

// Writes the whole state anew each time, with the sessions in the sequence of order_ so that
// loadState restores newest first. at() relies on each id in order_ having its entry in sessions_,
// so creating and deleting must update both.
void DemoRuntime::saveStateLocked() const {
  if (opts_.stateFile.empty()) return;
  Json list = Json::array();
  for (const auto& id : order_) {
    const Session& s = sessions_.at(id);
    list.push_back({{"id", s.id},
                    {"workspace", s.workspace},
                    {"title", s.title},
                    {"created_at", s.createdAt},
                    {"updated_at", s.updatedAt},
                    {"archived", s.archived},
                    {"messages", s.messages}});
  }
  Json state = {{"sessions", list}, {"current", current_}, {"next_id", nextID_}, {"workspaces", workspaces_}};
  // Like a real kyn-core, the store folder is made on first use.
  if (auto slash = opts_.stateFile.rfind('/'); slash != std::string::npos && slash > 0)
    (void)MakeDirs(opts_.stateFile.substr(0, slash), 0700);
  // A failed write is reported on stderr and goes no further: the request that caused it still
  // succeeds and the state in memory stays valid. Mode 0600 lets only the owner read the saved
  // conversations.
  if (auto st = WriteFileAtomic(opts_.stateFile, state.dump(), 0600); !st)
    std::fprintf(stderr, "kyn-core-fake: demo state not saved: %s\n", st.error().Message().c_str());
}

// Wakes the turns that wait for an approval, a word delay or an interrupt, then joins them.
// Without stopping_ a turn waiting for an answer would block the join for good, and the threads
// must be gone before the members they use are destroyed.
DemoRuntime::~DemoRuntime() {
  {
    MutexLock lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  Drain();
}

// The threads are moved out under the lock but joined without it, because a turn needs mu_ to
// finish and would deadlock with a Drain that held it. A turn begun after the swap is not waited
// for.
void DemoRuntime::Drain() {
  std::vector<std::thread> turns;
  {
    MutexLock lk(mu_);
    turns.swap(turns_);
  }
  for (auto& t : turns) t.join();
}

std::string DemoRuntime::now() const {
  return opts_.now();
}

// The form the session methods answer with. The archived key is present only when it is true.
// sessionSnapshot is the form for the state snapshot and names the workspace and title
// differently.
Json DemoRuntime::sessionRecord(const Session& s) const {
  Json metadata = {{"title", s.title}, {"source", "gui"}};
  if (s.archived) metadata["archived"] = true;
  return Json{{"id", s.id},
              {"workspace_root", s.workspace},
              {"metadata", std::move(metadata)},
              {"created_at", s.createdAt},
              {"updated_at", s.updatedAt}};
}

Json DemoRuntime::sessionSnapshot(const Session& s) const {
  std::string preview;
  if (!s.messages.empty()) preview = s.messages.back().value("content", "");
  return Json{{"id", s.id},
              {"workspace_path", s.workspace},
              {"title", s.title},
              {"preview", preview},
              {"updated_at", s.updatedAt},
              {"running", s.running},
              {"needs_attention", false},
              {"message_count", s.messages.size()},
              {"pending_prompts", 0},
              {"active", s.id == current_}};
}

// What the next request of the current session would carry: its messages and the
// fixed prompt parts, counted; the preview names each part, the latest messages last.
Json DemoRuntime::contextOfLocked(const std::string& method) const {
  constexpr size_t kPreviewMessages = 6, kPreviewRunes = 60;
  auto it = sessions_.find(current_);
  Json messages = it == sessions_.end() ? Json::array() : it->second.messages;
  if (method == "context/stats") {
    // An empty session gives 900 + 300 = 1200; a single message "hello" of 5 bytes adds 2 and
    // makes 1202.
    int64_t estimated = kSystemPromptTokens + kToolTokens;
    for (const auto& m : messages) estimated += tokensOf(m.value("content", ""));
    return {{"message_count", messages.size()}, {"estimated", estimated}};
  }
  Json lines = Json::array({"系统提示 · 约 " + std::to_string(kSystemPromptTokens) + " tokens",
                            "工具定义 · 约 " + std::to_string(kToolTokens) + " tokens"});
  // With 10 messages the listing starts at index 4 and shows the last 6; with 6 or fewer it starts
  // at 0, which also keeps the unsigned subtraction from wrapping.
  size_t from = messages.size() > kPreviewMessages ? messages.size() - kPreviewMessages : 0;
  for (size_t i = from; i < messages.size(); ++i) {
    std::string content = messages[i].value("content", "");
    // The cut is made by characters, not bytes, so a Chinese message isn't split inside a
    // character. The ellipsis is added only when something was really cut off.
    std::string_view head = utf8::TruncateRunes(content, kPreviewRunes);
    std::string role = messages[i].value("role", "");
    lines.push_back((role == "user"        ? "用户："
                     : role == "assistant" ? "助手："
                                           : role + "：") +
                    std::string(head) + (head.size() < content.size() ? "…" : ""));
  }
  return lines;
}

// The model request a turn stands for, as kyn-core's traffic recorder keeps it: the
// key redacted, the newest first, the oldest dropped past a bound.
void DemoRuntime::recordTrafficLocked(const std::string& startedAt, std::chrono::steady_clock::time_point started,
                                      const std::string& input, const std::string& reply, uint64_t blocks,
                                      const std::string& error) {
  constexpr size_t kKeptRecords = 200;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  Json body = {
      {"model", "demo-echo"}, {"stream", true}, {"messages", Json::array({{{"role", "user"}, {"content", input}}})}};
  // The counter is not reset by network/clear, so a record id isn't used twice while the process
  // runs.
  Json record = {{"id", ++trafficID_},
                 {"started_at", startedAt},
                 {"duration_ms", ms.count()},
                 {"method", "POST"},
                 {"url", "https://demo.invalid/v1/chat/completions"},
                 {"streaming", true},
                 {"status", 200},
                 {"request_headers", Json::array({Json::array({"Authorization", "Bearer [REDACTED]"}),
                                                  Json::array({"Content-Type", "application/json"})})},
                 {"request_body", body.dump()},
                 {"response_body", reply},
                 {"stream_blocks", blocks}};
  if (!error.empty()) record["error"] = error;
  // New records go in at the front, so shrinking the vector drops the oldest ones from its end.
  traffic_.insert(traffic_.begin(), std::move(record));
  if (traffic_.size() > kKeptRecords) traffic_.resize(kKeptRecords);
}

// Archived sessions are left out of both the list and the counts, but the current session is still
// reported in full if it is archived.
Json DemoRuntime::stateSnapshot() const {
  Json sessions = Json::array();
  std::map<std::string, size_t> counts;
  for (const auto& id : order_) {
    const Session& s = sessions_.at(id);
    if (s.archived) continue;
    ++counts[s.workspace];
    sessions.push_back(sessionSnapshot(s));
  }
  auto current = sessions_.find(current_);
  Json workspaces = Json::array();
  for (const auto& path : workspaces_)
    workspaces.push_back(
        {{"path", path},
         {"name", path.substr(path.find_last_of('/') + 1)},
         {"trusted", true},
         {"active", path == foreground_},
         {"session_count", counts[path]},
         {"current_session_id", current != sessions_.end() && current->second.workspace == path ? current_ : ""}});
  Json snap = {{"foreground_workspace", foreground_}, {"workspaces", workspaces}, {"sessions", sessions}};
  if (current != sessions_.end()) {
    snap["current_session"] = sessionSnapshot(current->second);
    if (!current->second.messages.empty()) snap["messages"] = current->second.messages;
  }
  return snap;
}

// For turn threads, which don't hold mu_. The lock covers just the counter, and the message is
// sent after its release, so a slow sender doesn't hold up requests. Events of turns running side
// by side may therefore leave in another order than their ids.
void DemoRuntime::event(const std::string& type, const std::string& sessionID, const std::string& turnID,
                        Json payload) {
  int n;
  {
    MutexLock lk(mu_);
    n = ++nextID_;
  }
  send_(Json{{"method", "event"},
             {"params",
              {{"version", "1"},
               {"event_id", "demo-ev-" + std::to_string(n)},
               {"event_type", type},
               {"session_id", sessionID},
               {"turn_id", turnID},
               {"timestamp", now()},
               {"source", "kyn-core-fake"},
               {"payload", std::move(payload)}}}});
}

std::optional<Json> DemoRuntime::Handle(const std::string& method, const Json& params) {
  MutexLock lk(mu_);
  // The runtime's own methods come first, then the features in turn until one answers. If none
  // does, the result stays nullopt.
  auto answer = handleLocked(method, params);
  for (auto it = features_.begin(); !answer && it != features_.end(); ++it)
    answer = (*it)->Handle(method, params, featureCtx_);
  // Background tasks belong to the features that run them; the state snapshot and the
  // task list show the same ones, as kyn-core's do.
  if (answer && (method == "state/snapshot" || method == "task/list") && answer->contains("result"))
    for (auto& f : features_)
      if (auto tasks = f->Handle("demo/snapshot_tasks", Json::object(), featureCtx_);
          tasks && tasks->contains("result"))
        for (const auto& t : (*tasks)["result"])
          (method == "task/list" ? (*answer)["result"] : (*answer)["result"]["tasks"]).push_back(t);
  // Every feature forgets its own ended tasks.
  if (method == "task/cleanup") {
    int64_t count = 0;
    for (auto& f : features_)
      if (auto n = f->Handle("demo/cleanup_tasks", Json::object(), featureCtx_); n && n->contains("result"))
        count += (*n)["result"].value("count", int64_t{0});
    // Replaces whatever answer was found above with the total over all features.
    answer = ok({{"count", count}});
  }
  // In full access kyn-core asks no more: the tool calls waiting for an answer go on.
  if (answer && answer->contains("result") && method == "permission/enter_full_access") {
    for (auto& [id, a] : approvals_)
      if (!a.decision) a.decision = "accept";
    cv_.notify_all();
  }
  // Saved before the answer is returned, so a client that has seen a success finds the change
  // after a restart, provided the write worked. Error answers save nothing.
  if (answer && answer->contains("result") && changesState(method)) saveStateLocked();
  return answer;
}

std::optional<Json> DemoRuntime::handleLocked(const std::string& method, const Json& params) {
  if (method == "state/snapshot") return ok(stateSnapshot());
  // Workspaces: the folders the app opened, the last one used in the foreground.
  if (method == "workspace/add" || method == "workspace/use" || method == "workspace/remember" ||
      method == "workspace/trust" || method == "workspace/remove") {
    std::string path = json::String(params, "path");
    if (path.empty()) return fail(-32602, "workspace path is required");
    // Handled before the folder check, so a workspace whose folder has since disappeared can still
    // be removed. If it was in the foreground, the default workspace takes over, and it is put
    // back on the list if it was the one removed.
    if (method == "workspace/remove") {
      std::erase(workspaces_, path);
      if (foreground_ == path) useWorkspaceLocked(opts_.workspace);
      return ok({{"ok", true}});
    }
    std::error_code ec;
    // The error code overload makes an unreadable path count as not found instead of throwing.
    if (!std::filesystem::is_directory(path, ec))
      return fail(-32001, "workspace not found: " + path, "工作区目录不存在：" + path);
    rememberWorkspaceLocked(path);
    if (method == "workspace/use" || (method == "workspace/remember" && params.value("foreground", false)))
      useWorkspaceLocked(path);
    return ok({{"ok", true}});
  }
  if (method == "workspace/default") return ok(opts_.workspace);
  if (method == "workspace/last") return ok(foreground_);
  if (method == "workspace/resolve_foreground") {
    std::string preferred = json::String(params, "preferred");
    std::error_code ec;
    return ok(!preferred.empty() && std::filesystem::is_directory(preferred, ec) ? preferred : foreground_);
  }
  if (method == "session/list") {
    std::string ws = json::String(params, "workspace_root");
    bool withArchived = params.is_object() && params.value("include_archived", false);
    Json out = Json::array();
    for (const auto& id : order_) {
      const Session& s = sessions_.at(id);
      if ((withArchived || !s.archived) && (ws.empty() || s.workspace == ws)) out.push_back(sessionRecord(s));
    }
    return ok(out);
  }
  if (method == "session/current") {
    // Each workspace has its own current session: the one last made current there, else its newest.
    std::string ws = json::String(params, "workspace_root");
    auto it = sessions_.find(current_);
    // Say the current session is in /a and /b is asked for: the entry of currentOf_ for /b is
    // tried first, and if there is none, or its session was deleted, order_ is searched for the
    // first session of /b that isn't archived. current_ itself is left alone. If nothing fits, the
    // result is null, not an error.
    if (!ws.empty() && (it == sessions_.end() || it->second.workspace != ws)) {
      it = sessions_.end();
      auto chosen = currentOf_.find(ws);
      if (chosen != currentOf_.end()) it = sessions_.find(chosen->second);
      for (auto id = order_.begin(); it == sessions_.end() && id != order_.end(); ++id)
        if (const Session& s = sessions_.at(*id); s.workspace == ws && !s.archived) it = sessions_.find(*id);
    }
    return ok(it == sessions_.end() ? Json(nullptr) : sessionRecord(it->second));
  }
  if (method == "session/create") {
    Session s;
    // On a fresh runtime the first created session is "demo-session-2" if no event has drawn a
    // number before; the counter is shared with events, turns, approvals and subscriptions, so
    // gaps are normal.
    s.id = "demo-session-" + std::to_string(++nextID_);
    s.workspace = json::String(params, "workspace_root");
    if (s.workspace.empty()) s.workspace = foreground_;
    s.title = json::String(params, "title");
    if (s.title.empty()) s.title = "新对话";
    s.createdAt = s.updatedAt = now();
    sessions_[s.id] = s;
    // Goes to the front because the rest of the code reads order_ as newest first.
    order_.insert(order_.begin(), s.id);
    current_ = currentOf_[s.workspace] = s.id;
    return ok(sessionRecord(s));
  }
  std::string sid = json::String(params, "session_id");
  // Looked up once for the session methods below; each must check for end() before using it.
  // approval/list reads an empty id as a request for every session.
  auto found = sessions_.find(sid);
  auto missing = [&] { return fail(-32001, "session not found: " + sid, "session not found"); };
  if (method == "session/set_current") {
    if (found == sessions_.end()) return missing();
    current_ = currentOf_[found->second.workspace] = sid;
    return ok({{"ok", true}});
  }
  if (method == "session/set_meta") {
    if (found == sessions_.end()) return missing();
    // Only the archived flag means anything here; a missing value clears a key.
    if (json::String(params, "key") == "archived") {
      // A value that is null or not a boolean also clears the flag, as only a true boolean sets
      // it.
      auto value = params.find("value");
      found->second.archived = value != params.end() && value->is_boolean() && value->get<bool>();
    }
    return ok(sessionRecord(found->second));
  }
  if (method == "session/resume") {
    if (found == sessions_.end()) return missing();
    return ok(sessionRecord(found->second));
  }
  if (method == "session/rename") {
    if (found == sessions_.end()) return missing();
    found->second.title = json::String(params, "title");
    found->second.updatedAt = now();
    return ok(sessionRecord(found->second));
  }
  if (method == "session/delete") {
    if (found == sessions_.end()) return missing();
    // A turn still streaming in this session isn't stopped; at its end streamTurn finds no session
    // and stores nothing. currentOf_ may keep the id, which session/current copes with.
    sessions_.erase(found);
    std::erase(order_, sid);
    if (current_ == sid) current_ = order_.empty() ? "" : order_.front();
    return ok({{"ok", true}});
  }
  if (method == "session/messages/load") {
    if (found == sessions_.end()) return missing();
    return ok(found->second.messages);
  }
  if (method == "session/messages/save") {
    if (found == sessions_.end()) return missing();
    // Replaces the whole history rather than adding to it. Without an array the messages stay as
    // they are, but the update time still moves.
    if (params.contains("messages") && params["messages"].is_array()) found->second.messages = params["messages"];
    found->second.updatedAt = now();
    return ok(sessionRecord(found->second));
  }
  if (method == "event/subscribe") {
    // The id is only handed out: events are sent whether or not anyone has subscribed.
    std::string id = "demo-sub-" + std::to_string(++nextID_);
    return ok({{"id", id}, {"subscription_id", id}});
  }
  if (method == "event/unsubscribe") return ok({{"ok", true}});
  if (method == "diagnostics/startup") return ok(startupDiagnostics());
  // Answered requests stay in approvals_ and are skipped here. Keeping them lets approval/respond
  // refuse a second answer.
  if (method == "approval/list") {
    Json list = Json::array();
    for (const auto& [id, a] : approvals_)
      if (!a.decision && (sid.empty() || a.sessionID == sid))
        list.push_back({{"approval_id", id},
                        {"session_id", a.sessionID},
                        {"turn_id", a.turnID},
                        {"tool_name", "demo.echo"},
                        {"reason", "演示：回显前需要你的确认"}});
    return ok({{"approvals", list}});
  }
  if (method == "network/list") {
    // A limit of zero or less means no limit. As traffic_ is newest first, a limit keeps the
    // latest records.
    int64_t limit = params.is_object() ? params.value("limit", int64_t{0}) : 0;
    Json records = Json::array();
    for (const auto& r : traffic_) {
      if (limit > 0 && static_cast<int64_t>(records.size()) >= limit) break;
      records.push_back(r);
    }
    return ok({{"enabled", opts_.recordTraffic}, {"records", records}});
  }
  if (method == "network/clear") {
    size_t removed = traffic_.size();
    traffic_.clear();
    return ok({{"removed", removed}});
  }
  if (method == "context/stats" || method == "context/preview") return ok(contextOfLocked(method));
  // The demo's tools change no files, so no diff ever waits for review.
  if (method == "permission/pending_review") return ok({{"has_diff", false}});
  if (method == "approval/respond") {
    auto it = approvals_.find(json::String(params, "approval_id"));
    if (it == approvals_.end() || it->second.decision)
      return fail(-32001, "approval not pending: " + json::String(params, "approval_id"), "approval not pending");
    // Any string counts as an answer and wakes the turn, which goes on only for the words it takes
    // as a yes; others, the empty string included, mean denied.
    it->second.decision = json::String(params, "decision");
    cv_.notify_all();
    return ok({{"ok", true}});
  }
  if (method == "turn/interrupt") {
    // The turn isn't looked up, and the flag stays set, so an interrupt that arrives before the
    // turn starts to wait is still seen.
    interrupted_[json::String(params, "turn_id")] = true;
    cv_.notify_all();
    return ok({{"ok", true}});
  }
  if (method == "turn/start") {
    if (found == sessions_.end()) return missing();
    std::string input = json::String(params, "input");
    // The turn is begun before the message is stored, so a refused turn leaves the history
    // untouched. Its thread may already run, but it needs mu_ to store the reply, so the user's
    // message still comes first.
    auto turn = beginTurnLocked(found->second, json::String(params, "turn_id"), input);
    if (!turn->contains("result")) return turn;
    Session& s = found->second;
    s.messages.push_back({{"role", "user"}, {"content", input}, {"time", s.updatedAt}});
    if (s.title == "新对话" && !input.empty()) s.title = input.substr(0, 60);
    return turn;
  }
  if (method == "turn/resume") {
    // Runs the session's last request again, as a turn of its own.
    if (found == sessions_.end()) return missing();
    std::string input;
    // Searches from the end for the newest user message and adds no new one. Without any, the
    // input stays empty and the turn echoes the placeholder text.
    for (auto it = found->second.messages.rbegin(); it != found->second.messages.rend(); ++it) {
      if (it->value("role", "") == "user") {
        input = it->value("content", "");
        break;
      }
    }
    return beginTurnLocked(found->second, json::String(params, "turn_id"), input);
  }
  return std::nullopt;
}

std::optional<Json> DemoRuntime::beginTurnLocked(Session& s, std::string turnID, std::string input) {
  // One turn at a time per session: the flag is set below and cleared by streamTurn at its end, so
  // turns of different sessions may overlap.
  if (s.running)
    return Json{{"error",
                 {{"code", -32002},
                  {"message", "a turn is already running in this session"},
                  {"data", {{"error_category", "conflict"}, {"reason", "会话正在运行"}}}}}};
  if (turnID.empty()) turnID = "demo-turn-" + std::to_string(++nextID_);
  s.running = true;
  s.updatedAt = now();
  Json turn = {{"id", turnID},
               {"session_id", s.id},
               {"status", "running"},
               {"started_at", s.updatedAt},
               {"updated_at", s.updatedAt}};
  // The thread gets copies of the ids and the input, not the Session, which may be deleted while
  // the turn runs. It stays in turns_ after it ends, until Drain joins it.
  turns_.emplace_back([this, sid = s.id, turnID, input] { streamTurn(sid, turnID, input); });
  return ok(turn);
}

void DemoRuntime::streamTurn(std::string sessionID, std::string turnID, std::string input) {
  // The answer goes out after the reply to turn/start: a short pause keeps that order.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  event("request.started", sessionID, turnID, Json::object());
  std::string startedAt = now();
  auto started = std::chrono::steady_clock::now();
  uint64_t blocks = 0;
  // Used as the wait condition throughout the turn; it covers both an interrupt of this turn and
  // the shutdown of the runtime.
  auto stopped = [&]() KYN_REQUIRES(mu_) { return stopping_ || interrupted_[turnID]; };
  // Each way out of the turn must pass through here, or the session would stay marked as running
  // and refuse further turns. The state is changed and saved before the last event goes out, so a
  // client that reacts to it can start the next turn at once. An empty reply adds no message.
  auto finish = [&](const std::string& type, Json payload, const std::string& reply) {
    {
      MutexLock lk(mu_);
      if (opts_.recordTraffic)
        recordTrafficLocked(startedAt, started, input, reply, blocks, stopped() ? "request interrupted" : "");
      if (auto it = sessions_.find(sessionID); it != sessions_.end()) {
        it->second.running = false;
        it->second.updatedAt = now();
        if (!reply.empty())
          it->second.messages.push_back({{"role", "assistant"}, {"content", reply}, {"time", it->second.updatedAt}});
        saveStateLocked();
      }
    }
    event(type, sessionID, turnID, std::move(payload));
  };

  if (input.find("approve") != std::string::npos || input.find("审批") != std::string::npos) {
    std::string approvalID;
    {
      MutexLock lk(mu_);
      approvalID = "demo-approval-" + std::to_string(++nextID_);
      // Registered before the event is sent, so that even an immediate answer finds a pending
      // entry.
      approvals_[approvalID] = Approval{approvalID, sessionID, turnID, std::nullopt};
    }
    event("approval.required", sessionID, turnID,
          {{"approval_id", approvalID},
           {"tool", "demo.echo"},
           {"tool_name", "demo.echo"},
           {"preview", {{"level", "low"}, {"reason", "演示：回显前需要你的确认"}}}});
    MutexLock lk(mu_);
    // The wait gives up mu_ while it sleeps, which lets the answer or interrupt come in. If the
    // turn was stopped without an answer, the empty decision below isn't in the set and counts as
    // denied.
    lk.Wait(cv_, [&]() KYN_REQUIRES(mu_) { return stopped() || approvals_[approvalID].decision.has_value(); });
    static const std::set<std::string> yes = {"approve", "accept", "acceptForSession", "allow"};
    bool approved = yes.contains(approvals_[approvalID].decision.value_or(""));
    // Must be released here, since finish and event lock mu_ themselves.
    lk.Unlock();
    if (!approved) {
      finish("request.failed", {{"error", "approval denied"}}, "");
      return;
    }
  }

  const std::string itemID = turnID + "-reply";
  event("turn.item_started", sessionID, turnID,
        {{"item_id", itemID}, {"item", {{"id", itemID}, {"kind", "agent_message"}}}});
  std::string reply;
  for (const auto& w : words(input.empty() ? std::string("（空输入）") : input)) {
    {
      MutexLock lk(mu_);
      // Serves as both the pause between words and the point where a stop is noticed: true means
      // stopped and ends the loop, a timeout lets the next word go out.
      if (lk.WaitFor(cv_, std::chrono::milliseconds(opts_.wordDelayMs), stopped)) break;
    }
    // Later words carry a leading space, so the deltas put together equal the full reply: "a b" is
    // sent as "a" and " b".
    std::string piece = reply.empty() ? w : " " + w;
    reply += piece;
    event("turn.item_delta", sessionID, turnID, {{"item_id", itemID}, {"delta", piece}});
    if (++blocks == 1 && !opts_.paceFile.empty()) {
      // Creating a file doesn't notify cv_, so its existence is checked every 20 ms; a stop still
      // wakes the wait early.
      MutexLock lk(mu_);
      while (!stopped() && !std::filesystem::exists(opts_.paceFile)) lk.WaitFor(cv_, std::chrono::milliseconds(20));
    }
  }
  bool cut;
  {
    MutexLock lk(mu_);
    // A reply a test stops: it is still streaming when the stop comes, however slow the machine.
    if (input.find("[hold]") != std::string::npos) lk.Wait(cv_, stopped);
    // Decided once under the lock, after the last word, and fixes which closing event is sent.
    cut = stopped();
  }
  event("turn.item_completed", sessionID, turnID,
        {{"item_id", itemID}, {"item", {{"id", itemID}, {"kind", "agent_message"}, {"text", reply}}}});
  // Rough counts so the composer's usage shows figures.
  int64_t in = tokensOf(input) + kSystemPromptTokens + kToolTokens, out = tokensOf(reply);
  event("turn.token_usage", sessionID, turnID,
        {{"prompt_tokens", in},
         {"completion_tokens", out},
         {"total_tokens", in + out},
         {"last_prompt_tokens", in},
         {"context_breakdown",
          {{"messages", tokensOf(input)}, {"system_prompt", kSystemPromptTokens}, {"system_tools", kToolTokens}}}});
  // An interrupted turn hands over the words already sent, so the partial reply is kept in the
  // history.
  if (cut)
    finish("request.failed", {{"error", "request interrupted"}}, reply);
  else
    finish("request.completed", {{"text", reply}}, reply);
}

}  // namespace kyn::fakecore
