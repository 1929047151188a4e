/*
 * Converts the two remote-repository records to and from JSON, one key per line, with each to_json
 * mirrored by a from_json that reads the same keys. Text members are left out of the JSON when
 * empty, so the reading side has to accept their absence. A new member needs a line in both
 * directions, or it is lost on a round trip.
 */
#include "coreapi/remote.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;

void to_json(Json& j, const RemoteWorkspace& v) {
  j = Json::object();
  j["id"] = v.ID;
  PutOmitEmpty(j, "kind", v.Kind);
  PutOmitEmpty(j, "platform", v.Platform);
  PutOmitEmpty(j, "repo_url", v.RepoURL);
  PutOmitEmpty(j, "owner", v.Owner);
  PutOmitEmpty(j, "repo", v.Repo);
  PutOmitEmpty(j, "default_branch", v.DefaultBranch);
  PutOmitEmpty(j, "branch", v.Branch);
  PutOmitEmpty(j, "account", v.Account);
  PutOmitEmpty(j, "local_path", v.LocalPath);
  // Assigned directly, so a false flag is still sent instead of vanishing like an empty text.
  j["active"] = v.Active;
  j["exists"] = v.Exists;
  wire::PutTime(j, "last_used_at", v.LastUsedAt);
}

void from_json(const Json& j, RemoteWorkspace& v) {
  Get(j, "id", v.ID);
  Get(j, "kind", v.Kind);
  Get(j, "platform", v.Platform);
  Get(j, "repo_url", v.RepoURL);
  Get(j, "owner", v.Owner);
  Get(j, "repo", v.Repo);
  Get(j, "default_branch", v.DefaultBranch);
  Get(j, "branch", v.Branch);
  Get(j, "account", v.Account);
  Get(j, "local_path", v.LocalPath);
  Get(j, "active", v.Active);
  Get(j, "exists", v.Exists);
  wire::GetTime(j, "last_used_at", v.LastUsedAt);
}

// No member but the time is unconditional: a default state encodes to updated_at alone, with the
// zero time 0001-01-01T00:00:00Z.
void to_json(Json& j, const RemoteRepoState& v) {
  j = Json::object();
  PutOmitEmpty(j, "mode", v.Mode);
  PutOmitEmpty(j, "platform", v.Platform);
  PutOmitEmpty(j, "repo_url", v.RepoURL);
  PutOmitEmpty(j, "owner", v.Owner);
  PutOmitEmpty(j, "repo", v.Repo);
  PutOmitEmpty(j, "default_branch", v.DefaultBranch);
  PutOmitEmpty(j, "working_branch", v.WorkingBranch);
  PutOmitEmpty(j, "local_path", v.LocalPath);
  PutOmitEmpty(j, "account_login", v.AccountLogin);
  PutOmitEmpty(j, "account_name", v.AccountName);
  wire::PutTime(j, "updated_at", v.UpdatedAt);
}

void from_json(const Json& j, RemoteRepoState& v) {
  Get(j, "mode", v.Mode);
  Get(j, "platform", v.Platform);
  Get(j, "repo_url", v.RepoURL);
  Get(j, "owner", v.Owner);
  Get(j, "repo", v.Repo);
  Get(j, "default_branch", v.DefaultBranch);
  Get(j, "working_branch", v.WorkingBranch);
  Get(j, "local_path", v.LocalPath);
  Get(j, "account_login", v.AccountLogin);
  Get(j, "account_name", v.AccountName);
  wire::GetTime(j, "updated_at", v.UpdatedAt);
}

}  // namespace kyn::coreapi
