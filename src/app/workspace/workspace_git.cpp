/*
 * Carries out the git actions of a workspace as calls on the kyn-core gateway and copies the
 * answers into plain records. Most methods pass gitCall two functions, one that makes the call and
 * one that copies a successful result; gitCall settles `ok` and `error` between them. Calls that
 * return only a status go through gitStatusCall, and the summary has a path of its own. Texts from
 * a result are trimmed on the way, but error messages are kept as they come.
 */
#include "app/workspace/workspace_git.h"

#include "adapter/gateway.h"
#include "app/core/core_calls.h"
#include "app/core/path_text.h"

namespace kyn::app {

namespace {

// Used for a single summary and for each repository card. The change list is set even when there
// are no changes, so a clean tree gives an empty list and not null.
WorkspaceGitSummary summaryFrom(const coreapi::GitSummaryResult& in) {
  WorkspaceGitSummary s{.ok = true,
                        .branch = trimSpace(in.Branch),
                        .upstream = trimSpace(in.Upstream),
                        .ahead = static_cast<int64_t>(in.Ahead),
                        .behind = static_cast<int64_t>(in.Behind),
                        .changes = std::vector<WorkspaceGitChange>{}};
  s.changes->reserve(in.Changes.size());
  for (const auto& c : in.Changes)
    s.changes->push_back({.path = trimSpace(c.Path), .state = trimSpace(c.State), .staged = c.Staged});
  return s;
}

// Null when kyn-core was never started: such a call is answered with the empty record.
template <class Rec, class Call, class Fill>
Rec gitCall(CoreLink& core, Call&& call, Fill&& fill) {
  // Starts with `ok` false and no error text, so a caller can tell a missing gateway from a failed
  // call, which brings its message.
  Rec rec;
  GatewayPtr gw = runtimeGatewayOrNil(&core);
  if (!gw) return rec;
  auto r = call(*gw);
  if (!r) {
    rec.error = r.error().Message();
    return rec;
  }
  // `fill` runs only after success and has just the result's own fields to copy.
  rec.ok = true;
  fill(rec, *r);
  return rec;
}

// Wraps a bare Status as Result<bool> so that gitCall can handle it. The value true carries no
// meaning and the fill step ignores it.
template <class Rec, class Call>
Rec gitStatusCall(CoreLink& core, Call&& call) {
  return gitCall<Rec>(
      core,
      [&](adapter::bridgeRuntimeGateway& gw) -> Result<bool> {
        Status st = call(gw);
        if (!st) return Fail(st.error());
        return true;
      },
      [](Rec&, bool) {});
}

}  // namespace

// Does not use gitCall because its record has no `error` field: a missing gateway and a failed
// call both come back as the default summary, with `ok` false and null changes.
WorkspaceGitSummary GitService::GetWorkspaceGitSummary(const Id& workspace) {
  GatewayPtr gw = runtimeGatewayOrNil(&core_);
  if (!gw) return {};
  auto r = gw->CoreGitSummaryRPC(coreCtx(), workspace);
  if (!r) return {};
  return summaryFrom(*r);
}

WorkspaceGitRepos GitService::GetWorkspaceGitRepos(const Id& workspace) {
  return gitCall<WorkspaceGitRepos>(
      core_, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreGitReposRPC(coreCtx(), workspace); },
      [](WorkspaceGitRepos& rec, const coreapi::GitReposResult& in) {
        // Set before the loop, so that a workspace without repositories gives an empty list while
        // a failure leaves null.
        rec.repos.emplace();
        for (const auto& repo : in.Repos)
          rec.repos->push_back({.root = trimSpace(repo.Root),
                                .name = trimSpace(repo.Name),
                                .primary = repo.Primary,
                                .summary = summaryFrom(repo.Summary)});
      });
}

GitOpResult GitService::GitStage(const Id& workspace, const std::vector<std::string>& paths, bool all, bool unstage) {
  // The arguments are captured by reference, which holds because the call is made before this
  // function returns.
  return gitStatusCall<GitOpResult>(core_, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreGitStageRPC(coreCtx(), workspace, paths, all, unstage);
  });
}

GitCommitOpResult GitService::GitCommit(const Id& workspace, const std::string& message) {
  return gitCall<GitCommitOpResult>(
      core_, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreGitCommitRPC(coreCtx(), workspace, message); },
      [](GitCommitOpResult& rec, const coreapi::GitCommitResult& in) {
        rec.hash = trimSpace(in.Hash);
        rec.branch = trimSpace(in.Branch);
      });
}

GitPushOpResult GitService::GitPush(const Id& workspace) {
  return gitCall<GitPushOpResult>(
      core_, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreGitPushRPC(coreCtx(), workspace); },
      [](GitPushOpResult& rec, const coreapi::GitPushResult& in) {
        rec.status = trimSpace(in.Status);
        rec.branch = trimSpace(in.Branch);
        // Conflicts arrive with a successful result, so they can be filled while `ok` is true;
        // `ok` alone does not show that the push met none.
        for (const auto& c : in.Conflicts) rec.conflicts.push_back(trimSpace(c));
      });
}

GitOpResult GitService::GitAbortMerge(const Id& workspace) {
  return gitStatusCall<GitOpResult>(
      core_, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreGitMergeAbortRPC(coreCtx(), workspace); });
}

GitSuggestMessageOpResult GitService::SuggestGitCommitMessage(const Id& workspace) {
  return gitCall<GitSuggestMessageOpResult>(
      core_, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreGitSuggestMessageRPC(coreCtx(), workspace); },
      [](GitSuggestMessageOpResult& rec, const coreapi::GitSuggestMessageResult& in) {
        rec.message = trimSpace(in.Message);
      });
}

}  // namespace kyn::app
