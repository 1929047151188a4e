/*
 * Declares the records GitService returns and lists their fields for JSON. The action records
 * share `ok` and `error`, which one template in the source file fills for all of them, so a new
 * action record needs both names. Fields marked OmitEmpty vanish from the JSON when empty, and a
 * plain successful GitOpResult is then just `ok`.
 */
#pragma once
// The git state of a workspace and the git actions the user starts, each one
// kyn-core call whose outcome travels inside the record: a failure is `ok` false
// with kyn-core's text, never an error of the bound call.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

class CoreLink;

// `ok` false with an empty `error` means there was no gateway to call, so the text cannot be
// relied on to explain a failure.
struct GitOpResult {
  bool ok = false;
  std::string error;
};
KYN_RECORD_FIELDS(GitOpResult, KYN_FIELD(ok), KYN_FIELD(error, json::Emit::OmitEmpty));

struct GitCommitOpResult {
  bool ok = false;
  std::string error;
  std::string hash;
  std::string branch;
};
KYN_RECORD_FIELDS(GitCommitOpResult, KYN_FIELD(ok), KYN_FIELD(error, json::Emit::OmitEmpty),
                  KYN_FIELD(hash, json::Emit::OmitEmpty), KYN_FIELD(branch, json::Emit::OmitEmpty));

struct GitPushOpResult {
  bool ok = false;
  std::string error;
  std::string status;
  std::string branch;
  std::vector<std::string> conflicts;
};
KYN_RECORD_FIELDS(GitPushOpResult, KYN_FIELD(ok), KYN_FIELD(error, json::Emit::OmitEmpty),
                  KYN_FIELD(status, json::Emit::OmitEmpty), KYN_FIELD(branch, json::Emit::OmitEmpty),
                  KYN_FIELD(conflicts, json::Emit::OmitEmpty));

struct GitSuggestMessageOpResult {
  bool ok = false;
  std::string error;
  std::string message;
};
KYN_RECORD_FIELDS(GitSuggestMessageOpResult, KYN_FIELD(ok), KYN_FIELD(error, json::Emit::OmitEmpty),
                  KYN_FIELD(message, json::Emit::OmitEmpty));

struct WorkspaceGitChange {
  std::string path;
  std::string state;
  bool staged = false;
};
KYN_RECORD_FIELDS(WorkspaceGitChange, KYN_FIELD(path), KYN_FIELD(state), KYN_FIELD(staged));

// Has no `error` field, so a failed summary does not tell why it failed.
struct WorkspaceGitSummary {
  bool ok = false;
  std::string branch;
  std::string upstream;
  int64_t ahead = 0;
  int64_t behind = 0;
  // Null only when `ok` is false.
  std::optional<std::vector<WorkspaceGitChange>> changes;
};
// The counts and the change list are not marked OmitEmpty, so zero ahead or behind is still
// written out.
KYN_RECORD_FIELDS(WorkspaceGitSummary, KYN_FIELD(ok), KYN_FIELD(branch, json::Emit::OmitEmpty),
                  KYN_FIELD(upstream, json::Emit::OmitEmpty), KYN_FIELD(ahead), KYN_FIELD(behind), KYN_FIELD(changes));

struct WorkspaceGitRepoCard {
  std::string root;
  std::string name;
  bool primary = false;
  // Filled from the same answer as the card, so listing the repositories needs no further call for
  // each one.
  WorkspaceGitSummary summary;
};
KYN_RECORD_FIELDS(WorkspaceGitRepoCard, KYN_FIELD(root), KYN_FIELD(name, json::Emit::OmitEmpty), KYN_FIELD(primary),
                  KYN_FIELD(summary));

struct WorkspaceGitRepos {
  bool ok = false;
  std::string error;
  // Null when the call failed or was never made; an empty list means that it succeeded and found
  // no repositories.
  std::optional<std::vector<WorkspaceGitRepoCard>> repos;
};
KYN_RECORD_FIELDS(WorkspaceGitRepos, KYN_FIELD(ok), KYN_FIELD(error, json::Emit::OmitEmpty), KYN_FIELD(repos));

// Keeps no git state between calls: each method asks for the gateway anew, so the service can be
// built before kyn-core is started.
class GitService {
 public:
  explicit GitService(CoreLink& core) : core_(core) {}

  WorkspaceGitSummary GetWorkspaceGitSummary(const Id& workspace);
  WorkspaceGitRepos GetWorkspaceGitRepos(const Id& workspace);
  GitOpResult GitStage(const Id& workspace, const std::vector<std::string>& paths, bool all, bool unstage);
  GitCommitOpResult GitCommit(const Id& workspace, const std::string& message);
  GitPushOpResult GitPush(const Id& workspace);
  GitOpResult GitAbortMerge(const Id& workspace);
  GitSuggestMessageOpResult SuggestGitCommitMessage(const Id& workspace);

 private:
  // Not owned: the link must outlive the service.
  CoreLink& core_;
};

}  // namespace kyn::app
