#pragma once
// The git family of the runtime gateway: the git state of a workspace and the git
// actions the user starts. Only the workspace is trimmed.

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "coreapi/git.h"

namespace kyn::adapter {

class bridgeRuntimeGatewayGit {
 public:
  virtual ~bridgeRuntimeGatewayGit() = default;

  virtual Result<coreapi::GitBranchesResult> CoreGitBranchesRPC(const Context& ctx, const std::string& workspace) = 0;
  virtual Result<coreapi::GitSummaryResult> CoreGitSummaryRPC(const Context& ctx, const std::string& workspace) = 0;
  virtual Result<coreapi::GitReposResult> CoreGitReposRPC(const Context& ctx, const std::string& workspace) = 0;
  virtual Status CoreGitStageRPC(const Context& ctx, const std::string& workspace,
                                 const std::vector<std::string>& paths, bool all, bool unstage) = 0;
  // The message goes unchanged.
  virtual Result<coreapi::GitCommitResult> CoreGitCommitRPC(const Context& ctx, const std::string& workspace,
                                                            const std::string& message) = 0;
  virtual Result<coreapi::GitPushResult> CoreGitPushRPC(const Context& ctx, const std::string& workspace) = 0;
  virtual Status CoreGitMergeAbortRPC(const Context& ctx, const std::string& workspace) = 0;
  virtual Result<coreapi::GitSuggestMessageResult> CoreGitSuggestMessageRPC(const Context& ctx,
                                                                            const std::string& workspace) = 0;
};

}  // namespace kyn::adapter
