// kyn-snapshot-print: starts kyn-core (by default kyn-core-fake in its demo mode),
// builds the service as the application does and prints one whole snapshot as JSON,
// for reviewing what the front end receives.
//
//   kyn-snapshot-print --core <kyn-core executable> [--script <file>] [--no-demo]
//                      [--scope include-deferred|immediate] [--session <id>] [--local]

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "adapter/gateway.h"
#include "adapter/stdio_client.h"
#include "app/bridge_service.h"
#include "app/core/core_link.h"
#include "app/snapshot/snapshot_service.h"

namespace {

// Returns 2 so that main can end with `return usage(...)`; a bad command line is thereby told
// apart from a kyn-core that did not start, which ends with 1.
int usage(const char* why) {
  std::fprintf(stderr,
               "kyn-snapshot-print: %s\n"
               "usage: kyn-snapshot-print --core <path> [--script <file>] [--no-demo]\n"
               "       [--scope include-deferred|immediate] [--session <id>] [--local]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kyn;
  std::string core, script, scope = app::kBootstrapScopeIncludeDeferred, session;
  bool demo = true, local = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    // Takes the next argument as the option's value and moves i onto it, so the loop does not read
    // it again as an option. With `--core` as the last argument, i + 1 equals the size, so it
    // returns false and leaves the target as it was.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    // Refers to the element itself, so it still names the option in the "needs a value" message
    // after value() has moved i on.
    const std::string& a = args[i];
    bool ok = true;
    if (a == "--core")
      ok = value(core);
    else if (a == "--script")
      ok = value(script);
    else if (a == "--scope")
      ok = value(scope);
    else if (a == "--session")
      ok = value(session);
    else if (a == "--no-demo")
      demo = false;
    else if (a == "--local")
      local = true;
    else
      return usage(("unknown argument " + a).c_str());
    if (!ok) return usage((a + " needs a value").c_str());
  }
  if (core.empty()) return usage("--core is required");

  app::BridgeServiceDeps deps;
  // Replaces the options the service passes with its own. The lambda holds core, script and demo
  // by reference, so these locals must outlive the bridge.
  deps.starter = [&](const Context& ctx, const adapter::StdioClientOptions&) {
    adapter::StdioClientOptions o;
    o.CorePath = core;
    if (demo) o.ExtraArgs.push_back("--demo");
    if (!script.empty()) o.ExtraArgs.insert(o.ExtraArgs.end(), {"--script", script});
    return app::startBridgeStdioGatewayProcess(ctx, o);
  };
  auto bridge = app::NewBridgeServiceWithOptions("", "", {}, std::move(deps));
  // Kept until after the printing: when kyn-core fails to start, the snapshot still goes to stdout
  // and the error to stderr with exit code 1.
  std::string startError = bridge->core().runtimeGatewayStartErrorValue();
  app::BootstrapState snapshot;
  // --local wins over --session's full load, and --scope counts only when neither is given,
  // because both session paths fix what they load.
  if (local) {
    snapshot = bridge->snapshots().localBootstrapForSession(session);
  } else if (!session.empty()) {
    snapshot = bridge->snapshots().bootstrapForSessionWithSource(session, app::kSourceRPC);
  } else {
    snapshot = bridge->snapshots().loadBootstrapWithOptions(app::kSourceRPC, scope);
  }
  std::cout << Json(snapshot).dump(2) << "\n";
  bridge->Close();
  if (!startError.empty()) {
    std::fprintf(stderr, "kyn-snapshot-print: kyn-core did not start: %s\n", startError.c_str());
    return 1;
  }
  return 0;
}
