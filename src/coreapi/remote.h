#pragma once
// Remote (cloned) workspaces and the repository state of a workspace.

#include <string>

#include "base/json.h"
#include "base/time.h"

namespace kyn::coreapi {

struct RemoteWorkspace {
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

  bool operator==(const RemoteWorkspace&) const = default;
};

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

void to_json(Json& j, const RemoteWorkspace& v);
void from_json(const Json& j, RemoteWorkspace& v);
void to_json(Json& j, const RemoteRepoState& v);
void from_json(const Json& j, RemoteRepoState& v);

}  // namespace kyn::coreapi
