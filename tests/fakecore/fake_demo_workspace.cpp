// The demo's workspace tools: git on a real repository inside the demo workspace
// (run through argv, never a shell), captures, worktrees, remote workspaces and
// the screenshot tool, each with a small state of its own.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "tests/fakecore/fake_demo_feature.h"

namespace kyn::fakecore {

namespace {

namespace fs = std::filesystem;

struct gitRun {
  bool ok = false;
  std::string out;
  std::string err;
};

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

gitRun runGit(const std::string& repo, std::vector<std::string> args) {
  ProcessOptions opts;
  opts.argv = {
      "git", "-C", repo, "-c", "user.name=Demo", "-c", "user.email=demo@kyn.invalid", "-c", "commit.gpgsign=false"};
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.stdinSetup = StdioSetup::Null();
  opts.stdoutSetup = StdioSetup::Pipe();
  opts.stderrSetup = StdioSetup::Pipe();
  auto p = Process::Start(opts);
  if (!p) return {.err = p.error().Message()};
  gitRun r;
  r.out = readAll((*p)->StdoutFd());
  r.err = readAll((*p)->StderrFd());
  r.ok = (*p)->Wait().Success();
  return r;
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::string text(const Json& params, const char* key) {
  return params.is_object() && params.contains(key) && params[key].is_string() ? params[key].get<std::string>() : "";
}

void writeFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

class DemoWorkspaceTools : public DemoFeature {
 public:
  ~DemoWorkspaceTools() override {
    if (preparing_.joinable()) preparing_.join();
  }
  std::optional<Json> Handle(const std::string& method, const Json& params, DemoFeatureContext& ctx) override {
    // Making the repository takes several git runs: they go while the app starts, not
    // in its first snapshot, which asks for the branches.
    if (!prepared_ && !ctx.workspace.empty()) {
      prepared_ = true;
      making_ = !fs::exists(fs::path(repoPath(ctx.workspace)) / ".git");
      preparing_ = std::thread([this, workspace = ctx.workspace] {
        ensureRepo(workspace);
        making_ = false;
      });
    }
    if (method.rfind("git/", 0) == 0) return git(method, params, ctx);
    if (method == "captures/list") return DemoOk(captures_);
    if (method == "captures/save") return saveCapture(params, ctx);
    if (method == "captures/delete") return deleteCapture(params);
    if (method == "workspace/worktree/list") return DemoOk(worktrees(ctx));
    if (method == "workspace/worktree/create") return createWorktree(params, ctx);
    if (method == "workspace/worktree/remove") return removeWorktree(params, ctx);
    if (method == "remote_workspace/list") return DemoOk(remotes(ctx));
    if (method == "remote_workspace/open") return openRemote(params, ctx);
    if (method == "remote_workspace/forget" || method == "remote_workspace/clear_cache")
      return forgetRemote(method, params);
    if (method == "remote_repo/current") return DemoOk(Json{{"ok", false}});
    if (method == "tool/execute") return DemoOk(Json{{"status", "error"}, {"error", "演示环境不支持截图"}});
    return std::nullopt;
  }

 private:
  bool prepared_ = false;
  std::atomic<bool> making_{false};  // a new repository is being made
  std::thread preparing_;

  // --- git ----------------------------------------------------------------------------

  static std::string repoPath(const std::string& workspace) { return (fs::path(workspace) / "demo-repo").string(); }

  // The repository with one pushed commit and one change left uncommitted, pushed to
  // a bare remote so ahead and behind mean something.
  bool ensureRepo(const std::string& workspace) {
    std::string repo = repoPath(workspace);
    if (fs::exists(fs::path(repo) / ".git")) return true;
    std::error_code ec;
    fs::create_directories(repo, ec);
    std::string remote = (fs::path(workspace) / ".kyn" / "demo-remote.git").string();
    fs::create_directories(remote, ec);
    if (!runGit(remote, {"init", "-q", "--bare", "-b", "main"}).ok) return false;
    if (!runGit(repo, {"init", "-q", "-b", "main"}).ok) return false;
    writeFile(fs::path(repo) / "README.md", "# 演示仓库\n\n用来查看 Git 状态与提交推送。\n");
    writeFile(fs::path(repo) / "notes.txt", "第一行笔记\n");
    runGit(repo, {"add", "-A"});
    runGit(repo, {"commit", "-q", "-m", "Initial commit"});
    runGit(repo, {"remote", "add", "origin", remote});
    runGit(repo, {"push", "-q", "-u", "origin", "main"});
    writeFile(fs::path(repo) / "notes.txt", "第一行笔记\n第二行：尚未提交的改动\n");
    return true;
  }

  static std::string stateOf(char c) {
    switch (c) {
      case 'M':
        return "M";
      case 'A':
        return "A";
      case 'D':
        return "D";
      case 'R':
        return "R";
      case 'C':
        return "C";
      default:
        return std::string(1, c);
    }
  }

  Json summary(const std::string& repo) {
    auto st = runGit(repo, {"status", "--porcelain=v1", "-b"});
    Json s{{"branch", ""}, {"upstream", ""}, {"ahead", 0}, {"behind", 0}, {"changes", Json::array()}};
    std::istringstream lines(st.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("## ", 0) == 0) {
        std::string head = line.substr(3);
        std::string counts;
        if (auto sp = head.find(" ["); sp != std::string::npos) {
          counts = head.substr(sp + 2);
          head = head.substr(0, sp);
        }
        if (auto dots = head.find("..."); dots != std::string::npos) {
          s["branch"] = head.substr(0, dots);
          s["upstream"] = head.substr(dots + 3);
        } else {
          s["branch"] = head;
        }
        if (auto a = counts.find("ahead "); a != std::string::npos) s["ahead"] = std::stoi(counts.substr(a + 6));
        if (auto b = counts.find("behind "); b != std::string::npos) s["behind"] = std::stoi(counts.substr(b + 7));
        continue;
      }
      if (line.size() < 4) continue;
      char x = line[0], y = line[1];
      std::string path = line.substr(3);
      if (x == '?') {
        s["changes"].push_back({{"path", path}, {"state", "untracked"}, {"staged", false}});
      } else {
        bool staged = x != ' ';
        s["changes"].push_back({{"path", path}, {"state", stateOf(staged ? x : y)}, {"staged", staged}});
      }
    }
    return s;
  }

  std::optional<Json> git(const std::string& method, const Json& params, DemoFeatureContext& ctx) {
    // A real kyn-core reads the branch of a repository that is there; the one being made
    // starts on main, so the app's first snapshot does not wait for the demo's git runs.
    if (method == "git/branches" && making_)
      return DemoOk(Json{{"current", "main"}, {"branches", Json::array({"main"})}});
    if (preparing_.joinable()) preparing_.join();
    if (!ensureRepo(ctx.workspace)) return DemoFail(-32000, "demo repository could not be created");
    std::string repo = repoPath(ctx.workspace);
    auto failed = [](const gitRun& r) { return DemoFail(-32000, trim(r.err.empty() ? r.out : r.err)); };
    if (method == "git/branches") {
      auto cur = runGit(repo, {"branch", "--show-current"});
      return DemoOk(Json{{"current", trim(cur.out)}, {"branches", Json::array({trim(cur.out)})}});
    }
    if (method == "git/summary") return DemoOk(summary(repo));
    if (method == "git/repos")
      return DemoOk(Json{
          {"repos",
           Json::array({{{"root", repo}, {"name", "demo-repo"}, {"primary", true}, {"summary", summary(repo)}}})}});
    if (method == "git/stage") {
      bool all = params.value("all", false), unstage = params.value("unstage", false);
      std::vector<std::string> args =
          unstage ? std::vector<std::string>{"reset", "-q"} : std::vector<std::string>{"add"};
      if (all && !unstage) args.push_back("-A");
      if (!all) {
        args.push_back("--");
        for (const auto& p : params.value("paths", Json::array())) args.push_back(p.get<std::string>());
      }
      auto r = runGit(repo, args);
      return r.ok ? DemoOk(nullptr) : failed(r);
    }
    if (method == "git/commit") {
      auto r = runGit(repo, {"commit", "-q", "-m", text(params, "message")});
      if (!r.ok) return failed(r);
      auto hash = runGit(repo, {"rev-parse", "HEAD"});
      auto branch = runGit(repo, {"branch", "--show-current"});
      return DemoOk(Json{{"hash", trim(hash.out)}, {"branch", trim(branch.out)}});
    }
    if (method == "git/push") {
      auto r = runGit(repo, {"push", "-q", "origin", "HEAD"});
      if (!r.ok) return failed(r);
      auto branch = runGit(repo, {"branch", "--show-current"});
      return DemoOk(Json{{"status", "pushed"}, {"branch", trim(branch.out)}});
    }
    if (method == "git/merge_abort") {
      auto r = runGit(repo, {"merge", "--abort"});
      return r.ok ? DemoOk(nullptr) : failed(r);
    }
    if (method == "git/suggest_message") {
      auto staged = runGit(repo, {"diff", "--cached", "--name-only"});
      std::string files;
      std::istringstream lines(staged.out);
      for (std::string l; std::getline(lines, l);)
        if (!l.empty()) files += (files.empty() ? "" : ", ") + l;
      if (files.empty()) return DemoFail(-32000, "nothing staged");
      return DemoOk(Json{{"message", "```\ndocs: update " + files + "\n```"}});
    }
    return DemoFail(-32601, "method not found: " + method);
  }

  // --- captures -----------------------------------------------------------------------

  std::optional<Json> saveCapture(const Json& params, DemoFeatureContext& ctx) {
    std::string id = text(params, "id");
    Json entry{{"title", text(params, "title")},
               {"content", text(params, "content")},
               {"source_session_id", text(params, "source_session_id")},
               {"source_message_id", text(params, "source_message_id")},
               {"source_session_title", text(params, "source_session_title")},
               {"workspace_path", text(params, "workspace_path")},
               {"updated_at", ctx.now()}};
    for (auto& c : captures_) {
      if (!id.empty() && c["id"] == id) {
        entry["id"] = id;
        entry["created_at"] = c["created_at"];
        c = entry;
        return DemoOk(entry);
      }
    }
    entry["id"] = "capture-" + std::to_string(ctx.nextID());
    entry["created_at"] = entry["updated_at"];
    captures_.insert(captures_.begin(), entry);
    return DemoOk(entry);
  }

  std::optional<Json> deleteCapture(const Json& params) {
    std::string id = text(params, "id");
    for (auto it = captures_.begin(); it != captures_.end(); ++it) {
      if ((*it)["id"] == id) {
        captures_.erase(it);
        return DemoOk(nullptr);
      }
    }
    return DemoFail(-32000, "capture not found: " + id);
  }

  // --- worktrees ----------------------------------------------------------------------

  Json worktrees(const DemoFeatureContext& ctx) const {
    Json out = Json::array({{{"name", "main"},
                             {"path", ctx.workspace},
                             {"branch", "main"},
                             {"head", "0000000"},
                             {"active", true},
                             {"removable", false}}});
    for (const auto& w : extraWorktrees_) out.push_back(w);
    return out;
  }

  std::optional<Json> createWorktree(const Json& params, DemoFeatureContext& ctx) {
    std::string name = text(params, "name");
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      return DemoFail(-32602, "invalid worktree name");
    for (const auto& w : extraWorktrees_)
      if (w["name"] == name) return DemoFail(-32000, "worktree already exists: " + name);
    Json w{{"name", name},    {"path", (fs::path(ctx.workspace) / ".kyn" / "worktrees" / name).string()},
           {"branch", name},  {"head", "0000000"},
           {"active", false}, {"removable", true}};
    extraWorktrees_.push_back(w);
    return DemoOk(w);
  }

  std::optional<Json> removeWorktree(const Json& params, DemoFeatureContext&) {
    std::string path = text(params, "path");
    for (auto it = extraWorktrees_.begin(); it != extraWorktrees_.end(); ++it) {
      if ((*it)["path"] == path) {
        extraWorktrees_.erase(it);
        return DemoOk(Json{{"ok", true}});
      }
    }
    return DemoFail(-32000, "worktree not found: " + path);
  }

  // --- remote workspaces --------------------------------------------------------------

  Json remotes(const DemoFeatureContext& ctx) {
    if (!remotesMade_) {
      remotesMade_ = true;
      remotes_.push_back({{"id", "remote-1"},
                          {"kind", "github"},
                          {"platform", "github"},
                          {"repo_url", "https://github.example/demo/notes"},
                          {"owner", "demo"},
                          {"repo", "notes"},
                          {"branch", "main"},
                          {"local_path", (fs::path(ctx.workspace) / "demo-repo").string()},
                          {"active", false},
                          {"exists", true}});
    }
    return remotes_;
  }

  std::optional<Json> openRemote(const Json& params, DemoFeatureContext& ctx) {
    std::string key = text(params, "id_or_path");
    for (const auto& r : remotes(ctx))
      if (r["id"] == key || r["local_path"] == key) return DemoOk(r);
    return DemoFail(-32000, "remote workspace not found: " + key);
  }

  std::optional<Json> forgetRemote(const std::string& method, const Json& params) {
    std::string key = text(params, "id_or_path");
    for (auto it = remotes_.begin(); it != remotes_.end(); ++it) {
      if ((*it)["id"] == key || (*it)["local_path"] == key) {
        if (method == "remote_workspace/forget") remotes_.erase(it);
        return DemoOk(Json::object());
      }
    }
    return DemoFail(-32000, "remote workspace not found: " + key);
  }

  Json captures_ = Json::array();
  std::vector<Json> extraWorktrees_;
  Json remotes_ = Json::array();
  bool remotesMade_ = false;
};

}  // namespace

std::unique_ptr<DemoFeature> MakeDemoWorkspaceTools() {
  return std::make_unique<DemoWorkspaceTools>();
}

}  // namespace kyn::fakecore
