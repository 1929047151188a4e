// MCP and language servers, skills, plugins, worktree listing, usage, versions,
// settings and the refinement of a draft: the operations that map or trim kyn-core's
// answer.

#include "adapter/mapping_capabilities.h"
#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_call.h"
#include "coreapi/capability_requests.h"
#include "coreapi/text.h"
#include "coreapi/usage.h"

namespace kyn::adapter {

using coreapi::Trim;

// Sends the draft as typed and trims only the text that comes back, so "  d " goes out with its
// spaces and an answer of " t " gives "t". An answer without a text is no error; it gives an empty
// string.
Result<std::string> StdioGateway::CoreRefineInputRPC(const Context& ctx, const std::string& draft) {
  auto res =
      callInto<coreapi::TextResult>(ctx, coreMethod::CoreRefineInputRPC, paramsOf(coreapi::RefineInputRequest{draft}));
  if (!res) return Fail(res.error());
  return Trim(res->Text);
}

// --- MCP servers ---------------------------------------------------------------------

// --- Language servers --------------------------------------------------------------

Result<std::string> StdioGateway::coreLSPActionRPC(const Context& ctx, std::string_view method,
                                                   const std::string& language) {
  // Here the language is trimmed on the way out as well as the message on the way back: " go " is
  // sent as "go". Detect, start and install share this request and answer shape and differ in the
  // method name alone.
  auto res = callInto<coreapi::MessageResult>(ctx, method, paramsOf(coreapi::LSPLanguageRequest{Trim(language)}));
  if (!res) return Fail(res.error());
  return Trim(res->Message);
}

// An empty language is allowed; it is left out of the params, which are then an empty object.
Result<std::string> StdioGateway::CoreDetectLSPRPC(const Context& ctx, const std::string& language) {
  return coreLSPActionRPC(ctx, coreMethod::CoreDetectLSPRPC, language);
}

Result<std::string> StdioGateway::CoreStartLSPRPC(const Context& ctx, const std::string& language) {
  return coreLSPActionRPC(ctx, coreMethod::CoreStartLSPRPC, language);
}

Result<std::string> StdioGateway::CoreInstallLSPRPC(const Context& ctx, const std::string& language) {
  return coreLSPActionRPC(ctx, coreMethod::CoreInstallLSPRPC, language);
}

// --- Skills and plugins ------------------------------------------------------------

// --- Usage and versions ------------------------------------------------------------

Result<int64_t> StdioGateway::CoreClearVersionsRPC(const Context& ctx) {
  // Takes no params and hands on the count in the answer, so {"count":4} gives 4.
  auto res = callInto<coreapi::CountResult>(ctx, coreMethod::CoreClearVersionsRPC);
  if (!res) return Fail(res.error());
  return res->Count;
}

// --- Settings ----------------------------------------------------------------------

Result<GUISettings> StdioGateway::CoreGetSettingsRPC(const Context& ctx) {
  // Goes through the full settings call, so both reads send the same request and fail in the same
  // way; the mapping afterwards is the sole difference.
  auto settings = CoreGetFullSettingsRPC(ctx);
  if (!settings) return Fail(settings.error());
  return guiSettingsFromCoreAPI(*settings);
}

}  // namespace kyn::adapter
