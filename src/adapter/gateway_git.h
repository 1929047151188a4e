/*
 * Declares the git requests the application can make for one workspace, which is the first
 * argument of each operation and is trimmed before it is sent. Branches, summary and repositories
 * are read; staging, committing, pushing and aborting a merge act on the workspace. The operations
 * keep no link between them: a suggested message comes back to the caller, who passes it, edited
 * or not, to the commit. The commit request holds only workspace and message, so the choice of
 * paths has to be made beforehand through staging.
 */
#pragma once
// The git family of the runtime gateway: the git state of a workspace and the git
// actions the user starts. Only the workspace is trimmed.

#include <string>
#include <vector>

#include "adapter/gateway_ops.h"
#include "base/context.h"
#include "base/error.h"
#include "coreapi/git.h"

namespace kyn::adapter {

// The operations of bridgeRuntimeGatewayGit, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_GIT_OPS(OP)                                                                                        \
  OP(Result<coreapi::GitBranchesResult>, CoreGitBranchesRPC, (const Context& ctx, const std::string& workspace),       \
     (workspace), "git/branches", Decoded, (coreapi::GitWorkspaceRequest{Trim(workspace)}))                            \
  OP(Result<coreapi::GitSummaryResult>, CoreGitSummaryRPC, (const Context& ctx, const std::string& workspace),         \
     (workspace), "git/summary", Decoded, (coreapi::GitWorkspaceRequest{Trim(workspace)}))                             \
  OP(Result<coreapi::GitReposResult>, CoreGitReposRPC, (const Context& ctx, const std::string& workspace),             \
     (workspace), "git/repos", Decoded, (coreapi::GitWorkspaceRequest{Trim(workspace)}))                               \
  OP(Status, CoreGitStageRPC,                                                                                          \
     (const Context& ctx, const std::string& workspace, const std::vector<std::string>& paths, bool all,               \
      bool unstage),                                                                                                   \
     (workspace, paths, all, unstage), "git/stage", Unread,                                                            \
     (coreapi::GitStageRequest{Trim(workspace), paths, all, unstage}))                                                 \
  /* The message goes unchanged. */                                                                                    \
  OP(Result<coreapi::GitCommitResult>, CoreGitCommitRPC,                                                               \
     (const Context& ctx, const std::string& workspace, const std::string& message), (workspace, message),             \
     "git/commit", Decoded, (coreapi::GitCommitRequest{Trim(workspace), message}))                                     \
  OP(Result<coreapi::GitPushResult>, CoreGitPushRPC, (const Context& ctx, const std::string& workspace), (workspace),  \
     "git/push", Decoded, (coreapi::GitWorkspaceRequest{Trim(workspace)}))                                             \
  OP(Status, CoreGitMergeAbortRPC, (const Context& ctx, const std::string& workspace), (workspace), "git/merge_abort", \
     Unread, (coreapi::GitWorkspaceRequest{Trim(workspace)}))                                                          \
  OP(Result<coreapi::GitSuggestMessageResult>, CoreGitSuggestMessageRPC,                                               \
     (const Context& ctx, const std::string& workspace), (workspace), "git/suggest_message", Decoded,                  \
     (coreapi::GitWorkspaceRequest{Trim(workspace)}))

// Abstract interface over the git list. Staging and aborting a merge return a bare Status, so a
// caller that shows the git state has to ask for the summary again afterwards. Commit and push
// return result records of their own, which should be read as well as the error.
class bridgeRuntimeGatewayGit {
 public:
  // Virtual, so that destroying an implementation through this interface reaches its own
  // destructor.
  virtual ~bridgeRuntimeGatewayGit() = default;

  // CoreGitStageRPC serves both directions, with `unstage` choosing between them. Its two flags
  // stand side by side in the signature, the argument names and the request, and both are bool, so
  // swapping them in any one place compiles without complaint: (all true, unstage false) would
  // become (all false, unstage true).
  KYN_GATEWAY_GIT_OPS(KYN_GATEWAY_PURE)
};

}  // namespace kyn::adapter
