#pragma once
// The git state of a workspace and the git actions the user starts, each one
// kyn-core call whose outcome travels inside the record: a failure is `ok` false
// with kyn-core's text, never an error of the bound call.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kyn::app {

class CoreLink;

struct GitOpResult {
  bool ok = false;
  std::string error;
};

struct GitCommitOpResult {
  bool ok = false;
  std::string error;
  std::string hash;
  std::string branch;
};

struct GitPushOpResult {
  bool ok = false;
  std::string error;
  std::string status;
  std::string branch;
  std::vector<std::string> conflicts;
};

struct GitSuggestMessageOpResult {
  bool ok = false;
  std::string error;
  std::string message;
};

struct WorkspaceGitChange {
  std::string path;
  std::string state;
  bool staged = false;
};

struct WorkspaceGitSummary {
  bool ok = false;
  std::string branch;
  std::string upstream;
  int64_t ahead = 0;
  int64_t behind = 0;
  // Null only when `ok` is false.
  std::optional<std::vector<WorkspaceGitChange>> changes;
};

struct WorkspaceGitRepoCard {
  std::string root;
  std::string name;
  bool primary = false;
  WorkspaceGitSummary summary;
};

struct WorkspaceGitRepos {
  bool ok = false;
  std::string error;
  std::optional<std::vector<WorkspaceGitRepoCard>> repos;
};

void to_json(Json& j, const GitOpResult& r);
void to_json(Json& j, const GitCommitOpResult& r);
void to_json(Json& j, const GitPushOpResult& r);
void to_json(Json& j, const GitSuggestMessageOpResult& r);
void to_json(Json& j, const WorkspaceGitChange& c);
void to_json(Json& j, const WorkspaceGitSummary& s);
void to_json(Json& j, const WorkspaceGitRepoCard& c);
void to_json(Json& j, const WorkspaceGitRepos& r);

class GitService {
 public:
  explicit GitService(CoreLink& core) : core_(core) {}

  WorkspaceGitSummary GetWorkspaceGitSummary(const std::string& workspace);
  WorkspaceGitRepos GetWorkspaceGitRepos(const std::string& workspace);
  GitOpResult GitStage(const std::string& workspace, const std::vector<std::string>& paths, bool all, bool unstage);
  GitCommitOpResult GitCommit(const std::string& workspace, const std::string& message);
  GitPushOpResult GitPush(const std::string& workspace);
  GitOpResult GitAbortMerge(const std::string& workspace);
  GitSuggestMessageOpResult SuggestGitCommitMessage(const std::string& workspace);

 private:
  CoreLink& core_;
};

}  // namespace kyn::app
