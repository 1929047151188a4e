#pragma once
// Params and results of kyn-core's "git/" methods.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace kyn::coreapi {

// Branches, summary, repos, push, merge abort and suggested message ask for the
// workspace only.
struct GitWorkspaceRequest {
  std::string WorkspaceRoot;  // omit

  bool operator==(const GitWorkspaceRequest&) const = default;
};
using GitBranchesRequest = GitWorkspaceRequest;
using GitSummaryRequest = GitWorkspaceRequest;
using GitReposRequest = GitWorkspaceRequest;
using GitPushRequest = GitWorkspaceRequest;
using GitAbortMergeRequest = GitWorkspaceRequest;
using GitSuggestMessageRequest = GitWorkspaceRequest;

struct GitStageRequest {
  std::string WorkspaceRoot;       // omit
  std::vector<std::string> Paths;  // omit
  bool All = false;                // always present
  bool Unstage = false;            // always present

  bool operator==(const GitStageRequest&) const = default;
};

struct GitCommitRequest {
  std::string WorkspaceRoot;  // omit
  std::string Message;        // omit

  bool operator==(const GitCommitRequest&) const = default;
};

struct GitBranchesResult {
  std::string Current;                // omit
  std::vector<std::string> Branches;  // omit

  bool operator==(const GitBranchesResult&) const = default;
};

struct GitChange {
  std::string Path;
  std::string State;
  bool Staged = false;

  bool operator==(const GitChange&) const = default;
};

struct GitSummaryResult {
  std::string Branch;    // omit
  std::string Upstream;  // omit
  uint32_t Ahead = 0;
  uint32_t Behind = 0;
  std::vector<GitChange> Changes;  // omit

  bool operator==(const GitSummaryResult&) const = default;
};

struct GitRepoSummary {
  std::string Root;
  std::string Name;  // omit
  bool Primary = false;
  GitSummaryResult Summary;

  bool operator==(const GitRepoSummary&) const = default;
};

struct GitReposResult {
  std::vector<GitRepoSummary> Repos;  // omit

  bool operator==(const GitReposResult&) const = default;
};

struct GitCommitResult {
  std::string Hash;    // omit
  std::string Branch;  // omit

  bool operator==(const GitCommitResult&) const = default;
};

struct GitPushResult {
  std::string Status;                  // omit
  std::string Branch;                  // omit
  std::vector<std::string> Conflicts;  // omit

  bool operator==(const GitPushResult&) const = default;
};

struct GitSuggestMessageResult {
  std::string Message;  // omit

  bool operator==(const GitSuggestMessageResult&) const = default;
};

void to_json(Json& j, const GitWorkspaceRequest& v);
void to_json(Json& j, const GitStageRequest& v);
void to_json(Json& j, const GitCommitRequest& v);
void to_json(Json& j, const GitBranchesResult& v);
void from_json(const Json& j, GitBranchesResult& v);
void to_json(Json& j, const GitChange& v);
void from_json(const Json& j, GitChange& v);
void to_json(Json& j, const GitSummaryResult& v);
void from_json(const Json& j, GitSummaryResult& v);
void to_json(Json& j, const GitRepoSummary& v);
void from_json(const Json& j, GitRepoSummary& v);
void to_json(Json& j, const GitReposResult& v);
void from_json(const Json& j, GitReposResult& v);
void to_json(Json& j, const GitCommitResult& v);
void from_json(const Json& j, GitCommitResult& v);
void to_json(Json& j, const GitPushResult& v);
void from_json(const Json& j, GitPushResult& v);
void to_json(Json& j, const GitSuggestMessageResult& v);
void from_json(const Json& j, GitSuggestMessageResult& v);

}  // namespace kyn::coreapi
