/*
 * Plain value records for git requests and results, each followed by a field list that ties JSON
 * keys to members and marks those left out when empty. git.cpp spells out the same keys and omit
 * rules by hand, so a new or renamed member needs a change in the struct, the list and the
 * converters. Results build on one another, from GitReposResult down to GitChange, so the inner
 * types are declared first.
 */
#pragma once
// Params and results of kyn-core's "git/" methods.

#include <cstdint>
#include <string>
#include <vector>

#include "base/record_fields.h"

namespace kyn::coreapi {

// Branches, summary, repos, push, merge abort and suggested message ask for the
// workspace only.
struct GitWorkspaceRequest {
  std::string WorkspaceRoot;  // omit

  bool operator==(const GitWorkspaceRequest&) const = default;
};
KYN_RECORD_FIELDS(GitWorkspaceRequest, json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty));

// Nothing in the record stops All from being set together with a list of Paths; both are then
// encoded.
struct GitStageRequest {
  std::string WorkspaceRoot;       // omit
  std::vector<std::string> Paths;  // omit
  bool All = false;                // always present
  bool Unstage = false;            // always present

  bool operator==(const GitStageRequest&) const = default;
};
KYN_RECORD_FIELDS(GitStageRequest, json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty),
                  json::Field("paths", &Self::Paths, json::Emit::OmitEmpty), json::Field("all", &Self::All),
                  json::Field("unstage", &Self::Unstage));

struct GitCommitRequest {
  std::string WorkspaceRoot;  // omit
  std::string Message;        // omit

  bool operator==(const GitCommitRequest&) const = default;
};
KYN_RECORD_FIELDS(GitCommitRequest, json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty),
                  json::Field("message", &Self::Message, json::Emit::OmitEmpty));

// Branch order counts in ==: {"a","b"} and {"b","a"} are different results.
struct GitBranchesResult {
  std::string Current;                // omit
  std::vector<std::string> Branches;  // omit

  bool operator==(const GitBranchesResult&) const = default;
};
KYN_RECORD_FIELDS(GitBranchesResult, json::Field("current", &Self::Current, json::Emit::OmitEmpty),
                  json::Field("branches", &Self::Branches, json::Emit::OmitEmpty));

// No member is omitted here: an empty Path or State is still written as "".
struct GitChange {
  std::string Path;
  std::string State;
  bool Staged = false;

  bool operator==(const GitChange&) const = default;
};
KYN_RECORD_FIELDS(GitChange, json::Field("path", &Self::Path), json::Field("state", &Self::State),
                  json::Field("staged", &Self::Staged));

struct GitSummaryResult {
  std::string Branch;    // omit
  std::string Upstream;  // omit
  // A zero count is written, not dropped, so a default summary still carries "ahead":0 and
  // "behind":0. Whether an upstream was reported shows only in Upstream.
  uint32_t Ahead = 0;
  uint32_t Behind = 0;
  std::vector<GitChange> Changes;  // omit

  bool operator==(const GitSummaryResult&) const = default;
};
KYN_RECORD_FIELDS(GitSummaryResult, json::Field("branch", &Self::Branch, json::Emit::OmitEmpty),
                  json::Field("upstream", &Self::Upstream, json::Emit::OmitEmpty), json::Field("ahead", &Self::Ahead),
                  json::Field("behind", &Self::Behind), json::Field("changes", &Self::Changes, json::Emit::OmitEmpty));

struct GitRepoSummary {
  std::string Root;
  std::string Name;  // omit
  bool Primary = false;
  // Held by value, so after Decode a repo with no summary member looks the same as one whose
  // summary was {}: empty strings, zero counts, no changes. Encoding writes the member in both
  // cases.
  GitSummaryResult Summary;

  bool operator==(const GitRepoSummary&) const = default;
};
KYN_RECORD_FIELDS(GitRepoSummary, json::Field("root", &Self::Root),
                  json::Field("name", &Self::Name, json::Emit::OmitEmpty), json::Field("primary", &Self::Primary),
                  json::Field("summary", &Self::Summary));

// An empty list is dropped, so a result with no repos encodes as {} and decodes back to an empty
// list.
struct GitReposResult {
  std::vector<GitRepoSummary> Repos;  // omit

  bool operator==(const GitReposResult&) const = default;
};
KYN_RECORD_FIELDS(GitReposResult, json::Field("repos", &Self::Repos, json::Emit::OmitEmpty));

struct GitCommitResult {
  std::string Hash;    // omit
  std::string Branch;  // omit

  bool operator==(const GitCommitResult&) const = default;
};
KYN_RECORD_FIELDS(GitCommitResult, json::Field("hash", &Self::Hash, json::Emit::OmitEmpty),
                  json::Field("branch", &Self::Branch, json::Emit::OmitEmpty));

// Nothing here ties Status to Conflicts, so code that builds this result must keep the two
// consistent itself.
struct GitPushResult {
  std::string Status;                  // omit
  std::string Branch;                  // omit
  std::vector<std::string> Conflicts;  // omit

  bool operator==(const GitPushResult&) const = default;
};
KYN_RECORD_FIELDS(GitPushResult, json::Field("status", &Self::Status, json::Emit::OmitEmpty),
                  json::Field("branch", &Self::Branch, json::Emit::OmitEmpty),
                  json::Field("conflicts", &Self::Conflicts, json::Emit::OmitEmpty));

struct GitSuggestMessageResult {
  std::string Message;  // omit

  bool operator==(const GitSuggestMessageResult&) const = default;
};
KYN_RECORD_FIELDS(GitSuggestMessageResult, json::Field("message", &Self::Message, json::Emit::OmitEmpty));

}  // namespace kyn::coreapi
