/*
 * Turns the git records into JSON objects and back, under kyn-core's member names. Requests are
 * only encoded, while results convert both ways, and Decode in codec.h finds the from_json
 * overloads here by the record type. An encoder first makes `j` an object and then adds members; a
 * decoder reads them one by one into a record that Decode has zeroed. The larger results nest:
 * repos hold a summary, and a summary holds changes.
 */
#include "coreapi/git.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;

void to_json(Json& j, const GitWorkspaceRequest& v) {
  // A default Json is null, so without this a request with an empty root would go out as null
  // instead of {}.
  j = Json::object();
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
}

void to_json(Json& j, const GitStageRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
  PutOmitEmpty(j, "paths", v.Paths);
  // Plain assignment keeps false in the message: a default request encodes as
  // {"all":false,"unstage":false}.
  j["all"] = v.All;
  j["unstage"] = v.Unstage;
}

void to_json(Json& j, const GitCommitRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
  PutOmitEmpty(j, "message", v.Message);
}

void to_json(Json& j, const GitBranchesResult& v) {
  j = Json::object();
  PutOmitEmpty(j, "current", v.Current);
  PutOmitEmpty(j, "branches", v.Branches);
}

void from_json(const Json& j, GitBranchesResult& v) {
  Get(j, "current", v.Current);
  Get(j, "branches", v.Branches);
}

void to_json(Json& j, const GitChange& v) {
  j = Json{{"path", v.Path}, {"state", v.State}, {"staged", v.Staged}};
}

void from_json(const Json& j, GitChange& v) {
  Get(j, "path", v.Path);
  Get(j, "state", v.State);
  Get(j, "staged", v.Staged);
}

void to_json(Json& j, const GitSummaryResult& v) {
  j = Json::object();
  PutOmitEmpty(j, "branch", v.Branch);
  PutOmitEmpty(j, "upstream", v.Upstream);
  j["ahead"] = v.Ahead;
  j["behind"] = v.Behind;
  wire::PutRecordsOmit(j, "changes", v.Changes);
}

void from_json(const Json& j, GitSummaryResult& v) {
  Get(j, "branch", v.Branch);
  Get(j, "upstream", v.Upstream);
  Get(j, "ahead", v.Ahead);
  Get(j, "behind", v.Behind);
  wire::GetRecords(j, "changes", v.Changes);
}

void to_json(Json& j, const GitRepoSummary& v) {
  j = Json{{"root", v.Root}};
  PutOmitEmpty(j, "name", v.Name);
  j["primary"] = v.Primary;
  j["summary"] = Encode(v.Summary);
}

void from_json(const Json& j, GitRepoSummary& v) {
  Get(j, "root", v.Root);
  Get(j, "name", v.Name);
  Get(j, "primary", v.Primary);
  // The const operator[] needs a key that exists, so contains comes first. A null or odd summary
  // is skipped and v.Summary keeps its value. DecodeList can pass a null `j`, which stops at
  // is_object.
  if (j.is_object() && j.contains("summary") && j["summary"].is_object()) from_json(j["summary"], v.Summary);
}

void to_json(Json& j, const GitReposResult& v) {
  j = Json::object();
  wire::PutRecordsOmit(j, "repos", v.Repos);
}

void from_json(const Json& j, GitReposResult& v) {
  wire::GetRecords(j, "repos", v.Repos);
}

void to_json(Json& j, const GitCommitResult& v) {
  j = Json::object();
  PutOmitEmpty(j, "hash", v.Hash);
  PutOmitEmpty(j, "branch", v.Branch);
}

void from_json(const Json& j, GitCommitResult& v) {
  Get(j, "hash", v.Hash);
  Get(j, "branch", v.Branch);
}

void to_json(Json& j, const GitPushResult& v) {
  j = Json::object();
  PutOmitEmpty(j, "status", v.Status);
  PutOmitEmpty(j, "branch", v.Branch);
  PutOmitEmpty(j, "conflicts", v.Conflicts);
}

void from_json(const Json& j, GitPushResult& v) {
  Get(j, "status", v.Status);
  Get(j, "branch", v.Branch);
  Get(j, "conflicts", v.Conflicts);
}

void to_json(Json& j, const GitSuggestMessageResult& v) {
  j = Json::object();
  PutOmitEmpty(j, "message", v.Message);
}

void from_json(const Json& j, GitSuggestMessageResult& v) {
  Get(j, "message", v.Message);
}

}  // namespace kyn::coreapi
