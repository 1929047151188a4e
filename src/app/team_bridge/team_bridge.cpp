#include "app/team_bridge/team_bridge.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "adapter/gateway.h"
#include "adapter/gateway_tools.h"
#include "adapter/stdio_client.h"
#include "app/bindings_features.h"
#include "app/bindings_support.h"
#include "app/core/core_link.h"
#include "app/team_bridge/team_runtime.h"
#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "i18n/i18n.h"

namespace kyn::app {

namespace {

// How often a quiet pipe looks at the call's context.
constexpr int kPollMillis = 200;

Result<std::string> procSelfExe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail("executable path: " + ec.message());
  return p.string();
}

// Lines of kyn-team's output. A line longer than the limit is an error, not a
// truncation, so a half-read frame is never taken for a whole one.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line break (and a carriage return before it);
  // nullopt at the end of the output or when the context ends.
  Result<std::optional<std::string>> next(const Context& ctx) {
    while (true) {
      if (auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
        if (nl + 1 > kTeamLineLimit) return Fail("team line exceeds the size limit");
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      scanned_ = buf_.size();
      if (buf_.size() >= kTeamLineLimit) return Fail("team line exceeds the size limit");
      if (eof_) {
        if (buf_.empty()) return std::optional<std::string>();
        std::string line = std::move(buf_);
        buf_.clear();
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      KYN_TRY(fill(ctx));
      if (ctx.Done() && !eof_) return std::optional<std::string>();
    }
  }

 private:
  Status fill(const Context& ctx) {
    pollfd p{fd_, POLLIN, 0};
    while (!ctx.Done()) {
      int n = ::poll(&p, 1, kPollMillis);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(Error(std::strerror(errno)).Wrap("poll team output"));
      }
      if (n == 0) continue;
      char chunk[65536];
      size_t room = std::min(sizeof chunk, kTeamLineLimit + 1 - std::min(buf_.size(), kTeamLineLimit));
      auto got = KYN_TRY(ReadSome(fd_, chunk, room));
      if (got == 0) eof_ = true;
      buf_.append(chunk, got);
      return Ok();
    }
    return Ok();
  }

  int fd_;
  std::string buf_;
  size_t scanned_ = 0;
  bool eof_ = false;
};

// One line of kyn-team: a request, or its closing "team/result". Members count as
// present when the line holds them, null included.
struct teamFrame {
  std::string jsonrpc;
  std::optional<Json> id;
  std::string method;
  std::optional<Json> params;
  std::optional<Json> result;
  std::optional<Json> error;
};

Result<teamFrame> decodeFrame(const std::string& line) {
  Json v = Json::parse(line, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return Fail("team frame is not a JSON object");
  teamFrame f;
  auto text = [&](const char* key, std::string& out) -> Status {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return Ok();
    if (!it->is_string()) return Fail(std::string("team frame member ") + key + " is not a string");
    out = it->get<std::string>();
    return Ok();
  };
  auto raw = [&](const char* key, std::optional<Json>& out) {
    if (auto it = v.find(key); it != v.end()) out = *it;
  };
  KYN_TRY(text("jsonrpc", f.jsonrpc));
  KYN_TRY(text("method", f.method));
  raw("id", f.id);
  raw("params", f.params);
  raw("result", f.result);
  raw("error", f.error);
  return f;
}

// The answer line for one request. kyn-core's own error text stays in its log.
std::string replyLine(const Json& id, const Result<jsonrpc::RawMessage>& relayed) {
  Json reply{{"jsonrpc", "2.0"}, {"id", id}};
  Json result;
  bool ok = relayed.has_value();
  if (ok && !relayed->empty()) {
    // Re-encoded so that a result written over several lines stays one line.
    result = Json::parse(relayed->bytes, nullptr, false);
    ok = !result.is_discarded();
  }
  if (ok)
    reply["result"] = std::move(result);
  else
    reply["error"] = Json{{"code", -32000}, {"message", "core unavailable; inspect local core log"}};
  return reply.dump() + "\n";
}

Status writeLine(int fd, const std::string& line, const Context& ctx) {
  if (fd < 0 || ctx.Done()) return Fail("team input closed");
  return WriteAll(fd, line);
}

}  // namespace

Error teamError(std::string_view key) {
  return Error(i18n::T(key, "zh")).WithCode(std::string(key));
}

Result<std::vector<std::string>> teamArgs(const std::string& command, const std::string& target,
                                          const std::string& task) {
  std::vector<std::string> args{"--bridge-stdio", "team", command};
  // Page input must never reach kyn-team as an option.
  const bool optionLike = target.starts_with('-');
  if (command == "init") {
    if (Trim(task).empty()) return Fail(teamError("team.task_required"));
    args.insert(args.end(), {"--", task});
  } else if (command == "quit" || command == "step" || command == "pause" || command == "resume") {
    if (target.empty() || optionLike) return Fail(teamError("team.invalid_request"));
    args.push_back(target);
  } else if (command == "status") {
    if (optionLike) return Fail(teamError("team.invalid_request"));
    if (!target.empty()) args.push_back(target);
  } else {
    return Fail(teamError("team.invalid_request"));
  }
  return args;
}

Result<Json> runTeamBridge(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                           adapter::teamCoreGateway& gateway) {
  IgnoreSigpipe();
  ProcessOptions options;
  options.argv.push_back(path);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdinSetup = StdioSetup::Pipe();
  options.stdoutSetup = StdioSetup::Pipe();
  options.stderrSetup = StdioSetup::Null();
  auto started = Process::Start(options);
  if (!started) {
    log::Warn("team child start", {{"error", started.error().Message()}});
    return Fail(teamError("team.binary_missing"));
  }
  // Shared with the context's callback, which may still run as this returns.
  std::shared_ptr<Process> owned = std::move(*started);
  Process& child = *owned;
  // The deadline or the application's stop ends kyn-team at once.
  const uint64_t killer = ctx.OnDone([owned] { owned->Kill(); });
  bool finished = false;
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    ctx.RemoveOnDone(killer);
    if (!finished) {
      child.Kill();
      auto st = child.Wait();
      log::Debug("team child exited during cleanup", {{"status", st.Describe()}});
    }
    child.CloseStdin();
  }};

  LineReader lines(child.StdoutFd());
  while (true) {
    auto line = lines.next(ctx);
    if (!line) return Fail(teamError("team.protocol_error"));
    if (!*line) return Fail(teamError("team.command_failed"));
    auto frame = decodeFrame(**line);
    if (!frame) return Fail(teamError("team.protocol_error"));
    if (frame->method == "team/result") {
      finished = true;
      // Its input stays open until it is gone: kyn-team ends on its own now.
      ExitStatus status = child.Wait();
      if (!status.Success() || frame->error || !frame->result) return Fail(teamError("team.command_failed"));
      return std::move(*frame->result);
    }
    if (frame->jsonrpc != "2.0" || !frame->id || !adapter::teamMethodAllowed(frame->method))
      return Fail(teamError("team.protocol_error"));
    jsonrpc::RawMessage params{frame->params ? frame->params->dump() : std::string()};
    auto relayed = gateway.CoreTeamRPC(ctx, frame->method, params);
    if (!relayed) log::Warn("team relay failed", {{"method", frame->method}, {"error", relayed.error().Message()}});
    if (!writeLine(child.StdinFd(), replyLine(*frame->id, relayed), ctx)) return Fail(teamError("team.protocol_error"));
  }
}

TeamBridgeService::TeamBridgeService(AppContext& ctx, TeamBridgeDeps deps) : ctx_(ctx), deps_(std::move(deps)) {
  if (!deps_.executablePath) deps_.executablePath = procSelfExe;
}

Result<Json> TeamBridgeService::LocalTeamCommand(const std::string& command, const std::string& target,
                                                 const std::string& task) {
  auto args = KYN_TRY(teamArgs(command, target, task));
  auto exe = deps_.executablePath();
  if (!exe) return Fail(teamError("team.binary_missing"));
  auto path = teamruntime::Resolve(*exe, env::GetOr("KYN_TEAM_PATH"), "linux");
  if (!path) return Fail(teamError("team.binary_missing"));
  auto gateway = std::dynamic_pointer_cast<adapter::teamCoreGateway>(deps_.gateway());
  if (!gateway) return Fail(teamError("team.core_missing"));
  // Closing the application ends a running command as the time limit would.
  Context call = ctx_.stopSignal().WithTimeout(kTeamCommandLimit);
  CancelOnExit release(call);
  return runTeamBridge(call, *path, args, *gateway);
}

void bindTeamBridge(binding::Registry& reg, TeamBridgeService* team) {
  reg.bind("LocalTeamCommand", &TeamBridgeService::LocalTeamCommand, team);
}

}  // namespace kyn::app
