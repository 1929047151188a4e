// The demo's workspace tools: git answered from the workspace's own repository with
// the system git (run through argv, never a shell), captures, worktrees as git lists
// them, remote workspaces and the screenshot tool. The demo never writes into the
// user's folder on its own (a rollback the user asks for restores the files its
// records name); what it cannot do (make a worktree, clone a repository) it refuses
// with a reason instead of reporting success.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "base/base64.h"
#include "base/env.h"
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

// Runs git in `dir` as the user would: their identity, remotes and credentials; it
// never waits for a password on a terminal the app does not have.
gitRun runGit(const std::string& dir, std::vector<std::string> args) {
  ProcessOptions opts;
  opts.argv = {"git", "-C", dir};
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  std::vector<std::string> environ = env::Environ();
  environ.push_back("GIT_TERMINAL_PROMPT=0");
  // Reads must not take the index lock: the user commits in the same repository meanwhile.
  environ.push_back("GIT_OPTIONAL_LOCKS=0");
  opts.env = std::move(environ);
  opts.stdinSetup = StdioSetup::Null();
  opts.stdoutSetup = StdioSetup::Pipe();
  opts.stderrSetup = StdioSetup::Pipe();
  auto p = Process::Start(opts);
  if (!p) return {.err = p.error().Message()};
  gitRun r;
  // git writes little to stderr; stdout first cannot block on a full stderr pipe.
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

std::vector<std::string> splitNul(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = s.find('\0', from)) != std::string::npos; from = at + 1)
    out.push_back(s.substr(from, at - from));
  if (from < s.size()) out.push_back(s.substr(from));
  return out;
}

// `path` (relative to `root` when not absolute) once its links are resolved, when it
// lies inside `root` and is not `root` itself.
std::optional<fs::path> insideRoot(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path r = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path p = fs::weakly_canonical(fs::path(path).is_absolute() ? fs::path(path) : fs::path(root) / path, ec);
  if (ec) return std::nullopt;
  auto rel = p.lexically_relative(r);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return p;
}

class DemoWorkspaceTools : public DemoFeature {
 public:
  std::optional<Json> Handle(const std::string& method, const Json& params, DemoFeatureContext& ctx) override {
    if (method.rfind("git/", 0) == 0) return git(method, params, ctx);
    if (method == "captures/list") return DemoOk(captures_);
    if (method == "captures/save") return saveCapture(params, ctx);
    if (method == "captures/delete") return deleteCapture(params);
    if (method == "workspace/worktree/list") return DemoOk(worktrees(workspaceOf(params, ctx)));
    if (method == "workspace/worktree/create") return DemoFail(-32000, "演示模式不创建工作树");
    if (method == "workspace/worktree/remove") return DemoFail(-32000, "演示模式不移除工作树");
    if (method == "remote_workspace/list") return DemoOk(Json::array());
    if (method == "remote_workspace/open") return DemoFail(-32000, "演示模式不克隆远程仓库");
    if (method == "remote_workspace/forget" || method == "remote_workspace/clear_cache")
      return DemoFail(-32000, "remote workspace not found: " + json::String(params, "id_or_path"));
    if (method == "remote_repo/current") return DemoOk(Json{{"ok", false}, {"state", {{"updated_at", kNoTime}}}});
    if (method == "workspace/rollback/apply") return applyRollbacks(params);
    if (method == "tool/execute") return DemoOk(Json{{"status", "error"}, {"error", "演示环境不支持截图"}});
    return std::nullopt;
  }

 private:
  static std::string workspaceOf(const Json& params, const DemoFeatureContext& ctx) {
    std::string ws = trim(json::String(params, "workspace_root"));
    return ws.empty() ? ctx.workspace : ws;
  }

  // --- git ----------------------------------------------------------------------------

  // The repository the workspace is (or lies in); empty when it is none. Every view
  // load asks, so git is asked again only when a `.git` on the way up changed.
  std::string repoRoot(const std::string& workspace) {
    if (workspace.empty() || !fs::is_directory(workspace)) return "";
    std::string markers = gitMarkers(workspace);
    auto known = repoRoots_.find(workspace);
    if (known != repoRoots_.end() && known->second.markers == markers) return known->second.root;
    auto r = runGit(workspace, {"rev-parse", "--show-toplevel"});
    std::string root = r.ok ? trim(r.out) : "";
    repoRoots_[workspace] = {markers, root};
    return root;
  }

  // The `.git` entries from `workspace` up to `/`, with their kinds: git finds the
  // repository among them.
  static std::string gitMarkers(const std::string& workspace) {
    std::error_code ec;
    fs::path dir = fs::absolute(workspace, ec);
    std::string out;
    for (;;) {
      auto st = fs::symlink_status(dir / ".git", ec);
      if (fs::exists(st)) out += dir.string() + (fs::is_directory(st) ? "/d\n" : "/f\n");
      if (!dir.has_relative_path()) break;
      dir = dir.parent_path();
    }
    return out;
  }

  // `git status` in its stable, NUL-separated form: paths come as they are named, with
  // blanks and non-ASCII letters unquoted.
  static Json summary(const std::string& repo) {
    auto st = runGit(repo, {"status", "--porcelain=v1", "-z", "-b", "--untracked-files=all"});
    Json s{{"branch", ""}, {"upstream", ""}, {"ahead", 0}, {"behind", 0}, {"changes", Json::array()}};
    auto entries = splitNul(st.out);
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string& line = entries[i];
      if (line.rfind("## ", 0) == 0) {
        std::string head = line.substr(3);
        std::string counts;
        if (auto sp = head.find(" ["); sp != std::string::npos) {
          counts = head.substr(sp + 2);
          head = head.substr(0, sp);
        }
        if (head.rfind("No commits yet on ", 0) == 0) head = head.substr(18);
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
      if (x == 'R' || x == 'C') ++i;  // the entry after a rename names where it came from
      if (x == '?') {
        s["changes"].push_back({{"path", path}, {"state", "untracked"}, {"staged", false}});
      } else {
        bool staged = x != ' ';
        s["changes"].push_back({{"path", path}, {"state", std::string(1, staged ? x : y)}, {"staged", staged}});
      }
    }
    return s;
  }

  static std::string currentBranch(const std::string& repo) {
    return trim(runGit(repo, {"branch", "--show-current"}).out);
  }

  std::optional<Json> git(const std::string& method, const Json& params, DemoFeatureContext& ctx) {
    std::string workspace = workspaceOf(params, ctx);
    std::string repo = repoRoot(workspace);
    // A workspace without a repository has none to list; everything else needs one.
    if (method == "git/repos" && repo.empty()) return DemoOk(Json{{"repos", Json::array()}});
    if (repo.empty()) return DemoFail(-32000, "工作区不是 Git 仓库");
    auto failed = [](const gitRun& r) { return DemoFail(-32000, trim(r.err.empty() ? r.out : r.err)); };
    if (method == "git/branches") {
      auto list = runGit(repo, {"branch", "--format=%(refname:short)"});
      Json branches = Json::array();
      std::istringstream lines(list.out);
      for (std::string l; std::getline(lines, l);)
        if (!trim(l).empty()) branches.push_back(trim(l));
      return DemoOk(Json{{"current", currentBranch(repo)}, {"branches", branches}});
    }
    if (method == "git/summary") return DemoOk(summary(repo));
    if (method == "git/repos")
      return DemoOk(Json{{"repos", Json::array({{{"root", repo},
                                                 {"name", fs::path(repo).filename().string()},
                                                 {"primary", true},
                                                 {"summary", summary(repo)}}})}});
    if (method == "git/stage") {
      bool all = params.value("all", false), unstage = params.value("unstage", false);
      std::vector<std::string> args =
          unstage ? std::vector<std::string>{"reset", "-q"} : std::vector<std::string>{"add"};
      if (all && !unstage) args.push_back("-A");
      if (!all) {
        args.push_back("--");
        for (const auto& p : params.value("paths", Json::array()))
          if (p.is_string()) args.push_back(p.get<std::string>());
      }
      auto r = runGit(repo, args);
      return r.ok ? DemoOk(nullptr) : failed(r);
    }
    if (method == "git/commit") {
      auto r = runGit(repo, {"commit", "-q", "-m", json::String(params, "message")});
      if (!r.ok) return failed(r);
      auto hash = runGit(repo, {"rev-parse", "HEAD"});
      return DemoOk(Json{{"hash", trim(hash.out)}, {"branch", currentBranch(repo)}});
    }
    if (method == "git/push") return push(repo);
    if (method == "git/merge_abort") {
      auto r = runGit(repo, {"merge", "--abort"});
      return r.ok ? DemoOk(nullptr) : failed(r);
    }
    if (method == "git/suggest_message") {
      auto staged = runGit(repo, {"diff", "--cached", "--name-only", "-z"});
      std::string files;
      for (const auto& f : splitNul(staged.out))
        if (!f.empty()) files += (files.empty() ? "" : ", ") + f;
      if (files.empty()) return DemoFail(-32000, "没有已暂存的改动");
      return DemoOk(Json{{"message", "```\ndocs: update " + files + "\n```"}});
    }
    return DemoFail(-32601, "method not found: " + method);
  }

  // Pushes to the branch's upstream, else to the repository's only remote; a repository
  // without a remote has nowhere to push.
  static Json push(const std::string& repo) {
    std::string branch = currentBranch(repo);
    if (branch.empty()) return DemoFail(-32000, "当前不在任何分支上，无法推送");
    bool tracked = runGit(repo, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"}).ok;
    std::vector<std::string> args{"push", "-q"};
    if (!tracked) {
      std::vector<std::string> remotes;
      std::istringstream lines(runGit(repo, {"remote"}).out);
      for (std::string l; std::getline(lines, l);)
        if (!trim(l).empty()) remotes.push_back(trim(l));
      if (remotes.empty()) return DemoFail(-32000, "仓库没有远端，无法推送");
      if (remotes.size() > 1) return DemoFail(-32000, "分支没有上游，且仓库有多个远端，请先设置上游分支");
      args.insert(args.end(), {"-u", remotes.front(), "HEAD"});
    }
    auto r = runGit(repo, args);
    if (!r.ok) return DemoFail(-32000, trim(r.err.empty() ? r.out : r.err));
    return DemoOk(Json{{"status", "pushed"}, {"branch", branch}});
  }

  // --- captures -----------------------------------------------------------------------

  std::optional<Json> saveCapture(const Json& params, DemoFeatureContext& ctx) {
    std::string id = json::String(params, "id");
    Json entry{{"title", json::String(params, "title")},
               {"content", json::String(params, "content")},
               {"source_session_id", json::String(params, "source_session_id")},
               {"source_message_id", json::String(params, "source_message_id")},
               {"source_session_title", json::String(params, "source_session_title")},
               {"workspace_path", json::String(params, "workspace_path")},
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
    std::string id = json::String(params, "id");
    for (auto it = captures_.begin(); it != captures_.end(); ++it) {
      if ((*it)["id"] == id) {
        captures_.erase(it);
        return DemoOk(nullptr);
      }
    }
    return DemoFail(-32000, "capture not found: " + id);
  }

  // --- worktrees ----------------------------------------------------------------------

  // The repository's worktrees as git lists them; none outside a repository.
  Json worktrees(const std::string& workspace) {
    Json out = Json::array();
    std::string repo = repoRoot(workspace);
    if (repo.empty()) return out;
    auto list = runGit(repo, {"worktree", "list", "--porcelain", "-z"});
    Json entry;
    auto flush = [&] {
      if (entry.contains("path")) {
        std::string path = entry["path"];
        entry["name"] = fs::path(path).filename().string();
        // Active is the worktree that is the workspace: a folder inside a repository does not
        // make the whole repository the app's preview root.
        entry["active"] = fs::weakly_canonical(path) == fs::weakly_canonical(workspace);
        entry["removable"] = !out.empty();  // the first is the main worktree
        if (!entry.contains("branch")) entry["branch"] = "";
        out.push_back(entry);
      }
      entry = Json::object();
    };
    for (const auto& field : splitNul(list.out)) {
      if (field.empty()) {
        flush();
      } else if (field.rfind("worktree ", 0) == 0) {
        entry["path"] = field.substr(9);
      } else if (field.rfind("HEAD ", 0) == 0) {
        entry["head"] = field.substr(5, 7);
      } else if (field.rfind("branch refs/heads/", 0) == 0) {
        entry["branch"] = field.substr(18);
      }
    }
    flush();
    return out;
  }

  // --- rollback -------------------------------------------------------------------------

  // Each record holds the files as they were before its turn: the newest turn is undone
  // first, so the oldest record's state is what stays. Every path is checked before any
  // file is touched.
  static std::optional<Json> applyRollbacks(const Json& params) {
    std::string root = json::String(params, "workspaceRoot");
    Json records = params.value("rollbacks", Json::array());
    if (!records.is_array()) return DemoFail(-32602, "rollbacks must be a list");
    struct restore {
      fs::path path;
      bool existed;
      std::string content;
    };
    std::vector<restore> plan;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (it->value("unsupported", false))
        return DemoFail(-32000, "rollback not supported: " + it->value("unsupportedReason", std::string("unknown")));
      for (const auto& f : it->value("files", Json::array())) {
        auto path = insideRoot(root, f.value("path", ""));
        if (!path) return DemoFail(-32602, "rollback path outside the workspace: " + f.value("path", ""));
        auto content = Base64Decode(f.value("contentBase64", ""));
        if (!content) return DemoFail(-32602, "rollback content is not Base64: " + f.value("path", ""));
        plan.push_back({*path, f.value("existedBefore", false), std::move(*content)});
      }
    }
    for (const auto& r : plan) {
      std::error_code ec;
      if (!r.existed) {
        fs::remove(r.path, ec);
        continue;
      }
      fs::create_directories(r.path.parent_path(), ec);
      std::ofstream(r.path, std::ios::binary) << r.content;
    }
    return DemoOk(Json{{"ok", true}});
  }

  Json captures_ = Json::array();
  struct knownRepo {
    std::string markers, root;
  };
  std::map<std::string, knownRepo> repoRoots_;  // by workspace
};

}  // namespace

std::unique_ptr<DemoFeature> MakeDemoWorkspaceTools() {
  return std::make_unique<DemoWorkspaceTools>();
}

}  // namespace kyn::fakecore
