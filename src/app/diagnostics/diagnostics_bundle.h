#pragma once
// The diagnostics bundle the user saves for support, and the log tail shown beside it.
// The configuration enters only as a summary with the key masked; the file itself never does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

struct coreConfigSummary {
  std::string Path;
  std::string ActiveProfile;
  int64_t ModelCount = 0;
  std::string SelectedModel;
  std::string Language;
  int64_t TrustedWorkspaceCount = 0;
  std::string APIBase;
  std::string APIKeyMasked;
};
KYN_RECORD_FIELDS(coreConfigSummary, json::Field("path", &Self::Path),
                  json::Field("active_profile", &Self::ActiveProfile, json::Emit::OmitEmpty),
                  json::Field("model_count", &Self::ModelCount),
                  json::Field("selected_model", &Self::SelectedModel, json::Emit::OmitEmpty),
                  json::Field("language", &Self::Language, json::Emit::OmitEmpty),
                  json::Field("trusted_workspace_count", &Self::TrustedWorkspaceCount),
                  json::Field("api_base", &Self::APIBase, json::Emit::OmitEmpty),
                  json::Field("api_key_masked", &Self::APIKeyMasked, json::Emit::OmitEmpty));

// The last `limit` non-blank lines of the file, trimmed, oldest first.
std::vector<std::string> tailLines(const std::string& path, int64_t limit);
// "<log folder>/kyn-diagnostics.zip".
std::string defaultExportBundlePath();
// Trimmed; ".zip" appended unless it already ends so (any case).
std::string normalizeDiagnosticBundlePath(std::string_view path);
coreConfigSummary buildCoreConfigSummary();
// The log file and its rotated siblings ("<name>.<anything>"), sorted.
std::vector<std::string> collectLogFiles(std::string_view logFile);

// Writes the bundle (0600) in one piece and answers the normalised path. On any error
// nothing is left at the destination. `crashFile` is included when it holds JSON.
Result<std::string> ExportDiagnosticBundle(std::string_view destination, std::string_view logFile,
                                           std::string_view summary, const std::optional<Json>& startup,
                                           std::string_view crashFile = {});

}  // namespace kyn::app
