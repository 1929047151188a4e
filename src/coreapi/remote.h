/*
 * Holds two plain value records, one for an entry in a list of workspaces and one for the
 * repository behind a workspace. Each struct is followed by a field list that ties its members to
 * JSON keys and says which are dropped when empty. The converters in remote.cpp spell out the same
 * keys and rules by hand, so a renamed key or changed rule has to be made in both places.
 */
#pragma once
// Remote (cloned) workspaces and the repository state of a workspace.

#include <string>

#include "base/record_fields.h"
#include "base/time.h"

namespace kyn::coreapi {

struct RemoteWorkspace {
  // Written even when empty, unlike the other text members.
  std::string ID;
  std::string Kind;           // omit
  std::string Platform;       // omit: code-hosting platform
  std::string RepoURL;        // omit
  std::string Owner;          // omit
  std::string Repo;           // omit
  std::string DefaultBranch;  // omit
  std::string Branch;         // omit
  std::string Account;        // omit
  std::string LocalPath;      // omit: local clone folder
  bool Active = false;
  bool Exists = false;  // the local clone is present
  kyn::Time LastUsedAt;

  // Compares every member, so two entries that differ only in LastUsedAt are unequal.
  bool operator==(const RemoteWorkspace&) const = default;
};
// A field without an Emit rule is written whatever its value: id, active, exists and last_used_at
// are present even in a default record.
KYN_RECORD_FIELDS(RemoteWorkspace, json::Field("id", &Self::ID),
                  json::Field("kind", &Self::Kind, json::Emit::OmitEmpty),
                  json::Field("platform", &Self::Platform, json::Emit::OmitEmpty),
                  json::Field("repo_url", &Self::RepoURL, json::Emit::OmitEmpty),
                  json::Field("owner", &Self::Owner, json::Emit::OmitEmpty),
                  json::Field("repo", &Self::Repo, json::Emit::OmitEmpty),
                  json::Field("default_branch", &Self::DefaultBranch, json::Emit::OmitEmpty),
                  json::Field("branch", &Self::Branch, json::Emit::OmitEmpty),
                  json::Field("account", &Self::Account, json::Emit::OmitEmpty),
                  json::Field("local_path", &Self::LocalPath, json::Emit::OmitEmpty),
                  json::Field("active", &Self::Active), json::Field("exists", &Self::Exists),
                  json::Field("last_used_at", &Self::LastUsedAt));

// Has no ID of its own and no flags. Its keys differ from the workspace record in places: the
// branch is working_branch here and branch there, and the account is split into account_login and
// account_name.
struct RemoteRepoState {
  std::string Mode;           // omit
  std::string Platform;       // omit
  std::string RepoURL;        // omit
  std::string Owner;          // omit
  std::string Repo;           // omit
  std::string DefaultBranch;  // omit
  std::string WorkingBranch;  // omit
  std::string LocalPath;      // omit
  std::string AccountLogin;   // omit
  std::string AccountName;    // omit
  kyn::Time UpdatedAt;

  bool operator==(const RemoteRepoState&) const = default;
};
// Only updated_at lacks OmitEmpty, so it is the one key a reader can count on finding.
KYN_RECORD_FIELDS(RemoteRepoState, json::Field("mode", &Self::Mode, json::Emit::OmitEmpty),
                  json::Field("platform", &Self::Platform, json::Emit::OmitEmpty),
                  json::Field("repo_url", &Self::RepoURL, json::Emit::OmitEmpty),
                  json::Field("owner", &Self::Owner, json::Emit::OmitEmpty),
                  json::Field("repo", &Self::Repo, json::Emit::OmitEmpty),
                  json::Field("default_branch", &Self::DefaultBranch, json::Emit::OmitEmpty),
                  json::Field("working_branch", &Self::WorkingBranch, json::Emit::OmitEmpty),
                  json::Field("local_path", &Self::LocalPath, json::Emit::OmitEmpty),
                  json::Field("account_login", &Self::AccountLogin, json::Emit::OmitEmpty),
                  json::Field("account_name", &Self::AccountName, json::Emit::OmitEmpty),
                  json::Field("updated_at", &Self::UpdatedAt));

}  // namespace kyn::coreapi
