#pragma once
// The framework's own routes on the app origin: the page runtime module and the
// endpoint that carries bound calls and current-window operations.

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/assets.h"
#include "shell/http.h"
#include "shell/registry.h"

namespace kyn::shell {

inline constexpr std::string_view kScheme = "wails";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "wails://localhost";
inline constexpr std::string_view kRuntimePath = "/wails/runtime";
inline constexpr std::string_view kRuntimeModulePath = "/wails/runtime.js";

// Every runtime call from the runtime module carries this header. A page of
// another origin cannot send it: no-cors requests drop it, and cors ones need a
// preflight that the runtime endpoint never grants.
inline constexpr std::string_view kRuntimeCallHeader = "X-Wails-Runtime";

// Why a runtime call is refused on its headers alone; empty when it comes from a
// page of the app's own origin.
std::string ForeignCallerReason(const Headers& headers);

// Runs a current-window operation ("minimise", "isMaximised", ...) for the named
// window; the answer is the operation's value (null for plain actions).
using WindowOperation = std::function<Result<Json>(const std::string& window, const std::string& op)>;

// The page runtime module and the document-start script that every app page gets.
std::string_view RuntimeModuleSource();
std::string_view PageShimSource();
// Runs in the script world kTopFrameWorld of the top frame only; the window messages
// (channel kTopFrameChannel) leave from there.
std::string_view TopFrameScriptSource();
inline constexpr const char* kTopFrameWorld = "kyn-top-frame";
inline constexpr const char* kTopFrameChannel = "kynTopFrame";

// Handles kRuntimePath and kRuntimeModulePath and hands everything else to `next`.
// A call body is {"kind":"call","name":"Service.Method","args":[...]} or
// {"kind":"window","op":"..."}; the answer is 200 with {"result": value} or
// {"error": {"message", "cause"}}. Requests from other pages or other origins get 403.
Handler FrameworkHandler(const Registry& registry, WindowOperation windowOp, Handler next);

// The script that delivers one event to a page: listeners get {name, data}.
std::string EventScript(std::string_view name, const Json& data);

// JSON text that is also a safe JavaScript expression.
std::string JsonForScript(const Json& value);

}  // namespace kyn::shell
