#pragma once
// Rules documents: Markdown instructions for the agent, one global file under
// <home>/.kyn and one per workspace root. kyn-gui reads and writes them itself.

#include <string>
#include <vector>

#include "app/capabilities/records.h"
#include "app/workspace/workspace_records.h"
#include "base/error.h"

namespace kyn::app {

// The content of a missing or blank document, and what a reset writes.
extern const char* const kDefaultRulesTemplate;

// "KYN.md" when an entry of that name exists, else "AGENTS.md" when one exists,
// else "KYN.md" (to be created).
std::string resolveInstructionsTarget(const std::string& folder);
// Empty for an empty root.
std::string workspaceRulesPath(const std::string& root);
// The document file under <state home>/.kyn; errors in `language`.
Result<std::string> globalRulesPath(const std::string& language);

// A rules document larger than this is not read: it is instructions for the agent.
inline constexpr size_t kRulesDocumentLimit = size_t{1} << 20;

// Never fails: an unreadable or missing file is shown with the template; an unreadable
// one says why in readError.
RuleDocument readRuleDocument(const std::string& id, const std::string& scope, const std::string& title,
                              const std::string& path, const std::string& workspacePath,
                              const std::string& workspaceName, bool active);
// The global document and one per workspace card, in the cards' order.
RulesState LoadRules(const std::vector<WorkspaceCard>& cards);
// The first active workspace document, else the one of `workspacePath`, else the global one.
std::string ActiveRulesContent(const RulesState& state, const std::string& workspacePath);

// Where a save goes. A workspace must be one of `knownWorkspaces`, so that the page
// cannot have us write into an arbitrary folder.
Result<std::string> resolveRuleWriteTarget(const std::string& scope, const Id& workspacePath,
                                           const std::string& language,
                                           const std::vector<std::string>& knownWorkspaces);
// Replaces the document whole, so that a crash leaves the old or the new text. A
// symlinked document is written through its link, which stays in place. A document
// that is there but cannot be read (a FIFO, too large, unreadable) is refused: writing
// would lose what it holds.
Status writeRulesFile(const std::string& path, const std::string& text, const std::string& language = "zh");

}  // namespace kyn::app
