#include "app/bindings.h"

#include <tuple>

#include "app/bindings_support.h"
#include "app/bridge_service.h"
#include "jsonrpc/message.h"

namespace kyn::app {

using binding::bindMethod;

BoundMethods BridgeServiceBindings(std::shared_ptr<BridgeService> b) {
  BoundMethods out;
  appendSystemBindings(out, b);
  appendChatBindings(out, b);
  bindMethod<BootstrapState>(out, "LoadBootstrap", std::function<Result<BootstrapState>()>([b] {
                         return Result<BootstrapState>(b->LoadBootstrap());
                       }));
  bindMethod<BootstrapState, std::string>(out, "SetTheme",
                                    std::function<Result<BootstrapState>(std::string)>([b](std::string theme) {
                                      return Result<BootstrapState>(b->SetTheme(theme));
                                    }));
  bindMethod<BootstrapState>(out, "ToggleFastMode",
                       std::function<Result<BootstrapState>()>([b] { return b->ToggleFastMode(); }));
  bindMethod<Json, std::string, std::string>(
      out, "ComposerInputBudget", std::function<Result<Json>(std::string, std::string)>([b](std::string model, std::string text) {
        return b->ComposerInputBudget(model, text);
      }));
  bindMethod<std::string, std::string>(
      out, "PredictNextUserMessage",
      std::function<Result<std::string>(std::string)>([b](std::string draft) { return b->PredictNextUserMessage(draft); }));
  bindMethod<BootstrapState, std::string, std::string, std::string>(
      out, "ResolvePrompt",
      std::function<Result<BootstrapState>(std::string, std::string, std::string)>(
          [b](std::string id, std::string token, std::string text) { return b->ResolvePrompt(id, token, text); }));
  bindMethod<BuildMetadata>(out, "GetBuildInfo",
                           std::function<Result<BuildMetadata>()>([b] { return Result<BuildMetadata>(b->GetBuildInfo()); }));
  bindMethod<FileDialogResult, std::string>(
      out, "ChooseStorageDirectory",
      std::function<Result<FileDialogResult>(std::string)>([b](std::string key) { return b->ChooseStorageDirectory(key); }));
  return out;
}

BoundFailure EncodeBoundError(const Error& err) {
  BoundFailure f;
  f.message = err.Message();
  if (auto rpc = jsonrpc::AsRPCError(err)) {
    f.category = rpc->ErrorCategory;
    f.reason = rpc->Reason;
    if (!rpc->Data.empty()) {
      Json data = Json::parse(rpc->Data.bytes, nullptr, false);
      if (!data.is_discarded()) f.data = std::move(data);
    }
    return f;
  }
  if (auto code = err.Code(); !code.empty()) f.data = Json{{"code", code}};
  return f;
}

}  // namespace kyn::app
