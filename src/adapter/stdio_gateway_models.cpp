// Models, remote workspaces, worktrees and the prediction of the next message: the
// operations that map or trim kyn-core's answer.

#include "adapter/mapping_models.h"
#include "adapter/records_model_context.h"
#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_call.h"
#include "coreapi/capabilities.h"
#include "coreapi/model_requests.h"
#include "coreapi/text.h"

namespace kyn::adapter {

using coreapi::Trim;

// Converts from the coreapi struct to the adapter struct of the same name. The values are matched
// by position, so the order here must follow the member order of the adapter's struct; two swapped
// names would go unnoticed. A name made only of spaces comes out empty.
ModelContextSnapshot modelContextFromCoreAPI(const coreapi::ModelContextSnapshot& in) {
  return ModelContextSnapshot{Trim(in.WorkspaceRoot),      Trim(in.SessionID),        Trim(in.GlobalDefaultName),
                              Trim(in.WorkspaceModelName), Trim(in.SessionModelName), Trim(in.ResolvedModelName),
                              Trim(in.ResolvedScope)};
}

// The opposite direction, from adapter to coreapi, again matched by position. The eight text
// fields are trimmed, the API key among them, while the three capability choices are handed over
// as they are.
coreapi::ModelSaveRequest coreAPIModelSaveRequest(const ModelSaveRequest& in) {
  // The capability choices go along when made, so that the user's overrides reach
  // kyn-core instead of being dropped.
  return coreapi::ModelSaveRequest{Trim(in.OriginalName), Trim(in.Mode),   Trim(in.ProviderID),
                                   Trim(in.PresetID),     Trim(in.Name),   Trim(in.APIKey),
                                   Trim(in.APIBase),      Trim(in.Model),  in.SupportsReasoningEffort,
                                   in.SupportsVision,     in.SupportsTools};
}

// --- Models --------------------------------------------------------------------------

Result<ModelContextSnapshot> StdioGateway::CoreModelContextRPC(const Context& ctx, const ModelContextRequest& req) {
  auto snap = callInto<coreapi::ModelContextSnapshot>(
      ctx, coreMethod::CoreModelContextRPC,
      paramsOf(coreapi::ModelContextRequest{Trim(req.WorkspaceRoot), Trim(req.SessionID)}));
  // The error goes back unchanged, and this check has to come before the dereference below.
  if (!snap) return Fail(snap.error());
  return modelContextFromCoreAPI(*snap);
}

// --- Remote workspaces -------------------------------------------------------------

Result<std::optional<RemoteRepoState>> StdioGateway::CoreCurrentRemoteRepoRPC(const Context& ctx) {
  auto cur = callInto<coreapi::CurrentRemoteRepoResult>(ctx, coreMethod::CoreCurrentRemoteRepoRPC);
  if (!cur) return Fail(cur.error());
  // There are three outcomes: a failed call gives an error, OK false gives a success holding an
  // empty optional, and OK true gives the mapped state. Callers therefore test the Result first
  // and then the optional. State is not read when OK is false.
  if (!cur->OK) return std::optional<RemoteRepoState>();
  return std::optional<RemoteRepoState>(remoteRepoStateFromCoreAPI(cur->State));
}

// This form and the two below are for callers without a Context: they take one from rpcCtx() and
// hand idOrPath on untouched to the matching RPC method.
Result<RemoteWorkspace> StdioGateway::OpenRemoteWorkspace(const std::string& idOrPath) {
  return CoreOpenRemoteWorkspaceRPC(rpcCtx(), idOrPath);
}

Status StdioGateway::ForgetRemoteWorkspace(const std::string& idOrPath) {
  return CoreForgetRemoteWorkspaceRPC(rpcCtx(), idOrPath);
}

Status StdioGateway::ClearRemoteWorkspaceCache(const std::string& idOrPath) {
  return CoreClearRemoteWorkspaceCacheRPC(rpcCtx(), idOrPath);
}

// --- Worktrees ---------------------------------------------------------------------

Result<Worktree> StdioGateway::CoreCreateWorktreeRPC(const Context& ctx, const std::string& name) {
  // Same members as a listed worktree; copied as sent, spaces included.
  auto wt =
      callInto<coreapi::Worktree>(ctx, coreMethod::CoreCreateWorktreeRPC, jsonrpc::Params(Json{{"name", Trim(name)}}));
  if (!wt) return Fail(wt.error());
  // Only the requested name is trimmed, so the Name returned is the one in the answer and may
  // differ from the argument.
  return Worktree{wt->Name, wt->Path, wt->Branch, wt->Head, wt->Active, wt->Removable};
}

// --- Insight -----------------------------------------------------------------------

Result<std::string> StdioGateway::CorePredictNextUserMessageRPC(const Context& ctx, const std::string& draft) {
  // The draft is sent with its spaces, as a trailing one can tell a finished word from a
  // half-typed one.
  auto res = callInto<coreapi::PredictNextUserMessageResult>(ctx, coreMethod::CorePredictNextUserMessageRPC,
                                                             paramsOf(coreapi::PredictNextUserMessageRequest{draft}));
  if (!res) return Fail(res.error());
  // A blank prediction becomes an empty string and still counts as success, so callers must not
  // take empty text for a failure.
  return Trim(res->Message);
}

}  // namespace kyn::adapter
