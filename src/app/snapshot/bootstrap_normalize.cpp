/*
 * Fills the gaps in a snapshot and brings its mode names to one spelling before it is handed on.
 * normalizeBootstrapState works on its own copy, edits it in place through the small helpers and
 * returns it. The helpers trim only to test for blank, so a text with content keeps its spaces.
 */
#include "app/snapshot/bootstrap_normalize.h"

#include "app/conversation/status_text.h"
#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"

namespace kyn::app {

namespace {

// A value that is not an object is replaced by an empty one and loses what it held. An existing
// non-null entry stays, even if it is not a list.
void listPresent(Json& obj, const char* key) {
  if (!obj.is_object()) obj = Json::object();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) obj[key] = Json::array();
}

void defaultBlank(std::string& value, const char* fallback) {
  if (trimSpace(value).empty()) value = fallback;
}

void promptStatusPending(PromptCard& prompt) {
  if (trimSpace(prompt.Status).empty()) prompt.Status = "pending";
}

void normalizeMessage(ChatMessage& m) {
  for (auto& p : m.Prompts) promptStatusPending(p);
  if (trimSpace(m.UpdatedAt).empty()) m.UpdatedAt = m.CreatedAt;
  if (trimSpace(m.RuntimeSummary).empty()) m.RuntimeSummary = conv::runtimeSummaryForMessage(m);
}

}  // namespace

BootstrapState normalizeBootstrapState(BootstrapState s) {
  // Typed lists are always present; only the entries kept as JSON need it.
  defaultBlank(s.updateInstall.status, "idle");
  defaultBlank(s.reasoningLevel, "off");
  s.executionMode = normalizeExecutionMode(s.executionMode);
  s.permission.executionMode = normalizeExecutionMode(s.permission.executionMode);
  s.settings.runtime.executionMode = normalizeExecutionMode(s.settings.runtime.executionMode);
  s.permission.sandboxMode = NormalizeSandboxMode(s.permission.sandboxMode);
  s.settings.runtime.sandboxMode = NormalizeSandboxMode(s.settings.runtime.sandboxMode);
  // The incoming allowAll is overwritten. This must follow the sandbox line above: "Full_Access"
  // matches only once it has become "danger-full-access".
  s.permission.allowAll = s.permission.sandboxMode == "danger-full-access";
  for (auto& m : s.messages) normalizeMessage(m);
  for (auto& p : s.prompts) promptStatusPending(p);
  for (auto& b : s.migrationBoundaries) {
    listPresent(b, "targets");
    listPresent(b, "notes");
  }
  return s;
}

}  // namespace kyn::app
