// Git operations: only the workspace is trimmed; paths and the commit message go as
// the caller gave them.

#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_call.h"
#include "coreapi/git.h"
#include "coreapi/text.h"

namespace kyn::adapter {

using coreapi::Trim;

namespace {
// Shared by the operations whose request carries nothing but a workspace, so they all trim it
// alike: " /repo " goes out as "/repo". Stage and commit carry more fields, build their own
// request and so have to call Trim themselves.
jsonrpc::Params workspaceParams(const std::string& workspace) {
  return paramsOf(coreapi::GitWorkspaceRequest{Trim(workspace)});
}
}  // namespace

// The method string and the result type are paired by hand. The compiler can't tell whether the
// type fits the answer to that method, so change the two together.
Result<coreapi::GitBranchesResult> StdioGateway::CoreGitBranchesRPC(const Context& ctx, const std::string& workspace) {
  return callInto<coreapi::GitBranchesResult>(ctx, "git/branches", workspaceParams(workspace));
}

Result<coreapi::GitSummaryResult> StdioGateway::CoreGitSummaryRPC(const Context& ctx, const std::string& workspace) {
  return callInto<coreapi::GitSummaryResult>(ctx, "git/summary", workspaceParams(workspace));
}

Result<coreapi::GitReposResult> StdioGateway::CoreGitReposRPC(const Context& ctx, const std::string& workspace) {
  return callInto<coreapi::GitReposResult>(ctx, "git/repos", workspaceParams(workspace));
}

Status StdioGateway::CoreGitStageRPC(const Context& ctx, const std::string& workspace,
                                     const std::vector<std::string>& paths, bool all, bool unstage) {
  // Paths stay untrimmed because a file name may begin or end with a space, and trimming would
  // name another file. The two flags sit side by side as bools: swapping them would still compile.
  // An empty path list with all unset is not stopped here.
  return call(ctx, "git/stage", paramsOf(coreapi::GitStageRequest{Trim(workspace), paths, all, unstage}), nullptr);
}

Result<coreapi::GitCommitResult> StdioGateway::CoreGitCommitRPC(const Context& ctx, const std::string& workspace,
                                                                const std::string& message) {
  // An empty message is passed on too, not rejected here.
  return callInto<coreapi::GitCommitResult>(ctx, "git/commit",
                                            paramsOf(coreapi::GitCommitRequest{Trim(workspace), message}));
}

Result<coreapi::GitPushResult> StdioGateway::CoreGitPushRPC(const Context& ctx, const std::string& workspace) {
  return callInto<coreapi::GitPushResult>(ctx, "git/push", workspaceParams(workspace));
}

Status StdioGateway::CoreGitMergeAbortRPC(const Context& ctx, const std::string& workspace) {
  // With nullptr in place of a result, the caller learns the outcome from the Status alone.
  return call(ctx, "git/merge_abort", workspaceParams(workspace), nullptr);
}

Result<coreapi::GitSuggestMessageResult> StdioGateway::CoreGitSuggestMessageRPC(const Context& ctx,
                                                                                const std::string& workspace) {
  return callInto<coreapi::GitSuggestMessageResult>(ctx, "git/suggest_message", workspaceParams(workspace));
}

}  // namespace kyn::adapter
