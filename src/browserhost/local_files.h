#pragma once
// Local files opened as browser tabs, and the rule for addresses a tab may load.

#include <functional>
#include <set>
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

// Who asks a tab to load an address: the host (the agent's commands, the user's
// address bar and opened files) or the page itself (its scripts, links, redirects,
// frames and windows).
enum class NavigationSource { Host, Page };

// The one rule for what a tab may load: http and https with a host, about: and text
// without a scheme (loaded over https); a local file only when it, links resolved,
// lies inside one of the roots or is one of `userFiles` (resolved paths the user
// opened); from the page itself also what it made (data:, blob:).
// The roots are asked only for a local file.
Status checkTabAddress(const std::string& address, const std::function<std::vector<std::string>()>& fileRoots,
                       const std::set<std::string>& userFiles, NavigationSource source);

// Whether the address is a file: one (whatever the letter case of its scheme).
bool isFileAddress(const std::string& address);

// The path a local file address names with every link resolved as far as it exists;
// empty for any other address.
std::string resolvedFilePath(const std::string& address);

}  // namespace kyn::browserhost
