#pragma once
// Proof that a runtime call comes from the top frame of an app page. A random token
// made for this run goes, by a document-start script, into the top frame only; the
// script adds it to that frame's runtime calls. Frames inside the page (plugin
// views) get no script, so their calls carry no token and are refused.
//
// The token cannot tell a frame that reuses the top frame's own functions
// (a same-origin frame calling top.fetch): the runtime's origin checks and the
// sandbox of plugin frames keep those out.

#include <string>
#include <string_view>

#include "shell/http.h"

namespace kyn::shell {

inline constexpr std::string_view kMainFrameHeader = "X-KYN-Main-Frame";

// 64 lowercase hex digits from the system's secure random source; "" when that
// source fails.
std::string NewMainFrameToken();

// A POST that is no navigation nor a frame load and carries the token (compared in
// constant time). An empty token authorizes nothing.
bool MainFrameRequestIsAuthorized(const Request& req, std::string_view token);

// The script that adds the token to the runtime calls of an app page's top frame.
std::string MainFrameGuardScript(std::string_view token);

}  // namespace kyn::shell
