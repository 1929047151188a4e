#pragma once
// Local files opened as browser tabs, and the rule for addresses the agent may open.

#include <string>
#include <vector>

#include "base/error.h"

namespace kyn::browserhost {

// file:///<absolute cleaned path>, percent-encoded as a URL path.
std::string fileURLFromPath(const std::string& absPath);

// The address of each path, in order, without repeats. Every path must name a
// regular file (links followed); one bad path fails the whole call.
Result<std::vector<std::string>> localFileURLs(const std::vector<std::string>& paths);

// The local path a file: address names, or an error when it is not a plain local
// file address (another host, bad escapes, a NUL).
Result<std::string> pathFromFileURL(const std::string& url);

// "scheme://host" of an address, for logs: paths and queries may carry tokens.
std::string redactedURL(const std::string& url);

// What a tab loads for typed text: trimmed; text with a scheme (a name and a port
// count as one) unchanged; anything else over https. Empty text loads nothing.
std::string normalizeBrowserURL(const std::string& text);

// Whether the agent may open the address: http, https and about: always; file:
// only when the file, links resolved, lies inside one of the roots.
Status checkAgentAddress(const std::string& address, const std::vector<std::string>& fileRoots);

}  // namespace kyn::browserhost
