/*
 * Turns a command line into one operation on a session store and one printed result. main parses,
 * then Run chooses the store and socket paths, opens the store and passes the command to runTeam
 * or runDaemon. Pause, resume and quit load the session under the store's lock, change it in
 * memory and save it last, so a refusal leaves the file as it was. Failures travel up as Result,
 * and main turns them into text and an exit status.
 */
#include "team/bin/cli.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>

#include "base/env.h"
#include "base/files.h"
#include "team/bin/daemon.h"
#include "team/bin/redact.h"
#include "team/bin/step.h"
#include "team/bin/store.h"
#include "team/bin/uuid.h"
#include "team/core/session_json.h"
#include "team/core_client/core_client.h"
#include "team/core_client/lines.h"

namespace kyn::team {

namespace {

constexpr const char* kSessionLock = "session.lock";
constexpr const char* kBridgeFailure = "team operation failed; inspect local state before retrying";

// The option wins over KYN_TEAM_STORE_DIR, which wins over HOME.
Result<std::string> storePath(const Args& args) {
  if (args.store) return *args.store;
  // Empty values count as unset: they must never turn the current directory
  // into a store.
  if (auto dir = env::Get("KYN_TEAM_STORE_DIR"); dir && !dir->empty()) return *dir;
  if (auto home = env::Get("HOME"); home && !home->empty()) {
    // "/" gives "/.kyn-team" and "/home/x" gives "/home/x/.kyn-team", without a doubled slash.
    return *home + (home->ends_with('/') ? "" : "/") + ".kyn-team";
  }
  return Fail("HOME or KYN_TEAM_STORE_DIR required");
}

std::string socketPath(const Args& args, const store::Store& store) {
  if (args.core_socket) return *args.core_socket;
  if (auto s = env::Get("KYN_TEAM_CORE_SOCKET")) return *s;
  // Lies inside the opened store, so each store has its own default socket.
  return store.root() + "/core.sock";
}

// Bridge mode speaks over our own standard input and output; otherwise the
// daemon's socket must be reachable before anything else happens.
Result<std::unique_ptr<core_client::Rpc>> openCoreTransport(const Args& args, const std::string& socket) {
  // Requests leave on standard output, so nothing else may be printed there before main's result
  // line.
  if (args.bridge_stdio) return std::make_unique<core_client::Lines>(STDIN_FILENO, STDOUT_FILENO);
  return KYN_TRY(daemon::connect(socket));
}

Result<Json> saved(const store::Store& store, const core::TeamSession& session) {
  // The result is built only once the save has succeeded, so a session that is printed has also
  // been stored.
  KYN_TRY(store.save(session));
  return core::SessionValue(session);
}

// A session a command is about to change. A file that is not a session is named, with
// what to do, instead of ending the command with the reader's position alone.
Result<core::TeamSession> loadForChange(const store::Store& store, const std::string& id) {
  auto session = store.load(id);
  // A word that is no UUID keeps the store's own error, because the path in the message below
  // would name no session.
  if (session || !IsUuid(id)) return session;
  return Fail(Error("team session " + store.root() + "/" + id + ".json cannot be read (" + session.error().Message() +
                    "); restore it from a copy, or remove it to forget the session"));
}

// A step that ended unfinished leaves its session running, and only quit ends it.
Error runningHint(const Error& refused, const std::string& id) {
  return Error(refused.Message() + "; its last step ended unfinished: run kyn-team team quit " + id);
}

// pause and resume: a refusal of a running session says how to get out.
Result<Json> change(const store::Store& store, const std::string& id, Status (core::TeamSession::*apply)()) {
  auto session = KYN_TRY(loadForChange(store, id));
  if (auto st = (session.*apply)(); !st) {
    // Pausing a paused session is refused too, but gets its plain message: quitting is not the way
    // out there.
    if (session.phase == core::Phase::running) return Fail(runningHint(st.error(), id));
    return Fail(st.error());
  }
  return saved(store, session);
}

Result<Json> runTeam(const Args& args, const Args::Team& team, const store::Store& store, const std::string& socket) {
  // Answered before the lock is taken, so status works while another process is changing the
  // store. One session is given bare, a list stands under "sessions".
  if (const auto* status = std::get_if<Args::Status>(&team.command)) {
    if (status->id) return core::SessionValue(KYN_TRY(store.load(*status->id)));
    Json out = Json::object();
    out["sessions"] = core::SessionsValue(KYN_TRY(store.list()));
    return out;
  }
  // Held until the process ends.
  static store::Lock held;
  // Fails at once when another process has the lock. Being static, it outlives this call and also
  // covers main writing the result.
  held = KYN_TRY(store.lock(kSessionLock));

  return std::visit(
      [&](const auto& cmd) -> Result<Json> {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, Args::Init>) {
          // A single --role replaces all the examples, and New then refuses the session, as it
          // wants at least two roles.
          auto roles = cmd.roles.empty() ? core::Role::examples() : cmd.roles;
          // Redaction comes before New, so the stored file and the printed result both carry the
          // redacted task.
          auto session = KYN_TRY(core::TeamSession::New(NewUuidV4(), redact(cmd.task), std::move(roles)));
          return saved(store, session);
        } else if constexpr (std::is_same_v<T, Args::Step>) {
          // Opened before the session is touched: without a daemon the command ends here and the
          // step can simply be tried again.
          auto transport = KYN_TRY(openCoreTransport(args, socket));
          auto before = KYN_TRY(loadForChange(store, cmd.id));
          // begin is called on this loaded copy just for its refusal text, and nothing is saved.
          // It must refuse a running session, since error() is read without checking the outcome.
          if (before.phase == core::Phase::running) return Fail(runningHint(before.begin().error(), cmd.id));
          auto stepped = step(store, cmd.id, *transport);
          // Matched by code and not by message, so other failures of step pass through unchanged.
          if (!stepped && errors::FindCode(stepped.error(), daemon::kCodeDaemonEnded))
            return Fail(
                Error("team daemon ended during the step: start kyn-team daemon serve again, then run "
                      "kyn-team team quit " +
                      cmd.id));
          return stepped;
        } else if constexpr (std::is_same_v<T, Args::Pause>) {
          return change(store, cmd.id, &core::TeamSession::pause);
        } else if constexpr (std::is_same_v<T, Args::Resume>) {
          return change(store, cmd.id, &core::TeamSession::resume);
        } else if constexpr (std::is_same_v<T, Args::Quit>) {
          auto session = KYN_TRY(loadForChange(store, cmd.id));
          if (session.phase == core::Phase::running && session.agent_id) {
            // The running agent must be cancelled first; without a transport the
            // session stays as it was.
            auto transport = KYN_TRY(openCoreTransport(args, socket));
            // A failed cancel returns before quit and saved, so the file still names the agent and
            // quit can be run again.
            KYN_TRY(core_client::CoreClient(*transport).cancel(*session.agent_id));
          }
          KYN_TRY(session.quit());
          return saved(store, session);
        } else {
          // Status is an alternative of the variant, so the visitor must compile for it, but it
          // has been answered above.
          return Fail("unexpected command");
        }
      },
      team.command);
}

Result<Json> runDaemon(const Args::Daemon& cmd, const store::Store& store, const std::string& socket) {
  char real[PATH_MAX];
  // Also refuses a workspace that does not exist, and gives serve an absolute path without links
  // or "..".
  if (!::realpath(cmd.workspace.c_str(), real)) return Fail(Error(std::strerror(errno)));
  KYN_TRY(daemon::serve(store, socket, real));
  return Json(nullptr);
}

std::string dump(const Json& j, int indent) {
  // Invalid UTF-8 becomes U+FFFD, where the default handler would throw. An indent of -1 puts
  // everything on one line, as the bridge needs.
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// 0, or the errno of the failed write.
int writeFully(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the data, say 4096 of 10000 bytes, so the loop offers the rest
    // again.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void writeErr(const std::string& text) {
  (void)writeFully(STDERR_FILENO, text);
}

}  // namespace

Result<Json> Run(const Args& args) {
  std::string path = KYN_TRY(storePath(args));
  // Opened before the command is looked at, so even status creates a missing store.
  auto store = KYN_TRY(store::Store::open(path));
  std::string socket = socketPath(args, store);
  if (const auto* cmd = std::get_if<Args::Daemon>(&args.command)) return runDaemon(*cmd, store, socket);
  return runTeam(args, std::get<Args::Team>(args.command), store, socket);
}

int main(int argc, char** argv) {
  // A write to a closed pipe then fails with EPIPE, which writeFully returns, instead of ending
  // the process by a signal.
  IgnoreSigpipe();
  std::ostringstream out, err;
  CommandLine cl = ParseCommandLine(argc, argv, out, err);
  if (!cl.args) {
    (void)writeFully(STDOUT_FILENO, out.str());
    writeErr(err.str());
    return cl.exit_code;
  }
  const Args& args = *cl.args;
  Result<Json> result = Run(args);

  if (args.bridge_stdio) {
    Json line = Json::object();
    if (result) {
      line["method"] = "team/result";
      line["result"] = *result;
    } else {
      line["error"] = kBridgeFailure;
      line["method"] = "team/result";
    }
    if (int e = writeFully(STDOUT_FILENO, dump(line, -1) + "\n"); e != 0) {
      writeErr("result write failed: " + std::string(std::strerror(e)) + "\n");
    }
    // Follows the command alone: if the result line could not be written, a command that succeeded
    // still gives 0.
    return result ? 0 : 1;
  }

  if (!result) {
    writeErr("kyn-team: " + result.error().Message() + "\n");
    return 1;
  }
  if (int e = writeFully(STDOUT_FILENO, dump(*result, 2) + "\n"); e != 0) {
    writeErr("kyn-team: write output: " + std::string(std::strerror(e)) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace kyn::team
